#include "swtag/tagging_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"
#include "swtag/swtag.h"
#include "swtag/swtag_test_util.h"

namespace swtag {
namespace {

using swtagtest::InfoLines;
using swtagtest::kMarkerLine;
using swtagtest::LogMessages;
using swtagtest::LogPath;

// Builds a log of exactly size bytes: the marker line takes 59, x fills up to size - 2, and CR LF
// ends it. size must be at least 61, or resize would cut into the marker line.
std::string MarkedLog(size_t size) {
    std::string text = "2026-01-01 00:00:00 [1] SWTAG: _info_: __SWTAG_LOG_FILE__\r\n";
    text.resize(size - 2, 'x');
    return text + "\r\n";
}

// The second open finds the marker in the first line and so adds none.
TEST(TaggingLogTest, ExistingLogIsAppendedWithoutASecondMarker) {
    OpenTaggingLog();
    TaggingLogWrite("%s\n", "first");
    OpenTaggingLog();  // reopening closes the stale handle first
    TaggingLogWrite("%s\n", "second");
    CloseTaggingLog();
    // With no log open the call returns before it formats anything.
    TaggingLogWrite("%s\n", "dropped");
    const std::vector<std::string> lines = LogMessages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kMarkerLine)), 1);
    EXPECT_TRUE(swtagtest::HasLine(lines, "first"));
    EXPECT_TRUE(swtagtest::HasLine(lines, "second"));
    EXPECT_FALSE(swtagtest::HasLine(lines, "dropped"));
    EXPECT_FALSE(TaggingLogIsOpen());
}

// The limit itself is allowed: 256000 bytes are kept, while 256001 are emptied even though the
// marker is there. A marker counts only within the first 126 characters of the first line.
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
            // A marker, two rights lines and one short message fit easily; more would mean the
            // oversized content survived.
            EXPECT_LT(data.size(), 400u);
        }
        EXPECT_EQ(LogMessages().back(), "next");
    }
}

// A line cut by a power cut is ended before the next run's first line, so
// that line starts a line of its own and the cut one stays as it was.
TEST(TaggingLogTest, ALastLineCutShortIsEndedBeforeTheNextLine) {
    const std::string whole = MarkedLog(200), cut = "2026-01-01 00:00:01 [1] SWTAG: _in";
    testsupport::WriteFile(LogPath(), whole + cut);
    OpenTaggingLog();
    TaggingLogWrite("%s\n", "next");
    CloseTaggingLog();
    const std::string data = testsupport::ReadFile(LogPath());
    EXPECT_EQ(0, data.compare(0, whole.size() + cut.size() + 2, whole + cut + "\r\n")) << data;
    EXPECT_EQ(LogMessages().back(), "next");
}

TEST(TaggingLogTest, TempOf260GoesToTmpWhenOpened) {
    const std::string tmp = testsupport::MakeTempDir("tmpvar");
    platform::SetEnvironment("TEMP",
                             platform::JoinPath(testsupport::TagTempDir(), std::string(260, 'a')).c_str());
    platform::SetEnvironment("TMP", tmp.c_str());
    OpenTaggingLog();
    TaggingLogWrite("%s\n", "here");
    CloseTaggingLog();
    EXPECT_NE(testsupport::ReadFile(platform::JoinPath(tmp, "swtag.log")).find("here\r\n"),
              std::string::npos);
    EXPECT_FALSE(testsupport::FileExists(LogPath()));
}

// The first LF ends the separator line and the other two make empty lines, without the time
// prefix, which is written once per message.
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
