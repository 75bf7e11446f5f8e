// POSIX form of what the tests need of the operating system.
#include "platform/test_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// Runs child processes with fork and exec, reduces their wait status to one exit code, and
// captures debug output by pointing descriptor 2 at a file. RunProcess is a RunningProcess waited
// for at once; its Wait and RunInFork both end in WaitForChild. A nonzero mHandle means a child
// not yet collected: whichever of HasEnded, Wait and Kill collects it zeroes the handle and keeps
// the status for later calls.
int ExitStatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int WaitForChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return ExitStatusOf(status);
}

// Points descriptor to at the file, created or emptied.
void Redirect(const std::string& path, int to) {
    if (path.empty()) return;
    // O_CLOEXEC covers only fd: the copy dup2 makes on descriptor 1 or 2 does not carry the flag
    // and stays open across exec.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(127);
    ::dup2(fd, to);
    ::close(fd);
}

}  // namespace

RunningProcess::RunningProcess(const ProcessSpec& spec) : mHandle(0), mStatus(127) {
    if (spec.args.empty()) return;
    // Text still buffered here must reach a stream shared with the child before the child writes
    // to it.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return;
    if (pid == 0) {
        // Redirected before chdir, so relative output paths count from the parent's directory, not
        // from cwd.
        Redirect(spec.outPath, 1);
        Redirect(spec.errPath, 2);
        if (!spec.cwd.empty() && ::chdir(spec.cwd.c_str()) != 0) ::_exit(127);
        // putenv keeps the pointer, not a copy; spec lives until the exec. A PATH given here also
        // steers execvp's lookup.
        for (const std::string& entry : spec.extraEnv) ::putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv;
        for (const std::string& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    mHandle = pid;
}

RunningProcess::~RunningProcess() { Wait(); }

bool RunningProcess::HasEnded() {
    if (mHandle == 0) return true;
    int status = 0;
    const pid_t done = ::waitpid(static_cast<pid_t>(mHandle), &status, WNOHANG);
    if (done == 0) return false;
    mStatus = done > 0 ? ExitStatusOf(status) : -1;
    mHandle = 0;
    return true;
}

int RunningProcess::Wait() {
    if (mHandle != 0) {
        mStatus = WaitForChild(static_cast<pid_t>(mHandle));
        mHandle = 0;
    }
    return mStatus;
}

void RunningProcess::Kill() {
    // An uncollected child keeps its process id, so a nonzero mHandle cannot name a later,
    // unrelated process.
    if (mHandle != 0) ::kill(static_cast<pid_t>(mHandle), SIGKILL);
    Wait();
}

const int kAbortExitStatus = 128 + SIGABRT;
const char kTextLineEnd[] = "\n";
const size_t kLongestTempDirectory = SIZE_MAX;

int RunProcess(const ProcessSpec& spec) { return RunningProcess(spec).Wait(); }

void SleepMilliseconds(int milliseconds) { ::usleep(static_cast<useconds_t>(milliseconds) * 1000); }

bool CanFork() { return true; }

bool ModuleIsLoaded(const std::string& path) {
    // RTLD_NOLOAD yields a handle only for a library already loaded, but still adds a reference,
    // which dlclose gives back.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

int RunInFork(const std::function<int()>& fn) {
    // Otherwise the child's flush in ExitProcessNow would write the parent's pending text a second
    // time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int rc = 99;
        try {
            rc = fn();
        } catch (...) {
        }
        ExitProcessNow(rc);
    }
    return WaitForChild(pid);
}

void ExitProcessNow(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

bool UnsetEnvironment(const char* name) { return name != nullptr && ::unsetenv(name) == 0; }

bool MakeUniqueDirectory(const std::string& prefix, std::string* out) {
    std::string templ = prefix + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) return false;
    *out = buf.data();
    return true;
}

StandardErrorToFile::StandardErrorToFile(const std::string& path) : mSaved(-1) {
    std::fflush(stderr);
    mSaved = ::dup(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::dup2(fd, 2);
        ::close(fd);
    }
}

StandardErrorToFile::~StandardErrorToFile() { Restore(); }

void StandardErrorToFile::Restore() {
    if (mSaved < 0) return;
    // Flushed while descriptor 2 is still the file, so text buffered during the redirect does not
    // land on the restored stream.
    std::fflush(stderr);
    ::dup2(mSaved, 2);
    ::close(mSaved);
    mSaved = -1;
}

// The layer writes the debug output to standard error.
DebugOutputReader::DebugOutputReader(const std::string& file)
    : mFile(file), mDone(false), mRedirect(new StandardErrorToFile(file)), mReader(nullptr) {}

DebugOutputReader::~DebugOutputReader() {
    Finish();
    delete mRedirect;
}

std::string DebugOutputReader::Finish() {
    if (!mDone) {
        mDone = true;
        // Restoring flushes stderr into the file, so it has to come before the read below.
        mRedirect->Restore();
    }
    std::ifstream in(mFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void RunDebugOutputReaderIfAsked(int, char**) {}

}  // namespace platform
