// The built libraries as an installer and a tool reach them: loaded at run
// time, every entry point resolved by name and typed from its own header.
#ifndef VEX_TESTS_SUPPORT_EXPORTS_H
#define VEX_TESTS_SUPPORT_EXPORTS_H

#include <string>

#include "kiv/kivservices_api.h"
#include "vex/vex.h"

namespace testsupport {

// The fifteen entry points of the system, each under its member name in the
// list.
struct VexExports {
#define VEX_ENTRY_POINT(name, type, parameters, member) decltype(&name) member = nullptr;
#include "vex/entry_points.h"
#undef VEX_ENTRY_POINT
};

// The service library's entry points, its own extras for tools included,
// each under its member name in the list.
struct KivExports {
#define KIV_ENTRY_POINT(name, type, parameters, arguments, member, category, presence) \
    decltype(&name) member = nullptr;
#include "kiv/kivservices_entry_points.h"
#undef KIV_ENTRY_POINT
};

// Loads the library at path and resolves every entry point of the table.
// False, with *error naming the file or the first missing entry point, when
// one cannot be had. The module stays loaded, as an installer keeps it.
bool LoadVexExports(const std::string& path, VexExports* out, std::string* error);
bool LoadKivExports(const std::string& path, KivExports* out, std::string* error);

// The built libvex.so and libkivservices.so, loaded on first use and kept;
// a library that cannot be loaded is a test failure (the table stays null).
const VexExports& BuiltVex();
const KivExports& BuiltKiv();

}  // namespace testsupport

#endif  // VEX_TESTS_SUPPORT_EXPORTS_H
