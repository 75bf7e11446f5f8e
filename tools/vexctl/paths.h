// The files and directories the system uses, as this run resolves them, so
// that every message names the real path.
#ifndef VEXCTL_PATHS_H
#define VEXCTL_PATHS_H

#include <string>

#include "libraries.h"
#include "status_names.h"

namespace vexctl {

// The product log vex.log; "" when there is no temporary directory.
std::string ProductLogFile();
// The tagging log swtag.log; "" when no folder gives one.
std::string TaggingLogFile();
// The tag directory. A lookup must not create folders, so this only reads
// the variable (the system's own lookup creates the folder when missing).
std::string TagDirectory();
// The PCD store file as the service library names it; "" when it cannot.
std::string StoreFile(const ServiceApi& api);

// The paths the status advice names; the store only when api is given.
AdvicePaths ResolveAdvicePaths(const ServiceApi* api);

}  // namespace vexctl

#endif  // VEXCTL_PATHS_H
