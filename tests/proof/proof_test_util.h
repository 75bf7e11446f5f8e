// Shared pieces of the tests that try the built system as an attacker and a
// failing machine would: scratch trees, products of any size, vexctl runs,
// the store read back and installers in child processes under limits, the
// same on every platform (what only POSIX has is in
// proof_posix_test_util.h).
#ifndef VEX_TESTS_PROOF_PROOF_TEST_UTIL_H
#define VEX_TESTS_PROOF_PROOF_TEST_UTIL_H

#include <cstddef>
#include <functional>
#include <map>
#include <set>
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
// The product directory is a new temporary one unless dir is given (made
// here; its parent must exist).
Product MakeProduct(const std::string& payload, const std::string& licensingCode, int keyCount = 20,
                    const std::string& dir = "");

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
// The same, ended once `seconds` have passed: then exitCode is kOutOfTime.
// For what reads a tree that may hold anything.
Outcome VexctlWithin(const std::vector<std::string>& args, int seconds);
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
// The store from the output of vexctl pcd dump --json (kDumpArgs): empty,
// with no failure, where vexctl found no store.
extern const std::vector<std::string> kDumpArgs;
Store StoreOf(const Outcome& dump);
// The store as two runs of the same steps leave it: every InstallDate value
// (the time of the install) blanked, and each of the directories named in a
// value (the product directories, fresh for each run) shown as "<dir N>".
Store Comparable(Store store, const std::vector<std::string>& dirs = {});
// Entries of a that b lacks or holds with another value, one a line.
std::string Difference(const Store& a, const Store& b);
// vexctl pcd check: "" when the whole store reads back (or there is none
// yet: a reading makes none), else what it said.
std::string StoreProblem();
// The same of a vexctl pcd check's outcome.
std::string StoreProblemOf(const Outcome& check);
// Makes the empty store, as a first install would, through the service
// library (vexctl's readings never make one); then vexctl pcd check of it.
Outcome MakeStore();

// What each writing handle of an install writes, in the order they commit:
// the file-processing call (everything new in `after` the other two do not
// write), the session (the EULA and the overrides), the product record (the
// media tag and the link).
struct HandleKeys {
    const char* what;
    std::set<Entry> keys;
};
std::vector<HandleKeys> InstallHandles(const Product& product, const std::vector<Override>& overrides,
                                       const Store& before, const Store& after);
// "" when each handle's keys in store are all there or none, and no handle
// is there while an earlier one is not; else what is wrong.
std::string HandlesProblem(const Store& store, const std::vector<HandleKeys>& handles);

// ---- Installers in child processes -------------------------------------------

// The entry points of the built system library, resolved by name as an
// installer resolves them. Each installer child loads the library itself, so
// that the test process holds no store connection its children would inherit.
using Vex = testsupport::VexExports;
// Loads the library at path (the built one by default); false, with a test
// failure, when it or an entry point is missing.
bool LoadVex(Vex* vex, const std::string& path = "");

// What a child answers when its time ran out (as a SIGALRM would end it).
constexpr int kOutOfTime = 128 + 14;

// Ends this process with kOutOfTime once `seconds` have passed, whatever its
// threads are doing: the time limit of a child.
void EndAfter(int seconds);

// The running test's failures so far; a child tells its own by the count,
// since it inherits those of its parent.
int FailuresSoFar();
// What a child that started with `inherited` failures answers: 1 when its
// own expectations failed, else 0 (in a sanitizer build, 3 for a leak).
int ChildStatus(int inherited);

// Runs body in a child process (testsupport::RunInChild: a fork, or this
// test run again where there is none) that ends after `seconds`. The result
// is 0 when the child's expectations held (in a sanitizer build, also with no
// leak), 1 when one failed, kOutOfTime when it hung, 128 + the signal when it
// died. A child cannot start a child of its own where there is no fork.
int InChild(const std::function<void()>& body, int seconds = 60);
// The same with the built library loaded (from libraryPath when given).
int Installer(const std::function<void(Vex&)>& body, int seconds = 60, const std::string& libraryPath = "");

// An install through the entry points: begin, EULA, overrides, commit. Each
// status goes to *statuses when given; the result is the commit's status, or
// the first failing one before it.
int Install(Vex& vex, const Product& product, const std::vector<Override>& overrides,
            std::vector<int>* statuses = nullptr);
int Uninstall(Vex& vex, const std::string& payload);

// Limits this process's address space to `bytes`. False where it cannot be
// limited: on Windows (which would need a job object) and in a sanitizer
// build (the shadow memory reserves terabytes).
bool LimitAddressSpace(size_t bytes);

// Runs fn in a child (as InChild) under an address-space limit of `bytes`
// where there is one and a time limit of `seconds`; fn's result is the exit
// code, kOutOfTime when it hung, 128 + the signal when it died.
int RunLimited(const std::function<int()>& fn, size_t bytes, int seconds);

// ---- Broken machines ---------------------------------------------------------

// Every status an entry point can answer.
extern const std::set<int> kEntryStatuses;

// vexctl's report of a status, on its output or its error stream.
bool Says(const Outcome& run, const std::string& text);

// A scratch tree with a product and its overrides.
struct Machine {
    Scratch scratch;
    Product product;
    std::vector<Override> overrides;
};
// A fresh machine (put to use) whose product has `keys` keys and 4 overrides.
Machine NewMachine(int keys);

// The store a good install of the product leaves, comparable across machines.
Store GoodStore(int keys);

// After the machine is mended: the store reads back whole, a new install
// succeeds and gives the whole store with its tag, and no temporary file of
// the failed run is in the way.
void ExpectANewInstallPutsItRight(const Machine& machine, const Store& good);

// What broke the machine, and what the install's commit may answer.
struct Breakage {
    const char* what;
    std::function<void(Machine&)> breakIt;  // before the installer starts
    std::function<void(Machine&)> during;   // between the begin and the commit, or null
    std::function<void(Machine&)> mend;
    std::set<int> commit;
    bool tagDirectoryUsable;  // so that a commit that answers 0 has tagged the product
};

// A path below which nothing can be made: a file's.
std::string Unwritable();

// The install on the broken machine, in an installer process of its own;
// then the machine is mended and checked: a commit that answered 0 stored
// everything, and a new install puts the machine right.
void InstallOnABrokenMachine(const Breakage& breakage, Machine machine, const Store& good);

// ---- Files -------------------------------------------------------------------

using testsupport::DirectoryEntries;

}  // namespace prooftest

#endif  // VEX_TESTS_PROOF_PROOF_TEST_UTIL_H
