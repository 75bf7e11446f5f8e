#include "swtag/swtag.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/test_support.h"
#include "swtag/swtag_test_util.h"
#include "swtag/tag_document.h"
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

using swtagtest::Fixture;
using swtagtest::HasLine;
using swtagtest::InfoLines;
using swtagtest::SetFullValues;
using swtagtest::TagDir;
using testsupport::DirectoryEntries;
using testsupport::ReadFile;
using testsupport::WriteFile;

const char kProduct[] = "PhotoStudio";
const char kCode[] = "LC1234";
const char kLocale[] = "en_US";

std::string TagPath(const char* locale = kLocale) {
    std::string path = TagDir() + "/" + kProduct + "-" + kCode;
    if (locale != nullptr && locale[0] != '\0') path += std::string("-") + locale;
    return path + ".swtag";
}
std::string PreviousPath() { return TagDir() + "/" + kProduct + "-" + kCode + ".swtag"; }

// One whole run as the tagging driver makes it.
void TagRun(const char* locale = kLocale) {
    ASSERT_EQ(swtag_start(kProduct, kCode, locale), SWTAG_OK);
    SetFullValues();
    EXPECT_EQ(swtag_write(), SWTAG_OK);
    EXPECT_EQ(swtag_end(), SWTAG_OK);
}

// The text a full run writes for a new tag: the fixture with this run's
// names and the built-in maker.
std::string ExpectedNewTag(const std::string& uniqueId) {
    std::string text = Fixture("new_tag_full.swtag");
    auto replace = [&text](const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, from.size(), to);
    };
    replace(">Photo Studio<", std::string(">") + kProduct + "<");
    replace(">LC1234-en_US<", ">" + uniqueId + "<");
    replace(">Example Software Ltd.<", ">" + swtag::EscapeXmlText(VEX_MAKER_NAME) + "<");
    replace(">www.example.com<", ">" + swtag::EscapeXmlText(VEX_MAKER_WEB) + "<");
    return text;
}

int64_t MTime(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

TEST(SwtagTest, NewTagIsWrittenWithSharedRights) {
    TagRun();
    EXPECT_EQ(ReadFile(TagPath()), ExpectedNewTag("LC1234-en_US"));
    EXPECT_EQ(swtagtest::ModeOf(TagPath()), 0666);
    EXPECT_EQ(swtagtest::ModeOf(TagDir()), 0777);
    const std::vector<std::string> lines = InfoLines();
    EXPECT_TRUE(HasLine(
        lines, "Start SWTAGGING productName=PhotoStudio; licensingCode=LC1234; locale=en_US; caller=0"));
    EXPECT_TRUE(HasLine(lines, "Created new " + TagPath() + " file."));
    EXPECT_TRUE(HasLine(lines, "Get privilege info for \"" + TagPath() + "\" returned 0"));
    // A new directory gets its rights twice.
    EXPECT_EQ(CountPrefix(lines, "Set privilege info for \"" + TagDir() + "\""), 2u);
    EXPECT_EQ(lines.back(), "==========================================");

    // A second run finds the directory and sets its rights once.
    TagRun();
    EXPECT_EQ(CountPrefix(InfoLines(), "Set privilege info for \"" + TagDir() + "\""), 3u);
}

TEST(SwtagTest, WithoutLocaleTheNameAndUniqueIdHaveNoLocale) {
    TagRun("");
    EXPECT_EQ(ReadFile(TagPath("")), ExpectedNewTag("LC1234"));
    EXPECT_FALSE(HasLine(InfoLines(), "Old File " + PreviousPath() + " file"));
    TagRun(nullptr);
    EXPECT_TRUE(
        HasLine(InfoLines(),
                "Start SWTAGGING productName=PhotoStudio; licensingCode=LC1234; locale=(null); caller=0"));
}

TEST(SwtagTest, EqualTagIsNotRewritten) {
    TagRun();
    const std::string before = ReadFile(TagPath());
    const int64_t mtime = MTime(TagPath());
    usleep(20000);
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

TEST(SwtagTest, ChangedValueUpdatesOnlyItsTextAndKeepsTheRights) {
    TagRun();
    chmod(TagPath().c_str(), 0640);
    const std::string before = ReadFile(TagPath());
    ASSERT_EQ(swtag_start(kProduct, kCode, kLocale), SWTAG_OK);
    SetFullValues();
    ASSERT_EQ(swtag_set_value(kSWTagVersionBuild, "1200"), SWTAG_OK);
    EXPECT_EQ(swtag_write(), SWTAG_OK);
    EXPECT_EQ(swtag_end(), SWTAG_OK);
    std::string expected = before;
    expected.replace(expected.find(">1187<"), 6, ">1200<");
    EXPECT_EQ(ReadFile(TagPath()), expected);
    EXPECT_EQ(swtagtest::ModeOf(TagPath()), 0640);
    EXPECT_TRUE(HasLine(InfoLines(), "Updated existing " + TagPath() + " file"));
}

TEST(SwtagTest, Utf16TagStaysUtf16WithItsMark) {
    std::string text = ExpectedNewTag("LC1234-en_US");
    text.replace(text.find(">1187<"), 6, ">1000<");
    std::u16string units(text.begin(), text.end());  // the fixture is ASCII
    std::string bytes("\xFF\xFE", 2);
    for (char16_t u : units) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    mkdir((testsupport::AppDataDir() + "/Velora").c_str(), 0755);
    mkdir(TagDir().c_str(), 0777);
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

TEST(SwtagTest, DocumentWithoutTheTagRootIsReplaced) {
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"other root", "<?xml version=\"1.0\"?>\r\n<other><sat:product_title>x</sat:product_title></other>"},
        {"not XML", "garbage & <"},
        {"empty", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mkdir((testsupport::AppDataDir() + "/Velora").c_str(), 0755);
        mkdir(TagDir().c_str(), 0777);
        WriteFile(TagPath(), c.content);
        TagRun();
        EXPECT_EQ(ReadFile(TagPath()), ExpectedNewTag("LC1234-en_US"));
        const std::vector<std::string> lines = InfoLines();
        EXPECT_TRUE(
            HasLine(lines, "Unlinking existing " + TagPath() + " file, ret = 0 on Create New Tag File."));
        EXPECT_EQ(swtagtest::ModeOf(TagPath()), 0666);
    }
}

TEST(SwtagTest, PreviousNameFileIsMovedAndUpdatedInPlace) {
    TagRun("");
    std::string old = ReadFile(PreviousPath());
    ASSERT_FALSE(old.empty());
    // Add something no update touches, to see the move keeps the file.
    old.replace(old.find("<!--Optional"), 0, "<!-- kept -->");
    WriteFile(PreviousPath(), old);
    TagRun();
    EXPECT_FALSE(testsupport::FileExists(PreviousPath()));
    std::string expected = old;
    expected.replace(expected.find(">LC1234<"), 8, ">LC1234-en_US<");
    EXPECT_EQ(ReadFile(TagPath()), expected);
    const std::vector<std::string> lines = InfoLines();
    EXPECT_TRUE(HasLine(lines, "Old File " + PreviousPath() + " file"));
    EXPECT_TRUE(HasLine(lines, "New File " + TagPath() + " file"));
    EXPECT_TRUE(HasLine(lines, "Updated existing " + TagPath() + " file"));
}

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
        swtag_set_value(c.code, c.value);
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
        const auto separator =
            std::find(messages.rbegin(), messages.rend(),
                      std::string("SWTAG: _info_: =========================================="))
                .base();
        std::string after;
        for (auto it = separator; it != messages.end(); ++it) after += (it == separator ? "" : "\n") + *it;
        EXPECT_EQ(after, "SWTAG: _info_: Start SWTAGGING productName=" + shown(r.product) +
                             "; licensingCode=" + shown(r.code) + "; locale=" + shown(r.locale) +
                             "; caller=0");
        EXPECT_EQ(swtag_set_value(kSWTagVersionName, "x"), SWTAG_NOT_STARTED);
        EXPECT_EQ(swtag_write(), SWTAG_NOT_STARTED);
        EXPECT_EQ(swtag_end(), SWTAG_NOT_STARTED);
    }
    // A refused start never reaches the tag directory.
    EXPECT_FALSE(testsupport::FileExists(testsupport::AppDataDir() + "/Velora"));
    // A name that would not fit the path buffer is refused, never cut.
    const std::string longName(1100, 'n');
    EXPECT_EQ(swtag_start(longName.c_str(), kCode, kLocale), SWTAG_INVALID_ARGUMENT);
    EXPECT_EQ(swtag_end(), SWTAG_NOT_STARTED);
    // Nothing was ever written below or beside the tag directory.
    EXPECT_FALSE(testsupport::FileExists(testsupport::AppDataDir() + "/x-LC1234-en_US.swtag"));
    EXPECT_EQ(CountPrefix(InfoLines(), "Created new"), 0u);
}

TEST(SwtagTest, SetValueResults) {
    EXPECT_EQ(swtag_set_value(kSWTagVersionName, nullptr), SWTAG_NOT_STARTED);
    ASSERT_EQ(swtag_start(kProduct, kCode, kLocale), SWTAG_OK);
    EXPECT_EQ(swtag_set_value(kSWTagVersionName, nullptr), SWTAG_INVALID_ARGUMENT);
    EXPECT_EQ(swtag_set_value(kSWTagEntitlementRequired, "yes"), SWTAG_INVALID_ARGUMENT);
    for (int code : {1, 9, 10, 15, 16, 1000}) EXPECT_EQ(swtag_set_value(code, "x"), SWTAG_OK);
    EXPECT_EQ(swtag_set_value(kSWTagVersionName, ""), SWTAG_OK);
    EXPECT_EQ(swtag_end(), SWTAG_OK);
    EXPECT_EQ(swtag_end(), SWTAG_NOT_STARTED);
}

TEST(SwtagTest, TagDirectoryThatIsNotADirectory) {
    const std::string velora = testsupport::AppDataDir() + "/Velora";
    const std::string tagDir = velora + "/ISO-19770";
    const std::string outside = testsupport::MakeTempDir("outside");
    chmod(outside.c_str(), 0700);
    const struct {
        const char* what;
        std::string path;  // what is planted
        bool link;         // a link to a directory elsewhere instead of a plain file
    } cases[] = {{"tag directory is a file", tagDir, false},
                 {"tag directory is a link", tagDir, true},
                 {"maker folder is a file", velora, false},
                 {"maker folder is a link", velora, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.path == tagDir) mkdir(velora.c_str(), 0755);
        if (c.link) ASSERT_EQ(symlink(outside.c_str(), c.path.c_str()), 0);
        else WriteFile(c.path, "not a directory");

        EXPECT_EQ(swtag_start(kProduct, kCode, kLocale), SWTAG_NO_TAG_DIRECTORY);
        EXPECT_EQ(swtag_set_value(kSWTagVersionName, "x"), SWTAG_NOT_STARTED);
        EXPECT_EQ(swtag_write(), SWTAG_NOT_STARTED);
        EXPECT_EQ(swtag_end(), SWTAG_NOT_STARTED);

        const std::vector<std::string> lines = InfoLines();
        const size_t n = lines.size();
        ASSERT_GE(n, 4u);
        EXPECT_EQ(lines[n - 4], c.path + " exists but is not a directory.");
        EXPECT_EQ(
            lines[n - 3],
            "Either ISO Path was not found or could not be created. No ISO tag files will be generated.");
        EXPECT_EQ(lines[n - 2], "End SWTAGGING");
        EXPECT_EQ(lines[n - 1], "==========================================");
        EXPECT_EQ(CountPrefix(lines, "Get privilege info for \"" + c.path), 0u);
        EXPECT_EQ(swtagtest::ModeOf(outside), 0700);
        unlink(tagDir.c_str());
        rmdir(velora.c_str());
        unlink(velora.c_str());
    }
}

TEST(SwtagTest, NoCommonFolderMeansNoTagDirectory) {
    const std::string plain = testsupport::MakeTempDir("plain") + "/file";
    WriteFile(plain, "not a directory");
    for (const std::string& folder : {plain, plain + "/below"}) {
        SCOPED_TRACE(folder);
        setenv("VEX_COMMON_APPDATA", folder.c_str(), 1);
        EXPECT_EQ(swtag_start(kProduct, kCode, kLocale), SWTAG_NO_TAG_DIRECTORY);
        EXPECT_EQ(swtag_end(), SWTAG_NOT_STARTED);
        const std::vector<std::string> lines = InfoLines();
        const size_t n = lines.size();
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

TEST(SwtagTest, PlantedLinksAreNeverFollowed) {
    mkdir((testsupport::AppDataDir() + "/Velora").c_str(), 0755);
    mkdir(TagDir().c_str(), 0777);
    const std::string outside = testsupport::MakeTempDir("outside");
    const std::string target = outside + "/target";
    const std::string content = ExpectedNewTag("LC1234-en_US");
    WriteFile(target, content.substr(0, content.find(">1187<")) + ">1000<" +
                          content.substr(content.find(">1187<") + 6));
    chmod(target.c_str(), 0600);
    const std::string original = ReadFile(target);

    // At the tag path: the link is replaced by a new tag, the target kept.
    ASSERT_EQ(symlink(target.c_str(), TagPath().c_str()), 0);
    TagRun();
    EXPECT_EQ(ReadFile(target), original);
    EXPECT_EQ(swtagtest::ModeOf(target), 0600);
    struct stat st;
    ASSERT_EQ(lstat(TagPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(TagPath()), content);

    // At the previous-name path: the link is moved, never read or written through.
    unlink(TagPath().c_str());
    ASSERT_EQ(symlink(target.c_str(), PreviousPath().c_str()), 0);
    TagRun();
    EXPECT_EQ(ReadFile(target), original);
    EXPECT_EQ(swtagtest::ModeOf(target), 0600);
    ASSERT_EQ(lstat(TagPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(TagPath()), content);
}

TEST(SwtagTest, EscapedTitleReadsBackUnchanged) {
    const char title[] = "Tools & <More>";
    ASSERT_EQ(swtag_start(title, kCode, kLocale), SWTAG_OK);
    SetFullValues();
    swtag_write();
    swtag_end();
    const std::string path = TagDir() + "/" + title + "-" + kCode + "-" + kLocale + ".swtag";
    const std::string first = ReadFile(path);
    EXPECT_NE(first.find("<sat:product_title>Tools &amp; &lt;More&gt;</sat:product_title>"),
              std::string::npos);
    const int64_t mtime = MTime(path);
    ASSERT_EQ(swtag_start(title, kCode, kLocale), SWTAG_OK);
    SetFullValues();
    swtag_write();
    swtag_end();
    EXPECT_EQ(MTime(path), mtime);
}

TEST(SwtagTest, FailedStartLeavesTheLogOpenUntilTheNextStart) {
    EXPECT_EQ(swtag_start("", kCode, kLocale), SWTAG_INVALID_ARGUMENT);
    TagRun();
    const std::vector<std::string> lines = InfoLines();
    EXPECT_EQ(CountPrefix(lines, "Start SWTAGGING"), 2u);
    EXPECT_EQ(CountPrefix(lines, "__SWTAG_LOG_FILE__"), 1u);
}

TEST(SwtagTest, ALongestLegalTagNameIsWrittenAndUpdated) {
    // productName-LC1234-en_US.swtag at the 255 bytes a file name may have.
    const std::string product(255 - std::string("-LC1234-en_US.swtag").size(), 'P');
    const std::string name = product + "-" + kCode + "-" + kLocale + ".swtag";
    ASSERT_EQ(name.size(), 255u);
    const std::string path = TagDir() + "/" + name;

    ASSERT_EQ(swtag_start(product.c_str(), kCode, kLocale), SWTAG_OK);
    SetFullValues();
    EXPECT_EQ(swtag_write(), SWTAG_OK);
    EXPECT_EQ(swtag_end(), SWTAG_OK);
    EXPECT_NE(ReadFile(path).find(">1187<"), std::string::npos);
    EXPECT_TRUE(HasLine(InfoLines(), "Created new " + path + " file."));

    ASSERT_EQ(swtag_start(product.c_str(), kCode, kLocale), SWTAG_OK);
    SetFullValues();
    ASSERT_EQ(swtag_set_value(kSWTagVersionBuild, "1200"), SWTAG_OK);
    EXPECT_EQ(swtag_write(), SWTAG_OK);
    EXPECT_EQ(swtag_end(), SWTAG_OK);
    EXPECT_NE(ReadFile(path).find(">1200<"), std::string::npos);
    EXPECT_TRUE(HasLine(InfoLines(), "Updated existing " + path + " file"));
    // Nothing but the tag is left in the directory.
    EXPECT_EQ(DirectoryEntries(TagDir()), std::vector<std::string>{name});
}

TEST(SwtagTest, APlantedTagTooLargeToBeOneIsReplacedWithinBoundedMemory) {
    std::string unclosed;
    while (unclosed.size() < (30u << 20)) unclosed += "<a>";
    std::string manyElements = "<sat:software_asset_tag>";
    for (size_t i = 0; i < TagDocument::kMaxElements; ++i) manyElements += "<e/>";
    manyElements += "</sat:software_asset_tag>";
    // An otherwise sound tag, padded past the size limit with blanks.
    std::string oversized = ExpectedNewTag("LC1234-en_US");
    oversized.replace(oversized.find(">1187<"), 6, ">1000<");
    oversized += std::string(TagDocument::kMaxFileBytes + 1 - oversized.size(), ' ');
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"30 MB of unclosed elements", unclosed},
        {"more elements than a tag has", manyElements},
        {"one byte over the size limit", oversized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mkdir((testsupport::AppDataDir() + "/Velora").c_str(), 0755);
        mkdir(TagDir().c_str(), 0777);
        WriteFile(TagPath(), c.content);
        const int status = testsupport::RunInChild([] {
#ifndef VEX_SANITIZE
            // Far below what holding the planted file node by node would take.
            // (AddressSanitizer reserves terabytes of address space for its
            // shadow, so the sanitizer build checks only the outcome.)
            const struct rlimit limit = {200u << 20, 200u << 20};
            if (setrlimit(RLIMIT_AS, &limit) != 0) return 10;
#endif
            if (swtag_start(kProduct, kCode, kLocale) != SWTAG_OK) return 11;
            SetFullValues();
            swtag_write();
            swtag_end();
            return ::testing::Test::HasFailure() ? 12 : 0;
        });
        EXPECT_EQ(status, 0);
        // Compared as a whole: the planted text is too large to be shown.
        EXPECT_TRUE(ReadFile(TagPath()) == ExpectedNewTag("LC1234-en_US"));
        EXPECT_TRUE(HasLine(InfoLines(),
                            "Unlinking existing " + TagPath() + " file, ret = 0 on Create New Tag File."));
    }
}

}  // namespace
