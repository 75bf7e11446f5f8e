#include "kivconfig/kivconfig.h"

#include <memory>
#include <string>

#include "common/file_helpers.h"
#include "config/driver_config.h"
#include "config/parseconfig.h"
#include "kiv/kivservices_api.h"
#include "log/product_log.h"
#include "platform/platform.h"
#include "services/pcd_handle.h"
#include "services/pcd_layout.h"
#include "services/pcd_value.h"
#include "services/service_wrappers.h"
#include "vex/vex.h"

using config::create_driver_config_file;
using config::parseconfig;
using config::parseconfig_written_file;
using config::StampAndReadKeys;
using productlog::CloseProductLog;
using productlog::OpenProductLog;
using productlog::VexLog;
using services::kKeyLicensingCode;
using services::kRelatedCodeKeys;
using services::PcdHandle;
using services::ReadMasterValue;

namespace kivconfig {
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

int StorePayloadKey(void* userData, const char* code, const char* key, const char* value, int isProtected) {
    ProcessFileContext* context = static_cast<ProcessFileContext*>(userData);
    if (context == nullptr) return -1;
    if (code == nullptr && context->overrideCode != nullptr) code = context->overrideCode;
    int status = C_KIVPCDServiceSetValueForKeyInSubDomain(context->service, value, key, code,
                                                          isProtected != 0 ? kMasterPCD : kCachePCD);
    if (status != 0) context->keyWriteFailed = true;
    return status;
}

void Log(const char* text) { VexLog(kKIVLogInformational, "%s", text); }

// The optional override file, read after application.xml so that its keys
// replace those of the same name. True when it was read, or when there was
// none to read.
bool ProcessOverride(const char* overridePath, const char* payloadCode, ProcessFileContext* context) {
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
    if (!platform::EntryExists(path)) {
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

// Everything between the STARTED line and the end of the call. The handle is
// the caller's, so that it is ended and released whatever happens here.
int StoreFiles(const char* configPath, const char* payloadCode, const char* driverCode,
               const char* overridePath, PcdHandle* service) {
    if (configPath == nullptr || configPath[0] == '\0') {
        Log("invalid config_file_path");
        return kKivBadArgument;
    }
    if (!platform::EntryExists(configPath)) {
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
    VexLog(kKIVLogInformational, "  path:     %s  payload:  %s\n  driver:   %s\n  override: %s\n", configPath,
           payloadCode, driverCode, overridePath != nullptr ? overridePath : "not specified");

    // The transaction begins only on a store that can be used.
    service->Create();
    if (C_KIVPCDServiceCheckDatabase(service->get(), kMasterPCD) != 0) {
        Log("master PCD DB Failed to create");
        return kKivDatabaseError;
    }
    service->Begin();
    ProcessFileContext context = {service->get(), nullptr, false};

    int keysRead = config::kParseConfigFailed;
    if (StampAndReadKeys(configPath, payloadCode, StorePayloadKey, &context, &keysRead) != 0) {
        Log("failed to set velora code in application.xml");
        return kKivFailure;
    }
    if (keysRead != config::kParseConfigRead) {
        Log("failed to parse or load application.xml");
        return kKivFailure;
    }
    bool overrideFailed = false;
    if (overridePath != nullptr && overridePath[0] != '\0')
        overrideFailed = !ProcessOverride(overridePath, payloadCode, &context);

    char driverFile[common::kPathBufferSize] = {};
    platform::FileIdentity written;
    std::FILE* held = nullptr;
    if (create_driver_config_file(configPath, payloadCode, driverCode, driverFile, sizeof driverFile,
                                  &written, &held) != 0) {
        Log("failed to create driver config file");
        return kKivFailure;
    }
    // Held until removed, so that no other installer's sweep takes it; a
    // file left behind (below, or by a killed install) goes with a later
    // sweep once nothing holds it.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> hold(held, std::fclose);
    VexLog(kKIVLogInformational, "created driver config file %s", driverFile);
    // Only the file just written: one swapped in meanwhile is unreadable.
    if (parseconfig_written_file(driverFile, written, StorePayloadKey, &context) != 0) {
        Log("failed to parse or load driver config file");
        return kKivFailure;  // the file stays for inspection
    }
    platform::RemoveHeldFile(hold.release(), driverFile);
    Log("vex COMPLETED");
    if (overrideFailed) return kKivOverrideError;
    return context.keyWriteFailed ? kKivDatabaseError : kKivOK;
}

// Removes every key of the subdomain. The library's answer is not examined
// (the records that remain are what the next removal finds), but a removal
// whose entry point is missing was never made: false then.
bool RemoveSubdomain(KIVHandle service, const char* subdomain, PCDDatabase database) {
    return C_KIVPCDServiceRemoveAllKeysInSubDomain(service, subdomain, database) != kEntryPointMissing;
}

// Removes the subdomain named by the value of key in the payload's Master
// subdomain, when there is one; false when the removal was never made.
bool RemoveRelatedSubdomain(KIVHandle service, const char* payloadCode, const std::string& key) {
    int read = 0;
    std::string value = ReadMasterValue(service, key.c_str(), payloadCode, &read);
    if (read != 0) return true;
    VexLog(kKIVLogInformational, "Removing data for %s %s\n", key.c_str(), value.c_str());
    return RemoveSubdomain(service, value.c_str(), kMasterPCD);
}

// False when a removal was never made (its entry point missing); the others
// are made all the same.
bool RemoveRecords(const char* payloadCode, PcdHandle* handle) {
    VexLog(kKIVLogInformational, "uninstall payload %s", payloadCode);
    handle->Open();
    KIVHandle service = handle->get();

    bool made = true;
    int read = 0;
    std::string licensingCode = ReadMasterValue(service, kKeyLicensingCode, payloadCode, &read);
    if (read == 0) {
        VexLog(kKIVLogInformational, "Removing data for %s %s", kKeyLicensingCode, licensingCode.c_str());
        made &= RemoveSubdomain(service, licensingCode.c_str(), kMasterPCD);
        made &= RemoveSubdomain(service, licensingCode.c_str(), kCachePCD);
    } else {
        VexLog(kKIVLogInformational, "No %s found for %s", kKeyLicensingCode, payloadCode);
    }
    made &= RemoveSubdomain(service, payloadCode, kCachePCD);

    for (const char* key : kRelatedCodeKeys) made &= RemoveRelatedSubdomain(service, payloadCode, key);

    // Last, because the related codes above are read from it.
    VexLog(kKIVLogInformational, "Removing remaining payload keys for %s\n", payloadCode);
    made &= RemoveSubdomain(service, payloadCode, kMasterPCD);
    return made;
}

// The common end of both operations: the PCD handle first, then the product
// log, whose open counted itself before anything could fail, so the close
// always runs. The end of the transaction is where the call's writes are
// kept or lost, so a failed end turns a success (or a success with a bad
// override file) into a PCD failure. successLine is written between the two
// when the status is 0.
int FinishCall(PcdHandle* service, int status, const char* successLine) {
    try {
        if (service->Close() != 0) {
            Log("failed to commit the PCD transaction");
            if (status == kKivOK || status == kKivOverrideError) status = kKivDatabaseError;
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

int ProcessFile(const char* configPath, const char* payloadCode, const char* driverCode,
                const char* overridePath) {
    int status = kKivFailure;
    // Only a handle that was made is ended and released.
    PcdHandle service(PcdHandle::IfNull::kSkip);
    try {
        OpenProductLog();
        Log("vex STARTED");
        status = StoreFiles(configPath, payloadCode, driverCode, overridePath, &service);
    } catch (...) {
        status = kKivFailure;
    }
    return FinishCall(&service, status, nullptr);
}

int RemovePayload(const char* payloadCode) {
    int status = kKivFailure;
    // Once the handle was asked for, it is ended and released whatever came
    // back, even without a service library: the removal's calls are the
    // same with or without one.
    PcdHandle service(PcdHandle::IfNull::kEndAndRelease);
    try {
        OpenProductLog();
        Log("vex uninstall STARTED");
        if (payloadCode == nullptr || payloadCode[0] == '\0') {
            Log("cannot remove null payload");
            status = kKivBadArgument;
        } else {
            status = RemoveRecords(payloadCode, &service) ? kKivOK : kKivDatabaseError;
        }
    } catch (...) {
        status = kKivFailure;
    }
    return FinishCall(&service, status, "vex uninstall END");
}

}  // namespace kivconfig
