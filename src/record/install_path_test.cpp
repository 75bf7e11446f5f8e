/*
 * Checks the path cutting on plain strings first, then the whole query against seeded database
 * values. The query tests compare the returned status, the string handed out and the log lines,
 * since the log text and its order are part of what is pinned down. Where a call must hand out
 * nothing, the out pointer starts at a local sentinel, so a write to it would show.
 */
#include "record/install_path.h"

#include "record/product_record.h"
#include "record/record_test_util.h"
#include "vex/vex.h"

using record::TrimConfigPath;
using record::VEX2Impl;

namespace {

using recordtest::RecordTest;

struct TrimCase {
    const char* configPath;
    const char* relativePath;  // "" when none is stored
    const char* installPath;
};

TEST(TrimConfigPathTest, CutsTheMatchingTailOrTheFixedSuffix) {
    // The rows cover both modes and their limits. "/KIV/application.xml" is exactly 20 characters,
    // so the fixed cut leaves nothing, while "short/app.xml" has 13 and stays whole.
    // "KIV/application.xml" against a longer relative path is matched to its first character and
    // is returned unchanged.
    const TrimCase cases[] = {
        {"/P/App/KIV/application.xml", "KIV/application.xml", "/P/App"},
        {"/P/App/KIV/application.xml", "App/KIV/application.xml", "/P"},
        // The whole relative path matched: the character before it goes too.
        {"/P/App/KIV/application.xml", "/KIV/application.xml", "/P/Ap"},
        // The differing character is cut as well.
        {"/P/App/KIV/application.xml", "X/KIV/application.xml", "/P/Ap"},
        {"/P/App/KIV/application.xml", "zzz", "/P/App/KIV/application.xm"},
        {"/P/App/KIV/application.xml", "", "/P/App"},
        // Without a relative path the cut characters are not compared.
        {"/P/App/abc/something.txt", "", "/P/A"},
        {"short/app.xml", "", "short/app.xml"},
        {"/KIV/application.xml", "", ""},
        {"KIV/application.xml", "/P/App/KIV/application.xml", "KIV/application.xml"},
        {"", "KIV/application.xml", ""},
        {"", "", ""},
    };
    for (const TrimCase& c : cases) {
        EXPECT_EQ(c.installPath, TrimConfigPath(c.configPath, c.relativePath))
            << "C=" << c.configPath << " R=" << c.relativePath;
    }
}

using InstallPathTest = RecordTest;

// The relative path has 23 characters, so 24 of the 30 in the configuration path go and the 6 of
// "/opt/P" remain. No Init call is made here: a newly constructed record already answers queries.
TEST_F(InstallPathTest, AnswersFromBothStoredPathsAndLogsWhatItFound) {
    Seed("P1", "KIVConfigPath", "/opt/P/App/KIV/application.xml");
    Seed("P1", "KIVConfigRelativePath", "App/KIV/application.xml");
    VEX2Impl record;
    char* path = nullptr;
    ASSERT_EQ(kVexOK, record.GetPayloadInstallPath("P1", &path));
    ASSERT_NE(nullptr, path);
    EXPECT_STREQ("/opt/P", path);

    std::vector<std::string> log = Log();
    int start = IndexOf(log, Info("VEX2Impl::GetPayloadInstallPath STARTED"));
    // Asserted rather than expected, because start is added to log.begin() below and a negative
    // value would point before the log.
    ASSERT_GE(start, 0);
    const std::vector<std::string> expected = {
        Info("VEX2Impl::GetPayloadInstallPath STARTED"),
        Error("VEX2Impl::GetPayloadInstallPath payload code P1"),
        Info("VEX2Impl::GetKIVPath STARTED"),
        Info("VEX2Impl::GetKIVPath ENDED path=/opt/P/App/KIV/application.xml"),
        Error(
            "VEX2Impl::GetPayloadInstallPath KIVConfigPath found /opt/P/App/KIV/application.xml in cache db"),
        Error("VEX2Impl::GetPayloadInstallPath KIVConfigRelativePath found App/KIV/application.xml in master "
              "db"),
        Info("VEX2Impl::GetPayloadInstallPath ENDED stat = 0 path =/opt/P"),
    };
    // Compares everything from the STARTED line to the end of the log, so an extra, missing or
    // reordered line fails. The two GetKIVPath lines sit inside the outer call's lines because
    // that method is called before its result is logged.
    EXPECT_EQ(expected, std::vector<std::string>(log.begin() + start, log.end()));
}

// Missing paths are not an error: the status stays kVexOK and the caller gets a valid pointer to
// an empty string. The configuration path is reported as NONE.
TEST_F(InstallPathTest, WithoutStoredPathsTheAnswerIsEmpty) {
    VEX2Impl record;
    char* path = nullptr;
    ASSERT_EQ(kVexOK, record.GetPayloadInstallPath("P1", &path));
    ASSERT_NE(nullptr, path);
    EXPECT_STREQ("", path);
    std::vector<std::string> log = Log();
    EXPECT_NE(-1,
              IndexOf(log, Error("VEX2Impl::GetPayloadInstallPath KIVConfigPath found NONE in cache db")));
    // A failed read of the relative path must leave no line at all, which sets it apart from a
    // stored empty value. The two spaces after "found" are where that empty value would be
    // printed.
    EXPECT_EQ(
        -1, IndexOf(log, Error("VEX2Impl::GetPayloadInstallPath KIVConfigRelativePath found  in master db")));
    EXPECT_EQ(Info("VEX2Impl::GetPayloadInstallPath ENDED stat = 0 path ="), log.back());
}

// A stored empty value and a failed read lead to the same fixed cut, here 30 - 20 = 10 characters,
// "/opt/P/App"; the log alone tells them apart.
TEST_F(InstallPathTest, AnEmptyRelativePathCutsTheFixedSuffix) {
    Seed("P1", "KIVConfigPath", "/opt/P/App/KIV/application.xml");
    Seed("P1", "KIVConfigRelativePath", "");
    VEX2Impl record;
    char* path = nullptr;
    ASSERT_EQ(kVexOK, record.GetPayloadInstallPath("P1", &path));
    EXPECT_STREQ("/opt/P/App", path);
    // The read itself succeeded, so its line is written with the empty value.
    EXPECT_NE(
        -1,
        IndexOf(Log(), Error("VEX2Impl::GetPayloadInstallPath KIVConfigRelativePath found  in master db")));
}

// Both answers come from the fixed cut, as no relative path is seeded. The second path is longer,
// 43 characters against 30, so it would not fit in the first buffer. The first answer has to be
// checked before the second query, which deletes it.
TEST_F(InstallPathTest, EachQueryReplacesTheBufferHandedOut) {
    Seed("P1", "KIVConfigPath", "/opt/First/KIV/application.xml");
    Seed("P2", "KIVConfigPath", "/srv/the/second/product/KIV/application.xml");
    VEX2Impl record;
    char* first = nullptr;
    ASSERT_EQ(kVexOK, record.GetPayloadInstallPath("P1", &first));
    EXPECT_STREQ("/opt/First", first);
    char* second = nullptr;
    ASSERT_EQ(kVexOK, record.GetPayloadInstallPath("P2", &second));
    EXPECT_STREQ("/srv/the/second/product", second);
    // The first answer is gone; under a memory checker reading it would fail.
}

TEST_F(InstallPathTest, RefusedArgumentsHandOutNothing) {
    VEX2Impl record;
    char sentinel = 'x';
    for (const char* code : {static_cast<const char*>(nullptr), ""}) {
        char* path = &sentinel;
        EXPECT_EQ(kVexBadParameter, record.GetPayloadInstallPath(code, &path));
        EXPECT_EQ(&sentinel, path);
        EXPECT_EQ(Info("VEX2Impl::GetPayloadInstallPath ENDED stat = 9 path =NULL"), Log().back());
    }
    // With a null out pointer the closing log line must print NULL without reading through it.
    EXPECT_EQ(kVexBadParameter, record.GetPayloadInstallPath("P1", nullptr));
    EXPECT_EQ(Info("VEX2Impl::GetPayloadInstallPath ENDED stat = 9 path =NULL"), Log().back());
}

TEST_F(InstallPathTest, ARefusedRecordAnswersNotBegunWithoutEndLine) {
    Seed("P1", "KIVConfigPath", "/opt/P/App/KIV/application.xml");
    VEX2Impl record;
    // An Init that is refused, here with an empty first argument, leaves the record unable to
    // answer, even though P1 has a stored path.
    ASSERT_EQ(kVexBadParameter, record.Init("", "Product", nullptr, "RET", true));
    char sentinel = 'x';
    char* path = &sentinel;
    EXPECT_EQ(kVexNotBegun, record.GetPayloadInstallPath("P1", &path));
    EXPECT_EQ(&sentinel, path);
    std::vector<std::string> log = Log();
    EXPECT_EQ(Error("VEX  has not been inited"), log.back());
    // The last two lines show that the query stopped right after STARTED: no payload code was
    // logged and no ENDED line follows.
    EXPECT_EQ(Info("VEX2Impl::GetPayloadInstallPath STARTED"), log[log.size() - 2]);
}

}  // namespace
