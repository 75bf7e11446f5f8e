// The POSIX layer: link handling, exclusive creation, atomic rewrites and the
// strict text conversion.
#include "platform/platform.h"

#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"

namespace {

using platform::ConvertResult;

TEST(PlatformFiles, LinksAreEntriesButNeverFollowed) {
    std::string dir = testsupport::MakeTempDir("links");
    std::string target = dir + "/target";
    std::string link = dir + "/link";
    std::string dangling = dir + "/dangling";
    testsupport::WriteFile(target, "secret");
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
    ASSERT_EQ(0, ::symlink((dir + "/nowhere").c_str(), dangling.c_str()));

    EXPECT_TRUE(platform::EntryExists(dangling.c_str()));
    EXPECT_FALSE(platform::IsRegularFile(link.c_str()));
    EXPECT_TRUE(platform::IsSymbolicLink(link.c_str()));
    EXPECT_EQ(nullptr, platform::OpenFile(link.c_str(), platform::OpenMode::kReadNoFollow));
    EXPECT_EQ(nullptr, platform::OpenFile(link.c_str(), platform::OpenMode::kAppendNoFollow));
    EXPECT_EQ(nullptr, platform::OpenFile(dangling.c_str(), platform::OpenMode::kCreateExclusive));
    EXPECT_EQ(nullptr, platform::OpenFile(dir.c_str(), platform::OpenMode::kReadNoFollow));
    EXPECT_TRUE(platform::RemoveFile(link.c_str()));
    EXPECT_EQ("secret", testsupport::ReadFile(target));
}

TEST(PlatformFiles, ExclusiveCreationIsPrivateAndRefusesExistingNames) {
    std::string path = testsupport::MakeTempDir("excl") + "/f";
    std::FILE* f = platform::OpenFile(path.c_str(), platform::OpenMode::kCreateExclusive);
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(nullptr, platform::OpenFile(path.c_str(), platform::OpenMode::kCreateExclusive));
}

TEST(PlatformFiles, AtomicRewriteKeepsOldContentUntilCommitAndFollowsProductLinks) {
    std::string dir = testsupport::MakeTempDir("atomic");
    std::string real = dir + "/real.xml";
    std::string link = dir + "/link.xml";
    testsupport::WriteFile(real, "old");
    ::chmod(real.c_str(), 0640);
    ASSERT_EQ(0, ::symlink("real.xml", link.c_str()));

    {
        platform::AtomicRewrite abandoned;
        ASSERT_TRUE(abandoned.Begin(real.c_str(), false));
        std::fputs("half", abandoned.stream());
    }
    EXPECT_EQ("old", testsupport::ReadFile(real));

    platform::AtomicRewrite rewrite;
    ASSERT_TRUE(rewrite.Begin(link.c_str(), false));
    std::fputs("new", rewrite.stream());
    ASSERT_TRUE(rewrite.Commit());
    EXPECT_TRUE(platform::IsSymbolicLink(link.c_str()));
    EXPECT_EQ("new", testsupport::ReadFile(real));
    struct stat st;
    ASSERT_EQ(0, ::stat(real.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);

    platform::AtomicRewrite shared;
    EXPECT_FALSE(shared.Begin(link.c_str(), true));
}

TEST(PlatformFiles, AtomicRewriteKeepsTheOriginalsAccessControlList) {
    const std::string path = testsupport::MakeTempDir("atomic-acl") + "/shared.swtag";
    testsupport::WriteFile(path, "old");
    // A named group entry: more than the mode bits can carry.
    acl_t extended = ::acl_from_text("u::rw-,g::r--,g:65534:rw-,m::rw-,o::---");
    ASSERT_NE(nullptr, extended);
    const int set = ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, extended);
    ::acl_free(extended);
    if (set != 0) GTEST_SKIP() << "no access control lists on this file system";

    platform::AtomicRewrite rewrite;
    ASSERT_TRUE(rewrite.Begin(path.c_str(), true));
    std::fputs("new", rewrite.stream());
    ASSERT_TRUE(rewrite.Commit());
    EXPECT_EQ("new", testsupport::ReadFile(path));
    acl_t kept = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    ASSERT_NE(nullptr, kept);
    char* text = ::acl_to_any_text(kept, nullptr, ',', TEXT_NUMERIC_IDS);
    ASSERT_NE(nullptr, text);
    EXPECT_NE(std::string::npos, std::string(text).find("group:65534:rw-")) << text;
    ::acl_free(text);
    ::acl_free(kept);
}

TEST(PlatformFiles, AtomicRewriteOfAMissingFileCreatesItPrivateOnlyInSharedDirectories) {
    const std::string dir = testsupport::MakeTempDir("atomic-new");
    const struct {
        const char* name;
        bool refuseLinks;
        mode_t mode;
    } cases[] = {{"shared", true, 0600}, {"product", false, 0644}};
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name;
        platform::AtomicRewrite rewrite;
        ASSERT_TRUE(rewrite.Begin(path.c_str(), c.refuseLinks)) << c.name;
        std::fputs("new", rewrite.stream());
        ASSERT_TRUE(rewrite.Commit()) << c.name;
        struct stat st;
        ASSERT_EQ(0, ::lstat(path.c_str(), &st)) << c.name;
        EXPECT_EQ(c.mode, st.st_mode & 0777) << c.name;
        EXPECT_EQ("new", testsupport::ReadFile(path)) << c.name;
    }
}

TEST(PlatformPaths, AbsolutePathIsLexical) {
    std::string cwd;
    ASSERT_TRUE(platform::CurrentDirectory(&cwd));
    std::string out;
    ASSERT_TRUE(platform::AbsolutePath("a/./b/../c", &out));
    EXPECT_EQ(cwd + "/a/c", out);
    ASSERT_TRUE(platform::AbsolutePath("//x//y/", &out));
    EXPECT_EQ("/x/y", out);
    EXPECT_FALSE(platform::AbsolutePath("", &out));
}

TEST(PlatformPaths, TempDirectoryFollowsTmpdir) {
    std::string out;
    ::setenv("TMPDIR", "/some/where/", 1);
    ASSERT_TRUE(platform::TempDirectory(&out));
    EXPECT_EQ("/some/where/", out);
    ::setenv("TMPDIR", "", 1);
    ASSERT_TRUE(platform::TempDirectory(&out));
    EXPECT_EQ("/tmp", out);
}

TEST(PlatformText, Utf8ToUtf16Outcomes) {
    struct Case {
        const char* input;
        size_t units;
        ConvertResult expected;
    } cases[] = {
        {"abc", 4, ConvertResult::kOk},
        {"abc", 3, ConvertResult::kInsufficientBuffer},
        {"\xC3\xA9", 2, ConvertResult::kOk},
        {"\xF0\x9F\x98\x80", 3, ConvertResult::kOk},  // surrogate pair
        {"\xF0\x9F\x98\x80", 2, ConvertResult::kInsufficientBuffer},
        {"\xC3", 4, ConvertResult::kNoUnicodeTranslation},          // cut sequence
        {"\xC0\xAF", 4, ConvertResult::kNoUnicodeTranslation},      // overlong
        {"\xED\xA0\x80", 4, ConvertResult::kNoUnicodeTranslation},  // surrogate
        {"\xFF", 4, ConvertResult::kNoUnicodeTranslation},
    };
    for (const Case& c : cases) {
        char16_t out[8];
        EXPECT_EQ(c.expected, platform::Utf8ToUtf16(c.input, out, c.units)) << c.input;
    }
    char16_t out[4];
    EXPECT_EQ(ConvertResult::kInvalidParameter, platform::Utf8ToUtf16(nullptr, out, 4));
}

TEST(PlatformText, RoundTripThroughUtf16) {
    std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    std::u16string wide;
    ASSERT_TRUE(platform::Utf8ToUtf16String(text, &wide));
    EXPECT_EQ(5u, wide.size());
    std::string back;
    ASSERT_TRUE(platform::Utf16ToUtf8String(wide, &back));
    EXPECT_EQ(text, back);
    EXPECT_FALSE(platform::Utf16ToUtf8String(std::u16string(1, u'\xD800'), &back));
}

}  // namespace
