/*
 * Pins down how TagDocument parses, edits and saves markup, and how the text helpers check, escape
 * and decode character data. The tests feed literal strings to Parse or LoadBytes, reach elements
 * by the index the navigation calls return, and compare the result of Serialize or SaveBytes byte
 * for byte, so an edit is checked together with everything it has to leave alone. Beyond constant
 * strings the tests share no state, and their order is free.
 */
#include "swtag/tag_document.h"

#include <gtest/gtest.h>

#include "swtag/xml_text.h"

namespace swtag {
namespace {

// Documents that must come back byte for byte.
const char* const kRoundTrip[] = {
    "<a/>",
    "<a></a>",
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a>\r\n\t<b>x</b>\r\n</a>",
    "<?xml version='1.0'?>\n<!-- lead -->\n<a><!-- in --><b/></a>\n<!-- trail -->\n",
    "<?xml-stylesheet href=\"s.xsl\" type=\"text/xsl\"?><a><?pi data?></a>",
    "<a><![CDATA[ <not> & markup ]]></a>",
    "<a  x='1'   y=\"2\"\r\n   z = '3' ></a >",
    "<a\n  xmlns:sat='urn:x'\n  sat:q=\"&amp;&quot;\"\n>text &amp; more &#65;&#x42; &lt;&gt;</a>",
    "<!DOCTYPE a [ <!ENTITY e \"v>\"> ]>\n<a>&e;</a>",
    "\xEF\xBB\xBF<a>marked</a>",
    "<a>\r\n  <b>bare & amp</b>\r\n  <c   />\r\n</a>\r\n\r\n",
    "<sat:x>\xC3\xA9t\xC3\xA9 \xE2\x82\xAC</sat:x>",
    "<a>]]</a>",
};

// The inputs stress spots where a rebuilt document would differ from its source: mixed quotes,
// spaces around = and inside an end tag, and a > in a quoted DOCTYPE entity that must not end the
// declaration.
TEST(TagDocumentTest, UntouchedDocumentsRoundTripByteForByte) {
    for (const char* text : kRoundTrip) {
        TagDocument doc;
        ASSERT_TRUE(doc.Parse(text)) << text;
        EXPECT_EQ(doc.Serialize(), text);
        std::string bytes;
        ASSERT_TRUE(doc.SaveBytes(&bytes));
        EXPECT_EQ(bytes, text);
    }
}

// Some entries are close to accepted markup: x='1'y='2' lacks only the space between attributes,
// and an XML declaration is refused once it follows the root.
TEST(TagDocumentTest, MalformedMarkupIsRefused) {
    const char* const bad[] = {
        "",
        "   ",
        "<!-- only a comment -->",
        "<a>",
        "<a></b>",
        "<a><b></a></b>",
        "<a/><b/>",
        "text<a/>",
        "<a/>text",
        "<a x=1/>",
        "<a x='1/>",
        "<a x='<'/>",
        "<a x='1'y='2'/>",
        "<a><!-- open </a>",
        "<a><![CDATA[ x </a>",
        "<![CDATA[x]]><a/>",
        "<a/><?xml version='1.0'?>",
        "<a><?pi </a>",
        "< a/>",
        "<a></a >x",
        "</a>",
        "<a><!bogus></a>",
    };
    for (const char* text : bad) {
        TagDocument doc;
        EXPECT_FALSE(doc.Parse(text)) << text;
        // Where a is closed before b, the mismatch shows up after both elements were read; neither
        // may remain.
        EXPECT_FALSE(doc.HasRoot()) << text;
        EXPECT_EQ(doc.Serialize(), "") << text;
    }
}

// The depth equals the element limit, and the text is 100000 * 7 = 700000 bytes, below
// kMaxFileBytes, so neither limit gets in the way of the nesting.
TEST(TagDocumentTest, DeepNestingDoesNotExhaustTheStack) {
    std::string text;
    const size_t depth = TagDocument::kMaxElements;
    for (size_t i = 0; i < depth; ++i) text += "<a>";
    for (size_t i = 0; i < depth; ++i) text += "</a>";
    TagDocument doc;
    ASSERT_TRUE(doc.Parse(text));
    EXPECT_EQ(doc.Serialize(), text);
}

TEST(TagDocumentTest, MoreElementsThanTheLimitAreRefused) {
    // Flat, self-closing and nested elements all count.
    std::string flat = "<r>";
    // The root counts too: 99999 children plus r give exactly 100000 elements, the largest number
    // accepted.
    for (size_t i = 0; i + 1 < TagDocument::kMaxElements; ++i) flat += "<e/>";
    TagDocument doc;
    EXPECT_TRUE(doc.Parse(flat + "</r>"));
    EXPECT_FALSE(doc.Parse(flat + "<e/></r>"));
    // The same object held a good document before, and a refused parse must not leave that behind.
    EXPECT_FALSE(doc.HasRoot());
    EXPECT_FALSE(doc.Parse(flat + "<e></e></r>"));
}

// References that are unknown or name no allowed character stay as written. Eight digits with
// leading zeros still decode, nine do not: &#x0010FFFF; becomes U+10FFFF, while &#x00010FFFF;
// stays text. A literal CR LF or CR reads as LF, but &#13; gives a real CR.
TEST(TagDocumentTest, TextIsDecodedOnRead) {
    struct Case {
        const char* doc;
        const char* text;
    } cases[] = {
        {"<a>x &lt;&gt;&amp;&quot;&apos; y</a>", "x <>&\"' y"},
        {"<a>&#65;&#x42;&#x20AC;&#13;</a>", "AB\xE2\x82\xAC\r"},
        {"<a>one\r\ntwo\rthree\n</a>", "one\ntwo\nthree\n"},
        {"<a>pre<![CDATA[<&>]]>post</a>", "pre<&>post"},
        {"<a>a<!-- c -->b</a>", "ab"},
        {"<a>&unknown; &#0; &#xD800; & alone</a>", "&unknown; &#0; &#xD800; & alone"},
        {"<a>&#x0010FFFF;&#00000065;</a>", "\xF4\x8F\xBF\xBF\x41"},
        {"<a>&#x00010FFFF; &&&amp;</a>", "&#x00010FFFF; &&&"},
        {"<a/>", ""},
    };
    for (const Case& c : cases) {
        TagDocument doc;
        ASSERT_TRUE(doc.Parse(c.doc)) << c.doc;
        EXPECT_EQ(doc.GetText(doc.FirstChildElement(TagDocument::kDocument)), c.text) << c.doc;
    }
}

// Covers three shapes: plain text, a self-closing tag that has to gain an end tag, and text split
// by a comment, where z takes the place of a, b goes and the comment stays.
TEST(TagDocumentTest, SetTextChangesOnlyThatText) {
    const std::string before =
        "<?xml version='1.0'?>\r\n<r a='1'>\r\n  <t>old</t>\r\n  <u k=\"v\"/>\r\n  <w>a<!--c-->b</w>\r\n</r>";
    TagDocument doc;
    ASSERT_TRUE(doc.Parse(before));
    const int root = doc.FirstChildElement(TagDocument::kDocument);
    // The CR must be written as &#13;, since a bare one would read back as LF.
    doc.SetText(doc.FindChildElement(root, TagDocument::kNone, "t"), "Tools & <More>\r");
    doc.SetText(doc.FindChildElement(root, TagDocument::kNone, "u"), "now");
    doc.SetText(doc.FindChildElement(root, TagDocument::kNone, "w"), "z");
    EXPECT_EQ(doc.Serialize(),
              "<?xml version='1.0'?>\r\n<r a='1'>\r\n  <t>Tools &amp; &lt;More&gt;&#13;</t>\r\n"
              "  <u k=\"v\">now</u>\r\n  <w>z<!--c--></w>\r\n</r>");
    // What was written reads back unchanged after a save and a load.
    TagDocument again;
    ASSERT_TRUE(again.Parse(doc.Serialize()));
    const int r = again.FirstChildElement(TagDocument::kDocument);
    EXPECT_EQ(again.GetText(again.FindChildElement(r, TagDocument::kNone, "t")), "Tools & <More>\r");
}

// b copies the line break and tab before a. The self-closing p is opened up for c, which goes one
// tab deeper, and d then follows c.
TEST(TagDocumentTest, AddedElementsTakeTheirNeighboursIndentation) {
    TagDocument doc;
    ASSERT_TRUE(doc.Parse("<r>\r\n\t<a>1</a>\r\n\t<p/>\r\n</r>"));
    const int root = doc.FirstChildElement(TagDocument::kDocument);
    const int a = doc.FindChildElement(root, TagDocument::kNone, "a");
    const int b = doc.InsertElementAfter(a, "b");
    const int p = doc.FindChildElement(root, b, "p");
    ASSERT_NE(p, TagDocument::kNone);
    const int c = doc.AppendChildElement(p, "c");
    doc.AppendChildElement(p, "d");
    doc.AppendChildElement(root, "e");
    doc.SetText(c, "x");
    EXPECT_EQ(doc.Serialize(),
              "<r>\r\n\t<a>1</a>\r\n\t<b></b>\r\n\t<p>\r\n\t\t<c>x</c>\r\n\t\t<d></d>\r\n\t</p>\r\n\t<e></"
              "e>\r\n</r>");
    // The index of a is still valid after the insertions, and the whitespace between a and b is
    // skipped.
    EXPECT_EQ(doc.NextSiblingElement(a), b);
}

TEST(TagDocumentTest, FindChildElementSearchesAfterTheGivenSibling) {
    TagDocument doc;
    ASSERT_TRUE(doc.Parse("<r><x/><y/><x/></r>"));
    const int root = doc.FirstChildElement(TagDocument::kDocument);
    const int first = doc.FindChildElement(root, TagDocument::kNone, "x");
    const int y = doc.FindChildElement(root, TagDocument::kNone, "y");
    const int second = doc.FindChildElement(root, y, "x");
    EXPECT_NE(first, second);
    EXPECT_EQ(doc.FindChildElement(root, second, "x"), TagDocument::kNone);
    EXPECT_EQ(doc.FindChildElement(root, TagDocument::kNone, "X"), TagDocument::kNone);
}

TEST(TagDocumentTest, Utf16LittleEndianWithMarkIsKeptOnSave) {
    const std::string utf8 = "<a>\xC3\xA9\xF0\x9F\x98\x80</a>";
    std::string bytes("\xFF\xFE", 2);
    const char16_t units[] = u"<a>\u00E9\U0001F600</a>";
    // Low byte first: U+1F600 is the pair D83D DE00 and so becomes 3D D8 00 DE.
    for (const char16_t* u = units; *u != 0; ++u) {
        bytes.push_back(static_cast<char>(*u & 0xFF));
        bytes.push_back(static_cast<char>(*u >> 8));
    }
    TagDocument doc;
    ASSERT_TRUE(doc.LoadBytes(bytes));
    EXPECT_EQ(doc.encoding(), TagDocument::Encoding::kUtf16LE);
    EXPECT_EQ(doc.Serialize(), utf8);
    std::string saved;
    ASSERT_TRUE(doc.SaveBytes(&saved));
    EXPECT_EQ(saved, bytes);

    TagDocument odd;
    EXPECT_FALSE(odd.LoadBytes(bytes + "x"));
    TagDocument lone;  // an unpaired surrogate does not convert
    // D800 is not followed by a low surrogate. The length is passed because the bytes contain
    // zeros.
    EXPECT_FALSE(lone.LoadBytes(std::string("\xFF\xFE<\0a\0>\0\x00\xD8<\0/\0a\0>\0", 18)));
}

// Refused are a NUL, a control character, a cut sequence, an overlong slash, the surrogate U+D800,
// the noncharacter U+FFFE, and U+110000, which lies past the last code point.
TEST(XmlTextTest, ValidityEscapeAndDecode) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"tab\tlf\ncr\r", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {std::string("nul\0", 4), false},
        {"bell\x07", false},
        {"\xC3", false},
        {"\xC0\xAF", false},
        {"\xED\xA0\x80", false},
        {"\xEF\xBF\xBE", false},
        {"\xF4\x90\x80\x80", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsXmlText(c.text), c.valid) << c.text;
    const std::string value = "a&b<c>d\re\"f'";
    EXPECT_EQ(EscapeXmlText(value), "a&amp;b&lt;c&gt;d&#13;e\"f'");
    EXPECT_EQ(DecodeXmlText(EscapeXmlText(value)), value);
}

}  // namespace
}  // namespace swtag
