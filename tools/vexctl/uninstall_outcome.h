// What a removal leaves behind, said after its calls: what became of the
// product's tag, and what stays under its licensing code and why.
#ifndef VEXCTL_UNINSTALL_OUTCOME_H
#define VEXCTL_UNINSTALL_OUTCOME_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "install_notes.h"
#include "removal_plan.h"
#include "store.h"

namespace vexctl {

// The readable tag files whose unique id names the licensing code.
std::vector<std::string> TagFilesOf(const std::string& licensingCode);

struct TagFate {
    enum class Kind { kNone, kRemoved, kKept, kStale };
    Kind kind = Kind::kNone;
    std::string licensingCode;           // "" when the payload had none
    std::vector<std::string> files;      // the product's tag files (before, for kRemoved)
    std::vector<std::string> remaining;  // the recorded payloads that still name the licensing code
};

// The fate of the tags there were before, from what is there now (or, for
// a preview, still there) and the payloads that remain.
TagFate FateOfTag(const std::string& licensingCode, const std::vector<std::string>& filesBefore,
                  const std::vector<std::string>& filesAfter, const std::vector<std::string>& remaining);
// "tag: kept, now stale: ..." ("tag: would be kept ..." for a preview).
std::string DescribeTagFate(const TagFate& fate, bool preview);
nlohmann::json TagFateJson(const TagFate& fate);

// A record that stays under the licensing code after the payload is gone.
struct Stay {
    PCDDatabase database;
    std::string subdomain;
    std::vector<std::string> keys;
    std::string text;  // for people: the keys, what they are and why they stay
};

// What stays under the licensing code once gone (the keys removal takes, or
// none when the snapshot is taken after the removal) are gone: the EULA
// record and the product record's "PayloadCode" link. remaining are the
// recorded payloads that still name the licensing code.
std::vector<Stay> WhatStays(const PcdSnapshot& pcd, const KeySet& gone, const std::string& licensingCode,
                            const std::vector<std::string>& remaining);
// The keys the payload's install overrode outside its own subdomains that
// stay (an uninstall removes only its own subdomains and its file's keys).
std::vector<Stay> OverridesThatStay(const PcdSnapshot& pcd, const KeySet& gone, const std::string& payload,
                                    const std::vector<NotedOverride>& overrides);
nlohmann::json StaysJson(const std::vector<Stay>& stays);

}  // namespace vexctl

#endif  // VEXCTL_UNINSTALL_OUTCOME_H
