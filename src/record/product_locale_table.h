// The locale names a language description can turn into, row by row
// (locale_rules.h chooses among them).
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

}  // namespace record

#endif  // VEX_RECORD_PRODUCT_LOCALE_TABLE_H
