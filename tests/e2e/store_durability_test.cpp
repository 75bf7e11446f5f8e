// What an install costs the store in syncs, and what a process killed in the
// middle of one leaves behind: the built vexctl run under strace, as an
// engineer would trace it, against this test's own scratch tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/test_support.h"

namespace {

using testsupport::MakeTempDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

using Outcome = testsupport::ProgramOutcome;
using testsupport::RunProgram;

std::string Describe(const Outcome& run) {
    return "exit " + std::to_string(run.exitCode) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

std::vector<std::string> Vexctl(const std::vector<std::string>& args) {
    std::vector<std::string> command{testsupport::BuiltBinary("vexctl")};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

std::string PcdDir() { return std::getenv("KIV_PCD_DIR"); }

// A product of the demo's shape under its own payload and licensing code.
struct Product {
    std::string payload;
    std::string code;
    std::string config;
};

Product MakeProduct(const std::string& payload, const std::string& code) {
    std::string text = ReadFile(testsupport::SourcePath("examples/demo/product/core/KIV/application.xml"));
    const std::string demoCode = "DEMOSTUDIO-1000";
    for (size_t at = text.find(demoCode); at != std::string::npos; at = text.find(demoCode, at)) {
        text.replace(at, demoCode.size(), code);
        at += code.size();
    }
    const std::string dir = MakeTempDir("product-" + payload);
    ::mkdir((dir + "/KIV").c_str(), 0700);
    Product product{payload, code, dir + "/KIV/application.xml"};
    WriteFile(product.config, text);
    return product;
}

// An install through every handle that writes: the operation's (the keys
// of application.xml), the session's (EULA and an override) and the
// product record's (media tag and link).
std::vector<std::string> InstallArgs(const Product& product) {
    return {"install",   "--payload", product.payload,    "--config",   product.config,
            "--product", "Demo",      "--licensing-code", product.code, "--eula",
            "en_US",     "--set",     "Edition=Trial"};
}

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

            Outcome check = RunProgram(Vexctl({"pcd", "check"}));
            EXPECT_EQ(0, check.exitCode) << Describe(check);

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
            const std::set<Entry> stored = StoredEntries();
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

// ---- vexctl pcd check ------------------------------------------------------------

TEST(VexctlPcdCheck, AWholeStoreIsOkADamagedOneExitsOneWithTheProblem) {
    testsupport::UseFreshScratchDirs();
    ASSERT_EQ(0, RunProgram(Vexctl(InstallArgs(MakeProduct("FIRST-10", "FIRST-1000")))).exitCode);
    Outcome ok = RunProgram(Vexctl({"pcd", "check"}));
    EXPECT_EQ(0, ok.exitCode) << Describe(ok);
    EXPECT_EQ("ok\n", ok.out);
    Outcome okJson = RunProgram(Vexctl({"pcd", "check", "--json"}));
    EXPECT_EQ(0, okJson.exitCode) << Describe(okJson);
    EXPECT_EQ(
        nlohmann::json::parse(R"({"ok": true, "result": 0, "problem": null, "exitCode": 0, "error": null})"),
        nlohmann::json::parse(okJson.out));

    const std::string store = PcdDir() + "/pcd.sqlite";
    for (const char* suffix : {"-wal", "-shm"}) ::unlink((store + suffix).c_str());
    WriteFile(store, std::string(8192, 'x'));
    Outcome damaged = RunProgram(Vexctl({"pcd", "check"}));
    EXPECT_EQ(1, damaged.exitCode) << Describe(damaged);
    EXPECT_EQ(0u, damaged.out.find("damaged: the PCD store " + store)) << damaged.out;
    EXPECT_NE(std::string::npos, damaged.out.find("file is not a database")) << damaged.out;
    EXPECT_NE(std::string::npos, damaged.err.find("failed its integrity check")) << damaged.err;
    Outcome damagedJson = RunProgram(Vexctl({"pcd", "check", "--json"}));
    EXPECT_EQ(1, damagedJson.exitCode) << Describe(damagedJson);
    nlohmann::json parsed = nlohmann::json::parse(damagedJson.out);
    EXPECT_FALSE(parsed["ok"].get<bool>());
    EXPECT_NE(0, parsed["result"].get<int>());
    EXPECT_NE(std::string::npos, parsed["problem"].get<std::string>().find("file is not a database"));

    Outcome noLibrary = RunProgram(Vexctl({"--lib-dir", MakeTempDir("empty"), "pcd", "check"}));
    EXPECT_EQ(2, noLibrary.exitCode) << Describe(noLibrary);
    Outcome help = RunProgram(Vexctl({"pcd", "check", "--help"}));
    EXPECT_EQ(0, help.exitCode) << Describe(help);
}

}  // namespace
