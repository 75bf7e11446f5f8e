// The locale names a language description can turn into.
#ifndef VEX_RECORD_PRODUCT_LOCALE_TABLE_H
#define VEX_RECORD_PRODUCT_LOCALE_TABLE_H

#include <stddef.h>
#include <stdint.h>

namespace record {

// One row: a 16-bit little-endian locale code, then the name padded with
// zero bytes.
struct LocaleRow {
    uint8_t code[2];
    char name[12];
};
static_assert(sizeof(LocaleRow) == 14, "a locale row is 14 bytes");

constexpr size_t kProductLocaleCount = 65;
extern const LocaleRow kProductLocaleTable[kProductLocaleCount];

inline uint16_t LocaleCode(const LocaleRow& row) {
    return static_cast<uint16_t>(row.code[0] | (row.code[1] << 8));
}

// Size of a locale text: at most 10 characters and the terminating zero.
constexpr size_t kLocaleSize = 11;

struct LanguageDescription;

// The locale name of a language description, at most 10 characters, into
// locale (size bytes, NUL-terminated): the first rule that applies chooses
// the code, the table gives its name. Writes no log line.
void LocaleOfLanguage(const LanguageDescription& language, char* locale, size_t size);

}  // namespace record

#endif  // VEX_RECORD_PRODUCT_LOCALE_TABLE_H
