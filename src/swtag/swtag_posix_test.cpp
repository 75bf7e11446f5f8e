// The tag file on what POSIX alone has: the shared modes of a new tag and
// its directory, links where they belong, a title Windows cannot hold in a
// file name, a name of 255 bytes (its path is past MAX_PATH, which Windows
// refuses), and an address-space limit.
#include "swtag/swtag.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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
using testsupport::DirectoryEntries;
using testsupport::ReadFile;
using testsupport::WriteFile;

// With no tag on disk, the run goes through CreateNewTag. That sets the rights on the still
// unnamed file before the rename, so 0666 must already hold when the tag appears under its final
// name.
TEST(SwtagTest, NewTagIsWrittenWithSharedRights) {
    TagRun();
    // The unique id is the licensing code, a dash and the locale, LC1234 and en_US here.
    // BuildNames ends the file name with the same id, so content and path must agree.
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
    // End logs this separator followed by blank lines. InfoLines keeps only lines with the message
    // prefix, so the separator counts as the last one.
    EXPECT_EQ(lines.back(), "==========================================");

    // A second run finds the directory and sets its rights once.
    TagRun();
    // The log keeps growing across runs, so the count is cumulative: two from the run that made
    // the directory plus one from this run gives 3.
    EXPECT_EQ(CountPrefix(InfoLines(), "Set privilege info for \"" + TagDir() + "\""), 3u);
}

// The second run loads the tag left by the first and takes UpdateExistingTag, which saves without
// setting rights. The old mode must therefore survive the atomic rewrite.
TEST(SwtagTest, ChangedValueUpdatesOnlyItsTextAndKeepsTheRights) {
    TagRun();
    // 0640 differs from the 0666 of a new tag, so a file that was recreated instead of updated
    // would show in its mode.
    chmod(TagPath().c_str(), 0640);
    const std::string before = ReadFile(TagPath());
    ASSERT_EQ(swtag_start(kProduct, kCode, kLocale), SWTAG_OK);
    SetFullValues();
    // This must follow SetFullValues, which sets build 1187; the later value for a code is the one
    // expected in the file.
    ASSERT_EQ(swtag_set_value(kSWTagVersionBuild, "1200"), SWTAG_OK);
    EXPECT_EQ(swtag_write(), SWTAG_OK);
    EXPECT_EQ(swtag_end(), SWTAG_OK);
    std::string expected = before;
    // The angle brackets tie the match to a whole element text, so 1187 inside a longer value is
    // not hit. Six characters replace six; were the text absent, find would give npos and replace
    // would throw.
    expected.replace(expected.find(">1187<"), 6, ">1200<");
    EXPECT_EQ(ReadFile(TagPath()), expected);
    EXPECT_EQ(swtagtest::ModeOf(TagPath()), 0640);
    EXPECT_TRUE(HasLine(InfoLines(), "Updated existing " + TagPath() + " file"));
}

// A file that exists but does not yield a tag leaves mExistingTagLoaded false, so Write falls to
// CreateNewTag. The unlinking line in the log proves that path was taken, not an update.
TEST(SwtagTest, DocumentWithoutTheTagRootIsReplaced) {
    const struct {
        const char* what;
        // This case nests an element name that real tags use under a foreign root, so finding a
        // familiar element must not be enough to accept the document.
        std::string content;
    } cases[] = {
        {"other root", "<?xml version=\"1.0\"?>\r\n<other><sat:product_title>x</sat:product_title></other>"},
        {"not XML", "garbage & <"},
        {"empty", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The results are ignored because the folders remain from the second case on. The maker
        // folder needs 0755: one that its group or others may write to would be refused before the
        // tag is looked at.
        mkdir((testsupport::AppDataDir() + "/Velora").c_str(), 0755);
        mkdir(TagDir().c_str(), 0777);
        WriteFile(TagPath(), c.content);
        TagRun();
        EXPECT_EQ(ReadFile(TagPath()), ExpectedNewTag("LC1234-en_US"));
        const std::vector<std::string> lines = InfoLines();
        // The value starts at 0 and becomes -1 only when removing a link or saving fails. A plain
        // file is not removed first; the rename replaces it.
        EXPECT_TRUE(
            HasLine(lines, "Unlinking existing " + TagPath() + " file, ret = 0 on Create New Tag File."));
        EXPECT_EQ(swtagtest::ModeOf(TagPath()), 0666);
    }
}

TEST(SwtagTest, TagDirectoryThatIsNotADirectory) {
    const std::string velora = testsupport::AppDataDir() + "/Velora";
    const std::string tagDir = velora + "/ISO-19770";
    const std::string outside = testsupport::MakeTempDir("outside");
    // If rights were applied through a planted link, this directory would end up with the shared
    // 0777. Starting from 0700 makes that visible.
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
        // Only the cases that plant at the tag directory need a real maker folder above it; in the
        // others the planted entry takes the maker folder's own name.
        if (c.path == tagDir) mkdir(velora.c_str(), 0755);
        if (c.link) ASSERT_EQ(symlink(outside.c_str(), c.path.c_str()), 0);
        else WriteFile(c.path, "not a directory");

        // A refused start leaves the run inactive, so the following calls report
        // SWTAG_NOT_STARTED. End still writes its closing lines and closes the log, which is why
        // the log can be checked from its end.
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
        // The prefix has no closing quote, so for the maker folder it also covers paths below it,
        // such as the tag directory.
        EXPECT_EQ(CountPrefix(lines, "Get privilege info for \"" + c.path), 0u);
        EXPECT_EQ(swtagtest::ModeOf(outside), 0700);
        // One cleanup serves all four cases, and calls that do not fit simply fail. The tag
        // directory entry goes first because rmdir needs an empty folder; the last unlink removes
        // a file or link planted as the maker folder.
        unlink(tagDir.c_str());
        rmdir(velora.c_str());
        unlink(velora.c_str());
    }
}

// Another account that may write to a folder above the tag directory, or
// that owns one of its folders, could swap the tag directory for a link
// leading anywhere: the chain is refused, naming the folder and the reason,
// and no tag is written. A sticky folder keeps others to their own entries.
TEST(SwtagTest, AFolderOfTheTagDirectorysChainThatOthersMayChangeIsRefused) {
    const std::string appData = testsupport::AppDataDir();
    const std::string velora = appData + "/Velora";
    const std::string tagDir = velora + "/ISO-19770";
    // The tag directory is held by the shared rule, so its 0777 is no reason for refusal and only
    // its owner is. The accepted case must stay last: it leaves a tag behind, and the refused
    // cases expect none.
    const struct {
        const char* what;
        std::string folder;
        mode_t mode;
        uid_t owner;
        const char* reason;  // null: accepted
    } cases[] = {
        {"common folder writable by others", appData, 0777, ::geteuid(),
         "its group or others may write to it (mode 0777)"},
        {"maker folder writable by its group", velora, 0775, ::geteuid(),
         "its group or others may write to it (mode 0775)"},
        {"maker folder of another user", velora, 0755, 12345,
         "it is owned by uid 12345, neither root nor this user"},
        {"tag directory of another user", tagDir, 0777, 12345,
         "it is owned by uid 12345, neither root nor this user"},
        {"sticky common folder", appData, 01777, ::geteuid(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folders outlive each case, so EEXIST counts as success; any other error gives -1 and
        // ends the test.
        ASSERT_EQ(0, mkdir(velora.c_str(), 0755) == 0 || errno == EEXIST ? 0 : -1);
        ASSERT_EQ(0, mkdir(tagDir.c_str(), 0777) == 0 || errno == EEXIST ? 0 : -1);
        // The mode is set by chmod because mkdir's mode is cut by the umask, and before chown
        // because changing a mode takes ownership or privilege. Giving a folder to uid 12345
        // normally needs a privileged process.
        ASSERT_EQ(0, chmod(c.folder.c_str(), c.mode));
        ASSERT_EQ(0, chown(c.folder.c_str(), c.owner, ::getegid()));
        if (c.reason == nullptr) {
            TagRun();
            EXPECT_TRUE(testsupport::FileExists(TagPath()));
        } else {
            EXPECT_EQ(swtag_start(kProduct, kCode, kLocale), SWTAG_NO_TAG_DIRECTORY);
            EXPECT_EQ(swtag_end(), SWTAG_NOT_STARTED);
            EXPECT_FALSE(testsupport::FileExists(TagPath()));
            const std::string refused = c.folder + " is refused for the tag files: " + c.reason;
            bool named = false;
            // rfind from position 0 matches only at the start of a line, so the logged reason may
            // go on after the expected text.
            for (const std::string& line : InfoLines()) named = named || line.rfind(refused, 0) == 0;
            EXPECT_TRUE(named) << refused;
        }
        // The steps run in the opposite order to the setup: ownership comes back first, then the
        // mode, so that the next case starts from acceptable folders.
        ASSERT_EQ(0, chown(c.folder.c_str(), ::geteuid(), ::getegid()));
        ASSERT_EQ(0, chmod(c.folder.c_str(), c.folder == tagDir ? 0777 : 0755));
    }
}

// The maker's folder the system makes lets only its owner change it.
TEST(SwtagTest, AMadeMakerFolderIsWritableByItsOwnerOnly) {
    // With a usual umask of 022 even a folder requested as 0777 would come out as 0755 and pass. A
    // zero mask shows the mode that was really asked for.
    const mode_t old = umask(0);
    TagRun();
    // The mask belongs to the whole process, so it is put back before the check and later tests do
    // not inherit zero.
    umask(old);
    EXPECT_EQ(swtagtest::ModeOf(testsupport::AppDataDir() + "/Velora"), 0755);
}

TEST(SwtagTest, PlantedLinksAreNeverFollowed) {
    mkdir((testsupport::AppDataDir() + "/Velora").c_str(), 0755);
    mkdir(TagDir().c_str(), 0777);
    const std::string outside = testsupport::MakeTempDir("outside");
    const std::string target = outside + "/target";
    const std::string content = ExpectedNewTag("LC1234-en_US");
    // The target is a sound tag that differs only in its build, 1000 instead of 1187. Had the link
    // been followed, the load would succeed and the update would rewrite the target, so an
    // unreadable target would prove less.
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
    // lstat looks at the entry itself; stat would follow a surviving link and report the regular
    // file behind it.
    ASSERT_EQ(lstat(TagPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(TagPath()), content);

    // At the previous-name path: the link is moved, never read or written through.
    unlink(TagPath().c_str());
    // The previous name, without the locale, is considered only when nothing exists at the tag
    // path. Start then renames the link to the tag path, the load refuses it, and CreateNewTag
    // removes it.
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
    // The title enters the file name unescaped: IsSafeName refuses slashes, backslashes and
    // control characters, but not the ampersand or angle brackets. Only the XML text is escaped.
    const std::string path = TagDir() + "/" + title + "-" + kCode + "-" + kLocale + ".swtag";
    const std::string first = ReadFile(path);
    EXPECT_NE(first.find("<sat:product_title>Tools &amp; &lt;More&gt;</sat:product_title>"),
              std::string::npos);
    // An equal time after the second run means nothing was saved, so mChanged stayed false.
    // Comparing the escaped text with the plain title would count as a change and rewrite the file
    // on every run.
    const int64_t mtime = MTime(path);
    ASSERT_EQ(swtag_start(title, kCode, kLocale), SWTAG_OK);
    SetFullValues();
    swtag_write();
    swtag_end();
    EXPECT_EQ(MTime(path), mtime);
}

TEST(SwtagTest, ALongestLegalTagNameIsWrittenAndUpdated) {
    // productName-LC1234-en_US.swtag at the 255 bytes a file name may have.
    const std::string product(255 - std::string("-LC1234-en_US.swtag").size(), 'P');
    const std::string name = product + "-" + kCode + "-" + kLocale + ".swtag";
    // The suffix takes 19 bytes, so the product name is 236 letters long. A temporary name made by
    // lengthening this one would exceed the limit, so the atomic rewrite must cope without that.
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
    // The root is the right one, so only the count can rule this file out: kMaxElements children
    // and the root make one more than the limit.
    std::string manyElements = "<sat:software_asset_tag>";
    for (size_t i = 0; i < TagDocument::kMaxElements; ++i) manyElements += "<e/>";
    manyElements += "</sat:software_asset_tag>";
    // An otherwise sound tag, padded past the size limit with blanks.
    std::string oversized = ExpectedNewTag("LC1234-en_US");
    oversized.replace(oversized.find(">1187<"), 6, ">1000<");
    // The earlier replacement keeps the length, so the padding brings the file to exactly
    // kMaxFileBytes + 1. Blanks after the root are legal XML, which leaves the size as the only
    // ground for refusal.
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
        // The address-space limit holds for a whole process, so the run happens in a child and the
        // test process keeps its own memory.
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
            // Failures recorded in the child do not reach this process, so the status carries
            // them: 10 for the limit, 11 for the start, 12 for a failed expectation.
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
