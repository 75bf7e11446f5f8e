// The store's folder on POSIX: links planted at the store's names, a folder
// that is a link, belongs to another user or may be written by others, each
// refused with its reason and left as it was; and the mode of a folder the
// library makes, whatever the umask.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kivservices_test_util.h"
#include "support/test_support.h"

namespace {

using kivservicestest::Kiv;
using kivservicestest::RefusedWrite;
using kivservicestest::TreeState;

// The uid also appears spelled out as 65534 in the message AFolderOfAnotherUserIsRefused expects,
// so the two change together.
constexpr uid_t kNobody = 65534;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The owner and mode of the path itself.
std::string OwnerAndMode(const std::string& path) {
    struct stat st;
    // lstat reports a link itself rather than its target, except when the path ends in a
    // separator: then the link is followed and the owner and mode are the real folder's.
    if (::lstat(path.c_str(), &st) != 0) return "<missing>";
    // The file type bits are masked off and the mode prints in decimal: root's folder of mode 0770
    // gives "0 504".
    return std::to_string(st.st_uid) + " " + std::to_string(st.st_mode & 07777);
}

unsigned ModeOf(const std::string& path) {
    struct stat st;
    // A missing path gives 0, which matches neither mode expected below, so a folder that was
    // never made fails the comparison.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class StoreFolderPosixTest : public ::testing::Test {
protected:
    void SetUp() override { Kiv(); }
};

TEST_F(StoreFolderPosixTest, LinksAndOtherFilesAtTheStoresNamesAreRefused) {
    struct Case {
        const char* name;
        // Returns void because a failing ASSERT_EQ returns from the function it stands in; it
        // therefore ends only the lambda, and the loop goes on.
        std::function<void(const std::string& dir, const std::string& outside)> plant;
        std::string planted;  // the name in the folder
        const char* reason;
    } cases[] = {
        {"dangling link at the store",
         [](const std::string& dir, const std::string& outside) {
             // The target does not exist, so an open that followed the link and created the store
             // would leave a new file in the outside folder.
             ASSERT_EQ(0, ::symlink((outside + "/created").c_str(), (dir + "/pcd.sqlite").c_str()));
         },
         "pcd.sqlite", "it is a symbolic link"},
        {"link to a file at the shared memory",
         [](const std::string& dir, const std::string& outside) {
             ASSERT_EQ(0, ::symlink((outside + "/victim").c_str(), (dir + "/pcd.sqlite-shm").c_str()));
         },
         "pcd.sqlite-shm", "it is a symbolic link"},
        {"FIFO at the WAL",
         [](const std::string& dir, const std::string&) {
             // Opening a FIFO for reading alone waits for a writer, so the refusal has to come
             // without such an open.
             ASSERT_EQ(0, ::mkfifo((dir + "/pcd.sqlite-wal").c_str(), 0600));
         },
         "pcd.sqlite-wal", "it is not a regular file"},
        {"directory at the store",
         [](const std::string& dir, const std::string&) {
             ASSERT_EQ(0, ::mkdir((dir + "/pcd.sqlite").c_str(), 0700));
         },
         "pcd.sqlite", "it is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = testsupport::MakeTempDir("pcd");
        const std::string outside = testsupport::MakeTempDir("outside");
        testsupport::WriteFile(outside + "/victim", std::string(32768, 'v'));
        c.plant(dir, outside);
        // Taken after planting, so the planted entry is part of the state that must survive. The
        // outside folder is included because writing through a link would change that one, not the
        // store's.
        const std::string before = TreeState({dir, outside});

        const std::string lines = RefusedWrite(dir);
        EXPECT_TRUE(
            Contains(lines, "the PCD store file " + dir + "/" + c.planted + " is refused: " + c.reason))
            << lines;
        EXPECT_EQ(before, TreeState({dir, outside}));
    }
}

TEST_F(StoreFolderPosixTest, AnUntrustedFolderIsRefusedAndLeftAsItWas) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& root)> prepare;  // gives the store folder
        std::string reason;
    } cases[] = {
        {"a link to a folder",
         [](const std::string& root) {
             ::mkdir((root + "/real").c_str(), 0755);
             ::symlink((root + "/real").c_str(), (root + "/pcd").c_str());
             return root + "/pcd";
         },
         "it is a symbolic link"},
        {"a link with a separator after it",
         [](const std::string& root) {
             ::mkdir((root + "/real").c_str(), 0755);
             ::symlink((root + "/real").c_str(), (root + "/pcd").c_str());
             // With the separator the system resolves the link, so looking at the path as given
             // would find an ordinary folder. The refusal must still see the link, and it quotes
             // the path with its separator.
             return root + "/pcd/";
         },
         "it is a symbolic link"},
        {"writable by its group",
         [](const std::string& root) {
             ::mkdir((root + "/pcd").c_str(), 0700);
             ::chmod((root + "/pcd").c_str(), 0770);
             // chmod sets the mode because mkdir's passes through the umask: under 022, 0770 would
             // become 0750 and the group could not write.
             return root + "/pcd";
         },
         "its group or others may write to it (mode 0770)"},
        {"writable by others, sticky as /tmp",
         [](const std::string& root) {
             ::mkdir((root + "/pcd").c_str(), 0700);
             ::chmod((root + "/pcd").c_str(), 01777);
             // The sticky bit limits who may delete or rename entries, but others can still create
             // files here, so the folder is refused all the same.
             return root + "/pcd";
         },
         "its group or others may write to it (mode 1777)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = testsupport::MakeTempDir("root");
        const std::string dir = c.prepare(root);
        // The owner and mode are added so that a refusal that also tightened the folder, say from
        // 0770 to 0700, would show as 504 turning into 448.
        const std::string before = TreeState({root}) + OwnerAndMode(dir);

        const std::string lines = RefusedWrite(dir);
        EXPECT_TRUE(Contains(lines, "the PCD directory " + dir + " is refused: " + c.reason)) << lines;
        EXPECT_EQ(before, TreeState({root}) + OwnerAndMode(dir));
    }
}

TEST_F(StoreFolderPosixTest, AFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: chown to nobody";
    const std::string root = testsupport::MakeTempDir("root");
    const std::string dir = root + "/pcd";
    // Mode 0755 gives no write access to group or others, which leaves the owner as the reason to
    // refuse.
    ASSERT_EQ(0, ::mkdir(dir.c_str(), 0755));
    ASSERT_EQ(0, ::chown(dir.c_str(), kNobody, kNobody));
    const std::string before = TreeState({root}) + OwnerAndMode(dir);

    const std::string lines = RefusedWrite(dir);
    EXPECT_TRUE(Contains(lines, "the PCD directory " + dir +
                                    " is refused: it is owned by uid 65534, neither root "
                                    "nor this user (uid 0)"))
        << lines;
    EXPECT_EQ(before, TreeState({root}) + OwnerAndMode(dir));
}

TEST_F(StoreFolderPosixTest, AMadeFolderIsOpenToReadersWhateverTheUmask) {
    // Under 077 a plain mkdir with 0755 would yield 0700, shutting readers out; under 000 nothing
    // is cut, so too wide a mode requested for the parent would show.
    for (mode_t mask : {077, 000}) {
        SCOPED_TRACE(mask);
        const std::string parent = testsupport::MakeTempDir("parent") + "/missing";
        const std::string dir = parent + "/pcd";
        ASSERT_EQ(0, ::setenv("KIV_PCD_DIR", dir.c_str(), 1));
        // The umask belongs to the whole process, so it is changed only around the library calls,
        // after the temporary folder is made, and restored before the checks.
        const mode_t saved = ::umask(mask);
        KIVHandle pcd = Kiv().create();
        const int rc = Kiv().set(pcd, "v", "K", "P", kMasterPCD);
        Kiv().release(pcd);
        ::umask(saved);
        EXPECT_EQ(0, rc);
        EXPECT_EQ(0755u, ModeOf(dir));
        EXPECT_EQ(0700u, ModeOf(parent)) << "the parents stay private";
    }
}

}  // namespace
