// vexctl pcd get / pcd dump / pcd check: reads the PCD through the service
// library's entry points (plus the stand-in's listing and integrity check).
#include <algorithm>
#include <cctype>
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "output.h"
#include "paths.h"
#include "store.h"
#include "terminal_text.h"

namespace vexctl {

namespace {

std::string Lower(std::string text) {
    // tolower is undefined for negative values other than EOF, which a plain char can hold for
    // non-ASCII bytes; hence the unsigned char parameter.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// --db in any case; empty means both where both are allowed.
bool DatabasesOf(Context& context, const std::string& name, bool allowBoth, std::vector<PCDDatabase>* out) {
    std::string lower = Lower(name);
    if (lower == "master") *out = {kMasterPCD};
    else if (lower == "cache") *out = {kCachePCD};
    else if (lower.empty() && allowBoth) *out = {kMasterPCD, kCachePCD};
    else {
        context.Error("--db must be master or cache, not '" + name + "'");
        return false;
    }
    return true;
}

// A Subdomain without a value is the null subdomain, which is not the same as one whose name is
// empty. The null option wins when both are given.
Subdomain SubdomainOf(const PcdOptions& options) {
    return options.nullSubdomain ? Subdomain() : Subdomain(options.subdomain);
}

}  // namespace

int RunPcdGet(Context& context, const PcdOptions& options) {
    std::vector<PCDDatabase> dbs;
    if (!DatabasesOf(context, options.db.empty() ? "master" : options.db, false, &dbs))
        return context.Finish(kExitUsage);
    if (!options.hasSubdomain && !options.nullSubdomain) {
        context.Error("pcd get needs --subdomain NAME or --null-subdomain");
        return context.Finish(kExitUsage);
    }
    Store store;
    if (!store.Open(context)) return context.Finish(store.openFailure());
    Subdomain subdomain = SubdomainOf(options);
    std::string value;
    Store::Read read = store.Value(dbs[0], subdomain, options.key, &value);
    if (read == Store::Read::kFailed) return context.Finish(store.Unusable(context));
    bool found = read == Store::Read::kFound;
    if (!found) {
        context.Error("\"" + options.key + "\" not found in " + SubdomainText(subdomain) + " of the " +
                      DatabaseName(dbs[0]) + " PCD");
        context.Hint("list the keys with vexctl pcd dump");
    } else if (!context.json()) {
        std::cout << Printable(value) << std::endl;
    }
    return context.Finish(found ? kExitOk : kExitNotFound,
                          {{"database", DatabaseName(dbs[0])},
                           {"subdomain", TextOrNull(subdomain.has_value(), subdomain.value_or(""))},
                           {"key", options.key},
                           {"found", found},
                           {"value", TextOrNull(found, value)}});
}

int RunPcdDump(Context& context, const PcdOptions& options) {
    std::vector<PCDDatabase> dbs;
    if (!DatabasesOf(context, options.db, true, &dbs)) return context.Finish(kExitUsage);
    Store store;
    if (!store.Open(context)) return context.Finish(store.openFailure());
    bool all = !options.hasSubdomain && !options.nullSubdomain;
    std::vector<PcdRow> rows;
    for (PCDDatabase db : dbs)
        if (!store.List(db, all, SubdomainOf(options), &rows)) return context.Finish(store.Unusable(context));
    nlohmann::json entries = nlohmann::json::array();
    for (const PcdRow& r : rows)
        entries.push_back({{"database", DatabaseName(r.database)},
                           {"subdomain", TextOrNull(r.subdomain.has_value(), r.subdomain.value_or(""))},
                           {"key", r.key},
                           {"value", r.value}});
    if (!context.json()) {
        // Grouped by database and subdomain: the listing comes ordered that way.
        const PcdRow* previous = nullptr;
        for (const PcdRow& r : rows) {
            if (previous == nullptr || previous->database != r.database || previous->subdomain != r.subdomain)
                std::cout << "[" << DatabaseName(r.database) << "] "
                          << (r.subdomain ? Printable(*r.subdomain) : "(null subdomain)") << std::endl;
            std::cout << "  " << Printable(r.key) << " = " << Printable(r.value) << std::endl;
            previous = &r;
        }
        if (rows.empty()) std::cout << "(no keys)" << std::endl;
    }
    return context.Finish(kExitOk, {{"entries", entries}});
}

int RunPcdCheck(Context& context) {
    Store store;
    if (!store.Open(context)) return context.Finish(store.openFailure());
    char problem[1024] = "";
    int result = store.api().checkIntegrity(store.handle(), problem, static_cast<int>(sizeof problem));
    problem[sizeof problem - 1] = '\0';
    if (!context.json())
        std::cout << (result == 0 ? std::string("ok") : std::string("damaged: ") + problem) << std::endl;
    if (result != 0) {
        std::string file = StoreFile(store.api());
        context.Error(
            "the PCD store " + file +
            " failed its integrity check (C_KIVPCDServiceCheckIntegrity: " + std::to_string(result) + ")");
        context.Hint("restore the store from a copy, or install the products again");
    }
    return context.Finish(
        result == 0 ? kExitOk : kExitStatus,
        {{"ok", result == 0}, {"result", result}, {"problem", TextOrNull(result != 0, problem)}});
}

}  // namespace vexctl
