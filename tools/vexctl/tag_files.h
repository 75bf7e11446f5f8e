// The tag files of the shared tag directory, read through the system's own
// tag record and never through a link.
#ifndef VEXCTL_TAG_FILES_H
#define VEXCTL_TAG_FILES_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "swtag/sw_tag_record.h"

namespace vexctl {

struct TagInfo {
    std::string file;
    bool readable = false;
    bool damaged = false;  // a regular file that is no tag: too large, or not XML
    std::string problem;   // why it is not readable
    swtag::SWTagRecord record;
};

// Reads one tag file.
void ReadTag(const std::string& path, TagInfo* info);

// The ".swtag" names in the tag directory, sorted. Not listed (with why)
// when the directory is missing, or when it or the maker's folder is not a
// directory of its own: a link is not followed, as the system follows none
// there.
enum class TagListing { kListed, kNoDirectory, kUnusable };
TagListing ListTagFiles(const std::string& directory, std::vector<std::string>* names, std::string* problem);

// The locale at the end of a unique id ("xx_YY", "ln_DEFAULT", "MUL"), or "".
std::string LocaleOfUniqueId(const std::string& uniqueId);
// The licensing code of a unique id: the id without its locale.
std::string LicensingCodeOfUniqueId(const std::string& uniqueId);

// "10.0.0.0".
std::string NumericVersion(const swtag::SWTagRecord& record);

// file, readable, damaged, problem, productName (the tag's title), version, numericVersion, uniqueId,
// licensingCode, locale (null when unreadable or absent).
nlohmann::json TagSummaryJson(const TagInfo& info);

}  // namespace vexctl

#endif  // VEXCTL_TAG_FILES_H
