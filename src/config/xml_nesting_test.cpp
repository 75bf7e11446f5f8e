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

TEST(XmlNesting, LimitIsInclusive) {
    std::string text;
    for (size_t i = 0; i < kMaxElementDepth; ++i) text += "<e>";
    EXPECT_TRUE(NestingWithinLimit(text.data(), text.size(), kMaxElementDepth));
    text += "<e>";
    EXPECT_FALSE(NestingWithinLimit(text.data(), text.size(), kMaxElementDepth));
}

}  // namespace
