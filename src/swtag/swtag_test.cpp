/*
 * Drives tagging runs through the start, set value, write and end calls, then checks the result
 * codes, the exact bytes of the tag file and the lines of the log. A write whose checks fail still
 * returns SWTAG_OK, so there the log and the untouched file are the evidence. The log grows across
 * the runs of one test, which is why some tests count lines or look only at those after a given
 * point. TagRun carries out a whole run; tests that need odd input or an early stop make the calls
 * themselves.
 */
#include "swtag/swtag.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/test_process.h"
#include "support/test_support.h"
#include "swtag/swtag_test_util.h"
#include "swtag/tag_document.h"
#include "swtag/tag_run_test_util.h"
#include "swtag/xml_text.h"

using swtag::kSWTagEntitlementRequired;
using swtag::kSWTagSerialNumber;
using swtag::kSWTagVersionBuild;
using swtag::kSWTagVersionMinor;
using swtag::kSWTagVersionName;
using swtag::kSWTagVersionReview;
using swtag::swtag_end;
using swtag::SWTAG_INVALID_ARGUMENT;
using swtag::SWTAG_NO_TAG_DIRECTORY;
using swtag::SWTAG_NOT_STARTED;
using swtag::SWTAG_OK;
using swtag::swtag_set_value;
using swtag::swtag_start;
using swtag::swtag_write;
using swtag::TagDocument;

namespace {

using swtagtest::CountPrefix;
using swtagtest::ExpectedNewTag;
using swtagtest::Fixture;
using swtagtest::HasLine;
using swtagtest::InfoLines;
using swtagtest::kCode;
using swtagtest::kLocale;
using swtagtest::kProduct;
using swtagtest::MTime;
using swtagtest::PreviousPath;
using swtagtest::SetFullValues;
using swtagtest::TagDir;
using swtagtest::TagPath;
using swtagtest::TagRun;
using testsupport::ReadFile;
using testsupport::WriteFile;

// An empty locale drops the suffix, so the unique ID is LC1234 instead of LC1234-en_US. The
// current and the previous file name are then the same path, and the run must not report a move
// from one to the other.
TEST(SwtagTest, WithoutLocaleTheNameAndUniqueIdHaveNoLocale) {
    TagRun("");
    EXPECT_EQ(ReadFile(TagPath("")), ExpectedNewTag("LC1234"));
    EXPECT_FALSE(HasLine(InfoLines(), "Old File " + PreviousPath() + " file"));
    // A null locale is accepted like an empty one; only the start line tells them apart, by
    // showing "(null)".
    TagRun(nullptr);
    EXPECT_TRUE(
        HasLine(InfoLines(),
                "Start SWTAGGING productName=PhotoStudio; licensingCode=LC1234; locale=(null); caller=0"));
}

TEST(SwtagTest, EqualTagIsNotRewritten) {
    TagRun();
    const std::string before = ReadFile(TagPath());
    const int64_t mtime = MTime(TagPath());
    // Without a pause, a rewrite could land on the same modification time and go unnoticed, since
    // its bytes would be equal too.
    platform::SleepMilliseconds(20);
    // The first run logged its own creation of the file, so the checks below must see only the
    // lines added after this count.
    const size_t linesBefore = InfoLines().size();
    TagRun();
    EXPECT_EQ(ReadFile(TagPath()), before);
    EXPECT_EQ(MTime(TagPath()), mtime);
    const std::vector<std::string> lines = InfoLines();
    std::vector<std::string> run(lines.begin() + static_cast<long>(linesBefore), lines.end());
    EXPECT_TRUE(HasLine(run, "Reading existing " + TagPath() + " file"));
    EXPECT_EQ(CountPrefix(run, "Updated existing"), 0u);
    EXPECT_EQ(CountPrefix(run, "Created new"), 0u);
}

// The stored tag differs from the expected one only in its build, 1000 instead of 1187, which
// forces the run to rewrite it. The rewrite must keep the encoding it found and not fall back to
// UTF-8.
TEST(SwtagTest, Utf16TagStaysUtf16WithItsMark) {
    std::string text = ExpectedNewTag("LC1234-en_US");
    text.replace(text.find(">1187<"), 6, ">1000<");
    std::u16string units(text.begin(), text.end());  // the fixture is ASCII
    std::string bytes("\xFF\xFE", 2);
    // Low byte first, as the FF FE mark announces: '<' becomes 3C 00.
    for (char16_t u : units) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    // No run has made the folders yet, so the test makes them itself, the parent first.
    platform::MakeDirectory(platform::JoinPath(testsupport::AppDataDir(), "Velora").c_str());
    platform::MakeDirectory(TagDir().c_str());
    WriteFile(TagPath(), bytes);
    TagRun();
    const std::string saved = ReadFile(TagPath());
    std::string expected("\xFF\xFE", 2);
    for (char c : ExpectedNewTag("LC1234-en_US")) {
        expected.push_back(c);
        expected.push_back('\0');
    }
    EXPECT_EQ(saved, expected);
}

// The run without a locale leaves its file under the previous name. The next run, with a locale,
// must take that file over, move it to the current name and change only what differs.
TEST(SwtagTest, PreviousNameFileIsMovedAndUpdatedInPlace) {
    TagRun("");
    std::string old = ReadFile(PreviousPath());
    ASSERT_FALSE(old.empty());
    // Add something no update touches, to see the move keeps the file.
    old.replace(old.find("<!--Optional"), 0, "<!-- kept -->");
    WriteFile(PreviousPath(), old);
    TagRun();
    EXPECT_FALSE(testsupport::FileExists(PreviousPath()));
    // The expectation starts from the old text, so the comparison also proves that the inserted
    // comment and the original layout survive. Only the unique ID changes, from LC1234 to
    // LC1234-en_US.
    std::string expected = old;
    expected.replace(expected.find(">LC1234<"), 8, ">LC1234-en_US<");
    EXPECT_EQ(ReadFile(TagPath()), expected);
    const std::vector<std::string> lines = InfoLines();
    EXPECT_TRUE(HasLine(lines, "Old File " + PreviousPath() + " file"));
    EXPECT_TRUE(HasLine(lines, "New File " + TagPath() + " file"));
    EXPECT_TRUE(HasLine(lines, "Updated existing " + TagPath() + " file"));
}

// A file under the current name takes precedence: the previous one is then neither moved, read nor
// merged, even though its title differs.
TEST(SwtagTest, WithBothNamesOnlyTheCurrentOneIsRead) {
    TagRun();
    // A previous-name file that differs and must stay untouched.
    const std::string previous =
        "<sat:software_asset_tag><sat:product_title>Old</sat:product_title></sat:software_asset_tag>";
    WriteFile(PreviousPath(), previous);
    const std::string current = ReadFile(TagPath());
    TagRun();
    EXPECT_EQ(ReadFile(PreviousPath()), previous);
    EXPECT_EQ(ReadFile(TagPath()), current);
    const std::vector<std::string> lines = InfoLines();
    EXPECT_EQ(CountPrefix(lines, "Old File"), 0u);
    EXPECT_EQ(CountPrefix(lines, "Reading existing " + PreviousPath()), 0u);
}

// Each case starts from a full set of good values and spoils one of them. An empty review counts
// as a missing mandatory value, while "1.0" as a minor version and a control character in the
// serial number count as invalid data.
TEST(SwtagTest, FailedChecksTouchNoFile) {
    TagRun();
    const std::string before = ReadFile(TagPath());
    const int64_t mtime = MTime(TagPath());
    const struct {
        int code;
        const char* value;
        const char* line;
    } cases[] = {
        {kSWTagVersionReview, "",
         "Error!! All Mandatory Flags are not present, tag file will not be created for"},
        {kSWTagVersionMinor, "1.0", "Error!! All Data is not Valid, tag file will not be created for"},
        {kSWTagSerialNumber, "bad\x01", "Error!! All Data is not Valid, tag file will not be created for"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(swtag_start(kProduct, kCode, kLocale), SWTAG_OK);
        SetFullValues();
        // Setting a code again replaces the value SetFullValues gave it, so this must come after
        // that call.
        swtag_set_value(c.code, c.value);
        // The failed check is not a failed call: write and end both return SWTAG_OK, and the
        // refusal shows only in the log.
        EXPECT_EQ(swtag_write(), SWTAG_OK);
        EXPECT_EQ(swtag_end(), SWTAG_OK);
        const std::vector<std::string> lines = InfoLines();
        EXPECT_TRUE(HasLine(lines, c.line)) << c.line;
        EXPECT_TRUE(HasLine(lines, "Unique ID = LC1234-en_US & Product Title = PhotoStudio."));
    }
    EXPECT_EQ(ReadFile(TagPath()), before);
    EXPECT_EQ(MTime(TagPath()), mtime);
    // Nothing was created for a run whose check failed on a new tag.
    ASSERT_EQ(swtag_start(kProduct, kCode, "de_DE"), SWTAG_OK);
    EXPECT_EQ(swtag_write(), SWTAG_OK);
    EXPECT_EQ(swtag_end(), SWTAG_OK);
    EXPECT_FALSE(testsupport::FileExists(TagPath("de_DE")));
}

// Product and code must be present and not blank, and no argument may hold a path separator, a
// control character or be just dots, because the three together form a file name. A missing locale
// is not among the refusals, as it is allowed.
TEST(SwtagTest, ArgumentsAreChecked) {
    const struct {
        const char* product;
        const char* code;
        const char* locale;
    } refused[] = {
        {nullptr, kCode, kLocale},    {"", kCode, kLocale},      {"   ", kCode, kLocale},
        {kProduct, nullptr, kLocale}, {kProduct, "  ", kLocale}, {"../x", kCode, kLocale},
        {"a\\b", kCode, kLocale},     {kProduct, "..", kLocale}, {kProduct, ".", kLocale},
        {kProduct, kCode, "en/US"},   {kProduct, kCode, ".."},   {"line\nbreak", kCode, kLocale},
        {kProduct, "tab\t", kLocale},
    };
    const auto shown = [](const char* text) { return std::string(text != nullptr ? text : "(null)"); };
    for (const auto& r : refused) {
        EXPECT_EQ(swtag_start(r.product, r.code, r.locale), SWTAG_INVALID_ARGUMENT);
        // The separator and the start line are logged before the check, and nothing after it.
        const std::vector<std::string> messages = swtagtest::LogMessages();
        // Searching backwards and taking base() gives the message just after the last separator,
        // which is where this start's own lines begin. If no separator were found, the whole log
        // would be compared and the check would fail.
        const auto separator =
            std::find(messages.rbegin(), messages.rend(),
                      std::string("SWTAG: _info_: =========================================="))
                .base();
        std::string after;
        // Joining with a line feed lets the product "line\nbreak" compare equal even if the log
        // stored it as two lines.
        for (auto it = separator; it != messages.end(); ++it) after += (it == separator ? "" : "\n") + *it;
        EXPECT_EQ(after, "SWTAG: _info_: Start SWTAGGING productName=" + shown(r.product) +
                             "; licensingCode=" + shown(r.code) + "; locale=" + shown(r.locale) +
                             "; caller=0");
        // A refused start opens no run, so the later calls answer as if start had never been
        // called.
        EXPECT_EQ(swtag_set_value(kSWTagVersionName, "x"), SWTAG_NOT_STARTED);
        EXPECT_EQ(swtag_write(), SWTAG_NOT_STARTED);
        EXPECT_EQ(swtag_end(), SWTAG_NOT_STARTED);
    }
    // A refused start never reaches the tag directory.
    EXPECT_FALSE(testsupport::FileExists(platform::JoinPath(testsupport::AppDataDir(), "Velora")));
    // A name that would not fit the path buffer is refused, never cut.
    const std::string longName(1100, 'n');
    EXPECT_EQ(swtag_start(longName.c_str(), kCode, kLocale), SWTAG_INVALID_ARGUMENT);
    EXPECT_EQ(swtag_end(), SWTAG_NOT_STARTED);
    // Nothing was ever written below or beside the tag directory.
    EXPECT_FALSE(
        testsupport::FileExists(platform::JoinPath(testsupport::AppDataDir(), "x-LC1234-en_US.swtag")));
    EXPECT_EQ(CountPrefix(InfoLines(), "Created new"), 0u);
}

// The check for an open run comes before the check of the value: null gives SWTAG_NOT_STARTED
// before the start and SWTAG_INVALID_ARGUMENT after it.
TEST(SwtagTest, SetValueResults) {
    EXPECT_EQ(swtag_set_value(kSWTagVersionName, nullptr), SWTAG_NOT_STARTED);
    ASSERT_EQ(swtag_start(kProduct, kCode, kLocale), SWTAG_OK);
    EXPECT_EQ(swtag_set_value(kSWTagVersionName, nullptr), SWTAG_INVALID_ARGUMENT);
    // The entitlement value is checked as soon as it is set, unlike the version values, which are
    // judged at the write.
    EXPECT_EQ(swtag_set_value(kSWTagEntitlementRequired, "yes"), SWTAG_INVALID_ARGUMENT);
    for (int code : {1, 9, 10, 15, 16, 1000}) EXPECT_EQ(swtag_set_value(code, "x"), SWTAG_OK);
    // An empty value is accepted here; whether a mandatory one is missing is decided only by the
    // write.
    EXPECT_EQ(swtag_set_value(kSWTagVersionName, ""), SWTAG_OK);
    EXPECT_EQ(swtag_end(), SWTAG_OK);
    // The first end closed the run, so a second one finds nothing to close.
    EXPECT_EQ(swtag_end(), SWTAG_NOT_STARTED);
}

// The common folder is first a plain file and then a path below that file, so the maker's folder
// cannot be created in either case.
TEST(SwtagTest, NoCommonFolderMeansNoTagDirectory) {
    const std::string plain = platform::JoinPath(testsupport::MakeTempDir("plain"), "file");
    WriteFile(plain, "not a directory");
    for (const std::string& folder : {plain, platform::JoinPath(plain, "below")}) {
        SCOPED_TRACE(folder);
        platform::SetEnvironment("VEX_COMMON_APPDATA", folder.c_str());
        EXPECT_EQ(swtag_start(kProduct, kCode, kLocale), SWTAG_NO_TAG_DIRECTORY);
        EXPECT_EQ(swtag_end(), SWTAG_NOT_STARTED);
        const std::vector<std::string> lines = InfoLines();
        const size_t n = lines.size();
        // The indexes below count back from the end, and with fewer than four lines the unsigned
        // subtraction would wrap around.
        ASSERT_GE(n, 4u);
        EXPECT_EQ(lines[n - 4],
                  "Could not find Velora specific \"common files\" directory used by ISO tag files. Either "
                  "\"common files\" was not found or Velora folder could not be created.");
        EXPECT_EQ(
            lines[n - 3],
            "Either ISO Path was not found or could not be created. No ISO tag files will be generated.");
        EXPECT_EQ(lines[n - 2], "End SWTAGGING");
    }
}

// The second start continues the log the refused one opened: two start lines, but only one marker
// line, which is written when a log begins.
TEST(SwtagTest, FailedStartLeavesTheLogOpenUntilTheNextStart) {
    EXPECT_EQ(swtag_start("", kCode, kLocale), SWTAG_INVALID_ARGUMENT);
    TagRun();
    const std::vector<std::string> lines = InfoLines();
    EXPECT_EQ(CountPrefix(lines, "Start SWTAGGING"), 2u);
    EXPECT_EQ(CountPrefix(lines, "__SWTAG_LOG_FILE__"), 1u);
}

}  // namespace
