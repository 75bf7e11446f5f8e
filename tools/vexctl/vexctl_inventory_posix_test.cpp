// The tag commands on a tag directory with a link planted in it, which only
// POSIX lets every account make.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"
#include "vexctl_test_util.h"

namespace {

using namespace vexctltest;
using testsupport::FileExists;
using testsupport::WriteFile;

TEST(VexctlTags, StaleTagIsFoundPurgedAndRegenerated) {
    ASSERT_EQ(0, InstallCore(DemoConfig("core")).exitCode);
    ASSERT_EQ(0, InstallContent(DemoConfig("addon")).exitCode);
    const std::string tag = TagDirectory() + "/" + kCoreTag;
    // A file of another product that no payload names, and a link planted
    // beside it: the link is never read, listed as stale or followed.
    const std::string other = TagDirectory() + "/Other-OTHER-1.swtag";
    WriteFile(other, testsupport::ReadFile(tag));
    {
        std::string text = testsupport::ReadFile(other);
        text.replace(text.find("DEMOSTUDIO-1000-en_US"), 21, "OTHER-1");
        WriteFile(other, text);
    }
    ASSERT_EQ(0, ::symlink(other.c_str(), (TagDirectory() + "/link.swtag").c_str()));

    Outcome stale = Vexctl({"tags", "--stale", "--json"});
    ASSERT_EQ(0, stale.exitCode) << Describe(stale);
    nlohmann::json listed = Json(stale)["tags"];
    ASSERT_EQ(1u, listed.size()) << stale.out;
    EXPECT_EQ(other, listed[0]["file"]);
    EXPECT_EQ("OTHER-1", listed[0]["licensingCode"]);

    Outcome dry = Vexctl({"tags", "purge", "--dry-run"});
    EXPECT_EQ(0, dry.exitCode) << Describe(dry);
    EXPECT_EQ("would remove " + other + "\n", dry.out);
    EXPECT_TRUE(FileExists(other));

    // A store that cannot be read would make every tag look stale: nothing goes.
    const std::string store = testsupport::PcdDir() + "/pcd.sqlite";
    for (const char* part : {"", "-wal", "-shm"})
        ASSERT_EQ(0, ::rename((store + part).c_str(), (store + part + ".kept").c_str())) << part;
    WriteFile(store, std::string(4096, 'x'));
    Outcome refused = Vexctl({"tags", "purge"});
    EXPECT_EQ(4, refused.exitCode) << Describe(refused);
    EXPECT_TRUE(FileExists(other));
    for (const char* part : {"-wal", "-shm"}) ::unlink((store + part).c_str());
    for (const char* part : {"", "-wal", "-shm"})
        ASSERT_EQ(0, ::rename((store + part + ".kept").c_str(), (store + part).c_str())) << part;

    Outcome purge = Vexctl({"tags", "purge", "--json"});
    EXPECT_EQ(0, purge.exitCode) << Describe(purge);
    EXPECT_EQ(nlohmann::json::array({other}), Json(purge)["removed"]);
    EXPECT_FALSE(FileExists(other));
    EXPECT_TRUE(FileExists(tag));
    struct stat link;
    EXPECT_EQ(0, ::lstat((TagDirectory() + "/link.swtag").c_str(), &link));

    // Regenerated: by the payload itself, or through its driver payload.
    ASSERT_EQ(0, ::unlink(tag.c_str()));
    Outcome regen = Vexctl({"tags", "regen", kCore, "--json"});
    EXPECT_EQ(0, regen.exitCode) << Describe(regen);
    EXPECT_EQ("created", Json(regen)["tag"]["outcome"]);
    EXPECT_EQ(tag, Json(regen)["tag"]["file"]);
    EXPECT_TRUE(FileExists(tag));
    Outcome viaDriver = Vexctl({"tags", "regen", kContent});
    EXPECT_EQ(0, viaDriver.exitCode) << Describe(viaDriver);
    EXPECT_TRUE(Contains(viaDriver.out, "tagged by its driver payload DEMOSTUDIO-CORE-10")) << viaDriver.out;
    EXPECT_TRUE(Contains(viaDriver.out, "tag: left unchanged " + tag)) << viaDriver.out;
    EXPECT_EQ(3, Vexctl({"tags", "regen", "NOPE"}).exitCode);
}

// A folder of the tag directory's chain that another account could swap,
// by the install's own rule: the listing and the purge refuse it, naming the
// folder and why, and leave it and every tag as they are. A sticky folder
// keeps others to their own entries and is used.
TEST(VexctlTags, AChainAnotherAccountCouldSwapIsRefusedAndLeftAsItIs) {
    ASSERT_EQ(0, InstallCore(DemoConfig("core")).exitCode);
    const std::string other = TagDirectory() + "/Other-OTHER-1.swtag";
    {
        std::string text = testsupport::ReadFile(TagDirectory() + "/" + kCoreTag);
        text.replace(text.find("DEMOSTUDIO-1000-en_US"), 21, "OTHER-1");
        WriteFile(other, text);
    }
    const std::string appData = testsupport::AppDataDir();
    const std::string velora = appData + "/Velora";
    const struct {
        std::string folder;
        mode_t mode;
        const char* reason;  // null: used
    } cases[] = {
        {appData, 0777, "its group or others may write to it (mode 0777)"},
        {velora, 0775, "its group or others may write to it (mode 0775)"},
        {appData, 01777, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        struct stat before;
        ASSERT_EQ(0, ::stat(c.folder.c_str(), &before));
        ASSERT_EQ(0, ::chmod(c.folder.c_str(), c.mode));
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"tags"}, std::vector<std::string>{"tags", "purge"}}) {
            Outcome run = Vexctl(args);
            if (c.reason == nullptr) {
                EXPECT_EQ(0, run.exitCode) << Describe(run);
                continue;
            }
            EXPECT_EQ(1, run.exitCode) << Describe(run);
            EXPECT_TRUE(Contains(run.err, c.folder + " is refused for the tag files: " + c.reason))
                << run.err;
            EXPECT_TRUE(FileExists(other)) << "the purge removed a tag";
            struct stat after;
            ASSERT_EQ(0, ::stat(c.folder.c_str(), &after));
            EXPECT_EQ(c.mode, after.st_mode & 07777) << "the folder was changed";
        }
        ASSERT_EQ(0, ::chmod(c.folder.c_str(), before.st_mode & 07777));
    }
    EXPECT_FALSE(FileExists(other)) << "the purge in a sticky folder removes the stale tag";
    EXPECT_TRUE(FileExists(TagDirectory() + "/" + kCoreTag));
}

// The tagging driver that regen runs in vexctl's own process talks to the
// service library vexctl found, never to one its loader's search would find
// first: here a file beside the program that is no library at all.
TEST(VexctlTags, RegenUsesTheServiceLibraryVexctlFound) {
    ASSERT_EQ(0, InstallCore(DemoConfig("core")).exitCode);
    const std::string tag = TagDirectory() + "/" + kCoreTag;
    ASSERT_EQ(0, ::unlink(tag.c_str()));
    const std::string bin = testsupport::MakeTempDir("bin");
    const std::string program = bin + "/vexctl";
    WriteFile(program, testsupport::ReadFile(testsupport::BuiltBinary("vexctl")));
    ASSERT_EQ(0, ::chmod(program.c_str(), 0755));
    WriteFile(bin + "/" + platform::kServiceLibraryFileName, "not a library");
    const std::string libDir =
        platform::DirectoryPart(testsupport::BuiltLibrary(platform::kServiceLibraryFileName));

    Outcome regen = testsupport::RunProgram({program, "--lib-dir", libDir, "tags", "regen", kCore, "--json"});
    EXPECT_EQ(0, regen.exitCode) << Describe(regen);
    EXPECT_EQ("created", Json(regen)["tag"]["outcome"]);
    EXPECT_TRUE(FileExists(tag));
}

}  // namespace
