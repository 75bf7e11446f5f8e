// The system's side of the service library: every entry point of
// kiv/kivservices_api.h has a wrapper of the same name and type (defined in
// service_wrappers.cpp) that resolves the entry point through the service
// loader on every call and answers a fixed failure result when it cannot.
#ifndef VEX_SERVICES_SERVICE_WRAPPERS_H
#define VEX_SERVICES_SERVICE_WRAPPERS_H

#include <stdint.h>

#include "kiv/kivservices_api.h"

// The status every PCD wrapper answers when its entry point cannot be had.
constexpr int kEntryPointMissing = static_cast<int>(0xABAD10ADu);

// The code passed with every product log line.
constexpr int kNoMessageCode = -1;

// Whether the service library has the entry point, asked without the
// "failed to find" line: for an entry point older libraries lack.
bool ServiceEntryPointPresent(const char* name);

// The variadic front of the C_KIVLogv wrapper.
void C_KIVLog(KIVHandle service, const char* category, int level, int code, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

#endif  // VEX_SERVICES_SERVICE_WRAPPERS_H
