// vexctl tags / tags show: the software identification tags of the shared
// tag directory, read through the system's own tag record.
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "output.h"
#include "platform/platform.h"
#include "swtag/sw_tag_record.h"
#include "swtag/tag_directory.h"

namespace vexctl {

namespace {

const char kTagSuffix[] = ".swtag";

// The tag directory as the system computes it. A listing must not create
// folders, so this only reads the variable (the system's lookup creates
// the folder when it is missing).
std::string TagDirectory() {
    const char* appData = std::getenv("VEX_COMMON_APPDATA");
    std::string base = appData != nullptr && appData[0] != '\0' ? appData : "/var/lib";
    return base + "/" + swtag::kMakerFolder + "/" + swtag::kTagFolder;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Locale names the tagging driver writes: "xx_YY", "ln_DEFAULT" or "MUL".
bool IsLocaleName(const std::string& text) {
    if (text == "MUL" || text == "ln_DEFAULT") return true;
    return text.size() == 5 && std::islower(static_cast<unsigned char>(text[0])) &&
           std::islower(static_cast<unsigned char>(text[1])) && text[2] == '_' &&
           std::isupper(static_cast<unsigned char>(text[3])) &&
           std::isupper(static_cast<unsigned char>(text[4]));
}

// The unique id is the licensing code, followed by "-" and the locale when
// the tag has one.
std::string LocaleOf(const std::string& uniqueId) {
    size_t dash = uniqueId.find_last_of('-');
    if (dash == std::string::npos) return "";
    std::string tail = uniqueId.substr(dash + 1);
    return IsLocaleName(tail) ? tail : "";
}

struct TagInfo {
    std::string file;
    bool readable = false;
    std::string problem;
    swtag::SWTagRecord record;
};

// Reads one tag file; the shared directory is never read through a link.
void ReadTag(const std::string& path, TagInfo* info) {
    info->file = path;
    std::string bytes;
    if (!platform::ReadWholeFile(path.c_str(), false, &bytes)) {
        info->problem = platform::EntryExists(path.c_str())
                            ? "cannot be read (a link or not a regular file?)"
                            : "no such file";
        return;
    }
    if (!info->record.mDocument.LoadBytes(bytes)) {
        info->problem = "not well-formed XML";
        return;
    }
    info->record.ReadDocument();
    if (!info->record.mExistingTagLoaded) {
        info->problem = "no sat:software_asset_tag root element";
        return;
    }
    info->readable = true;
}

std::string VersionOf(const swtag::SWTagRecord& r) {
    return r.mVersionMajor + "." + r.mVersionMinor + "." + r.mVersionBuild + "." + r.mVersionReview;
}

nlohmann::json SummaryJson(const TagInfo& info) {
    nlohmann::json out = {{"file", info.file}, {"readable", info.readable}};
    if (!info.readable) {
        out["problem"] = info.problem;
        return out;
    }
    const swtag::SWTagRecord& r = info.record;
    out["productTitle"] = r.mProductTitle;
    out["version"] = r.mVersionName;
    out["numericVersion"] = VersionOf(r);
    out["uniqueId"] = r.mUniqueId;
    out["locale"] = LocaleOf(r.mUniqueId);
    return out;
}

}  // namespace

int RunTags(const GlobalOptions& global) {
    std::string dir = TagDirectory();
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) {
        if (global.json) {
            PrintJson({{"directory", dir}, {"tags", nlohmann::json::array()}});
        } else {
            std::cout << "no tag directory: " << dir
                      << " (it is created by the first tagged install; set VEX_COMMON_APPDATA to look elsewhere)"
                      << std::endl;
        }
        return kExitOk;
    }
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (EndsWith(name, kTagSuffix)) names.push_back(name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());

    nlohmann::json tags = nlohmann::json::array();
    if (!global.json) std::cout << "tag directory: " << dir << std::endl;
    for (const std::string& name : names) {
        TagInfo info;
        ReadTag(dir + "/" + name, &info);
        if (global.json) {
            tags.push_back(SummaryJson(info));
        } else if (!info.readable) {
            std::cout << name << "\n  (" << info.problem << ")" << std::endl;
        } else {
            const swtag::SWTagRecord& r = info.record;
            std::string locale = LocaleOf(r.mUniqueId);
            std::cout << name << "\n  product title: " << r.mProductTitle
                      << "\n  version:       " << r.mVersionName << " (" << VersionOf(r) << ")"
                      << "\n  unique id:     " << r.mUniqueId
                      << "\n  locale:        " << (locale.empty() ? "(none)" : locale) << std::endl;
        }
    }
    if (global.json) {
        PrintJson({{"directory", dir}, {"tags", tags}});
    } else if (names.empty()) {
        std::cout << "(no tag files)" << std::endl;
    }
    return kExitOk;
}

int RunTagsShow(const GlobalOptions& global, const std::string& file) {
    // A bare file name is taken from the tag directory.
    std::string path = file.find('/') == std::string::npos ? TagDirectory() + "/" + file : file;
    TagInfo info;
    ReadTag(path, &info);
    if (!info.readable) {
        PrintError(path + ": " + info.problem + "; list the tag files with vexctl tags");
        return kExitStatus;
    }
    const swtag::SWTagRecord& r = info.record;
    if (global.json) {
        nlohmann::json out = SummaryJson(info);
        out["entitlementRequired"] = r.mEntitlementRequired;
        out["versionMajor"] = r.mVersionMajor;
        out["versionMinor"] = r.mVersionMinor;
        out["versionBuild"] = r.mVersionBuild;
        out["versionReview"] = r.mVersionReview;
        out["manufacturerName"] = r.mManufacturerName;
        out["manufacturerGuid"] = r.mManufacturerGuid;
        out["manufacturerDomain"] = r.mManufacturerDomain;
        out["activationStatus"] = r.mActivationStatus;
        out["channelType"] = r.mChannelType;
        out["customerType"] = r.mCustomerType;
        out["serialNumber"] = r.mSerialNumber;
        PrintJson(out);
        return kExitOk;
    }
    std::string locale = LocaleOf(r.mUniqueId);
    std::cout << "file:                 " << path
              << "\nentitlement required: " << (r.mEntitlementRequired ? "true" : "false")
              << "\nproduct title:        " << r.mProductTitle
              << "\nversion:              " << r.mVersionName << " (" << VersionOf(r) << ")"
              << "\nmanufacturer:         " << r.mManufacturerName << " (" << r.mManufacturerGuid << ")"
              << "\nmanufacturer domain:  " << r.mManufacturerDomain
              << "\nunique id:            " << r.mUniqueId
              << "\nlocale:               " << (locale.empty() ? "(none)" : locale)
              << "\nactivation status:    " << r.mActivationStatus
              << "\nchannel type:         " << r.mChannelType
              << "\ncustomer type:        " << r.mCustomerType
              << "\nserial number:        " << r.mSerialNumber << std::endl;
    return kExitOk;
}

}  // namespace vexctl
