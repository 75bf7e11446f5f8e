// The built library on what POSIX alone has: its ELF export table, the mode
// bits of a service library planted in the working directory, and a module
// directory reached through a linked directory.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "e2e/foundation_loading.h"
#include "support/test_support.h"

namespace {

using foundationtest::CheckPlacement;
using foundationtest::InChild;
using foundationtest::kService;
using foundationtest::Placement;
using foundationtest::Symbol;
using foundationtest::VersionFunction;
using testsupport::BuiltLibrary;
using testsupport::MakeTempDir;

// The standard library gives std::filesystem::perms the POSIX bit values, so an octal mode
// converts directly.
void CopyFile(const std::string& from, const std::string& to, mode_t mode) {
    foundationtest::CopyWithMode(from, to, std::filesystem::perms(mode));
}

// Both sides are sets, so a missing entry point and an extra exported symbol each fail the test,
// while the order in which nm lists them does not matter.
TEST(Foundation, ExportsExactlyTheFifteenEntryPoints) {
    const std::string command = "nm -D --defined-only " + BuiltLibrary("libvex.so");
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::set<std::string> exported;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A defined symbol is listed as address, type letter and name, such as "0000000000001139 T
        // vex_getversion". Lines with fewer than three fields are skipped.
        if (fields >> address >> type >> name) exported.insert(name);
    }
    // The exit status is checked before the sets are compared, so a failing nm shows up as that
    // and not as a list of missing entry points.
    ASSERT_EQ(0, ::pclose(pipe));
    const std::set<std::string> expected = {"vex_beginInstall",
                                            "vex_abortInstall",
                                            "vex_commitInstall",
                                            "vex_beginUninstall",
                                            "vex_abortUninstall",
                                            "vex_commitUninstall",
                                            "vex_eula_accepted",
                                            "vex_set_payload_override",
                                            "vex_getversion",
                                            "vex_sa_get_payload_installpath",
                                            "vex_sa_cleanup",
                                            "vex_load_from_config_file",
                                            "vex_sa_get_licensable_entity",
                                            "kivconfig_process_file",
                                            "kivconfig_remove_payload"};
    EXPECT_EQ(expected, exported);
}

// Only a copy in the working directory must be writable by none but its
// owner; beside the system no ownership check applies.
TEST(Foundation, LoaderChecksTheModeOfAWorkingDirectoryCopyOnly) {
    const std::string built = BuiltLibrary(kService);
    auto at = [](const std::string& dir) { return dir + "/" + kService; };
    // The three cases use the same mode, 0757, which lets others write; only the place of the copy
    // differs. The first two must load it, the second because a directory that is both working and
    // module directory counts as the module directory. The third must load nothing and name the
    // working-directory path in the refusal.
    const Placement placements[] = {
        {"beside the system no ownership check applies",
         [&](const std::string& m, const std::string&) { CopyFile(built, at(m), 0757); }, false, "module",
         ""},
        {"working directory equal to the module directory",
         [&](const std::string& m, const std::string&) { CopyFile(built, at(m), 0757); }, true, "module", ""},
        {"working-directory copy writable by others is refused",
         [&](const std::string&, const std::string& w) { CopyFile(built, at(w), 0757); }, false, "", "work"},
    };
    // The plant functions hold built by reference, so they have to run while this test body is
    // still active.
    for (const Placement& p : placements) CheckPlacement(p);
}

TEST(Foundation, TheSystemsOwnDirectoryIsWhereItsFileIsReallyFound) {
    // libvex.so is loaded as <d>/current/../lib/libvex.so with current a link
    // to <d>/vendor/suite/bin: its directory is <d>/vendor/suite/lib. A copy
    // planted in <d>/lib, writable by others, is neither beside it nor trusted.
    const std::string d = MakeTempDir("layout");
    const std::string lib = d + "/vendor/suite/lib";
    ASSERT_EQ(0, ::system(("mkdir -p '" + d + "/vendor/suite/bin' '" + lib + "' '" + d + "/lib'").c_str()));
    // The target is relative, so it is resolved from <d>, where the link itself lies.
    ASSERT_EQ(0, ::symlink("vendor/suite/bin", (d + "/current").c_str()));
    CopyFile(BuiltLibrary("libvex.so"), lib + "/libvex.so", 0755);
    CopyFile(BuiltLibrary(kService), lib + "/" + kService, 0755);
    // This is the decoy: collapsing "current/.." as text would give <d>/lib and lead the loader
    // here. The file system follows the link first, so ".." is the parent of bin, which is
    // <d>/vendor/suite.
    CopyFile(BuiltLibrary(kService), d + "/lib/" + kService, 0757);
    // The working directory is a new one with no service library in it, so the copy beside the
    // system is the one that can be found. The child is forked because it needs the directory tree
    // built above.
    EXPECT_EQ(0, InChild(
                     MakeTempDir("work"),
                     [&] {
                         void* vex =
                             ::dlopen((d + "/current/../lib/libvex.so").c_str(), RTLD_NOW | RTLD_LOCAL);
                         // A failed ASSERT leaves only this lambda; InChild then turns the
                         // recorded failure into a nonzero exit status, which the outer EXPECT_EQ
                         // reports.
                         ASSERT_NE(nullptr, vex) << ::dlerror();
                         auto getVersion = reinterpret_cast<VersionFunction>(Symbol(vex, "vex_getversion"));
                         ASSERT_NE(nullptr, getVersion);
                         getVersion(nullptr, nullptr, nullptr, nullptr);
                         // Both paths are checked, since a version call that works does not tell
                         // which copy was loaded.
                         EXPECT_TRUE(platform::ModuleIsLoaded(lib + "/" + kService));
                         EXPECT_FALSE(platform::ModuleIsLoaded(d + "/lib/" + kService));
                     },
                     /*forked=*/true));
}

}  // namespace
