#include "support/exports.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"
#include "support/test_support.h"

namespace testsupport {

namespace {

// One row per entry point: its exported name and the function pointer its
// address goes into.
struct Slot {
    const char* name;
    // Points at the caller's function pointer, not at a function; the resolved address is written
    // through it.
    void* target;
    size_t size;
};

// Drops the pointer's type so that differently typed entry points fit in one array. Nothing checks
// that a name belongs to the field beside it, so a new row needs both matched by hand.
template <typename T>
Slot Row(const char* name, T* target) {
    static_assert(sizeof(T) == sizeof(void*), "an entry point's address fits a function pointer");
    return Slot{name, target, sizeof(T)};
}

// On failure, the pointers before the missing name are already filled and the later ones
// untouched, so callers must not use the struct after a false result.
bool Resolve(const std::string& path, const Slot* slots, size_t count, std::string* error) {
    std::string why;
    void* module = platform::LoadModuleReportingError(path.c_str(), &why);
    if (module == nullptr) {
        *error = "cannot load " + path + ": " + why;
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        void* address = platform::ModuleSymbol(module, slots[i].name);
        if (address == nullptr) {
            *error = path + " has no " + slots[i].name;
            return false;
        }
        // Copying the bytes avoids a cast between object and function pointers, which C++ supports
        // only conditionally. The size check in Row makes sure the copy reads no more than the
        // address holds.
        std::memcpy(slots[i].target, &address, slots[i].size);
    }
    return true;
}

}  // namespace

bool LoadVexExports(const std::string& path, VexExports* out, std::string* error) {
    const Slot slots[] = {
#define VEX_ENTRY_POINT(name, type, parameters, member) Row(#name, &out->member),
#include "vex/entry_points.h"
#undef VEX_ENTRY_POINT
    };
    return Resolve(path, slots, sizeof slots / sizeof slots[0], error);
}

bool LoadKivExports(const std::string& path, KivExports* out, std::string* error) {
    const Slot slots[] = {
#define KIV_ENTRY_POINT(name, type, parameters, arguments, member, category, presence) \
    Row(#name, &out->member),
#include "kiv/kivservices_entry_points.h"
#undef KIV_ENTRY_POINT
    };
    return Resolve(path, slots, sizeof slots / sizeof slots[0], error);
}

const VexExports& BuiltVex() {
    // The initializer runs once, even when threads race to it. A failed load is therefore not
    // retried: the failure is recorded in the test that asked first, and later callers get the
    // null table with no new message.
    static const VexExports vex = [] {
        VexExports loaded;
        std::string error;
        if (!LoadVexExports(BuiltLibrary(platform::kSystemLibraryFileName), &loaded, &error)) {
            ADD_FAILURE() << error;
            // Clears pointers filled before the missing one, so the table is either complete or
            // all null.
            loaded = VexExports();
        }
        return loaded;
    }();
    return vex;
}

const KivExports& BuiltKiv() {
    static const KivExports kiv = [] {
        KivExports loaded;
        std::string error;
        if (!LoadKivExports(BuiltLibrary(platform::kServiceLibraryFileName), &loaded, &error)) {
            ADD_FAILURE() << error;
            // As in BuiltVex, a partly resolved table is not kept; callers can test any one
            // pointer to learn whether the load succeeded.
            loaded = KivExports();
        }
        return loaded;
    }();
    return kiv;
}

}  // namespace testsupport
