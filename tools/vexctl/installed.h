// The payloads the PCD records as installed, as list, info, verify and the
// tag commands show them.
#ifndef VEXCTL_INSTALLED_H
#define VEXCTL_INSTALLED_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "install_notes.h"
#include "store.h"
#include "tag_forecast.h"

namespace vexctl {

// One payload: a Master subdomain that holds "KIVConfigPath". Null pointers
// stand for keys the PCD does not hold.
struct InstalledPayload {
    std::string payload;
    std::string configPath;
    const std::string* licensingCode = nullptr;
    const std::string* driver = nullptr;
    const std::string* installDate = nullptr;  // seconds since 1970, as stored
    const std::string* mediaTag = nullptr;
    const std::string* relativePath = nullptr;
    std::string installPath;  // worked out as the install path query does
    TagForecast tag;          // what the tagging driver makes of the product's keys
    InstallNotes notes;       // what vexctl noted at the install
};

// Every recorded payload, ordered by code.
std::vector<InstalledPayload> RecordedPayloads(const PcdSnapshot& pcd);
// The one payload; false when it is not recorded.
bool FindPayload(const PcdSnapshot& pcd, const std::string& code, InstalledPayload* out);

// "2026-01-02T14:57:10+01:00" in local time, or "" for a value that is not
// a count of seconds.
std::string IsoDate(const std::string& seconds);

nlohmann::json PayloadJson(const InstalledPayload& p);

}  // namespace vexctl

#endif  // VEXCTL_INSTALLED_H
