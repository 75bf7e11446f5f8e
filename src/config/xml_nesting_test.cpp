#include "config/xml_nesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using config::CheckMarkupLimits;
using config::kMaxElementAttributes;
using config::kMaxElementDepth;
using config::MarkupLimit;

namespace {

// Depth limit 3, no attribute limit to speak of.
bool WithinThree(const std::string& text) {
    return CheckMarkupLimits(text.data(), text.size(), 3, kMaxElementAttributes) == MarkupLimit::kWithin;
}

TEST(XmlNesting, CountsOnlyOpenElements) {
    struct Case {
        const char* name;
        std::string text;
        bool withinThree;  // limit 3
    };
    const std::vector<Case> cases = {
        {"three levels", "<a><b><c/></b></a>", true},
        {"four levels", "<a><b><c><d>x</d></c></b></a>", false},
        {"closed siblings", "<a><b></b><b></b><b><c></c></b></a>", true},
        {"self-closing", "<a><b><c><d/><d /><d x='1'/></c></b></a>", true},
        {"comment", "<a><b><c><!-- <d><e> --></c></b></a>", true},
        {"cdata", "<a><b><c><![CDATA[<d><e>]]></c></b></a>", true},
        {"declaration and doctype", "<?xml version=\"1.0\"?><!DOCTYPE a><a><b><c/></b></a>", true},
        {"quoted >", "<a><b><c x=\">\" y='>'/></b></a>", true},
        // "/>" inside a value does not close the element: it stays open.
        {"quoted />", "<a x=\"/>\"><b y='/>'><c z=\"/>\"><d w='/>'></d></c></b></a>", false},
        {"text with >", "<a>1 > 0<b>2 > 1<c/></b></a>", true},
        {"multi-byte names", "<\xc3\xa9><\xc3\xa9><\xc3\xa9><\xc3\xa9/></\xc3\xa9></\xc3\xa9></\xc3\xa9>",
         true},
        {"multi-byte four levels", "<\xc3\xa9><\xc3\xa9><\xc3\xa9><\xc3\xa9>", false},
        {"unclosed", "<a><b><c><d", false},
        {"empty", "", true},
        {"stray end tags", "</x></y><a><b><c/></b></a>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.withinThree, WithinThree(c.text));
    }
}

// Markup that the parser reads differently from a plain tag scan: each text
// hides four open levels from a scan that skips comments, quoted values or
// declarations by their first ">" or treats every byte alike.
TEST(XmlNesting, FollowsTheParserWhereItReadsMarkupItsOwnWay) {
    const std::string deep = "<b><c><d>";
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    struct Case {
        const char* name;
        std::string text;
        bool withinThree;
    };
    const std::vector<Case> cases = {
        {"0x7F starts a name", "<a><\x7f><\x7f><\x7f>", false},
        {"quoted > in a declaration", "<?xml version=\"><!--\" ?><a>" + deep + "-->", false},
        {"declaration inside an element", "<a><?xml version=\"><![CDATA[\" ?>" + deep + "]]>", false},
        {"lead byte takes the < of a comment", utf8 + "<a>\xe0<!--" + deep + "-->", false},
        {"byte order mark means UTF-8", "\xef\xbb\xbf<a>\xe0<!--" + deep + "-->", false},
        {"CR LF is one byte to the parser", utf8 + "<a>\xe0\r\n<!--" + deep + "-->", false},
        // The lead byte takes both line ends, and the comment still hides the levels.
        {"CR CR LF is two bytes to the parser", utf8 + "<a>\xe0\r\r\n<!--" + deep + "-->", true},
        {"lead byte takes the closing quote", utf8 + "<a x=\"\xc3\"><!--\" y=\"1\">" + deep + "-->", false},
        // Without a declaration, or with another encoding, every byte is one character.
        {"no declaration", "<a>\xe0<!--" + deep + "--></a>", true},
        {"latin-1 text", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a><b>caf\xe9</b></a>", true},
        {"utf-8 text", utf8 + "<a><b>caf\xc3\xa9</b></a>", true},
        // Cases the parser would misread are refused.
        {"encoding that needs decoding", "<?xml encoding=\"UTF&#45;8\"?><a/>", false},
        {"lead byte at the end", utf8 + "<a>\xe0", false},
        {"lead byte before a NUL", utf8 + std::string("<a>\xe0\0<b/></a>", 14), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.withinThree, WithinThree(c.text));
    }
}

TEST(XmlNesting, LimitIsInclusive) {
    std::string text;
    for (size_t i = 0; i < kMaxElementDepth; ++i) text += "<e>";
    auto check = [&] {
        return CheckMarkupLimits(text.data(), text.size(), kMaxElementDepth, kMaxElementAttributes);
    };
    EXPECT_EQ(MarkupLimit::kWithin, check());
    text += "<e>";
    EXPECT_EQ(MarkupLimit::kTooDeep, check());
}

// Limit 3 attributes per start tag: the count is per element, and only what
// the parser reads as an element's attribute counts.
TEST(XmlNesting, CountsTheAttributesOfEachStartTag) {
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    struct Case {
        const char* name;
        std::string text;
        MarkupLimit expected;
    };
    const std::vector<Case> cases = {
        {"three", "<a x='1' y='2' z='3'><b/></a>", MarkupLimit::kWithin},
        {"four", "<a><b w='0' x='1' y='2' z='3'/></a>", MarkupLimit::kTooManyAttributes},
        {"four, unquoted", "<a w=0 x=1 y=2 z=3></a>", MarkupLimit::kTooManyAttributes},
        {"duplicates count", "<a x='1' x='1' x='1' x='1'></a>", MarkupLimit::kTooManyAttributes},
        {"three on each of many elements",
         "<a x='1' y='2' z='3'><b x='1' y='2' z='3'/><b x='1' y='2' z='3'/></a>", MarkupLimit::kWithin},
        {"in a comment", "<a><!-- <b w='0' x='1' y='2' z='3'/> --></a>", MarkupLimit::kWithin},
        {"in a value", "<a x=\"<b w='0' x='1' y='2' z='3'/>\"></a>", MarkupLimit::kWithin},
        {"in a declaration", "<?xml version='1.0' encoding='utf-8' standalone='yes' w='0'?><a/>",
         MarkupLimit::kWithin},
        // A lead byte that takes the closing quote with it: what a byte scan
        // reads as the value of q, the parser reads as four attributes.
        {"behind a swallowed quote", utf8 + "<a v=\"\xc3\" q=\" w='0' x='1' y='2' z='3' \"/>",
         MarkupLimit::kTooManyAttributes},
        {"the same, one byte per character", "<a v=\"\xc3\" q=\" w='0' x='1' y='2' z='3' \"/>",
         MarkupLimit::kWithin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, CheckMarkupLimits(c.text.data(), c.text.size(), kMaxElementDepth, 3));
    }
}

// What the parser's writer may not give back as read is noted, so that the
// payload-code stamp reads such a file back before it replaces it.
TEST(XmlNesting, NotesWhatMayNotReadBackAfterASave) {
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    struct Case {
        const char* name;
        std::string text;
        bool roundTrips;
    };
    const std::vector<Case> cases = {
        {"entities and UTF-8", utf8 + "<a x=\"R&amp;D\">caf\xc3\xa9 &lt;&gt;<![CDATA[ <b> ]]></a>", true},
        {"latin-1 declared", latin1 + "<a x=\"\xe9&amp;\">caf\xe9&amp;</a>", true},
        {"no declaration, byte by byte", "<a>caf\xe9&amp;</a>", true},
        {"lead byte before an entity", utf8 + "<a>caf\xe9&amp;</a>", false},
        {"lead byte in a value", utf8 + "<a x=\"\xe9&amp;\"/>", false},
        {"byte order mark means UTF-8", "\xef\xbb\xbf<a>\xc3(</a>", false},
        {"character reference", "<a>&#x20;b</a>", false},
        {"& that starts no entity", "<a>b & c</a>", false},
        {"unquoted value", "<a x=1/>", false},
        {"quote in a declaration value", "<?xml version='1\"0'?><a/>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool roundTrips = !c.roundTrips;
        EXPECT_EQ(MarkupLimit::kWithin, CheckMarkupLimits(c.text.data(), c.text.size(), kMaxElementDepth,
                                                          kMaxElementAttributes, &roundTrips));
        EXPECT_EQ(c.roundTrips, roundTrips);
    }
}

TEST(XmlNesting, TheAttributeLimitIsExact) {
    std::string text = "<a";
    for (size_t i = 0; i < kMaxElementAttributes; ++i) text += " a" + std::to_string(i) + "=''";
    auto check = [&] {
        std::string element = text + "/>";
        return CheckMarkupLimits(element.data(), element.size(), kMaxElementDepth, kMaxElementAttributes);
    };
    EXPECT_EQ(MarkupLimit::kWithin, check());
    text += " last=''";
    EXPECT_EQ(MarkupLimit::kTooManyAttributes, check());
}

}  // namespace
