// The shared access rights of the tag directory, the tag files and the
// tagging log: everyone may read and write them (and, on the directory,
// create and delete entries), and what is created inside the directory
// inherits the same rights. The outcome shows only in the tagging log.
#ifndef VEX_SWTAG_ACCESS_RIGHTS_H
#define VEX_SWTAG_ACCESS_RIGHTS_H

namespace swtag {

// Replaces the access rights of the path itself; a symbolic link is never
// followed. Logs "Get privilege info" with 0 or the error of reading the
// current rights and, when that succeeded, "Set privilege info" with 0 or
// the error of setting the new ones.
void ApplyAccessRights(const char* path);

}  // namespace swtag

#endif  // VEX_SWTAG_ACCESS_RIGHTS_H
