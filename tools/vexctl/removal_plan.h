// What a removal takes from the PCD, worked out from the store as it is
// before the removal runs, and which other recorded payloads would lose
// records with it.
#ifndef VEXCTL_REMOVAL_PLAN_H
#define VEXCTL_REMOVAL_PLAN_H

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "installed.h"
#include "store.h"

namespace vexctl {

// Keys by database and subdomain.
using KeySet = std::map<std::pair<PCDDatabase, Subdomain>, std::set<std::string>>;

// The keys an uninstall of p removes: those its application.xml names that
// the PCD holds, and everything in the payload's own subdomains. *fileRead
// is false when the file cannot be read (its keys are then not known).
KeySet UninstallRemoves(const PcdSnapshot& pcd, const InstalledPayload& p, bool* fileRead);

// The payload's own subdomains, both databases: what an uninstall removes
// whatever its file said, and all that one without the file can.
KeySet OwnSubdomains(const PcdSnapshot& pcd, const std::string& payload);

// What kivconfig_remove_payload clears: the payload, its licensing code (both
// databases) and its related codes (Master), all named in its Master subdomain.
KeySet RemovePayloadRemoves(const PcdSnapshot& pcd, const std::string& payload);

// Another recorded payload and the records of removed it would lose: those
// of its own subdomain, of its licensing code and related codes, and of the
// subdomains its application.xml writes.
struct Loss {
    std::string payload;
    KeySet keys;
};
std::vector<Loss> LossesOf(const PcdSnapshot& pcd, const KeySet& removed, const std::string& payload);

// Keys that an application.xml that is gone may have set outside the
// payload's own subdomains: in its licensing code's subdomain and in those
// no other recorded payload relies on, less the keys other recorded
// payloads' files and overrides set and the system's own records there.
KeySet MaybeFromGoneFile(const PcdSnapshot& pcd, const std::string& payload,
                         const std::string& licensingCode);

// The keys of before that after no longer holds.
KeySet Removed(const PcdSnapshot& before, const PcdSnapshot& after);

// "[master] P: 2 keys (A, B)", one line per database and subdomain.
std::vector<std::string> DescribeKeys(const KeySet& keys);
// [{"database", "subdomain", "keys"}].
nlohmann::json KeySetJson(const KeySet& keys);

}  // namespace vexctl

#endif  // VEXCTL_REMOVAL_PLAN_H
