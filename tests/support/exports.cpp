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
    void* target;
    size_t size;
};

template <typename T>
Slot Row(const char* name, T* target) {
    static_assert(sizeof(T) == sizeof(void*), "an entry point's address fits a function pointer");
    return Slot{name, target, sizeof(T)};
}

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
        std::memcpy(slots[i].target, &address, slots[i].size);
    }
    return true;
}

}  // namespace

bool LoadVexExports(const std::string& path, VexExports* out, std::string* error) {
    const Slot slots[] = {
        Row("vex_beginInstall", &out->beginInstall),
        Row("vex_eula_accepted", &out->eulaAccepted),
        Row("vex_set_payload_override", &out->setPayloadOverride),
        Row("vex_commitInstall", &out->commitInstall),
        Row("vex_abortInstall", &out->abortInstall),
        Row("vex_beginUninstall", &out->beginUninstall),
        Row("vex_commitUninstall", &out->commitUninstall),
        Row("vex_abortUninstall", &out->abortUninstall),
        Row("vex_getversion", &out->getVersion),
        Row("vex_sa_get_payload_installpath", &out->getInstallPath),
        Row("vex_sa_cleanup", &out->cleanup),
        Row("vex_load_from_config_file", &out->loadFromConfigFile),
        Row("vex_sa_get_licensable_entity", &out->getLicensableEntity),
        Row("kivconfig_process_file", &out->processFile),
        Row("kivconfig_remove_payload", &out->removePayload),
    };
    return Resolve(path, slots, sizeof slots / sizeof slots[0], error);
}

bool LoadKivExports(const std::string& path, KivExports* out, std::string* error) {
    const Slot slots[] = {
        Row("C_KIVLoggingServiceCreateWithID", &out->loggingServiceCreate),
        Row("C_KIVLoggerCreateFileLoggerWithPathAndSize", &out->fileLoggerCreate),
        Row("C_KIVLoggerCreateMarkedFileLogger", &out->markedLoggerCreate),
        Row("C_KIVLoggingServiceAddLogger", &out->addLogger),
        Row("C_KIVLogv", &out->logv),
        Row("C_KIVPCDServiceCreate", &out->create),
        Row("C_KIVPCDServiceCheckDatabase", &out->checkDatabase),
        Row("C_KIVPCDServiceBeginTransaction", &out->begin),
        Row("C_KIVPCDServiceEndTransaction", &out->end),
        Row("C_KIVPCDServiceValueForKeyInSubDomain", &out->value),
        Row("C_KIVPCDServiceSetValueForKeyInSubDomain", &out->set),
        Row("C_KIVPCDServiceRemoveKeyInSubDomain", &out->remove),
        Row("C_KIVPCDServiceRemoveAllKeysInSubDomain", &out->removeAll),
        Row("C_KIVPCDServiceLicensingCodeForVeloraCode", &out->licensingCode),
        Row("C_KIVRelease", &out->release),
        Row("C_KIVPCDServiceListKeys", &out->listKeys),
        Row("C_KIVPCDServiceCheckIntegrity", &out->checkIntegrity),
        Row("C_KIVPCDServiceLockStatistics", &out->lockStatistics),
        Row("C_KIVPCDServiceStorePath", &out->storePath),
        Row("C_KIVPCDServiceStoreLocked", &out->storeLocked),
    };
    return Resolve(path, slots, sizeof slots / sizeof slots[0], error);
}

const VexExports& BuiltVex() {
    static const VexExports vex = [] {
        VexExports loaded;
        std::string error;
        if (!LoadVexExports(BuiltLibrary(platform::kSystemLibraryFileName), &loaded, &error)) {
            ADD_FAILURE() << error;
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
            loaded = KivExports();
        }
        return loaded;
    }();
    return kiv;
}

}  // namespace testsupport
