#include "swtag/tagging_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"
#include "swtag/swtag.h"
#include "swtag/swtag_test_util.h"

namespace swtag {
namespace {

using swtagtest::InfoLines;
using swtagtest::LogMessages;
using swtagtest::LogPath;

const char kMarkerLine[] = "SWTAG: _info_: __SWTAG_LOG_FILE__";

std::string MarkedLog(size_t size) {
    std::string text = "2026-01-01 00:00:00 [1] SWTAG: _info_: __SWTAG_LOG_FILE__\r\n";
    text.resize(size - 2, 'x');
    return text + "\r\n";
}

TEST(TaggingLogTest, NewLogStartsWithTheMarkerAndItsRights) {
    OpenTaggingLog();
    TaggingLogWrite("%s: %s: value %d\n", "SWTAG", "_info_", 7);
    // Each message is in the file before the call returns.
    EXPECT_EQ(LogMessages().back(), "SWTAG: _info_: value 7");
    CloseTaggingLog();
    const std::vector<std::string> lines = LogMessages();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], kMarkerLine);
    EXPECT_EQ(lines[1], "SWTAG: _info_: Get privilege info for \"" + LogPath() + "\" returned 0");
    EXPECT_EQ(lines[2], "SWTAG: _info_: Set privilege info for \"" + LogPath() + "\" returned 0");
    EXPECT_EQ(lines[3], "SWTAG: _info_: value 7");
    EXPECT_EQ(swtagtest::ModeOf(LogPath()), 0666);

    // Every line carries the local time and the process id; LF became CR LF.
    const std::string data = testsupport::ReadFile(LogPath());
    EXPECT_EQ(data.find('\n'), data.find("\r\n") + 1);
    EXPECT_NE(data.find(" [" + std::to_string(getpid()) + "] SWTAG: _info_: value 7\r\n"), std::string::npos);
    EXPECT_EQ(data.size() - data.rfind("\r\n"), 2u);
}

TEST(TaggingLogTest, ExistingLogIsAppendedWithoutASecondMarker) {
    OpenTaggingLog();
    TaggingLogWrite("%s\n", "first");
    OpenTaggingLog();  // reopening closes the stale handle first
    TaggingLogWrite("%s\n", "second");
    CloseTaggingLog();
    TaggingLogWrite("%s\n", "dropped");
    const std::vector<std::string> lines = LogMessages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kMarkerLine)), 1);
    EXPECT_TRUE(swtagtest::HasLine(lines, "first"));
    EXPECT_TRUE(swtagtest::HasLine(lines, "second"));
    EXPECT_FALSE(swtagtest::HasLine(lines, "dropped"));
    EXPECT_FALSE(TaggingLogIsOpen());
}

TEST(TaggingLogTest, ForeignOrOversizedFilesStartAgain) {
    struct Case {
        const char* what;
        std::string content;
        bool kept;
    } cases[] = {
        {"another program's file", "some other program's log\r\nwith __SWTAG_LOG_FILE__ later\r\n", false},
        {"marker past 126 characters", std::string(130, 'y') + "__SWTAG_LOG_FILE__\r\n", false},
        {"one byte over the limit", MarkedLog(kTaggingLogLimit + 1), false},
        {"exactly at the limit", MarkedLog(kTaggingLogLimit), true},
        {"empty file", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFile(LogPath(), c.content);
        OpenTaggingLog();
        TaggingLogWrite("%s\n", "next");
        CloseTaggingLog();
        const std::string data = testsupport::ReadFile(LogPath());
        if (c.kept) {
            EXPECT_EQ(data.compare(0, c.content.size(), c.content), 0);
            EXPECT_EQ(InfoLines().size(), 3u);  // the old marker line and the two rights lines
        } else {
            EXPECT_EQ(LogMessages().front(), kMarkerLine);
            EXPECT_LT(data.size(), 400u);
        }
        EXPECT_EQ(LogMessages().back(), "next");
    }
}

TEST(TaggingLogTest, FolderComesFromTempThenTmpThenTheTemporaryDirectory) {
    const std::string tmp = testsupport::MakeTempDir("tmpvar");
    const std::string platformTemp = getenv("TMPDIR");
    const std::string longest = "/" + std::string(kTaggingLogPathMax - 11, 'd');  // + "/swtag.log" = 259
    const std::string unset = "<unset>";
    struct Case {
        const char* what;
        std::string temp;
        std::string tmpValue;
        std::string expected;  // the folder the log goes to
    } cases[] = {
        {"TEMP", testsupport::TagTempDir(), tmp, testsupport::TagTempDir()},
        {"empty TEMP", "", tmp, tmp},
        {"unset TEMP", unset, tmp, tmp},
        {"TEMP of 260", "/" + std::string(259, 'a'), tmp, tmp},
        {"TEMP whose log path would be cut", "/" + std::string(250, 'a'), tmp, tmp},
        {"log path of exactly 259", longest, tmp, longest},
        {"neither variable", unset, unset, platformTemp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.temp != unset) setenv("TEMP", c.temp.c_str(), 1);
        else unsetenv("TEMP");
        if (c.tmpValue != unset) setenv("TMP", c.tmpValue.c_str(), 1);
        else unsetenv("TMP");
        std::string path;
        ASSERT_TRUE(TaggingLogPath(&path));
        EXPECT_EQ(path, c.expected + "/swtag.log");
    }
    setenv("TMPDIR", ("/" + std::string(255, 't')).c_str(), 1);
    unsetenv("TEMP");
    unsetenv("TMP");
    std::string path;
    EXPECT_FALSE(TaggingLogPath(&path));
    OpenTaggingLog();
    EXPECT_FALSE(TaggingLogIsOpen());
}

TEST(TaggingLogTest, TempOf260GoesToTmpWhenOpened) {
    const std::string tmp = testsupport::MakeTempDir("tmpvar");
    setenv("TEMP", (testsupport::TagTempDir() + "/" + std::string(260, 'a')).c_str(), 1);
    setenv("TMP", tmp.c_str(), 1);
    OpenTaggingLog();
    TaggingLogWrite("%s\n", "here");
    CloseTaggingLog();
    EXPECT_NE(testsupport::ReadFile(tmp + "/swtag.log").find("here\r\n"), std::string::npos);
    EXPECT_FALSE(testsupport::FileExists(LogPath()));
}

TEST(TaggingLogTest, LinkAtTheLogPathIsRemovedNotFollowed) {
    const std::string outside = testsupport::MakeTempDir("outside") + "/target";
    testsupport::WriteFile(outside, "precious\n");
    chmod(outside.c_str(), 0600);
    ASSERT_EQ(symlink(outside.c_str(), LogPath().c_str()), 0);
    OpenTaggingLog();
    TaggingLogWrite("%s\n", "mine");
    CloseTaggingLog();
    EXPECT_EQ(testsupport::ReadFile(outside), "precious\n");
    EXPECT_EQ(swtagtest::ModeOf(outside), 0600);
    struct stat st;
    ASSERT_EQ(lstat(LogPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(LogMessages().back(), "mine");
}

TEST(TaggingLogTest, EndSeparatorLeavesTwoEmptyLines) {
    OpenTaggingLog();
    TaggingLogWrite("%s: %s: ==========================================\n\n\n", "SWTAG", "_info_");
    TaggingLogWrite("%s\n", "next run");
    CloseTaggingLog();
    const std::vector<std::string> lines = LogMessages();
    ASSERT_GE(lines.size(), 4u);
    const size_t n = lines.size();
    EXPECT_EQ(lines[n - 4], "SWTAG: _info_: ==========================================");
    EXPECT_EQ(lines[n - 3], "");
    EXPECT_EQ(lines[n - 2], "");
    EXPECT_EQ(lines[n - 1], "next run");
}

}  // namespace
}  // namespace swtag
