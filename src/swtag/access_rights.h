// The shared access rights of the tag directory, the tag files and the
// tagging log: everyone may read and write them (and, on the directory,
// create and delete entries), and what is created inside the directory
// inherits the same rights. The outcome shows only in the tagging log.
#ifndef VEX_SWTAG_ACCESS_RIGHTS_H
#define VEX_SWTAG_ACCESS_RIGHTS_H

#include <cstdio>

namespace swtag {

// What giving a file the rights came to: 0 or the error of reading its
// current rights and, when that succeeded, 0 or the error of setting the
// new ones.
struct AccessRightsOutcome {
    int getResult;
    bool setTried;
    int setResult;
};

// Replaces the access rights of the path itself; a symbolic link is never
// followed. Logs "Get privilege info" with 0 or the error of reading the
// current rights and, when that succeeded, "Set privilege info" with 0 or
// the error of setting the new ones.
void ApplyAccessRights(const char* path);

// The same for a file already open as stream, so the rights land on exactly
// that file whatever its name now leads to. Logs nothing: the caller logs
// the outcome with LogAccessRights, under the name the file goes by.
AccessRightsOutcome SetAccessRights(std::FILE* stream);

// The outcome for a file that is not there: a failed read of its rights.
AccessRightsOutcome MissingFileOutcome();

// The "Get privilege info" line and, when the rights were set, the "Set
// privilege info" line for path.
void LogAccessRights(const char* path, const AccessRightsOutcome& outcome);

}  // namespace swtag

#endif  // VEX_SWTAG_ACCESS_RIGHTS_H
