#include "record/locale_rules.h"

#include <cstring>

#include "log/product_log.h"
#include "record/product_record.h"

using productlog::VexLog;

namespace record {

// Checked from top to bottom; the first set bit decides. The order is not
// the order of the bits: later entries were added after the first ones.
const LocaleFlagRule kLocaleFlagRules[kLocaleFlagRuleCount] = {
    {0, 0, 15}, {0, 1, 16}, {0, 2, 4},  {0, 3, 2},  {0, 4, 17}, {0, 6, 25}, {0, 7, 0},  {1, 0, 9},
    {1, 2, 6},  {1, 5, 1},  {2, 0, 19}, {2, 1, 7},  {2, 2, 3},  {2, 3, 12}, {2, 4, 5},  {2, 5, 8},
    {2, 6, 20}, {2, 7, 11}, {3, 1, 21}, {3, 3, 10}, {3, 4, 22}, {3, 5, 24}, {3, 6, 13}, {3, 7, 14},
    {1, 6, 18}, {0, 5, 35}, {1, 1, 54}, {1, 3, 55}, {1, 4, 26}, {1, 7, 31}, {3, 0, 48}, {3, 2, 34},
    {4, 0, 23}, {4, 1, 50}, {4, 2, 32}, {4, 3, 25}, {4, 4, 47},
};

uint16_t ChooseLocaleCode(const LanguageDescription& language, int* rule) {
    if (rule != nullptr) *rule = -1;
    if (language.kind == 0 || language.kind == 1) return kLocaleCodeOther;
    if (language.kind == 4) return kLocaleCodeDefault;
    for (size_t i = 0; i < kLocaleFlagRuleCount; ++i) {
        const LocaleFlagRule& r = kLocaleFlagRules[i];
        if (language.flags[r.flagByte] & (1u << r.bit)) {
            if (rule != nullptr) *rule = static_cast<int>(i);
            return r.code;
        }
    }
    return kLocaleCodeDefault;
}

const char* LocaleNameOfCode(uint16_t code) {
    const char* name = nullptr;
    for (const LocaleRow& row : kProductLocaleTable)
        if (LocaleCode(row) == code) name = row.name;
    return name;
}

void LocaleOfLanguage(const LanguageDescription& language, char* locale, size_t size) {
    if (locale == nullptr || size == 0) return;
    uint16_t code = ChooseLocaleCode(language);
    // A name is at most 10 characters; the rest of its row is zero bytes.
    size_t count = (kLocaleSize < size ? kLocaleSize : size) - 1;
    for (const LocaleRow& row : kProductLocaleTable) {
        if (LocaleCode(row) != code) continue;
        std::memcpy(locale, row.name, count);
        locale[count] = '\0';
    }
}

void VEX2Impl::SetLocales(const LanguageDescription& language, char* locale, size_t size) {
    VexLog(kKIVLogInformational, "VEX2Impl::SetLocales STARTED");
    LocaleOfLanguage(language, locale, size);
    VexLog(kKIVLogInformational, "VEX2Impl::SetLocales ENDED");
}

}  // namespace record
