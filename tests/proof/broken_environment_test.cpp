// Installs on a machine that is in a bad way, as every platform can be: the
// store directory missing or impossible to create, the tag directory
// impossible to create, the service library missing. Each call answers a
// status its table allows, and never success for what was not stored;
// nothing is left that trips the next run, and once the machine is mended a
// new install gives the whole store. broken_environment_posix_test.cpp
// breaks machines as only POSIX can.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/faults.h"
#include "platform/platform.h"
#include "proof/proof_test_util.h"

namespace {

using namespace prooftest;
using testsupport::MakeTempDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

const Breakage kBreakages[] = {
    {"the store directory missing",
     [](Machine& m) {
         std::error_code ignored;  // a child made without fork, repeating this, meets it in use
         std::filesystem::remove(std::filesystem::u8path(m.scratch.pcd), ignored);
         m.scratch.pcd += "/below/pcd";
         platform::SetEnvironment("KIV_PCD_DIR", m.scratch.pcd.c_str());
     },
     nullptr,
     [](Machine&) {},
     {0},
     true},
    {"the store directory impossible to create",
     [](Machine&) { platform::SetEnvironment("KIV_PCD_DIR", (Unwritable() + "/pcd").c_str()); },
     nullptr,
     [](Machine& m) { platform::SetEnvironment("KIV_PCD_DIR", m.scratch.pcd.c_str()); },
     {10},
     true},
    {"the tag directory impossible to create",
     [](Machine&) { platform::SetEnvironment("VEX_COMMON_APPDATA", Unwritable().c_str()); },
     nullptr,
     [](Machine& m) { platform::SetEnvironment("VEX_COMMON_APPDATA", m.scratch.appData.c_str()); },
     {0},
     false},
};

TEST(BrokenEnvironment, EachAnswersAStatusItsTableAllowsAndANewInstallPutsItRight) {
    const Store good = GoodStore(2000);
    for (const Breakage& breakage : kBreakages) {
        SCOPED_TRACE(breakage.what);
        InstallOnABrokenMachine(breakage, NewMachine(2000), good);
    }
}

// ---- Full and failing disks, as failed calls -----------------------------------

// A disk that is full from a point on fails every write and sync with
// ENOSPC; a failing one answers a sync with EIO. Given as the fault plan of
// the libraries the installer loads (VEX_FAULTS, read when they load), these
// run on every platform and need no root: the small file systems and the
// traced syncs of broken_environment_posix_test.cpp stay as the real kernel's
// confirmation.
const char* const kStoreWriteRows[] = {"sqlite.write", "sqlite.truncate", "sqlite.sync"};
// The platform layer's write and sync rows, on either platform.
const char* const kFileWriteRows[] = {"write",  "fsync",     "fflush",           "ftruncate",
                                      "fclose", "WriteFile", "FlushFileBuffers", "SetEndOfFile"};

// Each row of the scope that this platform has, failed with error from its
// from[row]-th call on (from its first where from has no count).
std::string FromThenOn(const std::string& scope, const std::vector<std::string>& rows,
                       const std::map<std::string, uint64_t>& from, const char* error) {
    const std::vector<std::string> known = platform::faults::RowNames();
    std::string plan;
    for (const std::string& row : rows) {
        if (std::find(known.begin(), known.end(), row) == known.end()) continue;
        const auto n = from.find(row);
        plan +=
            scope + ":" + row + "@" + std::to_string(n == from.end() ? 1 : n->second) + "+=" + error + ";";
    }
    return plan;
}

// The calls of each row of the service library in a good install of a
// fresh machine of `keys` keys.
std::map<std::string, uint64_t> StoreCallsOfAnInstall(int keys) {
    const Machine machine = NewMachine(keys);
    const std::string counts = MakeTempDir("counts") + "/counts";
    platform::SetEnvironment("VEX_FAULT_COUNTS", counts.c_str());
    // By vexctl: a program's copies write their counts when it exits.
    const Outcome install = Vexctl(InstallArgs(machine.product, machine.overrides));
    EXPECT_EQ(0, install.exitCode) << Describe(install);
    platform::SetEnvironment("VEX_FAULT_COUNTS", "");
    std::map<std::string, uint64_t> calls;
    std::istringstream lines(ReadFile(counts));
    std::string scope, row;
    uint64_t count = 0;
    while (lines >> scope >> row >> count)
        if (scope == "kivservices") calls[row] = count;
    return calls;
}

// storeFirst: the store is made before the install, so that its syncs are
// the commits' (a new store's are those of its building, whose failure
// only makes the store in place).
Breakage WithPlan(const char* what, const std::string& plan, std::set<int> commit, bool tagDirectoryUsable,
                  bool storeFirst = false) {
    return {what,
            [plan, storeFirst](Machine&) {
                platform::SetEnvironment("VEX_FAULTS", "");
                // In a child, so that the service library it loads is not
                // the one a forked installer inherits, plan unread.
                if (storeFirst) {
                    EXPECT_EQ(0, InChild([] { EXPECT_EQ(0, MakeStore().exitCode); }));
                }
                platform::SetEnvironment("VEX_FAULTS", plan.c_str());
            },
            nullptr,
            [](Machine&) { platform::SetEnvironment("VEX_FAULTS", ""); },
            std::move(commit),
            tagDirectoryUsable};
}

TEST(BrokenEnvironment, AFullOrFailingDiskAsFailedCallsAnswersAStatusItsTableAllows) {
    // A child made by running the test again starts with the plan of its
    // case in its environment: cleared, its steps up to the case are ours.
    platform::SetEnvironment("VEX_FAULTS", "");
    // The point where the disk fills is a call's, so a small product meets
    // it in the middle as well as a large one.
    const int keys = 200;
    const Store good = GoodStore(keys);
    const std::vector<std::string> store(std::begin(kStoreWriteRows), std::end(kStoreWriteRows));
    const std::vector<std::string> files(std::begin(kFileWriteRows), std::end(kFileWriteRows));
    // Half-way through each of the store's write rows.
    std::map<std::string, uint64_t> halfWay = StoreCallsOfAnInstall(keys);
    ASSERT_GT(halfWay["sqlite.write"], 1u);
    for (auto& calls : halfWay) calls.second = std::max<uint64_t>(1, (calls.second + 1) / 2);
    std::vector<Breakage> breakages = {
        WithPlan("the store's disk full", FromThenOn("kivservices", store, {}, "ENOSPC"), {10}, true),
        // A write that fails after the last commit (a checkpoint's) loses
        // nothing, so 0 may be right; the check after it says whether it is.
        WithPlan("the store's disk filling up during the install",
                 FromThenOn("kivservices", store, halfWay, "ENOSPC"), {0, 10}, true),
        WithPlan("every disk full",
                 FromThenOn("kivservices", store, {}, "ENOSPC") + FromThenOn("vex", files, {}, "ENOSPC") +
                     FromThenOn("kivservices", files, {}, "ENOSPC"),
                 {10, 257}, false),
    };
    // Each commit's sync of the store (one per writing handle) failing.
    for (const char* plan :
         {"kivservices:sqlite.sync@1=EIO", "kivservices:sqlite.sync@2=EIO", "kivservices:sqlite.sync@3=EIO"})
        breakages.push_back(WithPlan(plan, plan, {10}, true, true));
    for (const Breakage& breakage : breakages) {
        SCOPED_TRACE(breakage.what);
        InstallOnABrokenMachine(breakage, NewMachine(keys), good);
    }
}

// ---- The service library missing ---------------------------------------------

TEST(BrokenEnvironment, WithoutTheServiceLibraryEveryCallFailsAsItsTableSays) {
    const Store good = GoodStore(20);
    const Machine machine = NewMachine(20);
    const std::string alone = MakeTempDir("alone") + "/" + platform::kSystemLibraryFileName;
    WriteFile(alone, ReadFile(testsupport::BuiltLibrary(platform::kSystemLibraryFileName)));
    std::filesystem::permissions(std::filesystem::u8path(alone), std::filesystem::perms(0755));
    EXPECT_EQ(0, Installer(
                     [&](Vex& vex) {
                         // Each missing entry point is reported on the debug channel.
                         testsupport::StderrCapture quiet;
                         std::vector<int> statuses;
                         EXPECT_EQ(10, Install(vex, machine.product, machine.overrides, &statuses));
                         EXPECT_EQ(std::vector<int>({0, 0, 0, 0, 0, 0, 10}), statuses);
                         EXPECT_EQ(10, vex.beginUninstall(machine.product.payload.c_str()));
                         EXPECT_EQ(0, vex.abortUninstall());
                         char* path = nullptr;
                         EXPECT_EQ(0, vex.getInstallPath(machine.product.payload.c_str(), &path));
                         EXPECT_STREQ("", path);
                         EXPECT_EQ(0, vex.cleanup());
                         EXPECT_EQ(5, vex.processFile(machine.product.config.c_str(),
                                                      machine.product.payload.c_str(), nullptr, nullptr));
                         // Nothing removed: the transaction's end fails.
                         EXPECT_EQ(5, vex.removePayload(machine.product.payload.c_str()));
                     },
                     60, alone));
    // Nothing was written anywhere.
    EXPECT_EQ(std::vector<std::string>{}, DirectoryEntries(machine.scratch.pcd));
    EXPECT_EQ(std::vector<std::string>{}, DirectoryEntries(machine.scratch.tmp));
    ExpectANewInstallPutsItRight(machine, good);
}

}  // namespace
