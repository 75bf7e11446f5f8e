#include "install_notes.h"

#include <nlohmann/json.hpp>

namespace vexctl {

namespace {

const char kNotePrefix[] = "vexctl.";

OverrideKey Note(const std::string& payload, const char* key, const std::string& value) {
    OverrideKey o;
    o.hasCode = true;
    o.code = payload;
    o.key = key;
    o.value = value;
    o.isProtected = true;
    return o;
}

}  // namespace

bool IsNoteKey(const std::string& key) { return key.rfind(kNotePrefix, 0) == 0; }

std::vector<OverrideKey> NoteOverrides(const InstallOptions& options, const std::string& overrideDir) {
    std::vector<OverrideKey> notes;
    // The system refuses an empty value; an install without the text fails
    // at its begin anyway.
    if (options.hasProduct && !options.product.empty())
        notes.push_back(Note(options.payload, kNoteProductText, options.product));
    if (options.hasOverrideDir && !overrideDir.empty())
        notes.push_back(Note(options.payload, kNoteOverrideDir, overrideDir));
    if (!options.overrides.empty()) {
        // A code-less override lands in the driver payload's subdomain.
        const std::string& driver = options.driver.empty() ? options.payload : options.driver;
        nlohmann::json keys = nlohmann::json::array();
        for (const OverrideKey& o : options.overrides)
            keys.push_back({o.isProtected ? "master" : "cache", o.hasCode ? o.code : driver, o.key});
        notes.push_back(Note(options.payload, kNoteOverrides,
                             keys.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    }
    return notes;
}

InstallNotes ReadNotes(const KeyValues* keys) {
    InstallNotes notes;
    if (keys == nullptr) return notes;
    auto find = [keys](const char* key) -> const std::string* {
        auto found = keys->find(key);
        return found != keys->end() ? &found->second : nullptr;
    };
    notes.productText = find(kNoteProductText);
    notes.overrideDir = find(kNoteOverrideDir);
    const std::string* overrides = find(kNoteOverrides);
    if (overrides == nullptr) return notes;
    // A note that is not what vexctl writes is ignored rather than trusted.
    nlohmann::json parsed = nlohmann::json::parse(*overrides, nullptr, false);
    if (!parsed.is_array()) return notes;
    for (const nlohmann::json& entry : parsed) {
        if (!entry.is_array() || entry.size() != 3 || !entry[0].is_string() || !entry[1].is_string() ||
            !entry[2].is_string())
            continue;
        notes.overrides.push_back(NotedOverride{entry[0] == "cache" ? kCachePCD : kMasterPCD,
                                                entry[1].get<std::string>(), entry[2].get<std::string>()});
    }
    return notes;
}

}  // namespace vexctl
