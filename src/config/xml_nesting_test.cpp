#include "config/xml_nesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
        {"multi-byte names", "<\xc3\xa9><\xc3\xa9><\xc3\xa9><\xc3\xa9/></\xc3\xa9></\xc3\xa9></\xc3\xa9>", true},
        {"multi-byte four levels", "<\xc3\xa9><\xc3\xa9><\xc3\xa9><\xc3\xa9>", false},
        {"unclosed", "<a><b><c><d", false},
        {"empty", "", true},
        {"stray end tags", "</x></y><a><b><c/></b></a>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.withinThree, NestingWithinLimit(c.text.data(), c.text.size(), 3));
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
        EXPECT_EQ(c.withinThree, NestingWithinLimit(c.text.data(), c.text.size(), 3));
    }
}

TEST(XmlNesting, LimitIsInclusive) {
    std::string text;
    for (size_t i = 0; i < kMaxElementDepth; ++i) text += "<e>";
    EXPECT_TRUE(NestingWithinLimit(text.data(), text.size(), kMaxElementDepth));
    text += "<e>";
    EXPECT_FALSE(NestingWithinLimit(text.data(), text.size(), kMaxElementDepth));
}

}  // namespace
