// The shared tag directory: the common application data folder, the
// maker's folder "Velora" and "ISO-19770" below it.
#ifndef VEX_SWTAG_TAG_DIRECTORY_H
#define VEX_SWTAG_TAG_DIRECTORY_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace swtag {

extern const char kMakerFolder[];  // "Velora"
extern const char kTagFolder[];    // "ISO-19770"

// The folders of the tag directory's chain, held for a run.
using HeldFolders = std::vector<std::unique_ptr<platform::HeldFolder>>;

// Finds or creates the tag directory and opens its access rights to all
// users, leaving its path in path (of the given size). Logs why when it is
// not ready. A symbolic link at either folder is not a directory. Every
// folder from the common application data folder down is checked for what
// other accounts may do to it (HeldFolder's rules) and held in *held, so
// that none can be swapped while the run works in it; the maker's folder is
// made as a service's data folder is.
bool PrepareTagDirectory(char* path, size_t size, HeldFolders* held);

// The existing tag directory's chain checked and held as PrepareTagDirectory
// does, for a reader that makes and changes nothing: kMissing when one of
// its folders does not exist (nothing held), kRefused with "<folder> is
// refused for the tag files: <why>" in *why.
enum class ChainHold { kHeld, kMissing, kRefused };
ChainHold HoldTagDirectory(HeldFolders* held, std::string* why);

}  // namespace swtag

#endif  // VEX_SWTAG_TAG_DIRECTORY_H
