#include "swtag/tag_directory.h"

#include <memory>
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

// The folders of the chain from the common application data folder down
// (null: the common folder itself), each with the rule it is held by.
const struct {
    const char* name;
    platform::HeldFolder::Rule rule;
} kChain[] = {{nullptr, platform::HeldFolder::Rule::kOnTheWay},
              {kMakerFolder, platform::HeldFolder::Rule::kOnTheWay},
              {kTagFolder, platform::HeldFolder::Rule::kShared}};

void LogNotADirectory(const char* path) {
    TaggingLogWrite("%s: %s: %s exists but is not a directory.\n", "SWTAG", "_info_", path);
}

// Checks the folder and holds it for the run; logs why when it may not be
// used: another account could swap it, or what it holds, for a link
// leading anywhere.
bool Hold(const char* path, platform::HeldFolder::Rule rule, HeldFolders* held) {
    std::string why;
    std::unique_ptr<platform::HeldFolder> folder = platform::HeldFolder::Hold(path, rule, &why);
    if (folder == nullptr) {
        TaggingLogWrite("%s: %s: %s is refused for the tag files: %s\n", "SWTAG", "_info_", path,
                        why.c_str());
        return false;
    }
    held->push_back(std::move(folder));
    return true;
}

}  // namespace

ChainHold HoldTagDirectory(HeldFolders* held, std::string* why) {
    held->clear();
    why->clear();
    std::string path;
    if (!platform::CommonAppDataDirectory(&path, false)) return ChainHold::kMissing;
    for (const auto& folder : kChain) {
        if (folder.name != nullptr) path = platform::JoinPath(path, folder.name);
        if (!platform::EntryExists(path.c_str())) {
            held->clear();
            return ChainHold::kMissing;
        }
        std::string reason;
        std::unique_ptr<platform::HeldFolder> one =
            platform::HeldFolder::Hold(path.c_str(), folder.rule, &reason);
        if (one == nullptr) {
            held->clear();
            *why = path + " is refused for the tag files: " + reason;
            return ChainHold::kRefused;
        }
        held->push_back(std::move(one));
    }
    return ChainHold::kHeld;
}

bool PrepareTagDirectory(char* path, size_t size, HeldFolders* held) {
    held->clear();
    std::string common;
    bool found = platform::CommonAppDataDirectory(&common) &&
                 common::BoundedCopy(path, common.c_str(), common.size(), size);
    if (found && !Hold(path, kChain[0].rule, held)) return false;
    found = found && Append(path, platform::kPathSeparator, size) && Append(path, kMakerFolder, size);
    // The maker's folder is made with rights that let only the
    // administrators change what it holds, whatever its parent passes on.
    std::string why;
    if (found && !platform::EntryExists(path)) found = platform::MakeServiceDirectory(path, &why);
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
    if (!Hold(path, kChain[1].rule, held)) return false;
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
        return Hold(path, kChain[2].rule, held);
    }
    if (!platform::IsDirectory(path)) {
        LogNotADirectory(path);
        return false;
    }
    if (!Hold(path, kChain[2].rule, held)) return false;
    ApplyAccessRights(path);
    return true;
}

}  // namespace swtag
