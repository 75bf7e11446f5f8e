// vexctl locales against the system itself: every row's language kind and
// flags, installed, give a tag with the row's suffix, and check names that
// row for the same file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "platform/platform.h"
#include "support/test_support.h"
#include "vexctl_test_util.h"

namespace {

using namespace vexctltest;

// A product whose licensing state holds only the language keys given.
std::string ProductWithLanguage(const std::string& code, const nlohmann::json& row) {
    std::string language;
    if (!row["languageKind"].is_null()) {
        // "other" rows hold for every kind that takes the flags: one of them.
        std::string kind = row["languageKind"] == "other" ? "7" : row["languageKind"].get<std::string>();
        language = "<Data key=\"LicensingState.LanguageKind\">" + kind + "</Data>";
    }
    if (!row["languageFlags"].is_null())
        language += "<Data key=\"LicensingState.LanguageFlags\">" + row["languageFlags"].get<std::string>() +
                    "</Data>";
    return WriteConfig(
        "<Configuration><Payload><Data key=\"LicensingCode\">" + code +
        "</Data></Payload><Other veloraCode=\"" + code +
        "\"><Data key=\"KEEL_APP\">P</Data><Data key=\"LicensingState.ProductVersion\">1.0</Data>" +
        language + "</Other></Configuration>");
}

TEST(VexctlLocales, EveryRowGivesTheTagItsSuffixAndCheckNamesTheRow) {
    Outcome table = Vexctl({"locales", "--json"});
    ASSERT_EQ(0, table.exitCode) << Describe(table);
    nlohmann::json rows = Json(table)["rows"];
    ASSERT_EQ(43u, rows.size()) << table.out;
    for (const nlohmann::json& row : rows) {
        int number = row["row"];
        SCOPED_TRACE("row " + std::to_string(number));
        std::string code = "L" + std::to_string(number);
        std::string config = ProductWithLanguage(code, row);
        std::string suffix = row["tagSuffix"].is_null() ? "" : row["tagSuffix"].get<std::string>();
        Outcome install = Vexctl({"install", "--payload", "P" + std::to_string(number), "--config", config,
                                  "--product", "P", "--licensing-code", code});
        ASSERT_EQ(0, install.exitCode) << Describe(install);
        std::string tag = platform::JoinPath(TagDirectory(), "P-" + code + suffix + ".swtag");
        EXPECT_TRUE(Contains(install.out, "tag: created " + tag + "\n")) << install.out;
        Outcome check = Vexctl({"check", "--json", config});
        EXPECT_EQ(number, Json(check)["files"][0]["tag"]["localeRow"]) << check.out;
    }

    Outcome text = Vexctl({"locales"});
    EXPECT_EQ(0, text.exitCode);
    EXPECT_TRUE(Contains(text.out,
                         "\n12   other          F0 bit 7 (e.g. 128,0,0,0,0)         en_US         -en_US\n"))
        << text.out;
    EXPECT_TRUE(
        Contains(text.out, "\n2    0              -                                   MUL (ot_OT)   -MUL\n"))
        << text.out;
}

}  // namespace
