// Configuration files into and out of the PCD, without an install session:
// kivconfig_process_file records one payload, kivconfig_remove_payload takes
// a payload's records away again.
#include <string>

#include "common/file_helpers.h"
#include "config/driver_config.h"
#include "config/parseconfig.h"
#include "log/product_log.h"
#include "platform/platform.h"
#include "services/kivservices_api.h"
#include "services/pcd_layout.h"
#include "services/service_wrappers.h"
#include "vex/vex.h"

namespace {

const char kOverrideFileName[] = "application.xml.override";

// The user data parseconfig hands to StorePayloadKey.
struct ProcessFileContext {
    KIVHandle service;
    // Null while application.xml is read; the payload code once an override
    // file has been found, so that its code-less elements land in the payload.
    const char* overrideCode;
    // Set by the first key write that fails, so that the call cannot report
    // success for keys it did not store.
    bool keyWriteFailed;
};

int StorePayloadKey(void* userData, const char* code, const char* key, const char* value,
                    int isProtected) {
    ProcessFileContext* context = static_cast<ProcessFileContext*>(userData);
    if (context == nullptr) return -1;
    if (code == nullptr && context->overrideCode != nullptr) code = context->overrideCode;
    int status = C_KIVPCDServiceSetValueForKeyInSubDomain(context->service, value, key, code,
                                                          isProtected != 0 ? kMasterPCD : kCachePCD);
    if (status != 0) context->keyWriteFailed = true;
    return status;
}

void Log(const char* text) { VexLog(kKIVLogInformational, "%s", text); }

// Step 11: the optional override file. True when it was read, or when there
// was none to read.
bool ProcessOverride(const char* overridePath, const char* payloadCode,
                     ProcessFileContext* context) {
    VexLog(kKIVLogInformational, "checking override directory...  %s", overridePath);
    char path[common::kPathBufferSize];
    // A path that does not fit is never cut to a shorter one; an override that
    // may exist but cannot be named counts as one that cannot be read.
    if (!common::BoundedCopy(path, overridePath, sizeof path, sizeof path) ||
        !common::BoundedAppend(path, platform::kPathSeparator, 1, sizeof path) ||
        !common::BoundedAppend(path, kOverrideFileName, sizeof kOverrideFileName, sizeof path)) {
        Log("failed to parse or load application.xml.override");
        return false;
    }
    if (!common::FileExists(path)) {
        VexLog(kKIVLogInformational, "nothing found=%s", path);
        return true;
    }
    Log("found application.xml.override");
    context->overrideCode = payloadCode;
    if (parseconfig(path, StorePayloadKey, context) != 0) {
        Log("failed to parse or load application.xml.override");
        return false;
    }
    return true;
}

// Steps 2 to 14. The service, once created, is handed out through *service
// so that it is ended and released whatever happens here.
int ProcessFile(const char* configPath, const char* payloadCode, const char* driverCode,
                const char* overridePath, KIVHandle* service) {
    if (configPath == nullptr || configPath[0] == '\0') {
        Log("invalid config_file_path");
        return kKivBadArgument;
    }
    if (!common::FileExists(configPath)) {
        Log("config_file_path does not point to a file that exists");
        return kKivFileNotFound;
    }
    if (payloadCode == nullptr || payloadCode[0] == '\0') {
        Log("invalid payload_code");
        return kKivBadArgument;
    }
    if (driverCode == nullptr || driverCode[0] == '\0') {
        Log("payload is a driver");
        driverCode = payloadCode;
    }
    VexLog(kKIVLogInformational, "  path:     %s  payload:  %s\n  driver:   %s\n  override: %s\n",
           configPath, payloadCode, driverCode,
           overridePath != nullptr ? overridePath : "not specified");

    *service = C_KIVPCDServiceCreate();
    if (C_KIVPCDServiceCheckDatabase(*service, kMasterPCD) != 0) {
        Log("master PCD DB Failed to create");
        return kKivDatabaseError;
    }
    C_KIVPCDServiceBeginTransaction(*service);
    ProcessFileContext context = {*service, nullptr, false};

    if (set_velora_code(configPath, payloadCode) != 0) {
        Log("failed to set velora code in application.xml");
        return kKivFailure;
    }
    if (parseconfig(configPath, StorePayloadKey, &context) != 0) {
        Log("failed to parse or load application.xml");
        return kKivFailure;
    }
    bool overrideFailed = false;
    if (overridePath != nullptr && overridePath[0] != '\0')
        overrideFailed = !ProcessOverride(overridePath, payloadCode, &context);

    char driverFile[common::kPathBufferSize] = {};
    platform::FileIdentity written;
    if (create_driver_config_file(configPath, payloadCode, driverCode, driverFile,
                                  sizeof driverFile, &written) != 0) {
        Log("failed to create driver config file");
        return kKivFailure;
    }
    VexLog(kKIVLogInformational, "created driver config file %s", driverFile);
    // Only the file just written: one swapped in meanwhile is unreadable.
    if (parseconfig_written_file(driverFile, written, StorePayloadKey, &context) != 0) {
        Log("failed to parse or load driver config file");
        return kKivFailure;  // the file stays for inspection
    }
    common::RemoveFile(driverFile);
    Log("vex COMPLETED");
    if (overrideFailed) return kKivOverrideError;
    return context.keyWriteFailed ? kKivDatabaseError : kKivOK;
}

// Removes the subdomain named by the value of key in the payload's Master
// subdomain, when there is one. The removals' results are not examined: the
// records that remain are what the next removal finds.
void RemoveRelatedSubdomain(KIVHandle service, const char* payloadCode, const std::string& key,
                            char* value, size_t valueSize) {
    if (C_KIVPCDServiceValueForKeyInSubDomain(service, value, static_cast<int>(valueSize),
                                              key.c_str(), payloadCode, kMasterPCD) != 0)
        return;
    VexLog(kKIVLogInformational, "Removing data for %s %s\n", key.c_str(), value);
    C_KIVPCDServiceRemoveAllKeysInSubDomain(service, value, kMasterPCD);
}

void RemovePayload(const char* payloadCode, KIVHandle* service, bool* created) {
    VexLog(kKIVLogInformational, "uninstall payload %s", payloadCode);
    *service = C_KIVPCDServiceCreate();
    *created = true;
    C_KIVPCDServiceBeginTransaction(*service);

    char value[kPCDValueSize] = {};
    if (C_KIVPCDServiceValueForKeyInSubDomain(*service, value, static_cast<int>(sizeof value), kKeyLicensingCode,
                                              payloadCode, kMasterPCD) == 0) {
        VexLog(kKIVLogInformational, "Removing data for %s %s", kKeyLicensingCode, value);
        C_KIVPCDServiceRemoveAllKeysInSubDomain(*service, value, kMasterPCD);
        C_KIVPCDServiceRemoveAllKeysInSubDomain(*service, value, kCachePCD);
    } else {
        VexLog(kKIVLogInformational, "No %s found for %s", kKeyLicensingCode, payloadCode);
    }
    C_KIVPCDServiceRemoveAllKeysInSubDomain(*service, payloadCode, kCachePCD);

    const std::string wirelink = kKeyWirelinkCode;
    for (const std::string& key : {wirelink, wirelink + "1", wirelink + "2", wirelink + "3",
                                   std::string(kKeyVeloraUpdaterCode)})
        RemoveRelatedSubdomain(*service, payloadCode, key, value, sizeof value);

    // Last, because the related codes above are read from it.
    VexLog(kKIVLogInformational, "Removing remaining payload keys for %s\n", payloadCode);
    C_KIVPCDServiceRemoveAllKeysInSubDomain(*service, payloadCode, kMasterPCD);
}

// The common end of both operations: the PCD handle first (ended and
// released when endService is set), then the product log, whose open counted
// itself before anything could fail, so the close always runs. successLine
// is written between the two when the status is 0.
int FinishCall(KIVHandle service, bool endService, int status, const char* successLine) {
    try {
        if (endService) {
            C_KIVPCDServiceEndTransaction(service);
            C_KIVRelease(service);
        }
        if (status == kKivOK && successLine != nullptr) Log(successLine);
    } catch (...) {
        status = kKivFailure;
    }
    try {
        CloseProductLog();
    } catch (...) {
        status = kKivFailure;
    }
    return status;
}

}  // namespace

extern "C" int kivconfig_process_file(const char* configPath, const char* payloadCode,
                                      const char* driverCode, const char* overridePath) {
    int status = kKivFailure;
    KIVHandle service = nullptr;
    try {
        OpenProductLog();
        Log("vex STARTED");
        status = ProcessFile(configPath, payloadCode, driverCode, overridePath, &service);
    } catch (...) {
        status = kKivFailure;
    }
    // Only a handle that was made is ended and released.
    return FinishCall(service, service != nullptr, status, nullptr);
}

extern "C" int kivconfig_remove_payload(const char* payloadCode) {
    int status = kKivFailure;
    KIVHandle service = nullptr;
    // Once the handle was asked for, it is ended and released whatever came
    // back, as the removal always does, even without a service library.
    bool created = false;
    try {
        OpenProductLog();
        Log("vex uninstall STARTED");
        if (payloadCode == nullptr || payloadCode[0] == '\0') {
            Log("cannot remove null payload");
            status = kKivBadArgument;
        } else {
            RemovePayload(payloadCode, &service, &created);
            status = kKivOK;
        }
    } catch (...) {
        status = kKivFailure;
    }
    return FinishCall(service, created, status, "vex uninstall END");
}
