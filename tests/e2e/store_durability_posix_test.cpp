// What the kernel sees of an install's syncs (the same number the fault
// hook counts) and of the folders it makes, and what the product log and the
// file-processing call cost in calls: the built vexctl run under strace, as
// an engineer would trace it, against this test's own scratch tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/vexctl_runs.h"
#include "support/fault_counts.h"
#include "support/test_support.h"

namespace {

using testsupport::MakeTempDir;
using testsupport::ReadFile;
using testsupport::RunProgram;
using vexctlruns::Describe;
using vexctlruns::InstallArgs;
using vexctlruns::MakeProduct;
using vexctlruns::Outcome;
using vexctlruns::PcdDir;
using vexctlruns::Product;
using vexctlruns::Vexctl;

// ---- Syncs, as strace sees them ---------------------------------------------

struct Syncs {
    // In SQLite's write-ahead mode a commit appends to the -wal file, so a sync of that file
    // stands for a commit.
    int commits = 0;      // of the store's WAL
    int checkpoints = 0;  // of the store's file itself: only a checkpoint writes it
    int others = 0;       // every other file and directory
    std::string lines;

    int total() const { return commits + checkpoints + others; }
};

Syncs CountSyncs(const std::string& trace) {
    // The pattern expects the process id that -f puts first and the path that -y puts after the
    // descriptor. A line such as "123 fdatasync(7</x/pcd.sqlite-wal>) = 0" gives that path as the
    // second group. If strace splits a call into an unfinished and a resumed line, only the first
    // matches, so the call counts once.
    static const std::regex kSync(
        R"(^\d+\s+(fsync|fdatasync|sync_file_range|msync|syncfs|sync)\(\d+(?:<([^>]*)>)?)");
    const std::string store = PcdDir() + "/pcd.sqlite";
    Syncs syncs;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, kSync)) continue;
        const std::string file = match[2];
        // The names are compared whole, so the -wal file is not taken for the store, and a line
        // without a path falls under others.
        if (file == store + "-wal") {
            ++syncs.commits;
        } else if (file == store) {
            ++syncs.checkpoints;
        } else {
            ++syncs.others;
        }
        syncs.lines += line + "\n";
    }
    return syncs;
}

// Runs vexctl under strace -f and counts the syncs the kernel saw; the
// fault hook's counts of the same run go to *counts.
Syncs TracedSyncs(const std::vector<std::string>& args, Outcome* run, testsupport::FaultCounts* counts) {
    const std::string dir = MakeTempDir("trace");
    // LeakSanitizer cannot run under a tracer (sanitizer builds only).
    std::vector<std::string> command{"strace",
                                     "-f",
                                     "-y",
                                     "-o",
                                     dir + "/trace",
                                     "-E",
                                     "ASAN_OPTIONS=detect_leaks=0",
                                     "-e",
                                     "trace=fsync,fdatasync,sync_file_range,msync,syncfs,sync"};
    for (const std::string& a : Vexctl(args)) command.push_back(a);
    *run = RunProgram(command, testsupport::FaultEnvironment("", dir + "/counts"));
    *counts = testsupport::ReadFaultCounts(dir + "/counts");
    return CountSyncs(ReadFile(dir + "/trace"));
}

// The sync counts the other tests take from the fault hook are the kernel's:
// the store's file layer's syncs are the WAL's, and the platform's the rest.
TEST(StoreSyncs, TheKernelSeesTheSyncsTheHookCounts) {
    testsupport::UseFreshScratchDirs();
    ASSERT_EQ(0, RunProgram(Vexctl(InstallArgs(MakeProduct("FIRST-10", "FIRST-1000")))).exitCode);
    const Product product = MakeProduct("SECOND-10", "SECOND-1000");
    for (const std::vector<std::string>& args :
         {InstallArgs(product), std::vector<std::string>{"uninstall", product.payload}}) {
        SCOPED_TRACE(args[0]);
        Outcome run;
        testsupport::FaultCounts counts;
        const Syncs syncs = TracedSyncs(args, &run, &counts);
        ASSERT_NE(127, run.exitCode) << "strace is needed (./build.sh setup installs it)";
        ASSERT_EQ(0, run.exitCode) << Describe(run);
        EXPECT_EQ(0, syncs.checkpoints) << syncs.lines;
        EXPECT_EQ(testsupport::CallsOf(counts, {"kivservices"}, "sqlite.sync"),
                  static_cast<uint64_t>(syncs.commits))
            << syncs.lines;
        EXPECT_EQ(testsupport::CallsOf(counts, {"vex", "kivservices", "test"}, "fsync"),
                  static_cast<uint64_t>(syncs.others))
            << syncs.lines;
        EXPECT_GT(syncs.total(), 0) << syncs.lines;
    }
}

// A first install on a new machine makes the store, its folder and the tag
// folders: the store costs at most three syncs (built whole, then put in
// place), and each folder made is synced into its parent before anything
// is put in it.
TEST(StoreSyncs, AFirstInstallMakesTheStoreInAtMostThreeSyncsAndSyncsEachNewFolder) {
    testsupport::UseFreshScratchDirs();
    const std::string trace = MakeTempDir("trace") + "/trace";
    std::vector<std::string> command{"strace",
                                     "-f",
                                     "-y",
                                     "-o",
                                     trace,
                                     "-E",
                                     "ASAN_OPTIONS=detect_leaks=0",
                                     "-e",
                                     "trace=mkdir,mkdirat,fsync,fdatasync,sync_file_range,msync,syncfs,sync"};
    for (const std::string& a : Vexctl(InstallArgs(MakeProduct("FIRST-10", "FIRST-1000"))))
        command.push_back(a);
    Outcome run = RunProgram(command);
    ASSERT_NE(127, run.exitCode) << "strace is needed (./build.sh setup installs it)";
    ASSERT_EQ(0, run.exitCode) << Describe(run);

    static const std::regex kMade(R"re(^\d+\s+mkdir(?:at)?\((?:[^,]*, )?"([^"]+)".*\)\s+= 0)re");
    static const std::regex kSync(
        R"(^\d+\s+(?:fsync|fdatasync|sync_file_range|msync|syncfs|sync)\(\d+<([^>]*)>)");
    std::vector<std::string> pendingParents;  // of folders made, not yet synced
    int storeSyncs = 0;
    bool stamped = false;  // the first sync of a rewrite's temporary: the store is made by then
    std::string lines;
    std::istringstream in(ReadFile(trace));
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, kMade)) {
            std::string made = match[1];
            pendingParents.push_back(made.substr(0, made.find_last_of('/')));
            lines += line + "\n";
            continue;
        }
        if (!std::regex_search(line, match, kSync)) continue;
        lines += line + "\n";
        const std::string file = match[1];
        auto parent = std::find(pendingParents.begin(), pendingParents.end(), file);
        if (parent != pendingParents.end()) {
            pendingParents.erase(parent);
            continue;
        }
        if (file.find("/.vex-") != std::string::npos) stamped = true;
        if (!stamped) ++storeSyncs;
    }
    EXPECT_TRUE(stamped) << lines;
    EXPECT_LE(storeSyncs, 3) << lines;
    EXPECT_GE(storeSyncs, 2) << "the store file and its name\n" << lines;
    EXPECT_EQ(std::vector<std::string>(), pendingParents) << "folders made, never synced into their parent\n"
                                                          << lines;
}

// ---- The product log's calls -------------------------------------------------

// The calls of a vexctl run on one file, by name, in order (an open for
// reading only as "openat-read").
std::vector<std::string> FileCalls(const std::vector<std::string>& args, const std::string& file,
                                   Outcome* run) {
    const std::string trace = MakeTempDir("trace") + "/trace";
    std::vector<std::string> command{"strace", "-f", "-y", "-o", trace, "-E", "ASAN_OPTIONS=detect_leaks=0"};
    for (const std::string& a : Vexctl(args)) command.push_back(a);
    *run = RunProgram(command);
    static const std::regex kCall(R"(^\d+\s+([a-z0-9_]+)\((.*))");
    std::vector<std::string> calls;
    std::istringstream lines(ReadFile(trace));
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, kCall)) continue;
        const std::string rest = match[2];
        // By path (the opens), or by descriptor (strace -y names its file).
        if (rest.find("\"" + file + "\"") == std::string::npos &&
            rest.find("<" + file + ">") == std::string::npos)
            continue;
        std::string call = match[1];
        if (call == "openat" && rest.find("O_RDONLY") != std::string::npos) call = "openat-read";
        calls.push_back(call);
    }
    return calls;
}

std::string ProductLogPath() {
    std::string tmp;
    platform::TempDirectory(&tmp);
    return platform::JoinPath(tmp, "vex.log");
}

std::string Join(const std::vector<std::string>& calls) {
    std::string text;
    for (const std::string& c : calls) text += c + " ";
    return text;
}

TEST(ProductLogCalls, EachOpenTestsTheMarkerOnceAndEachLineIsOneWrite) {
    testsupport::UseFreshScratchDirs();
    // The log is opened once, by the logger, and its marker read through
    // that descriptor: a new log needs no read (its open made it), a
    // marked one two (the marker, and the last byte: a record a crash cut
    // short is ended before the next). A missing log costs a failed open
    // before the creating one.
    struct Case {
        const char* state;
        long opens;
        long reads;
    };
    for (const Case& c : {Case{"a new log", 2, 0}, Case{"a marked log", 1, 2}}) {
        SCOPED_TRACE(c.state);
        Outcome run;
        const std::vector<std::string> calls = FileCalls({"version"}, ProductLogPath(), &run);
        ASSERT_NE(127, run.exitCode) << "strace is needed (./build.sh setup installs it)";
        ASSERT_EQ(0, run.exitCode) << Describe(run);
        EXPECT_EQ(c.opens, std::count(calls.begin(), calls.end(), "openat") +
                               std::count(calls.begin(), calls.end(), "openat-read"))
            << Join(calls);
        EXPECT_EQ(c.reads, std::count(calls.begin(), calls.end(), "pread64")) << Join(calls);
        // From the first line on, nothing but the lines and the close.
        const auto first = std::find(calls.begin(), calls.end(), "write");
        ASSERT_NE(calls.end(), first) << Join(calls);
        const std::vector<std::string> rest(first, calls.end());
        std::vector<std::string> expected(rest.size() - 1, "write");
        expected.push_back("close");
        EXPECT_EQ(expected, rest) << Join(calls);
        EXPECT_GE(rest.size(), 4u) << Join(calls);
    }
}

// The stamp and the keys come from one parse of the file.
TEST(ProcessFileCalls, ApplicationXmlIsReadOnce) {
    testsupport::UseFreshScratchDirs();
    const Product product = MakeProduct("ONCE-10", "ONCE-1000");
    Outcome run;
    const std::vector<std::string> calls = FileCalls(
        {"process-file", "--config", product.config, "--payload", product.payload}, product.config, &run);
    ASSERT_NE(127, run.exitCode) << "strace is needed (./build.sh setup installs it)";
    ASSERT_EQ(0, run.exitCode) << Describe(run);
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "openat-read")) << Join(calls);
}

}  // namespace
