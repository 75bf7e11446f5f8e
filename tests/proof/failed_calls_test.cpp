// Every operating-system call an operation makes, failed in turn: an
// install, an uninstall, kivconfig_process_file, kivconfig_remove_payload
// and the path query, each first run clean with the fault hook counting the
// calls of each row in each library, then once per (library, row, Nth call,
// error the row can give) with that one call failing, in an installer
// process of its own under a time limit. Each case asks: no crash, no hang,
// a status the entry point gives for a failure (0 only when everything the
// operation writes was kept), no record half-written (the store reads back,
// and every entry, tag and application.xml is as before or as after the
// operation), and the operation run again clean on the same folders gives
// the whole end state. The table of each operation is printed.
//
// The default run takes every kStride-th case; the long form (label "long")
// takes them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/faults.h"
#include "platform/platform.h"
#include "platform/test_process.h"
#include "proof/proof_test_util.h"
#include "support/log_messages.h"

namespace {

using namespace prooftest;
using platform::faults::FaultError;
using testsupport::MakeTempDir;
using testsupport::ReadFile;

namespace fs = std::filesystem;

// The short form's stride over the cases, in the order the matrix lists
// them; prime, so that it walks across rows, calls and errors alike.
const size_t kStride = 13;
const int kCaseSeconds = 60;

// ---- The installer process ---------------------------------------------------

struct DriverRun {
    bool hung = false;
    int exitCode = -1;
    std::vector<int> statuses;  // each call's, in order
    std::string path;           // the path query's answer
    std::string err;
    int Final() const { return statuses.empty() ? -1 : statuses.back(); }
};

DriverRun Drive(const std::string& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& env) {
    platform::ProcessSpec spec;
    spec.args = {testsupport::BuiltBinary("failed_call_driver"),
                 testsupport::BuiltLibrary(platform::kSystemLibraryFileName)};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.extraEnv = env;
    spec.outPath = dir + "/out";
    spec.errPath = dir + "/err";
    DriverRun run;
    {
        platform::RunningProcess process(spec);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kCaseSeconds);
        while (!process.HasEnded() && std::chrono::steady_clock::now() < deadline)
            platform::SleepMilliseconds(2);
        run.hung = !process.HasEnded();
        if (run.hung) process.Kill();
        run.exitCode = process.Wait();
    }
    std::istringstream out(ReadFile(spec.outPath));
    std::string line;
    while (std::getline(out, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("status ", 0) == 0) run.statuses.push_back(std::atoi(line.c_str() + 7));
        if (line.rfind("path ", 0) == 0) run.path = line.substr(5);
    }
    run.err = ReadFile(spec.errPath);
    return run;
}

// ---- What an operation leaves ------------------------------------------------

struct State {
    Store store;
    std::map<std::string, std::string> tags;  // the tag directory's files
    std::map<std::string, std::string> kiv;   // the product's KIV directory
    bool operator==(const State& o) const { return store == o.store && tags == o.tags && kiv == o.kiv; }
    bool operator!=(const State& o) const { return !(*this == o); }
};

std::map<std::string, std::string> Files(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : DirectoryEntries(dir)) files[name] = ReadFile(dir + "/" + name);
    return files;
}

State ReadState(const Machine& m) {
    return {Comparable(ReadStore(), {m.product.dir}), Files(m.scratch.TagDirectory()),
            Files(m.product.dir + "/KIV")};
}

template <typename Map>
bool EachAsBeforeOrAfter(const Map& now, const Map& before, const Map& after) {
    for (const auto& entry : now) {
        const auto b = before.find(entry.first);
        const auto a = after.find(entry.first);
        if (!(b != before.end() && b->second == entry.second) &&
            !(a != after.end() && a->second == entry.second))
            return false;
    }
    return true;
}

// No record half-written: every entry, tag and file is as the operation
// found it or as it leaves it.
bool Whole(const State& now, const State& before, const State& after) {
    return EachAsBeforeOrAfter(now.store, before.store, after.store) &&
           EachAsBeforeOrAfter(now.tags, before.tags, after.tags) &&
           EachAsBeforeOrAfter(now.kiv, before.kiv, after.kiv);
}

std::string Describe(const State& now, const State& wanted) {
    std::string text = "store missing:\n" + Difference(wanted.store, now.store) + "store extra:\n" +
                       Difference(now.store, wanted.store);
    for (const auto* files : {&now.tags, &now.kiv}) {
        for (const auto& f : *files)
            text += "file " + f.first + " (" + std::to_string(f.second.size()) + " bytes)\n";
    }
    if (now.tags != wanted.tags) text += "the tags differ\n";
    if (now.kiv != wanted.kiv) text += "the KIV directory differs\n";
    return text;
}

// ---- The machine, kept as the operation finds it -----------------------------

// The machine's folders copied aside, and put back before each case (at the
// same paths, which the store's values name).
class Snapshot {
public:
    explicit Snapshot(const Machine& m)
        : mDirs{m.scratch.tmp, m.scratch.temp, m.scratch.pcd, m.scratch.appData, m.product.dir},
          mCopy(MakeTempDir("snapshot")) {
        for (size_t i = 0; i < mDirs.size(); ++i)
            fs::copy(fs::u8path(mDirs[i]), fs::u8path(Copy(i)), fs::copy_options::recursive);
    }
    void Restore() const {
        for (size_t i = 0; i < mDirs.size(); ++i) {
            std::error_code error;
            fs::remove_all(fs::u8path(mDirs[i]), error);
            EXPECT_FALSE(error) << mDirs[i] << ": " << error.message();
            fs::copy(fs::u8path(Copy(i)), fs::u8path(mDirs[i]), fs::copy_options::recursive);
        }
    }

private:
    std::string Copy(size_t i) const { return mCopy + "/" + std::to_string(i); }
    std::vector<std::string> mDirs;
    std::string mCopy;
};

// ---- The operations ----------------------------------------------------------

struct Operation {
    const char* name;
    bool installedFirst;  // else the machine has no store yet
    std::vector<std::string> (*args)(const Product&);
    std::set<int> failures;  // what it answers for a failed call
    bool readOnly;           // it writes nothing: 0 is right when its answer is
};

std::vector<std::string> InstallCall(const Product& p) {
    return {"install", p.payload, p.config, p.licensingCode};
}
std::vector<std::string> UninstallCall(const Product& p) { return {"uninstall", p.payload}; }
std::vector<std::string> ProcessFileCall(const Product& p) { return {"process-file", p.payload, p.config}; }
std::vector<std::string> RemovePayloadCall(const Product& p) { return {"remove-payload", p.payload}; }
std::vector<std::string> PathCall(const Product& p) { return {"path", p.payload}; }

// The statuses a failed file or store call can give, as the entry points'
// tables name them: a missing file (6, 8; 3 for kivconfig), a store read
// or write (10; 5), a file not written or read (257).
const Operation kOperations[] = {
    {"install", false, InstallCall, {6, 10, 257}, false},
    {"uninstall", true, UninstallCall, {6, 8, 10, 257}, false},
    {"process_file", false, ProcessFileCall, {3, 5, 257}, false},
    {"remove_payload", true, RemovePayloadCall, {5, 257}, false},
    {"path_query", true, PathCall, {10, 257}, true},
};

// The rows that only look: a file's state, a directory's names, a path, a
// read, an entry point's address. Most results of the store's reads go
// unexamined, so an operation whose look failed may do less and answer 0
// (a removal that finds no licensing code removes fewer keys); what it does
// must still be whole. Every other row's failure answered with 0 must have
// left the whole end state.
const std::set<std::string> kLookingRows = {"lstat",
                                            "stat",
                                            "fstat",
                                            "fstatat",
                                            "readlink",
                                            "realpath",
                                            "getcwd",
                                            "pread",
                                            "dlsym",
                                            "dladdr",
                                            "acl_get_file",
                                            "acl_get_fd",
                                            "GetFileAttributesW",
                                            "GetFileAttributesExW",
                                            "GetFileInformationByHandle",
                                            "GetFileSizeEx",
                                            "GetFinalPathNameByHandleW",
                                            "ReadFile",
                                            "FindFirstFileW",
                                            "FindNextFileW",
                                            "GetCurrentDirectoryW",
                                            "SHGetFolderPathW",
                                            "GetProcAddress",
                                            "GetModuleFileNameW",
                                            "GetModuleHandleExW",
                                            "GetSecurityInfo",
                                            "sqlite.read"};

// gtest names the case by the operation.
void PrintTo(const Operation& op, std::ostream* out) { *out << op.name; }

struct Case {
    std::string scope;
    std::string row;
    uint64_t call;
    FaultError error;
    std::string Plan() const {
        return scope + ":" + row + "@" + std::to_string(call) + "=" + platform::faults::FaultErrorName(error);
    }
};

// The calls of each row in the libraries during a clean run, from the counts
// file ("<scope> <row> <count>" lines, one set per copy); the test
// program's own copy is left out.
std::vector<Case> CasesOf(const std::string& countsFile) {
    std::vector<Case> cases;
    std::istringstream lines(ReadFile(countsFile));
    std::string scope, row;
    uint64_t count = 0;
    while (lines >> scope >> row >> count) {
        if (scope != "vex" && scope != "kivservices") continue;
        for (uint64_t call = 1; call <= count; ++call) {
            for (FaultError error : platform::faults::ErrorsOf(row))
                cases.push_back({scope, row, call, error});
        }
    }
    return cases;
}

struct Tally {
    std::set<std::string> rows;
    std::set<std::string> errors;
    size_t tried = 0, wrongStatus = 0, crashes = 0, hangs = 0, lostOrHalfWritten = 0, nextRunBroken = 0;
    std::set<size_t> didLess;  // cases whose failed look made it do less, as the reads allow
};

const char* PlatformName() { return platform::CanFork() ? "Linux" : "Windows (Wine)"; }

class FailedCalls : public ::testing::TestWithParam<Operation> {};

TEST_P(FailedCalls, EachCallFailedInTurnAnswersAFailureAndLeavesNothingInTheWay) {
    const Operation& op = GetParam();
    const Machine machine = NewMachine(5);
    const Product& product = machine.product;
    const std::string runDir = MakeTempDir("run");
    if (op.installedFirst) {
        const DriverRun install = Drive(runDir, InstallCall(product), {});
        ASSERT_EQ(std::vector<int>(5, 0), install.statuses) << install.err;
    }
    const State before = ReadState(machine);
    const Snapshot snapshot(machine);

    // The clean run: the end state, and the calls to fail.
    const std::string counts = MakeTempDir("counts") + "/counts";
    const DriverRun clean = Drive(runDir, op.args(product), {"VEX_FAULT_COUNTS=" + counts});
    ASSERT_EQ(0, clean.exitCode) << clean.err;
    ASSERT_EQ(0, clean.Final()) << clean.err;
    const State after = ReadState(machine);
    if (!op.readOnly) {
        ASSERT_NE(before, after) << "the operation changes the machine";
    }
    const std::vector<Case> cases = CasesOf(counts);
    ASSERT_FALSE(cases.empty()) << ReadFile(counts);

    const size_t stride = LongRun() ? 1 : kStride;
    Tally tally;
    int reported = 0;
    auto fault = [&](const Case& c, const std::string& what, const std::string& detail) {
        // Every fault counts in the table; the first few are told in full.
        if (++reported <= 10)
            ADD_FAILURE() << op.name << " with " << c.Plan() << ": " << what << "\n" << detail;
    };
    for (size_t i = 0; i < cases.size(); i += stride) {
        const Case& c = cases[i];
        snapshot.Restore();
        ++tally.tried;
        tally.rows.insert(c.scope + ":" + c.row);
        tally.errors.insert(platform::faults::FaultErrorName(c.error));
        const DriverRun run = Drive(runDir, op.args(product), {"VEX_FAULTS=" + c.Plan()});
        if (run.hung) {
            ++tally.hangs;
            fault(c, "hung", run.err);
            continue;
        }
        if (run.exitCode != 0 || run.statuses.empty()) {
            ++tally.crashes;
            fault(c, "ended with " + std::to_string(run.exitCode), run.err);
            continue;
        }
        const int status = run.Final();
        const bool looked = kLookingRows.count(c.row) != 0;
        const State now = ReadState(machine);
        const std::string problem = StoreProblem();
        if (status == 0) {
            // Success: everything written was kept (and the path query's
            // answer is the one a clean run gives, or none). The tagging
            // after a commit is told only in its log, so a 0 may leave the
            // tag as it was, never in part.
            const bool answered = !op.readOnly || run.path == clean.path || run.path.empty();
            const bool tagged = EachAsBeforeOrAfter(now.tags, before.tags, after.tags);
            const bool done = now.store == after.store && now.kiv == after.kiv;
            if (!done && looked && Whole(now, before, after)) {
                tally.didLess.insert(i);
            } else if (!done || !tagged || !answered) {
                ++tally.lostOrHalfWritten;
                fault(c, "answered 0 but did not do it all", Describe(now, after) + "path " + run.path);
            }
            continue;
        }
        if (op.failures.count(status) == 0) {
            ++tally.wrongStatus;
            fault(c, "answered " + std::to_string(status), run.err);
        }
        if (!problem.empty() || !Whole(now, before, after)) {
            ++tally.lostOrHalfWritten;
            fault(c, "left a record half-written", problem + Describe(now, after));
        }
        // Nothing left behind trips the operation run again.
        const DriverRun again = Drive(runDir, op.args(product), {});
        const State end = ReadState(machine);
        // The whole end state, the failed run having done it all though it
        // answered a failure (a removal run again then finds nothing to
        // remove and says so).
        const bool answered = again.Final() == 0 || op.failures.count(again.Final()) != 0;
        const bool cleanEnd = !again.hung && again.exitCode == 0 && answered && end == after &&
                              (!op.readOnly || again.path == clean.path);
        if (cleanEnd) continue;
        if (looked && !again.hung && again.exitCode == 0 &&
            (again.Final() == 0 || op.failures.count(again.Final()) != 0) && Whole(end, before, after)) {
            // A removal whose look failed removed the payload's record but
            // not all its keys: run again, it finds no record (as its table
            // says, 10) and removes nothing more; nothing is undone.
            tally.didLess.insert(i);
        } else {
            ++tally.nextRunBroken;
            fault(c, "the next clean run answered " + std::to_string(again.Final()),
                  again.err + Describe(end, after));
        }
    }
    std::printf(
        "| %s | %s | %zu rows x %zu errors, %zu of %zu cases (every %zu-th) | %zu wrong statuses | %zu "
        "crashes | "
        "%zu hangs | %zu lost or half-written | %zu next runs broken | %zu did less after a failed look |\n",
        PlatformName(), op.name, tally.rows.size(), tally.errors.size(), tally.tried, cases.size(), stride,
        tally.wrongStatus, tally.crashes, tally.hangs, tally.lostOrHalfWritten, tally.nextRunBroken,
        tally.didLess.size());
    std::fflush(stdout);
}

// A write whose entry point cannot be found in the service library was
// never made: the removal that needed it must not answer 0. Each of the
// system's look-ups of an entry point is failed in turn (once: the next
// request for it asks again), and the product log names the entry point
// the failed look-up was for.
TEST(FailedEntryPoints, AMissingWriteEntryPointFailsTheRemoval) {
    const std::set<std::string> writes = {
        "C_KIVPCDServiceSetValueForKeyInSubDomain", "C_KIVPCDServiceRemoveKeyInSubDomain",
        "C_KIVPCDServiceRemoveAllKeysInSubDomain", "C_KIVPCDServiceEndTransaction"};
    const std::string unable = "Unable to locate symbol ";
    // The row of an entry point's look-up, as this platform names it.
    std::string lookupRow;
    for (const std::string& row : platform::faults::RowNames())
        if (row == "dlsym" || row == "GetProcAddress") lookupRow = row;
    ASSERT_FALSE(lookupRow.empty());
    for (const Operation* op : {&kOperations[1], &kOperations[3]}) {
        SCOPED_TRACE(op->name);
        const Machine machine = NewMachine(5);
        const std::string runDir = MakeTempDir("run");
        const DriverRun install = Drive(runDir, InstallCall(machine.product), {});
        ASSERT_EQ(std::vector<int>(5, 0), install.statuses) << install.err;
        const Snapshot snapshot(machine);
        const std::string counts = MakeTempDir("counts") + "/counts";
        const DriverRun clean = Drive(runDir, op->args(machine.product), {"VEX_FAULT_COUNTS=" + counts});
        ASSERT_EQ(0, clean.Final()) << clean.err;
        uint64_t lookups = 0;
        for (const Case& c : CasesOf(counts))
            if (c.scope == "vex" && c.row == lookupRow) lookups = std::max(lookups, c.call);
        ASSERT_GT(lookups, 0u) << ReadFile(counts);
        std::set<std::string> missed;
        for (uint64_t call = 1; call <= lookups; ++call) {
            snapshot.Restore();
            const Case c{"vex", lookupRow, call, FaultError::kNotFound};
            const DriverRun run = Drive(runDir, op->args(machine.product), {"VEX_FAULTS=" + c.Plan()});
            ASSERT_FALSE(run.hung) << c.Plan();
            const std::string log = ReadFile(testsupport::ProductLogPath()) + run.err;
            const size_t at = log.find(unable);
            if (at == std::string::npos) continue;
            const std::string name =
                log.substr(at + unable.size(), log.find(' ', at + unable.size()) - at - unable.size());
            if (writes.count(name) == 0) continue;
            missed.insert(name);
            EXPECT_EQ(1u, op->failures.count(run.Final()))
                << c.Plan() << " (" << name << ") answered " << run.Final();
        }
        EXPECT_FALSE(missed.empty()) << "no write entry point was looked up";
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, FailedCalls, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) { return info.param.name; });

}  // namespace
