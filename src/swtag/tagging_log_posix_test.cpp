// The tagging log on what POSIX alone has: the new log's mode, the
// temporary directory of $TMPDIR, and a link where the log belongs.
#include "swtag/tagging_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/test_support.h"
#include "swtag/swtag.h"
#include "swtag/swtag_test_util.h"

namespace swtag {
namespace {

using swtagtest::kMarkerLine;
using swtagtest::LogMessages;
using swtagtest::LogPath;

// Opening alone writes three lines: the marker, because the new file has none, then the two
// results of setting the rights. The test's own message therefore comes fourth.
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
    // The first LF sits directly behind the first CR, so no bare LF comes before it.
    EXPECT_EQ(data.find('\n'), data.find("\r\n") + 1);
    EXPECT_NE(data.find(" [" + std::to_string(getpid()) + "] SWTAG: _info_: value 7\r\n"), std::string::npos);
    EXPECT_EQ(data.size() - data.rfind("\r\n"), 2u);
}

// A folder counts only when it and "/swtag.log", ten characters, stay within 259 together. With
// 249 characters longest just fits, while 251 gives 261 and falls through to TMP. The folders need
// not exist, as TaggingLogPath only builds the name.
TEST(TaggingLogTest, FolderComesFromTempThenTmpThenTheTemporaryDirectory) {
    const std::string tmp = testsupport::MakeTempDir("tmpvar");
    const std::string platformTemp = getenv("TMPDIR");
    const std::string longest = "/" + std::string(kTaggingLogPathMax - 11, 'd');  // + "/swtag.log" = 259
    // Keeps a variable that is absent apart from one that is set but empty; both have to be passed
    // over.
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
    // 256 characters plus ten make 266, so the last choice fails too and OpenTaggingLog returns
    // with no log open.
    setenv("TMPDIR", ("/" + std::string(255, 't')).c_str(), 1);
    unsetenv("TEMP");
    unsetenv("TMP");
    std::string path;
    EXPECT_FALSE(TaggingLogPath(&path));
    OpenTaggingLog();
    EXPECT_FALSE(TaggingLogIsOpen());
}

// The marker cannot be read through the link, so the link is removed as a foreign entry and the
// append open creates a regular file in its place.
TEST(TaggingLogTest, LinkAtTheLogPathIsRemovedNotFollowed) {
    const std::string outside = testsupport::MakeTempDir("outside") + "/target";
    testsupport::WriteFile(outside, "precious\n");
    // A mode other than the log's 0666, so that rights set through the link would show.
    chmod(outside.c_str(), 0600);
    ASSERT_EQ(symlink(outside.c_str(), LogPath().c_str()), 0);
    OpenTaggingLog();
    TaggingLogWrite("%s\n", "mine");
    CloseTaggingLog();
    EXPECT_EQ(testsupport::ReadFile(outside), "precious\n");
    EXPECT_EQ(swtagtest::ModeOf(outside), 0600);
    struct stat st;
    // lstat reports on the entry itself; stat would follow a surviving link and describe its
    // target.
    ASSERT_EQ(lstat(LogPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(LogMessages().back(), "mine");
}

}  // namespace
}  // namespace swtag
