// vexctl locales: the locale table, so that the locale a product's tag gets
// can be looked up rather than found by trial with check.
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "locale_rows.h"
#include "output.h"

namespace vexctl {

int RunLocales(Context& context) {
    std::vector<LocaleTableRow> rows = LocaleTable();
    nlohmann::json list = nlohmann::json::array();
    for (const LocaleTableRow& r : rows) {
        bool flagged = r.flagByte >= 0;
        list.push_back({{"row", r.number},
                        {"languageKind", TextOrNull(!r.kind.empty(), r.kind)},
                        {"flagByte", flagged ? nlohmann::json(r.flagByte) : nlohmann::json(nullptr)},
                        {"bit", flagged ? nlohmann::json(r.bit) : nlohmann::json(nullptr)},
                        {"languageFlags", TextOrNull(flagged, r.flags)},
                        {"tableName", TextOrNull(!r.tableName.empty(), r.tableName)},
                        {"locale", TextOrNull(!r.locale.empty(), r.locale)},
                        {"tagSuffix", TextOrNull(!r.locale.empty(), "-" + r.locale)}});
    }
    if (!context.json()) {
        std::cout << "The first row that applies decides: LicensingState.LanguageKind, then for other kinds\n"
                     "the bits of LicensingState.LanguageFlags (F0 to F4), tried in this order.\n"
                  << std::endl;
        auto print = [](const std::string& row, const std::string& kind, const std::string& flags,
                        const std::string& locale, const std::string& suffix) {
            std::cout << std::left << std::setw(5) << row << std::setw(15) << kind << std::setw(36) << flags
                      << std::setw(14) << locale << suffix << std::endl;
        };
        print("ROW", "LANGUAGE KIND", "LANGUAGE FLAGS", "LOCALE", "TAG SUFFIX");
        for (const LocaleTableRow& r : rows) {
            std::string kind = r.kind.empty() ? "(none)" : r.kind;
            std::string flags = r.flagByte >= 0     ? r.condition + " (e.g. " + r.flags + ")"
                                : r.kind == "other" ? r.condition
                                                    : "-";
            std::string locale = r.locale.empty() ? "(none)" : r.locale;
            if (!r.tableName.empty() && r.tableName != r.locale) locale += " (" + r.tableName + ")";
            std::string suffix = r.locale.empty() ? "(none)" : "-" + r.locale;
            print(std::to_string(r.number), kind, flags, locale, suffix);
        }
    }
    return context.Finish(kExitOk, {{"rows", list}});
}

}  // namespace vexctl
