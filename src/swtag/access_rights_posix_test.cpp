/*
 * Checks the POSIX access rights against a real file system, by mode bits, by ACL text and by the
 * lines in the tagging log. The fixture opens the log around each test, because ApplyAccessRights
 * reports its outcome only there. Each test first gives its entry narrower or different rights,
 * applies the shared ones and reads the result back. The refused cases also check that the entry,
 * or what a link leads to, kept its mode.
 */
#include "swtag/access_rights.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"
#include "swtag/swtag_test_util.h"
#include "swtag/tagging_log.h"

namespace swtag {
namespace {

using swtagtest::InfoLines;
using swtagtest::ModeOf;

// The lines the routine logged (the log's own opening lines left out).
std::vector<std::string> RightsLines(const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& line : InfoLines()) {
        // The quotes are part of the search, so a directory's path does not also match lines about
        // entries inside it.
        if (line.find("\"" + path + "\"") != std::string::npos) out.push_back(line);
    }
    return out;
}

std::string Text(acl_t acl) {
    if (acl == nullptr) return "<none>";
    char* text = acl_to_any_text(acl, nullptr, ',', 0);
    std::string out = text != nullptr ? text : "<error>";
    acl_free(text);
    acl_free(acl);
    return out;
}

class AccessRightsTest : public ::testing::Test {
protected:
    void SetUp() override { OpenTaggingLog(); }
    void TearDown() override { CloseTaggingLog(); }
};

TEST_F(AccessRightsTest, DirectoryIsOpenedToAllAndPassesItOn) {
    const std::string dir = testsupport::MakeTempDir("shared");
    chmod(dir.c_str(), 0700);
    ApplyAccessRights(dir.c_str());
    // The second call starts from rights already in place and must log the same pair again and
    // change nothing.
    ApplyAccessRights(dir.c_str());
    const std::vector<std::string> expected = {"Get privilege info for \"" + dir + "\" returned 0",
                                               "Set privilege info for \"" + dir + "\" returned 0",
                                               "Get privilege info for \"" + dir + "\" returned 0",
                                               "Set privilege info for \"" + dir + "\" returned 0"};
    EXPECT_EQ(RightsLines(dir), expected);
    EXPECT_EQ(ModeOf(dir), 0777);
    EXPECT_EQ(Text(acl_get_file(dir.c_str(), ACL_TYPE_ACCESS)), "user::rwx,group::rwx,other::rwx");
    EXPECT_EQ(Text(acl_get_file(dir.c_str(), ACL_TYPE_DEFAULT)), "user::rwx,group::rwx,other::rwx");

    // What is created inside inherits the entries, whatever the umask.
    const mode_t old = umask(077);
    // Without a default ACL on the directory, this umask would cut the requested 0666 down to
    // 0600.
    const std::string child = dir + "/child";
    int fd = open(child.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
    umask(old);
    ASSERT_GE(fd, 0);
    close(fd);
    // The inherited entries allow rwx, but the mode asked for at creation has no execute bit, so
    // 0777 limited by 0666 leaves 0666.
    EXPECT_EQ(ModeOf(child), 0666);
}

TEST_F(AccessRightsTest, FileGetsReadAndWriteForAll) {
    const std::string file = testsupport::MakeTempDir("f") + "/tag.swtag";
    testsupport::WriteFile(file, "x");
    chmod(file.c_str(), 0600);
    ApplyAccessRights(file.c_str());
    EXPECT_EQ(RightsLines(file).size(), 2u);
    EXPECT_EQ(ModeOf(file), 0666);
    EXPECT_EQ(Text(acl_get_file(file.c_str(), ACL_TYPE_ACCESS)), "user::rw-,group::rw-,other::rw-");
}

TEST_F(AccessRightsTest, ExtendedEntriesAreReplaced) {
    const std::string file = testsupport::MakeTempDir("f") + "/tag.swtag";
    testsupport::WriteFile(file, "x");
    // A named user and a mask make this an extended ACL. If the new rights were merged in, both
    // would survive; the three plain entries expected below show that the list was replaced.
    acl_t acl = acl_from_text("user::rw-,user:12345:r--,group::---,mask::r--,other::---");
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);
    ApplyAccessRights(file.c_str());
    EXPECT_EQ(Text(acl_get_file(file.c_str(), ACL_TYPE_ACCESS)), "user::rw-,group::rw-,other::rw-");
}

TEST_F(AccessRightsTest, MissingPathOrLinkLogsOneGetLineOnly) {
    const std::string dir = testsupport::MakeTempDir("links");
    const std::string target = dir + "/target";
    testsupport::WriteFile(target, "x");
    chmod(target.c_str(), 0600);
    const std::string link = dir + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string missing = dir + "/missing";
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // Each error comes from a different step. Opening fails with ENOENT for the missing path and
    // with ELOOP for the link, because of O_NOFOLLOW. The fifo does open, since O_NONBLOCK keeps
    // it from waiting for a writer, and is then refused with EINVAL as neither a directory nor a
    // regular file.
    const struct {
        std::string path;
        int error;
    } cases[] = {{missing, ENOENT}, {link, ELOOP}, {fifo, EINVAL}};
    for (const auto& c : cases) {
        ApplyAccessRights(c.path.c_str());
        const std::vector<std::string> expected = {"Get privilege info for \"" + c.path + "\" returned " +
                                                   std::to_string(c.error)};
        EXPECT_EQ(RightsLines(c.path), expected);
    }
    // Had the link been followed, its target would now be 0666.
    EXPECT_EQ(ModeOf(target), 0600);
    EXPECT_EQ(ModeOf(fifo), 0600);
}

}  // namespace
}  // namespace swtag
