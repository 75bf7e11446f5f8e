// Installs on a machine that is in a bad way, as every platform can be: the
// store directory missing or impossible to create, the tag directory
// impossible to create, the service library missing. Each call answers a
// status its table allows, and never success for what was not stored;
// nothing is left that trips the next run, and once the machine is mended a
// new install gives the whole store. broken_environment_posix_test.cpp
// breaks machines as only POSIX can.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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
