/*
 * Runs test code in forked children under a time and memory limit, and captures a path's metadata
 * and content so that two moments can be compared. A child's end, by exit or by signal, is folded
 * into one integer that the parent reads after waiting. Path snapshots are plain values: taken
 * before and after an action, they are compared with == and printed when they differ.
 */
#include "proof/proof_posix_test_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "support/test_support.h"

namespace prooftest {

using testsupport::ReadFile;

void EndAfter(int seconds) {
    // SIGALRM's own end (128 + 14 = kOutOfTime), with no thread: a watchdog
    // thread starting while the child forks could leave the allocator's
    // lock held in the grandchild.
    ::alarm(static_cast<unsigned>(seconds));
}

// Sets the hard limit along with the soft one, so an unprivileged process cannot raise it again.
// False means no limit was put in force, as in sanitizer builds.
bool LimitAddressSpace(size_t bytes) {
#ifndef VEX_SANITIZE
    const struct rlimit limit = {bytes, bytes};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
#else
    (void)bytes;
    return false;
#endif
}

namespace {

int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Shell convention: a child killed by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int WaitChild(pid_t pid) { return pid < 0 ? -1 : WaitFor(pid); }

pid_t StartChild(const std::function<void()>& body, int seconds) {
    // Output still buffered at the fork would be copied into the child and printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(static_cast<unsigned>(seconds));
        const int inherited = FailuresSoFar();
        // Stays 99 if the body throws, since the catch below swallows the exception.
        int rc = 99;
        try {
            body();
            rc = ChildStatus(inherited);
        } catch (...) {
        }
        // _exit skips stdio's own flush, so buffered output would be lost without this.
        std::fflush(nullptr);
        ::_exit(rc);
    }
    return pid;
}

// ---- Files -------------------------------------------------------------------

bool EntryState::operator==(const EntryState& other) const {
    return exists == other.exists && mode == other.mode && uid == other.uid && gid == other.gid &&
           size == other.size && mtimeNs == other.mtimeNs && content == other.content && acl == other.acl;
}

namespace {

std::string AclText(const std::string& path, acl_type_t type) {
    acl_t acl = ::acl_get_file(path.c_str(), type);
    if (acl == nullptr) return "";
    char* text = ::acl_to_text(acl, nullptr);
    std::string result = text != nullptr ? text : "";
    ::acl_free(text);
    ::acl_free(acl);
    return result;
}

}  // namespace

EntryState StateOf(const std::string& path) {
    EntryState state;
    struct stat st;
    // lstat describes a link itself, not its target; any failure here reads as absent.
    if (::lstat(path.c_str(), &st) != 0) return state;
    state.exists = true;
    state.mode = st.st_mode;
    state.uid = st.st_uid;
    state.gid = st.st_gid;
    state.size = static_cast<long long>(st.st_size);
    state.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        // readlink adds no terminating zero, hence the explicit length.
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n > 0) state.content.assign(target, static_cast<size_t>(n));
        return state;  // a link has no rights of its own
    }
    if (S_ISREG(st.st_mode)) state.content = ReadFile(path);
    if (S_ISDIR(st.st_mode)) {
        for (const std::string& name : DirectoryEntries(path)) state.content += name + "\n";
        // The bar keeps default and access entries apart, so an entry moved between them still
        // changes the text.
        state.acl = AclText(path, ACL_TYPE_DEFAULT) + "|";
    }
    state.acl += AclText(path, ACL_TYPE_ACCESS);
    return state;
}

std::string Describe(const EntryState& state) {
    if (!state.exists) return "(absent)";
    char line[160];
    std::snprintf(line, sizeof line, "mode %o uid %d gid %d size %lld mtime %lld acl ",
                  static_cast<unsigned>(state.mode), static_cast<int>(state.uid), static_cast<int>(state.gid),
                  state.size, state.mtimeNs);
    // Content is cut to 200 bytes, so unequal states can print alike.
    return line + state.acl + " content [" + state.content.substr(0, 200) + "]";
}

}  // namespace prooftest
