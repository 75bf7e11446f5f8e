// The store's folder and files as another account could have prepared them:
// a second name (hard link) at one of the store's names is refused, naming
// the file, and the file it is also known by stays as it was, also when
// the store is only probed for its lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kivservices_test_util.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

using kivservicestest::Kiv;
using kivservicestest::RefusedWrite;
using kivservicestest::TreeState;
using platform::JoinPath;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(StoreFolder, HardLinksAtTheStoresNamesAreRefusedAndTheirFilesKept) {
    Kiv();
    for (const char* name : {"pcd.sqlite", "pcd.sqlite-wal", "pcd.sqlite-shm"}) {
        SCOPED_TRACE(name);
        const std::string dir = testsupport::MakeTempDir("pcd");
        const std::string outside = testsupport::MakeTempDir("outside");
        const std::string victim = JoinPath(outside, "victim");
        testsupport::WriteFile(victim, std::string(32768, 'v'));
        std::error_code error;
        std::filesystem::create_hard_link(victim, JoinPath(dir, name), error);
        ASSERT_FALSE(error) << error.message();
        const std::string before = TreeState({dir, outside});

        const std::string lines = RefusedWrite(dir);
        EXPECT_TRUE(
            Contains(lines, "the PCD store file " + JoinPath(dir, name) +
                                " is refused: it has 2 hard links, so it may be a file outside the folder"))
            << lines;
        EXPECT_EQ(before, TreeState({dir, outside}));
    }
}

TEST(StoreFolder, TheLockProbeLeavesAHardLinkedSharedMemoryFileAlone) {
    // A WAL store made elsewhere, copied into a folder whose shared-memory
    // name is a second name of a file outside it.
    const std::string made = testsupport::MakeTempDir("made");
    ASSERT_TRUE(platform::SetEnvironment("KIV_PCD_DIR", made.c_str()));
    KIVHandle pcd = Kiv().create();
    ASSERT_EQ(0, Kiv().set(pcd, "v", "K", "P", kMasterPCD));
    Kiv().release(pcd);
    const std::string dir = testsupport::MakeTempDir("pcd");
    const std::string outside = testsupport::MakeTempDir("outside");
    const std::string victim = JoinPath(outside, "victim");
    testsupport::WriteFile(victim, std::string(32768, 'v'));
    std::error_code error;
    std::filesystem::copy_file(JoinPath(made, "pcd.sqlite"), JoinPath(dir, "pcd.sqlite"), error);
    ASSERT_FALSE(error) << error.message();
    std::filesystem::create_hard_link(victim, JoinPath(dir, "pcd.sqlite-shm"), error);
    ASSERT_FALSE(error) << error.message();
    const std::string before = TreeState({dir, outside});

    ASSERT_TRUE(platform::SetEnvironment("KIV_PCD_DIR", dir.c_str()));
    EXPECT_EQ(-1, Kiv().storeLocked());
    EXPECT_EQ(before, TreeState({dir, outside}));
}

}  // namespace
