// What an install costs the store in syncs, what the product log costs in
// calls, and what a process killed in the middle of an install leaves
// behind: the built vexctl run under strace, as an engineer would trace it,
// against this test's own scratch tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/vexctl_runs.h"
#include "support/test_support.h"

namespace {

using testsupport::MakeTempDir;
using testsupport::ReadFile;
using testsupport::RunProgram;
using testsupport::WriteFile;
using vexctlruns::Describe;
using vexctlruns::InstallArgs;
using vexctlruns::MakeProduct;
using vexctlruns::Outcome;
using vexctlruns::PcdDir;
using vexctlruns::Product;
using vexctlruns::Vexctl;

// ---- Syncs, as strace sees them ---------------------------------------------

struct Syncs {
    int commits = 0;      // of the store's WAL
    int checkpoints = 0;  // of the store's file itself: only a checkpoint writes it
    int others = 0;       // every other file and directory
    std::string lines;

    int total() const { return commits + checkpoints + others; }
};

Syncs CountSyncs(const std::string& trace) {
    static const std::regex kSync(
        R"(^\d+\s+(fsync|fdatasync|sync_file_range|msync|syncfs|sync)\(\d+(?:<([^>]*)>)?)");
    const std::string store = PcdDir() + "/pcd.sqlite";
    Syncs syncs;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, kSync)) continue;
        const std::string file = match[2];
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

// Runs vexctl under strace -f and counts the syncs it made.
Syncs TracedSyncs(const std::vector<std::string>& args, Outcome* run) {
    const std::string trace = MakeTempDir("trace") + "/trace";
    // LeakSanitizer cannot run under a tracer (sanitizer builds only).
    std::vector<std::string> command{"strace",
                                     "-f",
                                     "-y",
                                     "-o",
                                     trace,
                                     "-E",
                                     "ASAN_OPTIONS=detect_leaks=0",
                                     "-e",
                                     "trace=fsync,fdatasync,sync_file_range,msync,syncfs,sync"};
    for (const std::string& a : Vexctl(args)) command.push_back(a);
    *run = RunProgram(command);
    return CountSyncs(ReadFile(trace));
}

TEST(StoreSyncs, AnInstallSyncsOncePerWritingHandleAndTwicePerRewriteAndAnUninstallOnce) {
    testsupport::UseFreshScratchDirs();
    // A first product makes the store, its kept WAL and the tag directory,
    // so the counted runs show the steady cost and stay far from a checkpoint.
    ASSERT_EQ(0, RunProgram(Vexctl(InstallArgs(MakeProduct("FIRST-10", "FIRST-1000")))).exitCode);

    const Product product = MakeProduct("SECOND-10", "SECOND-1000");
    Outcome run;
    Syncs install = TracedSyncs(InstallArgs(product), &run);
    ASSERT_NE(127, run.exitCode) << "strace is needed (./build.sh setup installs it)";
    ASSERT_EQ(0, run.exitCode) << Describe(run);
    EXPECT_EQ(0, install.checkpoints) << install.lines;
    EXPECT_EQ(3, install.commits) << "one per handle whose transaction wrote\n" << install.lines;
    EXPECT_EQ(4, install.others) << "the stamp and the new tag: file and directory each\n" << install.lines;
    EXPECT_EQ(7, install.total()) << install.lines;

    Syncs uninstall = TracedSyncs({"uninstall", product.payload}, &run);
    ASSERT_EQ(0, run.exitCode) << Describe(run);
    EXPECT_EQ(0, uninstall.checkpoints) << uninstall.lines;
    EXPECT_EQ(1, uninstall.total()) << uninstall.lines;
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
    for (const char* state : {"a new log", "a marked log"}) {
        SCOPED_TRACE(state);
        Outcome run;
        const std::vector<std::string> calls = FileCalls({"version"}, ProductLogPath(), &run);
        ASSERT_NE(127, run.exitCode) << "strace is needed (./build.sh setup installs it)";
        ASSERT_EQ(0, run.exitCode) << Describe(run);
        EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "openat-read")) << Join(calls);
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

// ---- A process killed at each data sync of an install -----------------------

using Entry = std::tuple<std::string, std::string, std::string>;  // db, subdomain, key

std::set<Entry> StoredEntries() {
    Outcome dump = RunProgram(Vexctl({"pcd", "dump", "--json"}));
    std::set<Entry> entries;
    EXPECT_EQ(0, dump.exitCode) << Describe(dump);
    if (dump.exitCode != 0) return entries;
    const nlohmann::json listing = nlohmann::json::parse(dump.out);
    for (const auto& row : listing["entries"]) {
        entries.insert({row["database"].get<std::string>(),
                        row["subdomain"].is_null() ? "" : row["subdomain"].get<std::string>(),
                        row["key"].get<std::string>()});
    }
    return entries;
}

// How many of the keys are stored.
size_t CountStored(const std::set<Entry>& stored, const std::vector<Entry>& keys) {
    size_t count = 0;
    for (const Entry& key : keys) count += stored.count(key);
    return count;
}

TEST(StoreDurability, AnInstallKilledAtEachDataSyncLeavesEachHandlesWritesWholeOrNone) {
    for (bool storeExists : {false, true}) {
        SCOPED_TRACE(storeExists ? "into an existing store" : "into a new store");
        int kills = 0;
        for (int n = 1; n <= 30; ++n) {
            SCOPED_TRACE("killed at data sync " + std::to_string(n));
            testsupport::UseFreshScratchDirs();
            if (storeExists) {
                ASSERT_EQ(0, RunProgram(Vexctl(InstallArgs(MakeProduct("FIRST-10", "FIRST-1000")))).exitCode);
            }
            const Product product = MakeProduct("PAY-10", "CLE-1000");
            const std::string trace = MakeTempDir("trace") + "/trace";
            std::vector<std::string> command{
                "strace", "-f",
                "-o",     trace,
                "-E",     "ASAN_OPTIONS=detect_leaks=0",
                "-e",     "trace=fdatasync",
                "-e",     "inject=fdatasync:signal=SIGKILL:when=" + std::to_string(n)};
            for (const std::string& a : Vexctl(InstallArgs(product))) command.push_back(a);
            Outcome run = RunProgram(command);
            ASSERT_NE(127, run.exitCode) << "strace is needed (./build.sh setup installs it)";
            const bool killed = ReadFile(trace).find("+++ killed by SIGKILL") != std::string::npos;
            if (!killed) {
                EXPECT_EQ(0, run.exitCode) << Describe(run);
            }

            // A new store is put in place whole: killed before that, the
            // install leaves none.
            const bool noStore = !storeExists && killed && !testsupport::FileExists(PcdDir() + "/pcd.sqlite");
            Outcome check = RunProgram(Vexctl({"pcd", "check"}));
            EXPECT_EQ(noStore ? 3 : 0, check.exitCode) << Describe(check);

            // Each handle's writes, in the order the install commits them.
            const std::string& p = product.payload;
            const std::string& cle = product.code;
            const std::vector<std::vector<Entry>> handles = {
                {{"master", p, "LicensingCode"},
                 {"master", p, "ProductDisplayName"},
                 {"cache", p, "LastUsedWorkspace"},
                 {"master", cle, "KEEL_APP"},
                 {"master", p, "KIVConfigPath"},
                 {"master", p, "DefaultDriverPayload"},
                 {"master", p, "InstallDate"}},
                {{"cache", cle, "EULA_ACCEPTED"}, {"cache", cle, "EULA_LANGUAGE"}, {"master", p, "Edition"}},
                {{"master", p, "MediaTag"}, {"master", cle, "PayloadCode"}},
            };
            const std::set<Entry> stored = noStore ? std::set<Entry>() : StoredEntries();
            bool earlierWhole = true;
            for (size_t h = 0; h < handles.size(); ++h) {
                const size_t count = CountStored(stored, handles[h]);
                EXPECT_TRUE(count == 0 || count == handles[h].size())
                    << "handle " << h << ": " << count << " of " << handles[h].size() << " keys";
                EXPECT_TRUE(count == 0 || earlierWhole) << "handle " << h << " before an earlier one";
                earlierWhole = count == handles[h].size();
            }
            if (!killed) {
                EXPECT_TRUE(earlierWhole) << "the install that ran to its end stored everything";
                break;
            }
            ++kills;
        }
        EXPECT_GE(kills, 3) << "every writing handle's commit is a data sync";
    }
}

}  // namespace
