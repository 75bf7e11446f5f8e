// What the proof tests need that only POSIX has: children that run at once,
// made by fork, and the whole state of a file-system entry (modes, owners,
// links and access control lists).
#ifndef VEX_TESTS_PROOF_PROOF_POSIX_TEST_UTIL_H
#define VEX_TESTS_PROOF_PROOF_POSIX_TEST_UTIL_H

#include <sys/types.h>

#include <functional>
#include <string>

#include "proof/proof_test_util.h"

namespace prooftest {

// InChild in two halves, for forked children that run at once: start one,
// then wait for it (the result as InChild's).
pid_t StartChild(const std::function<void()>& body, int seconds = 60);
int WaitChild(pid_t pid);

// What must not change about a file-system entry: its kind, mode, owner,
// size, modification time, content (a file's bytes, a link's target, a
// directory's names) and access control lists, read without following a link.
struct EntryState {
    bool exists = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    long long size = 0;
    long long mtimeNs = 0;
    std::string content;
    std::string acl;
    bool operator==(const EntryState& other) const;
    bool operator!=(const EntryState& other) const { return !(*this == other); }
};
EntryState StateOf(const std::string& path);
std::string Describe(const EntryState& state);

}  // namespace prooftest

#endif  // VEX_TESTS_PROOF_PROOF_POSIX_TEST_UTIL_H
