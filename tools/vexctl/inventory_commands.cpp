// vexctl list / info: what the PCD records as installed.
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "installed.h"
#include "output.h"
#include "paths.h"
#include "platform/platform.h"
#include "services/pcd_layout.h"
#include "terminal_text.h"

using services::kKeyEulaAccepted;
using services::kKeyEulaLanguage;

namespace vexctl {

namespace {

// Null means the PCD lacks the key and shows as "-". A key stored with an empty value prints as
// empty, so the two stay distinct.
std::string Shown(const std::string* text) { return text != nullptr ? *text : "-"; }

// A missing date and one that IsoDate rejects both show as "-".
std::string ShownDate(const InstalledPayload& p) {
    std::string date = p.installDate != nullptr ? IsoDate(*p.installDate) : "";
    return date.empty() ? "-" : date;
}

std::string ProductName(const InstalledPayload& p) {
    return p.licensingCode != nullptr && !p.tag.productName.empty() ? p.tag.productName : "-";
}

// Loads the store; on failure the exit code is in *exitCode.
bool LoadStore(Context& context, Store* store, PcdSnapshot* pcd, int* exitCode) {
    if (!store->Open(context)) {
        *exitCode = store->openFailure();
        return false;
    }
    if (!pcd->Load(*store)) {
        *exitCode = store->Unusable(context);
        return false;
    }
    return true;
}

}  // namespace

int RunList(Context& context) {
    Store store;
    PcdSnapshot pcd;
    int exitCode = kExitOk;
    if (!LoadStore(context, &store, &pcd, &exitCode)) return context.Finish(exitCode);
    std::vector<InstalledPayload> payloads = RecordedPayloads(pcd);
    nlohmann::json list = nlohmann::json::array();
    for (const InstalledPayload& p : payloads) list.push_back(PayloadJson(p));
    if (!context.json()) {
        struct Column {
            const char* title;
            std::string (*cell)(const InstalledPayload&);
        } columns[] = {
            {"PAYLOAD", [](const InstalledPayload& p) { return p.payload; }},
            {"PRODUCT", ProductName},
            {"PRODUCT TEXT", [](const InstalledPayload& p) { return Shown(p.notes.productText); }},
            {"LICENSING CODE", [](const InstalledPayload& p) { return Shown(p.licensingCode); }},
            {"DRIVER", [](const InstalledPayload& p) { return Shown(p.driver); }},
            {"MEDIA TAG", [](const InstalledPayload& p) { return Shown(p.mediaTag); }},
            {"INSTALLED", ShownDate},
            {"INSTALL PATH", [](const InstalledPayload& p) { return p.installPath; }},
        };
        std::vector<size_t> widths;
        for (const Column& c : columns) {
            size_t width = std::string(c.title).size();
            for (const InstalledPayload& p : payloads) width = std::max(width, Printable(c.cell(p)).size());
            widths.push_back(width);
        }
        auto row = [&](auto text) {
            std::string line;
            for (size_t i = 0; i < widths.size(); ++i) {
                std::string cell = text(i);
                line += i + 1 < widths.size() ? cell + std::string(widths[i] - cell.size() + 2, ' ') : cell;
            }
            std::cout << line << std::endl;
        };
        if (payloads.empty()) {
            std::cout << "(no payloads recorded)" << std::endl;
        } else {
            row([&](size_t i) { return std::string(columns[i].title); });
            // One payload, one line, whatever its texts hold.
            for (const InstalledPayload& p : payloads)
                row([&](size_t i) { return Printable(columns[i].cell(p)); });
        }
    }
    return context.Finish(kExitOk, {{"payloads", list}});
}

int RunInfo(Context& context, const std::string& payload) {
    Store store;
    PcdSnapshot pcd;
    int exitCode = kExitOk;
    if (!LoadStore(context, &store, &pcd, &exitCode)) return context.Finish(exitCode);
    InstalledPayload p;
    if (!FindPayload(pcd, payload, &p)) {
        context.Error(payload + " is not installed (no KIVConfigPath in its Master subdomain)");
        context.Hint("vexctl list shows the recorded payloads");
        return context.Finish(kExitNotFound);
    }
    std::string code = p.licensingCode != nullptr ? *p.licensingCode : "";
    const std::string* eula =
        p.licensingCode != nullptr ? pcd.Value(kCachePCD, code, kKeyEulaLanguage) : nullptr;
    const std::string* accepted =
        p.licensingCode != nullptr ? pcd.Value(kCachePCD, code, kKeyEulaAccepted) : nullptr;
    bool tagged = p.tag.outcome == TagForecast::Outcome::kTag;
    std::string tagFile = tagged ? platform::JoinPath(TagDirectory(), p.tag.fileName) : "";
    bool present = tagged && platform::IsRegularFile(tagFile.c_str());

    nlohmann::json out = PayloadJson(p);
    out["eulaAccepted"] = accepted != nullptr && *accepted == "1";
    out["eulaLanguage"] = TextOrNull(eula);
    out["tag"] = {{"file", TextOrNull(tagged, tagFile)},
                  {"present", tagged ? nlohmann::json(present) : nlohmann::json(nullptr)},
                  {"reason", TextOrNull(!tagged, p.tag.reason)}};
    if (!context.json()) {
        std::string eulaText = accepted != nullptr && *accepted == "1"
                                   ? "accepted" + (eula != nullptr ? " (" + *eula + ")" : std::string())
                                   : "not recorded";
        std::string tagText = tagged ? tagFile + (present ? "" : " (missing)") : "none: " + p.tag.reason;
        // Each text on its own line, whatever it holds.
        const auto P = Printable;
        std::cout << "payload:        " << P(p.payload) << "\nproduct name:   " << P(ProductName(p))
                  << "\nproduct text:   " << P(Shown(p.notes.productText))
                  << "\nlicensing code: " << P(Shown(p.licensingCode))
                  << "\ndriver:         " << P(Shown(p.driver)) << "\ninstall path:   " << P(p.installPath)
                  << "\ninstall date:   " << P(ShownDate(p)) << "\nmedia tag:      " << P(Shown(p.mediaTag))
                  << "\nconfig path:    " << P(p.configPath) << "\nEULA:           " << P(eulaText)
                  << "\ntag:            " << P(tagText) << std::endl;
    }
    return context.Finish(kExitOk, out);
}

}  // namespace vexctl
