#include "uninstall_outcome.h"

#include <map>

#include "installed.h"
#include "output.h"
#include "paths.h"
#include "platform/platform.h"
#include "services/pcd_layout.h"
#include "tag_files.h"

using services::kKeyEulaAccepted;
using services::kKeyEulaLanguage;
using services::kKeyPayloadCode;

namespace vexctl {

namespace {

const char* FateName(TagFate::Kind kind) {
    switch (kind) {
        case TagFate::Kind::kRemoved: return "removed";
        case TagFate::Kind::kKept: return "kept";
        case TagFate::Kind::kStale: return "stale";
        case TagFate::Kind::kNone: break;
    }
    return "none";
}

bool Gone(const KeySet& gone, PCDDatabase database, const std::string& subdomain, const std::string& key) {
    auto found = gone.find({database, subdomain});
    return found != gone.end() && found->second.count(key) != 0;
}

// Why a record stays, after what it is.
std::string StaysBecause(const std::string& licensingCode, const std::vector<std::string>& remaining) {
    return remaining.empty() ? "; no recorded payload has licensing code " + licensingCode +
                                   " now (vexctl verify reports such records)"
                             : "; the product's other payloads (" + Joined(remaining) + ") still have it";
}

}  // namespace

std::vector<std::string> TagFilesOf(const std::string& licensingCode) {
    std::vector<std::string> files;
    if (licensingCode.empty()) return files;
    std::string directory = TagDirectory();
    std::vector<std::string> names;
    std::string problem;
    if (ListTagFiles(directory, &names, &problem) != TagListing::kListed) return files;
    for (const std::string& name : names) {
        TagInfo tag;
        std::string path = platform::JoinPath(directory, name);
        ReadTag(path, &tag);
        if (tag.readable && LicensingCodeOfUniqueId(tag.record.mUniqueId) == licensingCode)
            files.push_back(path);
    }
    return files;
}

TagFate FateOfTag(const std::string& licensingCode, const std::vector<std::string>& filesBefore,
                  const std::vector<std::string>& filesAfter, const std::vector<std::string>& remaining) {
    TagFate fate;
    fate.licensingCode = licensingCode;
    fate.remaining = remaining;
    if (!filesAfter.empty()) {
        fate.kind = remaining.empty() ? TagFate::Kind::kStale : TagFate::Kind::kKept;
        fate.files = filesAfter;
    } else if (!filesBefore.empty()) {
        fate.kind = TagFate::Kind::kRemoved;
        fate.files = filesBefore;
    }
    return fate;
}

std::string DescribeTagFate(const TagFate& fate, bool preview) {
    const std::string kept = preview ? "tag: would be kept: " : "tag: kept: ";
    const std::string files = Joined(fate.files);
    switch (fate.kind) {
        case TagFate::Kind::kRemoved: return "tag: removed " + files;
        case TagFate::Kind::kKept:
            return kept + files + " (the product's other payloads remain: " + Joined(fate.remaining) + ")";
        case TagFate::Kind::kStale:
            return kept + files + ", " + (preview ? "stale then" : "now stale") +
                   ": no recorded payload has licensing code " + fate.licensingCode +
                   "; vexctl tags purge removes it";
        case TagFate::Kind::kNone: break;
    }
    return fate.licensingCode.empty()
               ? "tag: none: the payload has no licensing code"
               : "tag: none: licensing code " + fate.licensingCode + " has no tag file";
}

nlohmann::json TagFateJson(const TagFate& fate) {
    return {{"outcome", FateName(fate.kind)},
            {"licensingCode", TextOrNull(!fate.licensingCode.empty(), fate.licensingCode)},
            {"files", fate.files},
            {"remainingPayloads", fate.remaining},
            {"purgeCommand", TextOrNull(fate.kind == TagFate::Kind::kStale, "vexctl tags purge")}};
}

std::vector<Stay> WhatStays(const PcdSnapshot& pcd, const KeySet& gone, const std::string& licensingCode,
                            const std::vector<std::string>& remaining) {
    std::vector<Stay> stays;
    if (licensingCode.empty()) return stays;
    const std::string* link = pcd.Value(kMasterPCD, licensingCode, kKeyPayloadCode);
    if (link != nullptr && !Gone(gone, kMasterPCD, licensingCode, kKeyPayloadCode)) {
        InstalledPayload named;
        bool installed = FindPayload(pcd, *link, &named) && !Gone(gone, kMasterPCD, *link, "KIVConfigPath");
        stays.push_back(Stay{kMasterPCD,
                             licensingCode,
                             {kKeyPayloadCode},
                             "[master] " + licensingCode + " " + kKeyPayloadCode + " = " + *link +
                                 ": the product record's link to its last installed payload, which an "
                                 "uninstall leaves" +
                                 (installed ? "" : "; it names a payload that is not installed") +
                                 StaysBecause(licensingCode, remaining)});
    }
    std::vector<std::string> eula;
    for (const char* key : {kKeyEulaAccepted, kKeyEulaLanguage})
        if (pcd.Value(kCachePCD, licensingCode, key) != nullptr && !Gone(gone, kCachePCD, licensingCode, key))
            eula.push_back(key);
    if (!eula.empty())
        stays.push_back(Stay{kCachePCD, licensingCode, eula,
                             "[cache] " + licensingCode + " " + Joined(eula) +
                                 ": the product's EULA record, which an uninstall leaves" +
                                 StaysBecause(licensingCode, remaining)});
    return stays;
}

std::vector<Stay> OverridesThatStay(const PcdSnapshot& pcd, const KeySet& gone, const std::string& payload,
                                    const std::vector<NotedOverride>& overrides) {
    std::map<std::pair<PCDDatabase, std::string>, std::vector<std::string>> staying;
    for (const NotedOverride& o : overrides) {
        if (!o.subdomain || *o.subdomain == payload || pcd.Value(o.database, o.subdomain, o.key) == nullptr ||
            Gone(gone, o.database, *o.subdomain, o.key))
            continue;
        staying[{o.database, *o.subdomain}].push_back(o.key);
    }
    std::vector<Stay> stays;
    for (const auto& entry : staying)
        stays.push_back(Stay{entry.first.first, entry.first.second, entry.second,
                             "[" + DatabaseName(entry.first.first) + "] " + entry.first.second + " " +
                                 Joined(entry.second) + ": set by an override of " + payload +
                                 "'s install, outside its own subdomains, which a removal leaves"});
    return stays;
}

nlohmann::json StaysJson(const std::vector<Stay>& stays) {
    nlohmann::json out = nlohmann::json::array();
    for (const Stay& s : stays)
        out.push_back({{"database", DatabaseName(s.database)},
                       {"subdomain", s.subdomain},
                       {"keys", s.keys},
                       {"message", s.text}});
    return out;
}

}  // namespace vexctl
