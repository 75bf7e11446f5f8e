// The shared helpers keep their exact contracts: bounded buffers fail rather
// than cut, lines end at any of the three line ends.
#include "common/file_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace {

// The third argument caps how many characters are taken from the source; the fourth is the size of
// the whole buffer, terminator included. Six bytes hold at most five characters.
TEST(BoundedText, CopyAndAppendFailWhenTheTextDoesNotFit) {
    char buf[6] = "xxxxx";
    // "abcdef" needs seven bytes with its terminator, so the copy fails, and the old text must
    // survive the failure.
    EXPECT_FALSE(common::BoundedCopy(buf, "abcdef", 100, sizeof buf));
    EXPECT_STREQ("xxxxx", buf);
    EXPECT_TRUE(common::BoundedCopy(buf, "abcdef", 5, sizeof buf));
    EXPECT_STREQ("abcde", buf);
    EXPECT_TRUE(common::BoundedCopy(buf, "ab", 100, sizeof buf));
    EXPECT_TRUE(common::BoundedAppend(buf, "cd", 100, sizeof buf));
    // "abcd" plus "ef" plus the terminator is seven bytes, one too many. With a cap of 1 below,
    // only the "e" is added and the result just fits.
    EXPECT_FALSE(common::BoundedAppend(buf, "ef", 100, sizeof buf));
    EXPECT_STREQ("abcd", buf);
    EXPECT_TRUE(common::BoundedAppend(buf, "ef", 1, sizeof buf));
    EXPECT_STREQ("abcde", buf);
    EXPECT_FALSE(common::BoundedCopy(nullptr, "a", 1, 1));
    EXPECT_FALSE(common::BoundedCopy(buf, nullptr, 1, sizeof buf));
}

TEST(ReadLine, EndsAtLfCrOrCrLfAndKeepsAtMostSizeMinusOne) {
    std::string path = testsupport::MakeTempDir("lines") + "/f";
    testsupport::WriteFile(path, "one\ntwo\rthree\r\nfour-is-long\n\nlast");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    char buf[5];
    // Four characters fit beside the terminator, so "three" comes back as "thre". The rest of a
    // long line is dropped, not handed out as the next line: "four" follows at once. The empty
    // entry is the blank line between two LFs, and "last" ends at the end of the file.
    const char* expected[] = {"one", "two", "thre", "four", "", "last"};
    for (const char* want : expected) {
        EXPECT_EQ(static_cast<int>(std::strlen(want)), common::ReadLine(buf, f, sizeof buf));
        EXPECT_STREQ(want, buf);
    }
    // The end of the file is -1, which keeps it apart from the 0 of an empty line.
    EXPECT_EQ(-1, common::ReadLine(buf, f, sizeof buf));
    std::fclose(f);
}

TEST(Paths, DirectoryOfAndTempDirectory) {
    // The cases are written with "/" and run with the platform's separator.
    auto native = [](std::string path) {
        for (char& c : path)
            if (c == '/') c = platform::kPathSeparator[0];
        return path;
    };
    char buf[64];
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"", "."}, {"file", "."}, {"/a/b/c", "/a/b"}, {"/a/b/", "/a/b"}, {"/x", "/"}};
    // The root keeps its separator: "/x" gives "/", not an empty string.
    for (auto& c : cases) {
        ASSERT_TRUE(common::DirectoryOf(native(c.in).c_str(), buf, sizeof buf)) << c.in;
        EXPECT_EQ(native(c.out), buf) << c.in;
    }
    // The trailing separator is dropped.
    const std::string dir = platform::JoinPath(testsupport::TestRoot(), "t");
    ASSERT_TRUE(
        platform::SetEnvironment(platform::kTempDirectoryVariable, (dir + platform::kPathSeparator).c_str()));
    // Room for the directory, the trailing separator that is dropped later, and the terminator.
    std::vector<char> big(dir.size() + 2);
    ASSERT_TRUE(common::TempDirectory(big.data(), big.size()));
    EXPECT_EQ(dir, big.data());
    char tiny[4];
    EXPECT_FALSE(common::TempDirectory(tiny, sizeof tiny));
    // A failed call leaves an empty string, so no cut path can be used by mistake.
    EXPECT_STREQ("", tiny);
}

TEST(Files, ExistsRemoveAndMakeDirectory) {
    std::string dir = testsupport::MakeTempDir("files");
    std::string sub = platform::JoinPath(dir, "sub");
    EXPECT_FALSE(platform::EntryExists(sub.c_str()));
    EXPECT_TRUE(platform::MakeDirectory(sub.c_str()));
    EXPECT_TRUE(platform::IsDirectory(sub.c_str()));
    // An existing directory counts as a failure, so a caller can tell whether it made the
    // directory itself.
    EXPECT_FALSE(platform::MakeDirectory(sub.c_str()));
    std::string file = platform::JoinPath(dir, "f");
    testsupport::WriteFile(file, "x");
    EXPECT_FALSE(platform::IsDirectory(file.c_str()));
    EXPECT_TRUE(platform::RemoveFile(file.c_str()));
    EXPECT_FALSE(platform::RemoveFile(file.c_str()));
}

}  // namespace
