// Shared pieces of the tests that try the built system as an attacker and a
// failing machine would: scratch trees, products of any size, vexctl runs,
// the store read back, installers in child processes under limits, and the
// state of files that must not change.
#ifndef VEX_TESTS_PROOF_PROOF_TEST_UTIL_H
#define VEX_TESTS_PROOF_PROOF_TEST_UTIL_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/exports.h"
#include "support/test_support.h"
#include "vex/vex.h"

namespace prooftest {

using Outcome = testsupport::ProgramOutcome;

// True for the long forms of the tests that scale (VEX_PROOF_LONG=1, which
// the CTest label "long" sets): every kill point, every round.
bool LongRun();

// ---- Scratch trees -----------------------------------------------------------

// A fresh set of the four directories the system writes to, put to use in
// this process's environment (so that children and programs started from
// here use them too), with the paths below them the tests look at.
struct Scratch : testsupport::ScratchDirs {
    std::string TagDirectory() const { return appData + "/Velora/ISO-19770"; }
};
Scratch FreshScratch();

// ---- Products ----------------------------------------------------------------

// A payload in a product directory of its own: <dir>/KIV/application.xml
// with keyCount keys of its own (every third unprotected, values with an
// entity and non-ASCII text) and, under its licensing code, the product name
// and a licensing state that give it a tag.
struct Product {
    std::string payload;
    std::string licensingCode;
    std::string name;  // KEEL_APP, the tag's product title
    std::string dir;
    std::string config;
    std::string overrideDir;  // empty, or a directory holding application.xml.override
    std::string TagName() const { return name + "-" + licensingCode + "-MUL.swtag"; }
};
std::string ProductXml(const std::string& licensingCode, const std::string& name, int keyCount);
Product MakeProduct(const std::string& payload, const std::string& licensingCode, int keyCount = 20);

// Overrides an install queues: "CODE:KEY=VALUE" or "KEY=VALUE" with whether
// it is protected.
struct Override {
    std::string code;  // empty: the driver payload's subdomain
    std::string key;
    std::string value;
    bool isProtected;
};
// count overrides, alternately protected in the payload's subdomain and
// unprotected in a subdomain of their own.
std::vector<Override> Overrides(const Product& product, int count);

// ---- vexctl ------------------------------------------------------------------

std::vector<std::string> VexctlCommand(const std::vector<std::string>& args);
Outcome Vexctl(const std::vector<std::string>& args);
std::string Describe(const Outcome& run);
// vexctl install of the product with the EULA and the overrides.
std::vector<std::string> InstallArgs(const Product& product, const std::vector<Override>& overrides);

// ---- The store ---------------------------------------------------------------

// (database "master" or "cache", subdomain or "(null)", key) -> value, read
// with vexctl pcd dump in a process of its own (so that no test process
// holds connections that its children would inherit). The keys vexctl notes
// for itself ("vexctl.*", written in the install's own transaction) are left
// out: the proofs compare what the system records.
using Entry = std::tuple<std::string, std::string, std::string>;
using Store = std::map<Entry, std::string>;
Store ReadStore();
// The store as two runs of the same steps leave it: every InstallDate value
// (the time of the install) blanked, and each of the directories named in a
// value (the product directories, fresh for each run) shown as "<dir N>".
Store Comparable(Store store, const std::vector<std::string>& dirs = {});
// Entries of a that b lacks or holds with another value, one a line.
std::string Difference(const Store& a, const Store& b);
// vexctl pcd check: "" when the whole store reads back (or there is none
// yet: a reading makes none), else what it said.
std::string StoreProblem();
// Makes the empty store, as a first install would, through the service
// library (vexctl's readings never make one); then vexctl pcd check of it.
Outcome MakeStore();

// ---- Installers in child processes -------------------------------------------

// The entry points of libvex.so, resolved by name as an installer resolves
// them. Each installer child loads the library itself, so that the test
// process holds no store connection its children would inherit.
using Vex = testsupport::VexExports;
// Loads the library at path (the built one by default); false, with a test
// failure, when it or an entry point is missing.
bool LoadVex(Vex* vex, const std::string& path = "");

// Runs body in a forked child that is killed after `seconds`. The result is
// 0 when the child's expectations held (in a sanitizer build, also with no
// leak), 1 when one failed, 128 + the signal when it died (SIGALRM: it hung).
int InChild(const std::function<void()>& body, int seconds = 60);
// The same in two halves, for children that run at once: start one, then
// wait for it (the result as InChild's).
pid_t StartChild(const std::function<void()>& body, int seconds = 60);
int WaitChild(pid_t pid);
// The same with libvex.so loaded (from libraryPath when given).
int Installer(const std::function<void(Vex&)>& body, int seconds = 60, const std::string& libraryPath = "");

// An install through the entry points: begin, EULA, overrides, commit. Each
// status goes to *statuses when given; the result is the commit's status, or
// the first failing one before it.
int Install(Vex& vex, const Product& product, const std::vector<Override>& overrides,
            std::vector<int>* statuses = nullptr);
int Uninstall(Vex& vex, const std::string& payload);

// Runs fn in a forked child under an address-space limit of `bytes` and a
// time limit of `seconds`; fn's result is the exit code, 128 + the signal
// when it died. In a sanitizer build the address space cannot be limited
// (the shadow memory reserves terabytes); only the time limit holds there.
int RunLimited(const std::function<int()>& fn, size_t bytes, int seconds);

// ---- Files -------------------------------------------------------------------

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

using testsupport::DirectoryEntries;

}  // namespace prooftest

#endif  // VEX_TESTS_PROOF_PROOF_TEST_UTIL_H
