// The shared tag directory: the common application data folder, the
// maker's folder "Velora" and "ISO-19770" below it.
#ifndef VEX_SWTAG_TAG_DIRECTORY_H
#define VEX_SWTAG_TAG_DIRECTORY_H

#include <cstddef>

namespace swtag {

extern const char kMakerFolder[];  // "Velora"
extern const char kTagFolder[];    // "ISO-19770"

// Finds or creates the tag directory and opens its access rights to all
// users, leaving its path in path (of the given size). Logs why when it is
// not ready. A symbolic link at either folder is not a directory.
bool PrepareTagDirectory(char* path, size_t size);

}  // namespace swtag

#endif  // VEX_SWTAG_TAG_DIRECTORY_H
