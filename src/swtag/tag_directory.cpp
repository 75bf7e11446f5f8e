/*
 * Builds the tag directory's path piece by piece in the caller's buffer, creating the two lower
 * folders where they are missing. Each stage must succeed before the next one appends to the path,
 * and the first failure is logged and ends the work. The buffer is therefore complete only when
 * the result is true.
 */
#include "swtag/tag_directory.h"

#include <string>

#include "common/file_helpers.h"
#include "platform/platform.h"
#include "swtag/access_rights.h"
#include "swtag/tagging_log.h"

namespace swtag {

const char kMakerFolder[] = "Velora";
const char kTagFolder[] = "ISO-19770";

namespace {

bool Append(char* path, const char* piece, size_t size) {
    return common::BoundedAppend(path, piece, size, size);
}

void LogNotADirectory(const char* path) {
    TaggingLogWrite("%s: %s: %s exists but is not a directory.\n", "SWTAG", "_info_", path);
}

}  // namespace

// With a common folder of "/data" the path grows to "/data/Velora" and then
// "/data/Velora/ISO-19770". After a failure it holds whatever had been built so far.
bool PrepareTagDirectory(char* path, size_t size) {
    std::string common;
    bool found = platform::CommonAppDataDirectory(&common) &&
                 common::BoundedCopy(path, common.c_str(), common.size(), size) &&
                 Append(path, platform::kPathSeparator, size) && Append(path, kMakerFolder, size);
    // Only a missing entry is created. A file or link of that name passes this step and is refused
    // by the directory check below.
    if (found && !platform::EntryExists(path)) found = platform::MakeDirectory(path);
    if (!found) {
        TaggingLogWrite(
            "%s: %s: Could not find Velora specific \"common files\" directory used by ISO tag "
            "files. Either \"common files\" was not found or Velora folder could not be "
            "created.\n",
            "SWTAG", "_info_");
        return false;
    }
    if (!platform::IsDirectory(path)) {
        LogNotADirectory(path);
        return false;
    }
    if (!Append(path, platform::kPathSeparator, size) || !Append(path, kTagFolder, size)) {
        // The folder's path does not fit: never cut, so no directory.
        TaggingLogWrite("%s: %s: Could not create %s\n", "SWTAG", "_info_", path);
        return false;
    }
    if (!platform::EntryExists(path)) {
        if (!platform::MakeDirectory(path)) {
            TaggingLogWrite("%s: %s: Could not create %s\n", "SWTAG", "_info_", path);
            return false;
        }
        // A new directory has its rights applied twice, and the tagging log
        // shows both applications' lines: its readers count on the pair.
        ApplyAccessRights(path);
        ApplyAccessRights(path);
        return true;
    }
    if (!platform::IsDirectory(path)) {
        LogNotADirectory(path);
        return false;
    }
    // An existing directory has its rights applied once on every call, after it is known to be a
    // real directory.
    ApplyAccessRights(path);
    return true;
}

}  // namespace swtag
