// vexctl pcd check against this test's own scratch tree: a whole store, a
// damaged one and none; what an install and an uninstall cost in syncs, as
// the fault hook's counts file gives them; and what an install ended at each
// of the store's syncs leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/vexctl_runs.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "platform/test_process.h"
#include "support/fault_counts.h"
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

// ---- vexctl pcd check ------------------------------------------------------------

TEST(VexctlPcdCheck, AWholeStoreIsOkADamagedOneExitsOneWithTheProblem) {
    testsupport::UseFreshScratchDirs();
    // Creates the store that the later checks read; without it they would have nothing whole to
    // compare against, hence the assertion.
    ASSERT_EQ(0, RunProgram(Vexctl(InstallArgs(MakeProduct("FIRST-10", "FIRST-1000")))).exitCode);
    Outcome ok = RunProgram(Vexctl({"pcd", "check"}));
    EXPECT_EQ(0, ok.exitCode) << Describe(ok);
    EXPECT_EQ(std::string("ok") + platform::kTextLineEnd, ok.out);
    Outcome okJson = RunProgram(Vexctl({"pcd", "check", "--json"}));
    EXPECT_EQ(0, okJson.exitCode) << Describe(okJson);
    // Comparing parsed values ignores key order and spacing, yet a missing or additional key still
    // fails.
    EXPECT_EQ(
        nlohmann::json::parse(R"({"ok": true, "result": 0, "problem": null, "exitCode": 0, "error": null})"),
        nlohmann::json::parse(okJson.out));

    const std::string store = platform::JoinPath(PcdDir(), "pcd.sqlite");
    // SQLite may read pages from a leftover write-ahead log, so the side files go first and only
    // the overwritten main file counts. The result is ignored, as either file may be absent.
    for (const char* suffix : {"-wal", "-shm"}) platform::RemoveFile((store + suffix).c_str());
    // The content must be non-empty: SQLite takes a zero-length file for an empty database, while
    // 8192 bytes of 'x' lack its header and give "file is not a database".
    WriteFile(store, std::string(8192, 'x'));
    Outcome damaged = RunProgram(Vexctl({"pcd", "check"}));
    EXPECT_EQ(1, damaged.exitCode) << Describe(damaged);
    // Position 0 means the output has to start with this text, not merely contain it.
    EXPECT_EQ(0u, damaged.out.find("damaged: the PCD store " + store)) << damaged.out;
    EXPECT_NE(std::string::npos, damaged.out.find("file is not a database")) << damaged.out;
    EXPECT_NE(std::string::npos, damaged.err.find("failed its integrity check")) << damaged.err;
    Outcome damagedJson = RunProgram(Vexctl({"pcd", "check", "--json"}));
    EXPECT_EQ(1, damagedJson.exitCode) << Describe(damagedJson);
    nlohmann::json parsed = nlohmann::json::parse(damagedJson.out);
    EXPECT_FALSE(parsed["ok"].get<bool>());
    EXPECT_NE(0, parsed["result"].get<int>());
    EXPECT_NE(std::string::npos, parsed["problem"].get<std::string>().find("file is not a database"));

    // The store is still damaged here, so 2 instead of 1 shows that the library directory decides
    // the exit code.
    Outcome noLibrary = RunProgram(Vexctl({"--lib-dir", MakeTempDir("empty"), "pcd", "check"}));
    EXPECT_EQ(2, noLibrary.exitCode) << Describe(noLibrary);
    Outcome help = RunProgram(Vexctl({"pcd", "check", "--help"}));
    EXPECT_EQ(0, help.exitCode) << Describe(help);
}

// ---- Syncs, as the fault hook counts them -------------------------------------

struct Syncs {
    uint64_t store = 0;  // the store's file layer: a commit (or a checkpoint)
    uint64_t files = 0;  // the platform's, of files and folders, in both libraries
    std::string counts;
};

// The platform's sync row, and how many of its calls a rewrite (the stamp,
// a tag) takes: the file, and its folder where names are not journaled.
struct SyncRow {
    const char* row;
    uint64_t perRewrite;
};
SyncRow PlatformSyncRow() {
    const std::vector<std::string> rows = platform::faults::RowNames();
    if (std::find(rows.begin(), rows.end(), "fsync") != rows.end()) return {"fsync", 2};
    return {"FlushFileBuffers", 1};
}

Syncs CountedSyncs(const std::vector<std::string>& args, Outcome* run) {
    const std::string file = MakeTempDir("counts") + "/counts";
    *run = RunProgram(Vexctl(args), testsupport::FaultEnvironment("", file));
    const testsupport::FaultCounts counts = testsupport::ReadFaultCounts(file);
    Syncs syncs;
    syncs.store = testsupport::CallsOf(counts, {"kivservices"}, "sqlite.sync");
    syncs.files = testsupport::CallsOf(counts, {"vex", "kivservices"}, PlatformSyncRow().row);
    syncs.counts = ReadFile(file);
    return syncs;
}

TEST(StoreSyncs, AnInstallSyncsOncePerWritingHandleAndOncePerRewriteAndAnUninstallOnce) {
    testsupport::UseFreshScratchDirs();
    // A first product makes the store, its kept WAL and the tag directory,
    // so the counted runs show the steady cost and stay far from a checkpoint.
    ASSERT_EQ(0, RunProgram(Vexctl(InstallArgs(MakeProduct("FIRST-10", "FIRST-1000")))).exitCode);

    const Product product = MakeProduct("SECOND-10", "SECOND-1000");
    Outcome run;
    const Syncs install = CountedSyncs(InstallArgs(product), &run);
    ASSERT_EQ(0, run.exitCode) << Describe(run);
    EXPECT_EQ(3u, install.store) << "one per handle whose transaction wrote\n" << install.counts;
    EXPECT_EQ(2 * PlatformSyncRow().perRewrite, install.files) << "the stamp and the new tag\n"
                                                               << install.counts;

    const Syncs uninstall = CountedSyncs({"uninstall", product.payload}, &run);
    ASSERT_EQ(0, run.exitCode) << Describe(run);
    EXPECT_EQ(1u, uninstall.store) << uninstall.counts;
    EXPECT_EQ(0u, uninstall.files) << uninstall.counts;
}

// ---- A process ended at each sync of the store in an install ----------------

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

TEST(StoreDurability, AnInstallEndedAtEachStoreSyncLeavesEachHandlesWritesWholeOrNone) {
    for (bool storeExists : {false, true}) {
        SCOPED_TRACE(storeExists ? "into an existing store" : "into a new store");
        int kills = 0;
        for (int n = 1; n <= 30; ++n) {
            SCOPED_TRACE("ended at store sync " + std::to_string(n));
            testsupport::UseFreshScratchDirs();
            if (storeExists) {
                ASSERT_EQ(0, RunProgram(Vexctl(InstallArgs(MakeProduct("FIRST-10", "FIRST-1000")))).exitCode);
            }
            const Product product = MakeProduct("PAY-10", "CLE-1000");
            const std::string plan = "kivservices:sqlite.sync@" + std::to_string(n) + "=exit-before";
            const Outcome run =
                RunProgram(Vexctl(InstallArgs(product)),
                           testsupport::FaultEnvironment(plan, MakeTempDir("counts") + "/counts"));
            const bool killed = run.exitCode == platform::faults::kFaultExitStatus;
            if (!killed) {
                EXPECT_EQ(0, run.exitCode) << Describe(run);
            }

            // A new store is put in place whole: killed before that, the
            // install leaves none.
            const bool noStore = !storeExists && killed &&
                                 !testsupport::FileExists(platform::JoinPath(PcdDir(), "pcd.sqlite"));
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
        EXPECT_GE(kills, 3) << "every writing handle's commit is a store sync";
    }
}

}  // namespace
