/*
 * Checks the record without writing tag files: new text is compared with fixtures, while existing
 * tags are parsed, completed, updated and serialized in memory. FillFullRecord supplies the values
 * most tests start from, and a test then alters the one it is about. CompleteAndUpdate runs the
 * whole sequence for an existing tag and hands back the text and the change flag. The fixture
 * keeps the tagging log open around each test, because the checks report through it and their
 * lines are read back.
 */
#include "swtag/sw_tag_record.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/test_support.h"
#include "swtag/swtag.h"
#include "swtag/swtag_test_util.h"
#include "swtag/tagging_log.h"

using swtag::kSWTagEntitlementRequired;

namespace swtag {
namespace {

using swtagtest::Fixture;
using swtagtest::InfoLines;

// Sets the fields directly, past SetValue. The values mirror those in the fixtures, so changing
// one here means changing the fixtures too.
void FillFullRecord(SWTagRecord* r) {
    r->mEntitlementRequired = true;
    r->mProductTitle = "Photo Studio";
    r->mVersionName = "Photo Studio 2026";
    r->mVersionMajor = "26";
    r->mVersionMinor = "0";
    r->mVersionBuild = "1187";
    r->mVersionReview = "3";
    r->mManufacturerName = "Example Software Ltd.";
    r->mManufacturerGuid = "C0DEC0DE-C0DE-C0DE-C0DE-C0DEC0DEC0DE";
    r->mUniqueId = "LC1234-en_US";
    r->mManufacturerDomain = "www.example.com";
    r->mActivationStatus = "activated";
    r->mChannelType = "retail";
    r->mCustomerType = "individual";
    r->mSerialNumber = "1234-5678-9012";
}

// The record's checks log through the tagging log; each test opens it.
class SWTagRecordTest : public ::testing::Test {
protected:
    // Opened before any check runs, so that the rejection lines have a log to go to.
    void SetUp() override { OpenTaggingLog(); }
    void TearDown() override { CloseTaggingLog(); }

    // The lines a check logged, after the log's own opening lines.
    static std::vector<std::string> CheckLines() {
        // Keeps only the two kinds of line LogRejected writes, in log order, so a test can compare
        // the whole list and notice a missing or doubled line.
        std::vector<std::string> out;
        for (const std::string& line : InfoLines()) {
            // rfind with position 0 can match only at the start of the line, which makes it a
            // prefix test.
            if (line.rfind("Error!!", 0) == 0 || line.rfind("Unique ID", 0) == 0) out.push_back(line);
        }
        return out;
    }
};

// Compares the whole text, so indentation, CR LF line ends and the missing final line break are
// checked along with the values.
TEST_F(SWTagRecordTest, NewTagOfAFullRecordMatchesTheFixture) {
    SWTagRecord r;
    FillFullRecord(&r);
    const std::string expected = Fixture("new_tag_full.swtag");
    // Stops at an empty fixture, so the comparison below has real content to work against.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(r.ComposeNewTag(), expected);
}

TEST_F(SWTagRecordTest, NewTagEscapesValuesAndReadsThemBack) {
    SWTagRecord r;
    FillFullRecord(&r);
    r.mProductTitle = "Tools & <More>";
    // A parser turns a literal CR LF into LF, so the CR has to be written as a character reference
    // to survive the way back.
    r.mSerialNumber = "line1\r\nline2";
    const std::string text = r.ComposeNewTag();
    EXPECT_NE(text.find("<sat:product_title>Tools &amp; &lt;More&gt;</sat:product_title>"),
              std::string::npos);
    // Only the CR is escaped; the LF stays as it is.
    EXPECT_NE(text.find("<sat:serial_number>line1&#13;\nline2</sat:serial_number>"), std::string::npos);

    SWTagRecord back;
    // Reads our own output back, so escaping and decoding are tested as a pair.
    ASSERT_TRUE(back.mDocument.Parse(text));
    back.ReadDocument();
    EXPECT_TRUE(back.mExistingTagLoaded);
    EXPECT_EQ(back.mProductTitle, "Tools & <More>");
    // The CR is back, which shows that the reference was decoded and not normalised away.
    EXPECT_EQ(back.mSerialNumber, "line1\r\nline2");
    // Reading back and updating from the same values changes nothing.
    back.CompleteDocument();
    back.UpdateDocument();
    // The update compares decoded values, so the escapes in the text do not look like differences.
    EXPECT_FALSE(back.mChanged);
    // Stronger than the flag: completion does not raise mChanged, so only the text shows that no
    // element was added.
    EXPECT_EQ(back.mDocument.Serialize(), text);
}

TEST_F(SWTagRecordTest, OptionalValuesMayBeEmpty) {
    SWTagRecord r;
    FillFullRecord(&r);
    // The four values CheckMandatory leaves out; the form check must accept them empty as well.
    r.mActivationStatus = r.mChannelType = r.mCustomerType = r.mSerialNumber = "";
    EXPECT_TRUE(r.CheckMandatory());
    EXPECT_TRUE(r.CheckForms());
    // Passing checks log nothing.
    EXPECT_TRUE(CheckLines().empty());
    const std::string text = r.ComposeNewTag();
    // Pins the start and end tag pair for an empty value, with its tab and line end.
    EXPECT_NE(text.find("\t<sat:channel_type></sat:channel_type>\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n<sat:serial_number></sat:serial_number>\r\n"), std::string::npos);
}

// Each row spoils or varies one field of a full record, so the outcome can be put down to that
// field. Where mandatory is false the form check is not run, and the row's forms value goes
// unused.
TEST_F(SWTagRecordTest, ChecksAcceptAndRefuseForms) {
    struct Case {
        const char* what;
        std::string SWTagRecord::*field;
        std::string value;
        bool mandatory;  // passes the mandatory check
        bool forms;      // passes the form check
    } cases[] = {
        {"lower-case guid", &SWTagRecord::mManufacturerGuid, "c0dec0de-c0de-c0de-c0de-c0dec0dec0de", true,
         true},
        {"guid in braces", &SWTagRecord::mManufacturerGuid, "{C0DEC0DE-C0DE-C0DE-C0DE-C0DEC0DEC0DE}", true,
         false},
        {"guid of 35", &SWTagRecord::mManufacturerGuid, "C0DEC0DE-C0DE-C0DE-C0DE-C0DEC0DEC0D", true, false},
        {"guid dash moved", &SWTagRecord::mManufacturerGuid, "C0DEC0DEC-0DE-C0DE-C0DE-C0DEC0DEC0DE", true,
         false},
        {"guid not hex", &SWTagRecord::mManufacturerGuid, "G0DEC0DE-C0DE-C0DE-C0DE-C0DEC0DEC0DE", true,
         false},
        {"major 007", &SWTagRecord::mVersionMajor, "007", true, true},
        {"minor 1.0", &SWTagRecord::mVersionMinor, "1.0", true, false},
        {"build digit blank", &SWTagRecord::mVersionBuild, "1 ", true, false},
        {"review -1", &SWTagRecord::mVersionReview, "-1", true, false},
        {"empty review", &SWTagRecord::mVersionReview, "", false, false},
        {"empty title", &SWTagRecord::mProductTitle, "", false, false},
        {"empty domain", &SWTagRecord::mManufacturerDomain, "", false, false},
        {"control char in title", &SWTagRecord::mProductTitle, "Photo\x01Studio", true, false},
        {"bad utf-8 in serial", &SWTagRecord::mSerialNumber, "\xFF\xFE", true, false},
        {"tab and lf are fine", &SWTagRecord::mSerialNumber, "a\tb\nc", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is closed, removed and opened anew for each row; otherwise lines of earlier rows
        // would show up in CheckLines.
        CloseTaggingLog();
        std::remove(swtagtest::LogPath().c_str());
        OpenTaggingLog();
        SWTagRecord r;
        FillFullRecord(&r);
        r.*(c.field) = c.value;
        const bool mandatory = r.CheckMandatory();
        EXPECT_EQ(mandatory, c.mandatory);
        // Keeps to the order the checks are meant for. An empty review would fail both and log two
        // pairs of lines instead of one.
        if (mandatory) {
            EXPECT_EQ(r.CheckForms(), c.forms);
        }
        std::vector<std::string> expected;
        if (!c.mandatory) {
            expected.push_back(
                "Error!! All Mandatory Flags are not present, tag file will not be created for");
        } else if (!c.forms) {
            expected.push_back("Error!! All Data is not Valid, tag file will not be created for");
        }
        // The second line follows either reason and shows the values under test: with an empty
        // title it ends in "Product Title = .".
        if (!expected.empty())
            expected.push_back("Unique ID = " + r.mUniqueId + " & Product Title = " + r.mProductTitle + ".");
        // An accepted row expects an empty list, so a stray line fails the test too.
        EXPECT_EQ(CheckLines(), expected);
    }
}

TEST_F(SWTagRecordTest, SetValueByCode) {
    SWTagRecord r;
    // The match is on the beginning only, so the extra letters do no harm.
    EXPECT_TRUE(r.SetValue(kSWTagEntitlementRequired, "trueish"));
    EXPECT_TRUE(r.mEntitlementRequired);
    EXPECT_FALSE(r.SetValue(kSWTagEntitlementRequired, "yes"));
    // The flag was true before the refusal, so this shows that a refused value leaves it alone.
    EXPECT_TRUE(r.mEntitlementRequired);
    EXPECT_TRUE(r.SetValue(kSWTagEntitlementRequired, "false"));
    EXPECT_FALSE(r.mEntitlementRequired);
    // Upper case is refused, not read as a true value.
    EXPECT_FALSE(r.SetValue(kSWTagEntitlementRequired, "TRUE"));

    // Codes stand as plain numbers instead of constants, so renumbering a constant fails here.
    const struct {
        int code;
        std::string SWTagRecord::*field;
    } fields[] = {
        {2, &SWTagRecord::mVersionName},      {3, &SWTagRecord::mVersionMajor},
        {4, &SWTagRecord::mVersionMinor},     {5, &SWTagRecord::mVersionBuild},
        {6, &SWTagRecord::mVersionReview},    {7, &SWTagRecord::mManufacturerName},
        {8, &SWTagRecord::mManufacturerGuid}, {11, &SWTagRecord::mActivationStatus},
        {12, &SWTagRecord::mChannelType},     {13, &SWTagRecord::mCustomerType},
        {14, &SWTagRecord::mSerialNumber},
    };
    for (const auto& f : fields) {
        // Each code gets its own text, such as "v3" for 3, so two swapped fields would be noticed.
        // That "v3" is no version number does not matter, as SetValue does not check forms.
        EXPECT_TRUE(r.SetValue(f.code, "v" + std::to_string(f.code)));
        EXPECT_EQ(r.*(f.field), "v" + std::to_string(f.code));
    }
    SWTagRecord untouched;
    // Codes without a field, among them gaps in the range and a negative one, must still report
    // success.
    for (int code : {1, 9, 10, 15, 16, 99, -1}) EXPECT_TRUE(untouched.SetValue(code, "x"));
    SWTagRecord empty;
    // The composed text contains each value and the flag, so comparing it with that of a fresh
    // record covers the fields in one step.
    EXPECT_EQ(untouched.ComposeNewTag(), empty.ComposeNewTag());
}

// The title inside the unknown element must not be read, since only direct children of the root
// count; of the two direct titles, the second stays.
TEST_F(SWTagRecordTest, ReadingTakesTheLastOccurrenceAndSkipsUnknownElements) {
    SWTagRecord r;
    ASSERT_TRUE(
        r.mDocument.Parse("<sat:software_asset_tag><other><sat:product_title>no</sat:product_title></other>"
                          "<sat:product_title>first</sat:product_title><sat:entitlement_required>TRUE</"
                          "sat:entitlement_required>"
                          "<sat:product_version><sat:name>V</sat:name><sat:numeric><sat:major>1</sat:major>"
                          "<sat:unknown>9</sat:unknown></sat:numeric></sat:product_version>"
                          "<sat:software_id><sat:unique_id>U&amp;1</sat:unique_id></sat:software_id>"
                          "<sat:product_title>last</sat:product_title></sat:software_asset_tag>"));
    // Starts as true because false is the default: only then does the result show that "TRUE" was
    // read, and read as false.
    r.mEntitlementRequired = true;
    r.ReadDocument();
    EXPECT_TRUE(r.mExistingTagLoaded);
    EXPECT_FALSE(r.mEntitlementRequired);
    EXPECT_EQ(r.mProductTitle, "last");
    EXPECT_EQ(r.mVersionName, "V");
    EXPECT_EQ(r.mVersionMajor, "1");
    // The value arrives decoded, with the entity replaced by its character.
    EXPECT_EQ(r.mUniqueId, "U&1");

    SWTagRecord other;
    // A known leaf under a foreign root: the root decides, so the title must stay unread.
    ASSERT_TRUE(other.mDocument.Parse("<sat:other><sat:product_title>x</sat:product_title></sat:other>"));
    other.ReadDocument();
    EXPECT_FALSE(other.mExistingTagLoaded);
    EXPECT_EQ(other.mProductTitle, "");
}

// Loads text as an existing tag, then completes and updates it from a full record.
std::string CompleteAndUpdate(const std::string& text, bool* changed, void (*tweak)(SWTagRecord*) = nullptr) {
    SWTagRecord r;
    EXPECT_TRUE(r.mDocument.Parse(text));
    r.ReadDocument();
    EXPECT_TRUE(r.mExistingTagLoaded);
    // Has to follow ReadDocument, which would otherwise replace these values with those of the
    // document.
    FillFullRecord(&r);
    // Comes after the fill, so the tweak has the last word on a value.
    if (tweak != nullptr) tweak(&r);
    // Added elements are empty until the update, so completing afterwards would leave them without
    // values.
    r.CompleteDocument();
    r.UpdateDocument();
    *changed = r.mChanged;
    return r.mDocument.Serialize();
}

// Replaces the first occurrence only. A text that is not found fails the test and comes back
// unchanged, so an outdated pattern cannot go unnoticed.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST_F(SWTagRecordTest, UpdateOfAnEqualTagChangesNothing) {
    // Both layouts must come back byte for byte, so the document's own white space has to survive
    // parsing and serializing.
    for (const char* fixture : {"new_tag_full.swtag", "existing_tag_lf.swtag"}) {
        const std::string text = Fixture(fixture);
        // Starts with the opposite of the expected result, so a helper that did not set it would
        // fail the test.
        bool changed = true;
        EXPECT_EQ(CompleteAndUpdate(text, &changed), text) << fixture;
        EXPECT_FALSE(changed) << fixture;
    }
}

// The expected text is the input with one number replaced, so any other difference in the output
// fails.
TEST_F(SWTagRecordTest, UpdateReplacesOnlyTheChangedText) {
    const std::string text = Fixture("existing_tag_lf.swtag");
    bool changed = false;
    const std::string out =
        CompleteAndUpdate(text, &changed, [](SWTagRecord* r) { r->mVersionBuild = "1200"; });
    EXPECT_TRUE(changed);
    EXPECT_EQ(out, Replace(text, "<sat:build>1187<", "<sat:build>1200<"));

    // The flag read from "TRUE" is false, but the fill sets it to true before the update. The
    // element is rewritten because its text differs from "true".
    const std::string caps =
        Replace(text, ">true</sat:entitlement_required>", ">TRUE</sat:entitlement_required>");
    EXPECT_EQ(CompleteAndUpdate(caps, &changed), text);
    EXPECT_TRUE(changed);
}

TEST_F(SWTagRecordTest, MissingSerialNumberIsAddedWithoutAChange) {
    const std::string full = Fixture("new_tag_full.swtag");
    // The line break in front goes with the element, so the expected text also checks that the
    // insertion restores it.
    const std::string text = Replace(full, "\r\n<sat:serial_number>1234-5678-9012</sat:serial_number>", "");
    bool changed = true;
    // The added element is empty and so is the record's serial number. The update finds them
    // equal, and mChanged stays false although the text has grown.
    const std::string out = CompleteAndUpdate(text, &changed, [](SWTagRecord* r) { r->mSerialNumber = ""; });
    EXPECT_FALSE(changed);
    EXPECT_EQ(out, Replace(full, "<sat:serial_number>1234-5678-9012</sat:serial_number>",
                           "<sat:serial_number></sat:serial_number>"));
    // With a serial number to write, the added element is filled and saved.
    EXPECT_EQ(CompleteAndUpdate(text, &changed), full);
    // Here the empty new element differs from the serial number, so filling it counts as a change.
    EXPECT_TRUE(changed);
}

// The entitlement element is appended last, and the other elements are then sought behind it. None
// is found there, so each is added a second time.
TEST_F(SWTagRecordTest, MissingEntitlementAddsAllTopLevelElementsAsLastChildren) {
    const std::string full = Fixture("new_tag_full.swtag");
    const std::string text =
        Replace(full, "<sat:entitlement_required>true</sat:entitlement_required>\r\n", "");
    bool changed = false;
    const std::string out = CompleteAndUpdate(text, &changed);
    EXPECT_TRUE(changed);
    SWTagRecord check;
    ASSERT_TRUE(check.mDocument.Parse(out));
    const TagDocument& d = check.mDocument;
    const int root = d.FirstChildElement(TagDocument::kDocument);
    std::vector<std::string> names;
    // Walks only the root's children, so the list shows top-level order without the leaves.
    for (int c = d.FirstChildElement(root); c != TagDocument::kNone; c = d.NextSiblingElement(c))
        names.push_back(d.Name(c));
    // Six elements from the input, then the seven added ones, beginning with the entitlement:
    // thirteen in all.
    const std::vector<std::string> expected = {
        "sat:product_title",         "sat:product_version", "sat:software_manufacturer",
        "sat:software_id",           "sat:license_linkage", "sat:serial_number",
        "sat:entitlement_required",  "sat:product_title",   "sat:product_version",
        "sat:software_manufacturer", "sat:software_id",     "sat:license_linkage",
        "sat:serial_number"};
    EXPECT_EQ(names, expected);
    // The new copies are filled like the old ones.
    check.ReadDocument();
    // Reading takes the last occurrence, so these values come from the added copies.
    EXPECT_TRUE(check.mEntitlementRequired);
    EXPECT_EQ(check.mVersionReview, "3");
    EXPECT_EQ(check.mCustomerType, "individual");
    // The last numeric group is also the first one behind the entitlement element, so exactly one
    // was added.
    EXPECT_EQ(out.rfind("<sat:numeric>"), out.find("<sat:numeric>", out.find("<sat:entitlement_required>")));
}

// Leaves gaps at several levels: a version without a name, a numeric group with one part, a
// self-closing manufacturer, and no elements after it.
TEST_F(SWTagRecordTest, MissingChildrenAreAppendedToTheirParents) {
    bool changed = false;
    const std::string out = CompleteAndUpdate(
        "<sat:software_asset_tag>\n"
        "  <sat:entitlement_required>true</sat:entitlement_required>\n"
        "  <sat:product_title>Photo Studio</sat:product_title>\n"
        "  <sat:product_version><sat:numeric><sat:review>3</sat:review></sat:numeric></sat:product_version>\n"
        "  <sat:software_manufacturer/>\n"
        "</sat:software_asset_tag>",
        &changed);
    EXPECT_TRUE(changed);
    SWTagRecord back;
    // Parsing the output again shows that the insertions left it well-formed.
    ASSERT_TRUE(back.mDocument.Parse(out)) << out;
    back.ReadDocument();
    // Serves as the source of expected values, so they are not repeated here.
    SWTagRecord want;
    FillFullRecord(&want);
    EXPECT_EQ(back.mVersionName, want.mVersionName);
    EXPECT_EQ(back.mVersionMajor, want.mVersionMajor);
    EXPECT_EQ(back.mManufacturerGuid, want.mManufacturerGuid);
    EXPECT_EQ(back.mManufacturerDomain, want.mManufacturerDomain);
    EXPECT_EQ(back.mChannelType, want.mChannelType);
    EXPECT_EQ(back.mSerialNumber, want.mSerialNumber);
    // The ordered search looks for sat:numeric after sat:name: one that
    // stands before it is kept, and a complete one is added after the name.
    EXPECT_NE(out.find("<sat:product_version><sat:numeric><sat:review>3</sat:review></sat:numeric>"
                       "<sat:name>Photo Studio 2026</sat:name><sat:numeric><sat:major>26</sat:major>"
                       "<sat:minor>0</sat:minor><sat:build>1187</sat:build><sat:review>3</sat:review>"
                       "</sat:numeric></sat:product_version>"),
              std::string::npos)
        << out;
    // The self-closing element has been opened up, and its child is indented by the parent's own
    // two blanks plus a tab.
    EXPECT_NE(out.find("  <sat:software_manufacturer>\n  \t<sat:name>Example Software Ltd.</sat:name>\n"),
              std::string::npos)
        << out;
}

// The repeats stand in a row, inside a group and after a gap, and the update must reach each of
// them.
TEST_F(SWTagRecordTest, EveryOccurrenceOfARepeatedElementIsUpdated) {
    bool changed = false;
    const std::string out = CompleteAndUpdate(
        "<sat:software_asset_tag><sat:entitlement_required>true</sat:entitlement_required>"
        "<sat:product_title>a</sat:product_title><sat:product_title>Photo Studio</sat:product_title>"
        "<sat:product_version><sat:name>Photo Studio 2026</sat:name><sat:numeric>"
        "<sat:major>1</sat:major><sat:minor>0</sat:minor><sat:build>1187</sat:build>"
        "<sat:review>3</sat:review><sat:major>2</sat:major></sat:numeric></sat:product_version>"
        "<sat:product_title>c</sat:product_title></sat:software_asset_tag>",
        &changed);
    EXPECT_TRUE(changed);
    // Of these two titles only the first differed; both now hold the record's value.
    EXPECT_NE(out.find("<sat:product_title>Photo Studio</sat:product_title><sat:product_title>Photo Studio"
                       "</sat:product_title><sat:product_version>"),
              std::string::npos)
        << out;
    // Majors 1 and 2 both become 26. Completion adds nothing to this group, since it already has
    // one of each part.
    EXPECT_NE(out.find("<sat:numeric><sat:major>26</sat:major><sat:minor>0</sat:minor>"
                       "<sat:build>1187</sat:build><sat:review>3</sat:review><sat:major>26</sat:major>"
                       "</sat:numeric>"),
              std::string::npos)
        << out;
    // The missing elements are inserted one behind another after the version, so they end up in
    // front of the title that closed the document.
    EXPECT_NE(out.find("</sat:serial_number><sat:product_title>Photo Studio</sat:product_title>"
                       "</sat:software_asset_tag>"),
              std::string::npos)
        << out;
}

// The title search starts behind the entitlement element, so the title before it is not seen. It
// stays, and another is added.
TEST_F(SWTagRecordTest, TitleBeforeEntitlementGetsASecondTitle) {
    bool changed = false;
    const std::string out = CompleteAndUpdate(
        "<sat:software_asset_tag><sat:product_title>Photo Studio</sat:product_title>"
        "<sat:entitlement_required>true</sat:entitlement_required></sat:software_asset_tag>",
        &changed);
    // The expected position is the length of the root's start tag, so the sequence must come first
    // inside the root with nothing in between.
    EXPECT_EQ(out.find("<sat:product_title>Photo Studio</sat:product_title><sat:entitlement_required>true"
                       "</sat:entitlement_required><sat:product_title>Photo Studio</sat:product_title>"),
              0u + std::string("<sat:software_asset_tag>").size())
        << out;
}

}  // namespace
}  // namespace swtag
