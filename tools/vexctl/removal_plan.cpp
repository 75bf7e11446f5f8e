#include "removal_plan.h"

#include "config/parseconfig.h"
#include "install_notes.h"
#include "output.h"
#include "platform/platform.h"
#include "services/pcd_layout.h"

using config::parseconfig;
using services::kKeyEulaAccepted;
using services::kKeyEulaLanguage;
using services::kKeyLicensingCode;
using services::kKeyPayloadCode;
using services::kRelatedCodeKeys;

namespace vexctl {

namespace {

struct FileKey {
    PCDDatabase database;
    Subdomain subdomain;
    std::string key;
};

int CollectFileKey(void* userData, const char* code, const char* key, const char*, int isProtected) {
    static_cast<std::vector<FileKey>*>(userData)->push_back(FileKey{
        isProtected != 0 ? kMasterPCD : kCachePCD, code != nullptr ? Subdomain(code) : std::nullopt, key});
    return 0;
}

// The keys the file names, as the system's reader gives them; false when it
// cannot be read.
bool FileKeys(const std::string& config, std::vector<FileKey>* out) {
    return platform::IsRegularFile(config.c_str()) && parseconfig(config.c_str(), CollectFileKey, out) == 0;
}

void AddSubdomain(const PcdSnapshot& pcd, PCDDatabase database, const Subdomain& subdomain, KeySet* out) {
    const KeyValues* keys = pcd.Keys(database, subdomain);
    if (keys == nullptr) return;
    for (const auto& entry : *keys) (*out)[{database, subdomain}].insert(entry.first);
}

// The related codes a payload's Master subdomain names, which
// kivconfig_remove_payload clears with it.
std::vector<std::string> RelatedCodes(const PcdSnapshot& pcd, const std::string& payload) {
    std::vector<std::string> codes;
    for (const char* key : kRelatedCodeKeys) {
        const std::string* value = pcd.Value(kMasterPCD, payload, key);
        if (value != nullptr) codes.push_back(*value);
    }
    return codes;
}

// The subdomains a recorded payload relies on, its file's keys given.
std::set<Subdomain> SubdomainsOf(const PcdSnapshot& pcd, const InstalledPayload& q,
                                 const std::vector<FileKey>& keys) {
    std::set<Subdomain> used{q.payload};
    if (q.licensingCode != nullptr) used.insert(*q.licensingCode);
    for (const std::string& code : RelatedCodes(pcd, q.payload)) used.insert(code);
    for (const FileKey& k : keys) used.insert(k.subdomain);
    return used;
}

}  // namespace

KeySet OwnSubdomains(const PcdSnapshot& pcd, const std::string& payload) {
    KeySet out;
    for (PCDDatabase database : {kMasterPCD, kCachePCD}) AddSubdomain(pcd, database, payload, &out);
    return out;
}

KeySet UninstallRemoves(const PcdSnapshot& pcd, const InstalledPayload& p, bool* fileRead) {
    KeySet out = OwnSubdomains(pcd, p.payload);
    std::vector<FileKey> keys;
    *fileRead = FileKeys(p.configPath, &keys);
    for (const FileKey& k : keys)
        if (pcd.Value(k.database, k.subdomain, k.key) != nullptr)
            out[{k.database, k.subdomain}].insert(k.key);
    return out;
}

KeySet RemovePayloadRemoves(const PcdSnapshot& pcd, const std::string& payload) {
    KeySet out = OwnSubdomains(pcd, payload);
    const std::string* licensingCode = pcd.Value(kMasterPCD, payload, kKeyLicensingCode);
    if (licensingCode != nullptr) {
        AddSubdomain(pcd, kMasterPCD, *licensingCode, &out);
        AddSubdomain(pcd, kCachePCD, *licensingCode, &out);
    }
    for (const std::string& code : RelatedCodes(pcd, payload)) AddSubdomain(pcd, kMasterPCD, code, &out);
    return out;
}

std::vector<Loss> LossesOf(const PcdSnapshot& pcd, const KeySet& removed, const std::string& payload) {
    std::vector<Loss> losses;
    for (const InstalledPayload& q : RecordedPayloads(pcd)) {
        if (q.payload == payload) continue;
        std::vector<FileKey> keys;
        FileKeys(q.configPath, &keys);
        std::set<Subdomain> used = SubdomainsOf(pcd, q, keys);
        Loss loss{q.payload, {}};
        for (const auto& entry : removed)
            if (used.count(entry.first.second) != 0) loss.keys.insert(entry);
        if (!loss.keys.empty()) losses.push_back(loss);
    }
    return losses;
}

KeySet MaybeFromGoneFile(const PcdSnapshot& pcd, const std::string& payload,
                         const std::string& licensingCode) {
    std::set<Subdomain> owned, usedByOthers;
    std::set<std::pair<PCDDatabase, std::pair<Subdomain, std::string>>> setByOthers;
    for (const InstalledPayload& q : RecordedPayloads(pcd)) {
        owned.insert(q.payload);
        if (q.payload == payload) continue;
        std::vector<FileKey> keys;
        FileKeys(q.configPath, &keys);
        for (const Subdomain& s : SubdomainsOf(pcd, q, keys)) usedByOthers.insert(s);
        for (const FileKey& k : keys) setByOthers.insert({k.database, {k.subdomain, k.key}});
        for (const NotedOverride& o : q.notes.overrides)
            setByOthers.insert({o.database, {o.subdomain, o.key}});
    }
    KeySet out;
    for (PCDDatabase database : {kMasterPCD, kCachePCD}) {
        for (const auto& subdomain : pcd.Database(database)) {
            bool ours = !licensingCode.empty() && subdomain.first == Subdomain(licensingCode);
            if (owned.count(subdomain.first) != 0 || (!ours && usedByOthers.count(subdomain.first) != 0))
                continue;
            for (const auto& entry : subdomain.second) {
                const std::string& key = entry.first;
                if (key == kKeyPayloadCode || key == kKeyEulaAccepted || key == kKeyEulaLanguage) continue;
                if (setByOthers.count({database, {subdomain.first, key}}) != 0) continue;
                out[{database, subdomain.first}].insert(key);
            }
        }
    }
    return out;
}

KeySet Removed(const PcdSnapshot& before, const PcdSnapshot& after) {
    KeySet out;
    for (PCDDatabase database : {kMasterPCD, kCachePCD})
        for (const auto& subdomain : before.Database(database))
            for (const auto& entry : subdomain.second)
                if (after.Value(database, subdomain.first, entry.first) == nullptr)
                    out[{database, subdomain.first}].insert(entry.first);
    return out;
}

std::vector<std::string> DescribeKeys(const KeySet& keys) {
    std::vector<std::string> lines;
    for (const auto& entry : keys) {
        std::string names;
        for (const std::string& key : entry.second) names += (names.empty() ? "" : ", ") + key;
        size_t count = entry.second.size();
        lines.push_back("[" + DatabaseName(entry.first.first) + "] " +
                        entry.first.second.value_or("(null subdomain)") + ": " + std::to_string(count) +
                        (count == 1 ? " key (" : " keys (") + names + ")");
    }
    return lines;
}

nlohmann::json KeySetJson(const KeySet& keys) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& entry : keys) {
        nlohmann::json names = nlohmann::json::array();
        for (const std::string& key : entry.second) names.push_back(key);
        out.push_back(
            {{"database", DatabaseName(entry.first.first)},
             {"subdomain", TextOrNull(entry.first.second.has_value(), entry.first.second.value_or(""))},
             {"keys", names}});
    }
    return out;
}

}  // namespace vexctl
