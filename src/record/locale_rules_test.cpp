#include <cstring>

#include "record/locale_rules.h"
#include "record/product_record.h"
#include "record/record_test_util.h"

using record::kLocaleSize;
using record::kProductLocaleCount;
using record::kProductLocaleTable;
using record::LanguageDescription;
using record::LocaleCode;
using record::LocaleRow;
using record::VEX2Impl;

namespace {

using recordtest::RecordTest;

struct LocaleCase {
    const char* name;
    uint16_t kind;
    std::vector<uint8_t> flags;  // F0 to F4
    const char* locale;
};

std::string LocaleOf(uint16_t kind, const std::vector<uint8_t>& flags) {
    LanguageDescription language;
    language.kind = kind;
    for (size_t i = 0; i < flags.size() && i < 5; ++i) language.flags[i] = flags[i];
    char locale[kLocaleSize];
    std::memset(locale, 0, sizeof locale);
    VEX2Impl::SetLocales(language, locale, sizeof locale);
    return locale;
}

using LocaleRulesTest = RecordTest;

TEST_F(LocaleRulesTest, FirstApplicableRuleDecides) {
    const LocaleCase cases[] = {
        {"kind 0", 0, {0xff, 0xff, 0xff, 0xff, 0xff}, "ot_OT"},
        {"kind 1", 1, {0, 0, 0, 0, 0}, "ot_OT"},
        {"kind 4 ignores flags", 4, {1, 0, 0, 0, 0}, "ln_DEFAULT"},
        {"no flags", 3, {0, 0, 0, 0, 0}, "ln_DEFAULT"},
        {"F0 = 9: bit 0 before bit 3", 3, {9, 0, 0, 0, 0}, "ar_AE"},
        {"F0 bit 3 alone", 3, {8, 0, 0, 0, 0}, "de_DE"},
        {"F0 bit 7 before F1", 3, {0x80, 0x01, 0, 0, 0}, "en_US"},
        {"F3 bit 6 before F1 bit 6", 5, {0, 0x40, 0, 0x40, 0}, "zh_CN"},
        {"F1 bit 6 alone", 5, {0, 0x40, 0, 0, 0}, "he_IL"},
        {"F0 bit 5 after all earlier bits", 3, {0x20, 0x00, 0x00, 0x80, 0}, "zh_TW"},
        {"F0 bit 5 alone", 3, {0x20, 0, 0, 0, 0}, "en_XM"},
        {"F1 bit 1", 3, {0, 0x02, 0, 0, 0}, "es_MX"},
        {"F1 bit 3", 3, {0, 0x08, 0, 0, 0}, "fr_AE"},
        {"F2 bit 5", 3, {0, 0, 0x20, 0, 0}, "nb_NO"},
        {"F3 bit 0", 3, {0, 0, 0, 0x01, 0}, "pt_PT"},
        {"F4 bit 0", 3, {0, 0, 0, 0, 0x01}, "tr_TR"},
        {"F4 bit 3: a repeated code", 3, {0, 0, 0, 0, 0x08}, "en_GB"},
        {"F4 bit 4: the second nb_NO", 3, {0, 0, 0, 0, 0x10}, "nb_NO"},
        {"F4 bits 5 to 7 take part in no rule", 3, {0, 0, 0, 0, 0xe0}, "ln_DEFAULT"},
        {"large kind", 65535, {0, 0, 0x04, 0, 0}, "ja_JP"},
        // Every other rule on its own bit.
        {"F0 bit 1", 3, {0x02, 0, 0, 0, 0}, "cs_CZ"},
        {"F0 bit 2", 3, {0x04, 0, 0, 0, 0}, "da_DK"},
        {"F0 bit 4", 3, {0x10, 0, 0, 0, 0}, "el_GR"},
        {"F0 bit 6", 3, {0x40, 0, 0, 0, 0}, "en_GB"},
        {"F1 bit 0", 3, {0, 0x01, 0, 0, 0}, "es_ES"},
        {"F1 bit 2", 3, {0, 0x04, 0, 0, 0}, "fi_FI"},
        {"F1 bit 4", 3, {0, 0x10, 0, 0, 0}, "fr_CA"},
        {"F1 bit 5", 3, {0, 0x20, 0, 0, 0}, "fr_FR"},
        {"F1 bit 7", 3, {0, 0x80, 0, 0, 0}, "hr_HR"},
        {"F2 bit 0", 3, {0, 0, 0x01, 0, 0}, "hu_HU"},
        {"F2 bit 1", 3, {0, 0, 0x02, 0, 0}, "it_IT"},
        {"F2 bit 3", 3, {0, 0, 0x08, 0, 0}, "ko_KR"},
        {"F2 bit 4", 3, {0, 0, 0x10, 0, 0}, "nl_NL"},
        {"F2 bit 6", 3, {0, 0, 0x40, 0, 0}, "pl_PL"},
        {"F2 bit 7", 3, {0, 0, 0x80, 0, 0}, "pt_BR"},
        {"F3 bit 1", 3, {0, 0, 0, 0x02, 0}, "ru_RU"},
        {"F3 bit 2", 3, {0, 0, 0, 0x04, 0}, "sk_SK"},
        {"F3 bit 3", 3, {0, 0, 0, 0x08, 0}, "sv_SE"},
        {"F3 bit 4", 3, {0, 0, 0, 0x10, 0}, "th_TH"},
        {"F3 bit 5", 3, {0, 0, 0, 0x20, 0}, "vi_VN"},
        {"F4 bit 1", 3, {0, 0, 0, 0, 0x02}, "uk_UA"},
        {"F4 bit 2", 3, {0, 0, 0, 0, 0x04}, "ro_RO"},
        // Later flag bytes lose to an earlier rule.
        {"F1 bit 0 before F3 bit 2", 3, {0, 0x01, 0, 0x04, 0}, "es_ES"},
        {"F2 bit 7 before F1 bit 1", 3, {0, 0x02, 0x80, 0, 0}, "pt_BR"},
    };
    for (const LocaleCase& c : cases) {
        EXPECT_EQ(c.locale, LocaleOf(c.kind, c.flags)) << c.name;
    }
    std::vector<std::string> log = Log();
    EXPECT_EQ(Info("VEX2Impl::SetLocales STARTED"), log[log.size() - 2]);
    EXPECT_EQ(Info("VEX2Impl::SetLocales ENDED"), log.back());
}

TEST_F(LocaleRulesTest, SmallOutputIsCutNotOverrun) {
    LanguageDescription language;
    language.kind = 4;
    char locale[6];
    std::memset(locale, 'x', sizeof locale);
    VEX2Impl::SetLocales(language, locale, 4);
    EXPECT_STREQ("ln_", locale);
    EXPECT_EQ('x', locale[4]);
    EXPECT_EQ('x', locale[5]);
}

TEST(ProductLocaleTableTest, HoldsItsRowsInOrder) {
    ASSERT_EQ(65u, kProductLocaleCount);
    EXPECT_EQ(14u * 65u, sizeof kProductLocaleTable);
    struct Row {
        size_t index;
        uint16_t code;
        const char* name;
    } rows[] = {{0, 0, "en_US"},         {15, 15, "ar_AE"}, {47, 47, "nb_NO"}, {50, 50, "uk_UA"},
                {51, 25, "en_GB"},       {57, 9, "es_ES"},  {58, 51, "sr_YU"}, {62, 55, "fr_AE"},
                {63, 254, "ln_DEFAULT"}, {64, 255, "ot_OT"}};
    for (const Row& r : rows) {
        EXPECT_EQ(r.code, LocaleCode(kProductLocaleTable[r.index])) << r.index;
        EXPECT_STREQ(r.name, kProductLocaleTable[r.index].name) << r.index;
    }
    // Codes are little-endian, names padded with zero bytes to the row's end.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(kProductLocaleTable);
    EXPECT_EQ(254, bytes[63 * 14]);
    EXPECT_EQ(0, bytes[63 * 14 + 1]);
    for (const LocaleRow& row : kProductLocaleTable) {
        size_t length = strnlen(row.name, sizeof row.name);
        EXPECT_LE(length, 10u) << row.name;
        for (size_t i = length; i < sizeof row.name; ++i) EXPECT_EQ('\0', row.name[i]);
    }
    // A code that appears twice carries the same name both times.
    for (size_t i = 0; i < kProductLocaleCount; ++i) {
        for (size_t j = i + 1; j < kProductLocaleCount; ++j) {
            if (LocaleCode(kProductLocaleTable[i]) == LocaleCode(kProductLocaleTable[j])) {
                EXPECT_STREQ(kProductLocaleTable[i].name, kProductLocaleTable[j].name);
            }
        }
    }
}

}  // namespace
