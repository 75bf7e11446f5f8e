#include "locale_rows.h"

#include "record/locale_rules.h"
#include "record/tagging_driver.h"

using record::ChooseLocaleCode;
using record::kLocaleFlagRuleCount;
using record::kLocaleFlagRules;
using record::LanguageDescription;
using record::LocaleNameOfCode;
using record::LocaleOfLanguage;
using record::ProductLicensingState;
using record::ProductLocale;

namespace vexctl {

namespace {

// The kinds that decide without the flags, in the order of their rows
// after the first (no kind at all).
constexpr uint16_t kFixedKinds[] = {0, 1, 2, 4};
constexpr int kFirstRuleRow = 6;
// A kind that takes the flags, for the rows that show them.
constexpr uint16_t kFlagKind = 3;

// The row's locale, as the tagging driver works it out.
LocaleTableRow Row(int number, bool hasLanguage, const LanguageDescription& language) {
    ProductLicensingState state;
    state.hasLanguage = hasLanguage;
    state.language = language;
    LocaleTableRow row;
    row.number = number;
    row.locale = ProductLocale(state, &LocaleOfLanguage);
    // Kinds 1 and 2 are multi-language before the table is looked at.
    if (hasLanguage && language.kind != 1 && language.kind != 2) {
        const char* name = LocaleNameOfCode(ChooseLocaleCode(language));
        row.tableName = name != nullptr ? name : "";
    }
    return row;
}

}  // namespace

std::vector<LocaleTableRow> LocaleTable() {
    std::vector<LocaleTableRow> rows;
    LanguageDescription none;
    rows.push_back(Row(1, false, none));
    rows.back().condition = "no LanguageKind: a tag without a locale";
    for (uint16_t kind : kFixedKinds) {
        LanguageDescription language;
        language.kind = kind;
        rows.push_back(Row(static_cast<int>(rows.size()) + 1, true, language));
        rows.back().kind = std::to_string(kind);
        rows.back().condition = "LanguageKind " + std::to_string(kind) + ", whatever the flags";
    }
    for (size_t i = 0; i < kLocaleFlagRuleCount; ++i) {
        LanguageDescription language;
        language.kind = kFlagKind;
        language.flags[kLocaleFlagRules[i].flagByte] = static_cast<uint8_t>(1u << kLocaleFlagRules[i].bit);
        LocaleTableRow row = Row(static_cast<int>(rows.size()) + 1, true, language);
        row.kind = "other";
        row.flagByte = kLocaleFlagRules[i].flagByte;
        row.bit = kLocaleFlagRules[i].bit;
        for (int b = 0; b < 5; ++b) row.flags += (b > 0 ? "," : "") + std::to_string(language.flags[b]);
        row.condition = "F" + std::to_string(row.flagByte) + " bit " + std::to_string(row.bit);
        rows.push_back(row);
    }
    LanguageDescription noBit;
    noBit.kind = kFlagKind;
    rows.push_back(Row(static_cast<int>(rows.size()) + 1, true, noBit));
    rows.back().kind = "other";
    rows.back().condition = "none of the bits above";
    return rows;
}

int LocaleRowOf(const ProductLicensingState& state) {
    if (!state.hasLanguage) return 1;
    for (size_t i = 0; i < sizeof kFixedKinds / sizeof kFixedKinds[0]; ++i)
        if (state.language.kind == kFixedKinds[i]) return static_cast<int>(i) + 2;
    int rule = -1;
    ChooseLocaleCode(state.language, &rule);
    return rule >= 0 ? kFirstRuleRow + rule : kFirstRuleRow + static_cast<int>(kLocaleFlagRuleCount);
}

}  // namespace vexctl
