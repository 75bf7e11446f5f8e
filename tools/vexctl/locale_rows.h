// The locale table as vexctl locales prints it: each row a language kind
// (and for most kinds a flag bit) and the locale and tag file suffix it
// gives, numbered so that check can name the row a product's keys chose.
#ifndef VEXCTL_LOCALE_ROWS_H
#define VEXCTL_LOCALE_ROWS_H

#include <string>
#include <vector>

#include "record/licensing_state.h"

namespace vexctl {

struct LocaleTableRow {
    int number = 0;         // from 1, in the order the rows are tried
    std::string kind;       // "" for no language kind, a number, or "other"
    int flagByte = -1;      // 0 to 4 for F0 to F4; -1 when the flags play no part
    int bit = -1;           // bit 0 is the lowest
    std::string flags;      // a LanguageFlags value that sets only that bit
    std::string tableName;  // the locale table's name ("ot_OT", ...); "" without a language
    std::string locale;     // the tag's locale; "" for a tag without one
    std::string condition;  // for people
};

std::vector<LocaleTableRow> LocaleTable();

// The number of the row a licensing state's language chooses.
int LocaleRowOf(const record::ProductLicensingState& state);

}  // namespace vexctl

#endif  // VEXCTL_LOCALE_ROWS_H
