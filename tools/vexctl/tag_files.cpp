#include "tag_files.h"

#include <algorithm>
#include <cctype>

#include "output.h"
#include "platform/platform.h"
#include "swtag/tag_document.h"

namespace vexctl {

namespace {

const char kTagSuffix[] = ".swtag";

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Locale names the tagging driver writes: "xx_YY", "ln_DEFAULT" or "MUL".
bool IsLocaleName(const std::string& text) {
    if (text == "MUL" || text == "ln_DEFAULT") return true;
    // The length is tested first so that the indexing stays in range. "en_US" passes; "en-US" and
    // "EN_us" do not.
    return text.size() == 5 && std::islower(static_cast<unsigned char>(text[0])) &&
           std::islower(static_cast<unsigned char>(text[1])) && text[2] == '_' &&
           std::isupper(static_cast<unsigned char>(text[3])) &&
           std::isupper(static_cast<unsigned char>(text[4]));
}

}  // namespace

void ReadTag(const std::string& path, TagInfo* info) {
    info->file = path;
    std::string bytes;
    // The system's own bound: a tag folder is writable by everyone, and a
    // larger file is damaged, not held in memory (the tagger replaces it).
    if (!platform::ReadWholeFile(path.c_str(), false, &bytes, swtag::TagDocument::kMaxFileBytes)) {
        uint64_t size = 0;
        const char* p = path.c_str();
        if (platform::IsRegularFile(p) && !platform::IsSymbolicLink(p) && platform::FileSize(p, &size) &&
            size > swtag::TagDocument::kMaxFileBytes) {
            info->damaged = true;
            info->problem = "larger than the 1 MiB a tag may take (" + std::to_string(size) +
                            " bytes); the next tagging replaces it";
        } else {
            info->problem =
                platform::EntryExists(p) ? "cannot be read (a link or not a regular file?)" : "no such file";
        }
        return;
    }
    if (!info->record.mDocument.LoadBytes(bytes)) {
        info->damaged = true;
        info->problem = "not well-formed XML";
        return;
    }
    info->record.ReadDocument();
    if (!info->record.mExistingTagLoaded) {
        info->damaged = true;
        info->problem = "no sat:software_asset_tag root element";
        return;
    }
    info->readable = true;
}

TagListing ListTagFiles(const std::string& directory, std::vector<std::string>* names, std::string* problem) {
    names->clear();
    for (const std::string& folder : {platform::DirectoryPart(directory), directory}) {
        if (platform::IsDirectory(folder.c_str())) continue;
        if (platform::EntryExists(folder.c_str())) {
            *problem = folder + " is not a directory (a link is not followed there)";
            return TagListing::kUnusable;
        }
        *problem = "no tag folder at " + directory +
                   " (it is created by the first tagged install; set VEX_COMMON_APPDATA to look elsewhere)";
        return TagListing::kNoDirectory;
    }
    std::vector<std::string> all;
    if (!platform::ListDirectory(directory.c_str(), &all)) {
        *problem = "cannot list " + directory;
        return TagListing::kUnusable;
    }
    for (const std::string& name : all)
        if (EndsWith(name, kTagSuffix)) names->push_back(name);
    std::sort(names->begin(), names->end());
    return TagListing::kListed;
}

// Only the text after the last dash is considered: "Demo-10-en_US" gives "en_US", while "Demo-10"
// gives "" because "10" does not have the form of a locale.
std::string LocaleOfUniqueId(const std::string& uniqueId) {
    size_t dash = uniqueId.find_last_of('-');
    if (dash == std::string::npos) return "";
    std::string tail = uniqueId.substr(dash + 1);
    return IsLocaleName(tail) ? tail : "";
}

std::string LicensingCodeOfUniqueId(const std::string& uniqueId) {
    std::string locale = LocaleOfUniqueId(uniqueId);
    // The extra 1 removes the dash: "Demo-10-en_US" has 13 characters, less 5 and 1 leaves the 7
    // of "Demo-10".
    return locale.empty() ? uniqueId : uniqueId.substr(0, uniqueId.size() - locale.size() - 1);
}

std::string NumericVersion(const swtag::SWTagRecord& r) {
    return r.mVersionMajor + "." + r.mVersionMinor + "." + r.mVersionBuild + "." + r.mVersionReview;
}

nlohmann::json TagSummaryJson(const TagInfo& info) {
    const swtag::SWTagRecord& r = info.record;
    bool ok = info.readable;
    std::string locale = ok ? LocaleOfUniqueId(r.mUniqueId) : "";
    return {{"file", info.file},
            {"readable", ok},
            {"damaged", info.damaged},
            {"problem", TextOrNull(!ok, info.problem)},
            {"productName", TextOrNull(ok, r.mProductTitle)},
            {"version", TextOrNull(ok, r.mVersionName)},
            {"numericVersion", TextOrNull(ok, NumericVersion(r))},
            {"uniqueId", TextOrNull(ok, r.mUniqueId)},
            {"licensingCode", TextOrNull(ok, LicensingCodeOfUniqueId(r.mUniqueId))},
            {"locale", TextOrNull(!locale.empty(), locale)}};
}

}  // namespace vexctl
