// The built libraries as an installer and a tool reach them: loaded at run
// time, every entry point resolved by name and typed from its own header.
#ifndef VEX_TESTS_SUPPORT_EXPORTS_H
#define VEX_TESTS_SUPPORT_EXPORTS_H

#include <string>

#include "kiv/kivservices_api.h"
#include "vex/vex.h"

namespace testsupport {

// The fifteen entry points of the system.
struct VexExports {
    decltype(&vex_beginInstall) beginInstall = nullptr;
    decltype(&vex_eula_accepted) eulaAccepted = nullptr;
    decltype(&vex_set_payload_override) setPayloadOverride = nullptr;
    decltype(&vex_commitInstall) commitInstall = nullptr;
    decltype(&vex_abortInstall) abortInstall = nullptr;
    decltype(&vex_beginUninstall) beginUninstall = nullptr;
    decltype(&vex_commitUninstall) commitUninstall = nullptr;
    decltype(&vex_abortUninstall) abortUninstall = nullptr;
    decltype(&vex_getversion) getVersion = nullptr;
    decltype(&vex_sa_get_payload_installpath) getInstallPath = nullptr;
    decltype(&vex_sa_cleanup) cleanup = nullptr;
    decltype(&vex_load_from_config_file) loadFromConfigFile = nullptr;
    decltype(&vex_sa_get_licensable_entity) getLicensableEntity = nullptr;
    decltype(&kivconfig_process_file) processFile = nullptr;
    decltype(&kivconfig_remove_payload) removePayload = nullptr;
};

// The service library's entry points, its own extras for tools included.
struct KivExports {
    decltype(&C_KIVLoggingServiceCreateWithID) loggingServiceCreate = nullptr;
    decltype(&C_KIVLoggerCreateFileLoggerWithPathAndSize) fileLoggerCreate = nullptr;
    decltype(&C_KIVLoggerCreateMarkedFileLogger) markedLoggerCreate = nullptr;
    decltype(&C_KIVLoggingServiceAddLogger) addLogger = nullptr;
    decltype(&C_KIVLogv) logv = nullptr;
    decltype(&C_KIVPCDServiceCreate) create = nullptr;
    decltype(&C_KIVPCDServiceCheckDatabase) checkDatabase = nullptr;
    decltype(&C_KIVPCDServiceBeginTransaction) begin = nullptr;
    decltype(&C_KIVPCDServiceEndTransaction) end = nullptr;
    decltype(&C_KIVPCDServiceValueForKeyInSubDomain) value = nullptr;
    decltype(&C_KIVPCDServiceSetValueForKeyInSubDomain) set = nullptr;
    decltype(&C_KIVPCDServiceRemoveKeyInSubDomain) remove = nullptr;
    decltype(&C_KIVPCDServiceRemoveAllKeysInSubDomain) removeAll = nullptr;
    decltype(&C_KIVPCDServiceLicensingCodeForVeloraCode) licensingCode = nullptr;
    decltype(&C_KIVRelease) release = nullptr;
    decltype(&C_KIVPCDServiceListKeys) listKeys = nullptr;
    decltype(&C_KIVPCDServiceCheckIntegrity) checkIntegrity = nullptr;
    decltype(&C_KIVPCDServiceLockStatistics) lockStatistics = nullptr;
    decltype(&C_KIVPCDServiceStorePath) storePath = nullptr;
    decltype(&C_KIVPCDServiceStoreLocked) storeLocked = nullptr;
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
