// vexctl pcd check against this test's own scratch tree: a whole store, a
// damaged one and none.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/vexctl_runs.h"
#include "platform/platform.h"
#include "platform/test_process.h"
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

}  // namespace
