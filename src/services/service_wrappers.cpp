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

// The entry point under the wrapper's own type: wrapper and entry point share
// one declaration, so the address has exactly that type.
#define RESOLVE(category, name) reinterpret_cast<decltype(&name)>(Resolve(category, #name))

extern "C" {

KIVHandle C_KIVLoggingServiceCreateWithID(int id) {
    auto entry = RESOLVE(kLogging, C_KIVLoggingServiceCreateWithID);
    return entry != nullptr ? entry(id) : nullptr;
}

KIVHandle C_KIVLoggerCreateFileLoggerWithPathAndSize(const char* path, int sizeLimit) {
    auto entry = RESOLVE(kLogging, C_KIVLoggerCreateFileLoggerWithPathAndSize);
    return entry != nullptr ? entry(path, sizeLimit) : nullptr;
}

KIVHandle C_KIVLoggerCreateMarkedFileLogger(const char* path, int sizeLimit, const char* marker,
                                            int* started) {
    auto entry = RESOLVE(kLogging, C_KIVLoggerCreateMarkedFileLogger);
    return entry != nullptr ? entry(path, sizeLimit, marker, started) : nullptr;
}

void C_KIVLoggingServiceAddLogger(KIVHandle service, KIVHandle logger) {
    auto entry = RESOLVE(kLogging, C_KIVLoggingServiceAddLogger);
    if (entry != nullptr) entry(service, logger);
}

int C_KIVLogv(KIVHandle service, const char* category, int level, int code, const char* format,
              va_list args) {
    auto entry = RESOLVE(kLogging, C_KIVLogv);
    return entry != nullptr ? entry(service, category, level, code, format, args) : kEntryPointMissing;
}

KIVHandle C_KIVPCDServiceCreate(void) {
    auto entry = RESOLVE(kPCDService, C_KIVPCDServiceCreate);
    return entry != nullptr ? entry() : nullptr;
}

int C_KIVPCDServiceCheckDatabase(KIVHandle service, PCDDatabase database) {
    auto entry = RESOLVE(kPCDService, C_KIVPCDServiceCheckDatabase);
    return entry != nullptr ? entry(service, database) : kEntryPointMissing;
}

int C_KIVPCDServiceBeginTransaction(KIVHandle service) {
    auto entry = RESOLVE(kPCDService, C_KIVPCDServiceBeginTransaction);
    return entry != nullptr ? entry(service) : kEntryPointMissing;
}

int C_KIVPCDServiceEndTransaction(KIVHandle service) {
    auto entry = RESOLVE(kPCDService, C_KIVPCDServiceEndTransaction);
    return entry != nullptr ? entry(service) : kEntryPointMissing;
}

int C_KIVPCDServiceValueForKeyInSubDomain(KIVHandle service, char* buffer, int bufferSize, const char* key,
                                          const char* subdomain, PCDDatabase database) {
    auto entry = RESOLVE(kPCDService, C_KIVPCDServiceValueForKeyInSubDomain);
    return entry != nullptr ? entry(service, buffer, bufferSize, key, subdomain, database)
                            : kEntryPointMissing;
}

int C_KIVPCDServiceSetValueForKeyInSubDomain(KIVHandle service, const char* value, const char* key,
                                             const char* subdomain, PCDDatabase database) {
    auto entry = RESOLVE(kPCDService, C_KIVPCDServiceSetValueForKeyInSubDomain);
    return entry != nullptr ? entry(service, value, key, subdomain, database) : kEntryPointMissing;
}

int C_KIVPCDServiceRemoveKeyInSubDomain(KIVHandle service, const char* key, const char* subdomain,
                                        PCDDatabase database) {
    auto entry = RESOLVE(kPCDService, C_KIVPCDServiceRemoveKeyInSubDomain);
    return entry != nullptr ? entry(service, key, subdomain, database) : kEntryPointMissing;
}

int C_KIVPCDServiceRemoveAllKeysInSubDomain(KIVHandle service, const char* subdomain, PCDDatabase database) {
    auto entry = RESOLVE(kPCDService, C_KIVPCDServiceRemoveAllKeysInSubDomain);
    return entry != nullptr ? entry(service, subdomain, database) : kEntryPointMissing;
}

int C_KIVPCDServiceLicensingCodeForVeloraCode(KIVHandle service, char* buffer, int bufferSize,
                                              const char* payloadCode) {
    auto entry = RESOLVE(kPCDService, C_KIVPCDServiceLicensingCodeForVeloraCode);
    return entry != nullptr ? entry(service, buffer, bufferSize, payloadCode) : kEntryPointMissing;
}

int C_KIVRelease(KIVHandle handle) {
    auto entry = RESOLVE(kServiceLoader, C_KIVRelease);
    return entry != nullptr ? entry(handle) : kEntryPointMissing;
}

}  // extern "C"

void C_KIVLog(KIVHandle service, const char* category, int level, int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    C_KIVLogv(service, category, level, code, format, args);
    va_end(args);
}
