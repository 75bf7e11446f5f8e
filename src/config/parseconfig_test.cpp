#include "config/parseconfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_test_util.h"
#include "support/test_support.h"

using config::parseconfig;

namespace {

using configtest::Fixture;
using configtest::Key;
using configtest::Recorder;
using configtest::RecordKey;

TEST(ParseConfig, ReportsPayloadFirstThenEveryOtherInOrder) {
    Recorder r;
    ASSERT_EQ(0, parseconfig(Fixture("keys.xml").c_str(), RecordKey, &r));
    // Eight keys come from the payload and three from "Other" elements; the stop test below relies
    // on that boundary at eight.
    std::vector<Key> expected = {
        {"PAY", "plain", "hello", 1},      {"PAY", "unprot", "cache", 0},
        {"PAY", "falseprot", "master", 1},  // only "0" unprotects
        {"PAY", "oneprot", "master", 1},   {"PAY", "selfclosed", "", 1},
        {"PAY", "commentfirst", "", 1},  // first child is a comment
        {"PAY", "cdata", "a<b&c", 1},      {"PAY", "entities", "&<>\"'", 1},
        {"OTH1", "o1", "v-o1", 1},  // stands before "Payload", read after it
        {"DEF2", "o2", "v2", 1},    // defaultVeloraCode when veloraCode is absent
        {"<null>", "o3", "v3", 1},  // no code at all
    };
    EXPECT_EQ(expected, r.keys);
}

TEST(ParseConfig, FailuresKeepWhatWasReportedBefore) {
    struct Case {
        const char* file;
        int result;
        std::vector<std::string> keys;
    };
    // A load failure such as malformed.xml reports no key at all, while a failure met during the
    // walk, as in missing_key.xml, comes after the callback has already seen k1 and k2.
    const std::vector<Case> cases = {
        {"missing_key.xml", -1, {"k1", "k2"}},
        {"comment_payload.xml", -1, {}},  // the search for "Payload" meets the comment
        {"comment_data.xml", -1, {}},
        {"text_other.xml", -1, {"k1"}},  // the search for "Other" meets a text node
        {"wrong_root.xml", -1, {}},
        {"malformed.xml", -1, {}},
        {"empty.xml", -1, {}},
        {"no_such_file.xml", -1, {}},
        {"others_only.xml", 0, {"k1"}},
        {"bom.xml", 0, {"k1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Recorder r;
        EXPECT_EQ(c.result, parseconfig(Fixture(c.file).c_str(), RecordKey, &r));
        std::vector<std::string> keys;
        for (const Key& k : r.keys) keys.push_back(k.key);
        EXPECT_EQ(c.keys, keys);
        // Without a callback the file is only checked, with the same answer.
        EXPECT_EQ(c.result, parseconfig(Fixture(c.file).c_str(), nullptr, nullptr));
    }
}

TEST(ParseConfig, NonZeroFromTheCallbackStopsAtOnceAndIsNotAFailure) {
    // With eight payload keys in keys.xml, 1 stops on the first, 8 on the last of the payload and
    // 9 on the first "Other" key. Stopping at 8 shows that the stop also keeps the "Other" loop
    // from starting.
    for (int stopAfter : {1, 8, 9}) {
        SCOPED_TRACE(stopAfter);
        Recorder r;
        r.stopAfter = stopAfter;
        EXPECT_EQ(0, parseconfig(Fixture("keys.xml").c_str(), RecordKey, &r));
        // The key that triggers the stop is recorded as well, so the count equals stopAfter.
        EXPECT_EQ(static_cast<size_t>(stopAfter), r.keys.size());
    }
    // A stop before the bad "Data" element also hides the failure.
    Recorder r;
    // The file yields k1 and k2 before the element without a key, so stopping on the second never
    // reaches it.
    r.stopAfter = 2;
    EXPECT_EQ(0, parseconfig(Fixture("missing_key.xml").c_str(), RecordKey, &r));
}

TEST(ParseConfig, PathsThatDoNotConvertAreReportedOnStandardError) {
    // The buffer holds 260 units with the terminator: 260 + 1 does not fit, 259 + 1 fits exactly.
    const std::string tooLong = "/" + std::string(259, 'a');  // 260 units, terminator excluded
    const std::string fits = "/" + std::string(258, 'a');     // 259 units: converts, then not found
    struct Case {
        const char* name;
        const char* path;
        std::string messages;
    };
    // Each pair of messages is expected as one run of text, because the two writes put no line end
    // between them.
    const std::vector<Case> cases = {
        {"too long", tooLong.c_str(),
         "parseconfig: error converting to wide char: ERROR_INSUFFICIENT_BUFFER"
         "parseconfig: input string was " +
             tooLong},
        {"invalid UTF-8", "/tmp/\xff\xfe.xml",
         "parseconfig: error converting to wide char: ERROR_NO_UNICODE_TRANSLATION"
         "parseconfig: input string was /tmp/\xff\xfe.xml"},
        {"null", nullptr,
         "parseconfig: error converting to wide char: ERROR_INVALID_PARAMETER"
         "parseconfig: input string was (null)"},
        {"259 units", fits.c_str(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        testsupport::StderrCapture capture;
        // The answer is -1 for a failed conversion and for a file that is not found; only the
        // captured text tells them apart, which is why the 259-unit case expects none.
        EXPECT_EQ(-1, parseconfig(c.path, RecordKey, &r));
        EXPECT_EQ(c.messages, capture.Finish());
        EXPECT_TRUE(r.keys.empty());
    }
}

TEST(ParseConfig, MultiByteCharactersCountAsUtf16Units) {
    // The limit is in UTF-16 units: 120 two-byte characters make the path
    // longer than 259 bytes but far shorter than 259 units.
    std::string dir = testsupport::MakeTempDir("wide");
    std::string name;
    // Each character is two bytes but one UTF-16 unit: 240 bytes against 120 units. With ".xml"
    // the name has 244 bytes, still under the usual 255-byte limit for one file name.
    for (int i = 0; i < 120; ++i) name += "\xc3\xa9";
    std::string path = dir + "/" + name + ".xml";
    testsupport::WriteFile(path, testsupport::ReadFile(Fixture("others_only.xml")));
    testsupport::StderrCapture capture;
    Recorder r;
    EXPECT_EQ(0, parseconfig(path.c_str(), RecordKey, &r));
    EXPECT_EQ("", capture.Finish());
    EXPECT_EQ(1u, r.keys.size());
}

// Builds a document exactly depth levels deep, for a depth of 3 or more: "Configuration" and
// "Payload" are levels 1 and 2, and the loops add depth - 2 "Deep" elements, 254 of them for 256.
// The single "Data" closes before they open, so an accepted file reports one key.
std::string Nested(int depth) {
    std::string text = "<Configuration><Payload veloraCode=\"P\"><Data key=\"k\">v</Data>";
    for (int i = 2; i < depth; ++i) text += "<Deep>";
    for (int i = 2; i < depth; ++i) text += "</Deep>";
    return text + "</Payload></Configuration>";
}

TEST(ParseConfig, RefusesFilesNestedTooDeeplyBeforeParsingThem) {
    std::string dir = testsupport::MakeTempDir("deep");
    struct Case {
        int depth;
        int result;
    };
    // 256 is the deepest file accepted and 257 the first refused. TinyXML parses nested elements
    // by recursion, so 100000 levels could exhaust the stack if they reached it.
    for (Case c : std::vector<Case>{{256, 0}, {257, -1}, {100000, -1}}) {
        SCOPED_TRACE(c.depth);
        std::string path = dir + "/deep.xml";
        testsupport::WriteFile(path, Nested(c.depth));
        Recorder r;
        EXPECT_EQ(c.result, parseconfig(path.c_str(), RecordKey, &r));
        // No key at all for a refused file, although its "Data" stands ahead of the deep part,
        // shows that the refusal comes before the walk.
        EXPECT_EQ(c.result == 0 ? 1u : 0u, r.keys.size());
    }
}

// The parser compares each attribute with all earlier ones of its element:
// 100,000 on one element would take it about a minute, and 300 elements of
// 9,999 each about two.
TEST(ParseConfig, RefusesAnElementWithTooManyAttributesBeforeParsingIt) {
    std::string dir = testsupport::MakeTempDir("attributes");
    for (int count : {256, 257, 9999, 100000}) {
        SCOPED_TRACE(count);
        std::string text = "<Configuration><Payload veloraCode=\"P\"><Data key=\"k\"";
        for (int i = 1; i < count; ++i) text += " a" + std::to_string(i) + "=\"\"";
        text += ">v</Data></Payload></Configuration>";
        std::string path = dir + "/attributes.xml";
        testsupport::WriteFile(path, text);
        Recorder r;
        EXPECT_EQ(count <= 256 ? 0 : -1, parseconfig(path.c_str(), RecordKey, &r));
        EXPECT_EQ(count <= 256 ? 1u : 0u, r.keys.size());
    }
}

TEST(ParseConfig, AcceptsAHundredThousandKeys) {
    std::string text = "<Configuration><Payload veloraCode=\"P\">";
    // The entries are siblings, so the depth stays at three and each has one attribute; neither
    // limit is touched by their number.
    for (int i = 0; i < 100000; ++i) text += "<Data key=\"key" + std::to_string(i) + "\">value</Data>\n";
    text += "</Payload></Configuration>";
    std::string path = testsupport::MakeTempDir("big") + "/application.xml";
    testsupport::WriteFile(path, text);
    Recorder r;
    EXPECT_EQ(0, parseconfig(path.c_str(), RecordKey, &r));
    // Must end the test on a mismatch, since back() on an empty vector is undefined.
    ASSERT_EQ(100000u, r.keys.size());
    EXPECT_EQ("key99999", r.keys.back().key);
}

}  // namespace
