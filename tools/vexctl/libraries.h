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

// The exports vexctl calls, resolved by name.
struct VexApi {
    decltype(&vex_beginInstall) beginInstall = nullptr;
    decltype(&vex_eula_accepted) eulaAccepted = nullptr;
    decltype(&vex_set_payload_override) setPayloadOverride = nullptr;
    decltype(&vex_commitInstall) commitInstall = nullptr;
    decltype(&vex_abortInstall) abortInstall = nullptr;
    decltype(&vex_beginUninstall) beginUninstall = nullptr;
    decltype(&vex_commitUninstall) commitUninstall = nullptr;
    decltype(&vex_abortUninstall) abortUninstall = nullptr;
    decltype(&vex_getversion) getversion = nullptr;
    decltype(&vex_sa_get_payload_installpath) getPayloadInstallPath = nullptr;
    decltype(&vex_sa_cleanup) saCleanup = nullptr;
    decltype(&kivconfig_process_file) processFile = nullptr;
    decltype(&kivconfig_remove_payload) removePayload = nullptr;
};

// The service library's entry points vexctl reads the PCD with. The last
// ones are the stand-in's own and may be missing from another library.
struct ServiceApi {
    decltype(&C_KIVPCDServiceCreate) pcdCreate = nullptr;
    decltype(&C_KIVPCDServiceBeginTransaction) beginTransaction = nullptr;
    decltype(&C_KIVPCDServiceEndTransaction) endTransaction = nullptr;
    decltype(&C_KIVPCDServiceValueForKeyInSubDomain) valueForKey = nullptr;
    decltype(&C_KIVRelease) release = nullptr;
    decltype(&C_KIVLoggingServiceCreateWithID) loggingCreate = nullptr;
    decltype(&C_KIVLoggerCreateFileLoggerWithPathAndSize) fileLoggerCreate = nullptr;
    decltype(&C_KIVLoggingServiceAddLogger) addLogger = nullptr;
    decltype(&C_KIVPCDServiceListKeys) listKeys = nullptr;
    decltype(&C_KIVPCDServiceCheckIntegrity) checkIntegrity = nullptr;
    decltype(&C_KIVPCDServiceStorePath) storePath = nullptr;            // optional
    decltype(&C_KIVPCDServiceStoreLocked) storeLocked = nullptr;        // optional
    decltype(&C_KIVPCDServiceLockStatistics) lockStatistics = nullptr;  // optional
    // Only the uninstall that goes on without its file removes with it.
    decltype(&C_KIVPCDServiceRemoveAllKeysInSubDomain) removeAllKeys = nullptr;  // optional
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
