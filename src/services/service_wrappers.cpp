// One wrapper per entry point of the service library. Each resolves its
// entry point through the loader on every call (the loader caches what it
// finds) and answers a fixed failure result when it cannot be had, so a
// missing or incomplete library becomes ordinary failures at the callers.
#include "services/service_wrappers.h"

#include "platform/platform.h"
#include "services/debug_output.h"
#include "services/service_loader.h"

using services::KIVServiceLoader;
using services::WriteDebugLine;

namespace {

const char kLogging[] = "Logging";
const char kPCDService[] = "PCDService";
const char kServiceLoader[] = "ServiceLoader";

// The entry point's address, or null after the "failed to find" line.
void* Resolve(const char* category, const char* name) {
    void* address = nullptr;
    try {
        address = KIVServiceLoader::GetInstance()->GetSymbol(platform::kServiceLibraryFileName, name);
    } catch (...) {
        // No wrapper throws: an exhausted loader is a missing entry point.
        address = nullptr;
    }
    if (address == nullptr) WriteDebugLine(category, "failed to find %s\n", name);
    return address;
}

}  // namespace

bool ServiceEntryPointPresent(const char* name) {
    try {
        return KIVServiceLoader::GetInstance()->GetSymbol(platform::kServiceLibraryFileName, name, false) !=
               nullptr;
    } catch (...) {
        return false;
    }
}

// What a wrapper answers when its entry point cannot be had.
template <typename T>
T Missing();
template <>
KIVHandle Missing<KIVHandle>() {
    return nullptr;
}
template <>
int Missing<int>() {
    return kEntryPointMissing;
}
template <>
void Missing<void>() {}

// One wrapper per entry point the system calls (category names its debug
// output); the stand-in's own extras (Tools) have none.
#define WRAPPER_Logging(name, type, parameters, arguments) \
    WRAPPER(kLogging, name, type, parameters, arguments)
#define WRAPPER_PCDService(name, type, parameters, arguments) \
    WRAPPER(kPCDService, name, type, parameters, arguments)
#define WRAPPER_ServiceLoader(name, type, parameters, arguments) \
    WRAPPER(kServiceLoader, name, type, parameters, arguments)
#define WRAPPER_Tools(name, type, parameters, arguments)

// The entry point is taken under the wrapper's own type: wrapper and entry
// point share one declaration, so the address has exactly that type.
#define WRAPPER(category, name, type, parameters, arguments)                      \
    type name parameters {                                                        \
        auto entry = reinterpret_cast<decltype(&name)>(Resolve(category, #name)); \
        return entry != nullptr ? entry arguments : Missing<type>();              \
    }

#define KIV_ENTRY_POINT(name, type, parameters, arguments, member, category, presence) \
    WRAPPER_##category(name, type, parameters, arguments)

extern "C" {
#include "kiv/kivservices_entry_points.h"
}  // extern "C"

#undef KIV_ENTRY_POINT

void C_KIVLog(KIVHandle service, const char* category, int level, int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    C_KIVLogv(service, category, level, code, format, args);
    va_end(args);
}
