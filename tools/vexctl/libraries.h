// Finding and loading the two shared libraries at run time, the way an
// installer does: libvex.so by path, its exports by name.
#ifndef VEXCTL_LIBRARIES_H
#define VEXCTL_LIBRARIES_H

#include <string>
#include <vector>

#include "kiv/kivservices_api.h"
#include "vex/vex.h"

namespace vexctl {

extern const char* const kVexLibraryName;  // "libvex.so", "vex.dll"

// The directory libvex.so is taken from: the override when it is non-empty,
// else $VEX_LIB_DIR when set and non-empty, else ../lib beside this program.
std::string LibraryDirectory(const std::string& override);

// The exports of libvex.so, resolved by name, each under its member name in
// the list.
struct VexApi {
#define VEX_ENTRY_POINT(name, type, parameters, member) decltype(&name) member = nullptr;
#include "vex/entry_points.h"
#undef VEX_ENTRY_POINT
};

// The service library's entry points, each under its member name in the
// list. Those newer than the rest (kKIVNewer) may be missing from another
// library and are null then.
struct ServiceApi {
#define KIV_ENTRY_POINT(name, type, parameters, arguments, member, category, presence) \
    decltype(&name) member = nullptr;
#include "kiv/kivservices_entry_points.h"
#undef KIV_ENTRY_POINT
    std::string path;  // the file it was loaded from
};

// Loads libDir/libvex.so and resolves every export in VexApi. On failure the
// error says what was missing and what to do.
bool LoadVex(const std::string& libDir, VexApi* api, std::string* error);

// Where the system's loader would find libkivservices.so: beside libvex.so,
// then in the working directory (there only a file that may be trusted).
// Returns the path, or "" with the searched directories in *searched.
std::string FindServiceLibrary(const std::string& libDir, std::vector<std::string>* searched);

// The error text for a service library that is nowhere to be found.
std::string MissingServiceLibraryMessage(const std::vector<std::string>& searched);

// Loads the service library found as above and resolves ServiceApi.
bool LoadServices(const std::string& libDir, ServiceApi* api, std::string* error);

}  // namespace vexctl

#endif  // VEXCTL_LIBRARIES_H
