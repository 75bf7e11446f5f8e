// vexctl check: reads application.xml files with the system's own reader,
// lists every key each would store or says why it would be refused, warns
// about likely slips, and shows the tag the product would get.
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "config_lint.h"
#include "locale_rows.h"
#include "output.h"
#include "terminal_text.h"

namespace vexctl {

namespace {

// The protection flag alone decides the store, so the JSON and the table both take the word from
// here and cannot disagree.
const char* DatabaseOf(const CheckedKey& key) { return key.isProtected ? "master" : "cache"; }

std::string Plural(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

nlohmann::json CheckJson(const FileCheck& c) {
    nlohmann::json keys = nlohmann::json::array();
    for (const CheckedKey& k : c.keys)
        keys.push_back({{"code", TextOrNull(k.hasCode, k.code)},
                        {"key", k.key},
                        {"value", k.value},
                        {"protected", k.isProtected},
                        {"database", DatabaseOf(k)}});
    nlohmann::json warnings = nlohmann::json::array();
    for (const LintWarning& w : c.warnings)
        warnings.push_back({{"line", w.line > 0 ? nlohmann::json(w.line) : nlohmann::json(nullptr)},
                            {"message", w.message}});
    bool tagged = c.forecast && c.tag.outcome == TagForecast::Outcome::kTag;
    nlohmann::json tag = nullptr;
    if (tagged)
        tag = {{"file", c.tag.fileName},
               {"productName", c.tag.productName},
               {"licensingCode", c.tag.licensingCode},
               {"locale", TextOrNull(!c.tag.locale.empty(), c.tag.locale)},
               {"localeRow", c.tag.localeRow}};
    std::string note = c.forecast ? (tagged ? "" : c.tag.reason) : c.tagNote;
    return {{"file", c.file},
            {"accepted", c.accepted},
            {"reason", TextOrNull(!c.accepted, c.reason)},
            {"keys", keys},
            {"warnings", warnings},
            {"tag", tag},
            {"tagNote", TextOrNull(!note.empty(), note)}};
}

void PrintKeys(const FileCheck& c) {
    if (c.keys.empty()) return;
    size_t codeWidth = 4, keyWidth = 3;
    // A file's texts are shown escaped: one key, one line.
    for (const CheckedKey& k : c.keys) {
        codeWidth = std::max(codeWidth, k.hasCode ? Printable(k.code).size() : 6);
        keyWidth = std::max(keyWidth, Printable(k.key).size());
    }
    std::cout << std::left << std::setw(static_cast<int>(codeWidth)) << "CODE"
              << "  " << std::setw(static_cast<int>(keyWidth)) << "KEY"
              << "  " << std::setw(8) << "DATABASE"
              << "  VALUE" << std::endl;
    for (const CheckedKey& k : c.keys)
        std::cout << std::left << std::setw(static_cast<int>(codeWidth))
                  << (k.hasCode ? Printable(k.code) : "(none)") << "  "
                  << std::setw(static_cast<int>(keyWidth)) << Printable(k.key) << "  " << std::setw(8)
                  << DatabaseOf(k) << "  " << Printable(k.value) << std::endl;
}

// Which row of the locale table the licensing state chose, and by what.
std::string LocaleRowText(const TagForecast& tag) {
    for (const LocaleTableRow& row : LocaleTable())
        if (row.number == tag.localeRow)
            return "row " + std::to_string(row.number) + " of vexctl locales, " + row.condition +
                   (row.kind == "other" ? " with LanguageKind " + std::to_string(tag.state.language.kind)
                                        : "");
    return "no row of vexctl locales";
}

void PrintCheck(const FileCheck& c) {
    std::cout << Printable(c.file) << ": accepted, " << Plural(c.keys.size(), "key", "keys");
    if (!c.warnings.empty()) std::cout << ", " << Plural(c.warnings.size(), "warning", "warnings");
    std::cout << std::endl;
    PrintKeys(c);
    for (const LintWarning& w : c.warnings)
        std::cout << "warning: " << (w.line > 0 ? "line " + std::to_string(w.line) + ": " : "")
                  << Printable(w.message) << std::endl;
    if (c.forecast && c.tag.outcome == TagForecast::Outcome::kTag)
        std::cout << "tag: " << Printable(c.tag.fileName) << " (locale "
                  << (c.tag.locale.empty() ? "none" : c.tag.locale) << ": " << LocaleRowText(c.tag) << ")"
                  << std::endl;
    else if (c.forecast && c.tag.outcome == TagForecast::Outcome::kDisabled)
        std::cout << "tag: none: " << c.tag.reason << std::endl;
    else if (c.forecast) std::cout << "tag: none (see the warning)" << std::endl;
    else if (!c.tagNote.empty()) std::cout << "tag: " << c.tagNote << std::endl;
}

}  // namespace

int RunCheck(Context& context, const CheckOptions& options) {
    nlohmann::json files = nlohmann::json::array();
    bool allAccepted = true;
    size_t warnings = 0;
    for (size_t i = 0; i < options.files.size(); ++i) {
        FileCheck c = CheckFile(options.files[i]);
        // The JSON entry is collected in both output modes because Finish is handed the whole list
        // at the end.
        files.push_back(CheckJson(c));
        warnings += c.warnings.size();
        if (!context.json()) {
            if (i > 0) std::cout << std::endl;
            if (c.accepted) PrintCheck(c);
        }
        if (!c.accepted) {
            allAccepted = false;
            context.Error(c.file + ": refused: " + c.reason);
            if (!c.keys.empty())
                context.Hint(Plural(c.keys.size(), "key was", "keys were") +
                             " read before the fault; an install would already have stored them");
        }
    }
    // Warnings are summed over the files: two accepted files with 1 and 2 warnings pass, but with
    // --strict they fail as "3 warnings". The extra error is left out when a file was refused, as
    // that has its own.
    bool failed = !allAccepted || (options.strict && warnings > 0);
    if (allAccepted && failed) context.Error("--strict: " + Plural(warnings, "warning", "warnings"));
    return context.Finish(failed ? kExitStatus : kExitOk, {{"files", files},
                                                           {"accepted", allAccepted},
                                                           {"warningCount", warnings},
                                                           {"strict", options.strict}});
}

}  // namespace vexctl
