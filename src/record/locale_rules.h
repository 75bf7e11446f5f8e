// The rules that choose a locale for a language description: its kind, then
// the first flag rule whose bit is set, and the table's name for the code.
#ifndef VEX_RECORD_LOCALE_RULES_H
#define VEX_RECORD_LOCALE_RULES_H

#include <stddef.h>
#include <stdint.h>

#include "record/product_locale_table.h"

namespace record {

struct LanguageDescription;

// The codes a language kind chooses without its flags.
constexpr uint16_t kLocaleCodeDefault = 254;  // ln_DEFAULT
constexpr uint16_t kLocaleCodeOther = 255;    // ot_OT

// A flag rule: the bit of one flag byte (F0 to F4) that chooses a code.
struct LocaleFlagRule {
    uint8_t flagByte;  // 0 to 4 for F0 to F4
    uint8_t bit;       // bit 0 is the lowest bit
    uint16_t code;
};

// Checked from first to last; the first set bit decides.
constexpr size_t kLocaleFlagRuleCount = 37;
extern const LocaleFlagRule kLocaleFlagRules[kLocaleFlagRuleCount];

// The code a language description chooses: kinds 0 and 1 the "other" code,
// kind 4 the default, any other kind the first flag rule whose bit is set,
// else the default. *rule (when given) is that rule's index, or -1 when no
// rule chose.
uint16_t ChooseLocaleCode(const LanguageDescription& language, int* rule = nullptr);

// The name of a code: its last row's (codes that appear twice have one
// name), or null for a code the table does not hold.
const char* LocaleNameOfCode(uint16_t code);

// The locale name of a language description, at most 10 characters, into
// locale (size bytes, NUL-terminated): the first rule that applies chooses
// the code, the table gives its name. Writes no log line.
void LocaleOfLanguage(const LanguageDescription& language, char* locale, size_t size);

}  // namespace record

#endif  // VEX_RECORD_LOCALE_RULES_H
