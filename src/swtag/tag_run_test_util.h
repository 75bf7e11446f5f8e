// What the tag file tests share: one product's tag, a whole tagging run and
// the text it writes for a new tag.
#ifndef VEX_SWTAG_TAG_RUN_TEST_UTIL_H
#define VEX_SWTAG_TAG_RUN_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "swtag/swtag.h"
#include "swtag/swtag_test_util.h"
#include "swtag/xml_text.h"

namespace swtagtest {

inline constexpr char kProduct[] = "PhotoStudio";
inline constexpr char kCode[] = "LC1234";
inline constexpr char kLocale[] = "en_US";

inline std::string TagPath(const char* locale = kLocale) {
    std::string path = platform::JoinPath(TagDir(), std::string(kProduct) + "-" + kCode);
    if (locale != nullptr && locale[0] != '\0') path += std::string("-") + locale;
    return path + ".swtag";
}
inline std::string PreviousPath() {
    return platform::JoinPath(TagDir(), std::string(kProduct) + "-" + kCode + ".swtag");
}

// One whole run as the tagging driver makes it.
inline void TagRun(const char* locale = kLocale) {
    ASSERT_EQ(swtag::swtag_start(kProduct, kCode, locale), swtag::SWTAG_OK);
    SetFullValues();
    EXPECT_EQ(swtag::swtag_write(), swtag::SWTAG_OK);
    EXPECT_EQ(swtag::swtag_end(), swtag::SWTAG_OK);
}

// The text a full run writes for a new tag: the fixture with this run's
// names and the built-in maker.
inline std::string ExpectedNewTag(const std::string& uniqueId) {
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

inline int64_t MTime(const std::string& path) {
    int64_t nanoseconds = -1;
    return platform::ModificationTime(path.c_str(), &nanoseconds) ? nanoseconds : -1;
}

inline size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

}  // namespace swtagtest

#endif  // VEX_SWTAG_TAG_RUN_TEST_UTIL_H
