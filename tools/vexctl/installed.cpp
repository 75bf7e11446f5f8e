#include "installed.h"

#include "output.h"
#include "platform/platform.h"
#include "record/install_path.h"
#include "services/pcd_layout.h"

using record::TrimConfigPath;
using services::kKeyDefaultDriverPayload;
using services::kKeyInstallDate;
using services::kKeyKIVConfigPath;
using services::kKeyKIVConfigRelativePath;
using services::kKeyLicensingCode;
using services::kKeyMediaTag;

namespace vexctl {

namespace {

InstalledPayload Describe(const PcdSnapshot& pcd, const std::string& code, const KeyValues& keys) {
    auto find = [&keys](const char* key) -> const std::string* {
        auto found = keys.find(key);
        return found != keys.end() ? &found->second : nullptr;
    };
    InstalledPayload p;
    p.payload = code;
    p.configPath = *find(kKeyKIVConfigPath);
    p.licensingCode = find(kKeyLicensingCode);
    p.driver = find(kKeyDefaultDriverPayload);
    p.installDate = find(kKeyInstallDate);
    p.mediaTag = find(kKeyMediaTag);
    p.relativePath = find(kKeyKIVConfigRelativePath);
    p.notes = ReadNotes(&keys);
    p.installPath = TrimConfigPath(p.configPath, p.relativePath != nullptr ? *p.relativePath : "");
    std::string licensingCode = p.licensingCode != nullptr ? *p.licensingCode : "";
    p.tag = ForecastTag(licensingCode, [&pcd, &licensingCode](const char* key) {
        const std::string* value = pcd.Value(kMasterPCD, licensingCode, key);
        return value != nullptr ? *value : std::string();
    });
    return p;
}

}  // namespace

std::vector<InstalledPayload> RecordedPayloads(const PcdSnapshot& pcd) {
    std::vector<InstalledPayload> out;
    for (const auto& entry : pcd.Database(kMasterPCD)) {
        // Entries without a subdomain name are skipped before Describe dereferences the name.
        if (!entry.first || entry.second.count(kKeyKIVConfigPath) == 0) continue;
        out.push_back(Describe(pcd, *entry.first, entry.second));
    }
    return out;
}

bool FindPayload(const PcdSnapshot& pcd, const std::string& code, InstalledPayload* out) {
    const KeyValues* keys = pcd.Keys(kMasterPCD, code);
    // On false, *out is left untouched.
    if (keys == nullptr || keys->count(kKeyKIVConfigPath) == 0) return false;
    *out = Describe(pcd, code, *keys);
    return true;
}

std::string IsoDate(const std::string& seconds) {
    // Any 18-digit number fits in a long long, so stoll cannot overflow here. The digit test also
    // turns away signs and spaces.
    if (seconds.empty() || seconds.size() > 18 ||
        seconds.find_first_not_of("0123456789") != std::string::npos)
        return "";
    std::string text = platform::FormatLocalTimeOf(std::stoll(seconds), "%Y-%m-%dT%H:%M:%S%z");
    // ISO 8601's extended form writes the offset as +hh:mm.
    if (text.size() >= 5) text.insert(text.size() - 2, ":");
    return text;
}

nlohmann::json PayloadJson(const InstalledPayload& p) {
    bool named = p.licensingCode != nullptr && !p.tag.productName.empty();
    std::string date = p.installDate != nullptr ? IsoDate(*p.installDate) : "";
    return {{"payload", p.payload},
            {"productName", TextOrNull(named, p.tag.productName)},
            {"productText", TextOrNull(p.notes.productText)},
            {"licensingCode", TextOrNull(p.licensingCode)},
            {"driver", TextOrNull(p.driver)},
            {"installPath", p.installPath},
            {"installDate", TextOrNull(!date.empty(), date)},
            {"mediaTag", TextOrNull(p.mediaTag)},
            {"configPath", p.configPath}};
}

}  // namespace vexctl
