#include "libraries.h"

#include "platform/platform.h"

namespace vexctl {

const char* const kVexLibraryName = platform::kSystemLibraryFileName;

namespace {

std::string Absolute(const std::string& path) {
    std::string out;
    return platform::AbsolutePath(path.c_str(), &out) ? out : path;
}

std::string ProgramDirectory() {
    std::string self;
    return platform::ProgramPath(&self) ? platform::DirectoryPart(self) : ".";
}

void* Open(const std::string& path, std::string* error) {
    std::string why;
    void* module = platform::LoadModuleReportingError(path.c_str(), &why);
    if (module == nullptr) *error = "cannot load " + path + ": " + why;
    return module;
}

// Resolves one export into a typed pointer; records the first name missing
// unless the export is optional.
template <typename Fn>
void Resolve(void* module, const char* name, Fn* out, std::string* missing, bool optional = false) {
    void* address = platform::ModuleSymbol(module, name);
    if (address == nullptr && !optional && missing->empty()) *missing = name;
    *out = reinterpret_cast<Fn>(address);
}

}  // namespace

std::string LibraryDirectory(const std::string& override) {
    if (!override.empty()) return Absolute(override);
    std::string env;
    if (platform::GetEnvironment("VEX_LIB_DIR", &env) && !env.empty()) return Absolute(env);
    return Absolute(platform::JoinPath(ProgramDirectory(), platform::kLibraryDirectoryFromPrograms));
}

bool LoadVex(const std::string& libDir, VexApi* api, std::string* error) {
    std::string path = platform::JoinPath(libDir, kVexLibraryName);
    if (!platform::EntryExists(path.c_str())) {
        *error = std::string(kVexLibraryName) + " not found: " + path +
                 "\n  build it (ninja vex) or point --lib-dir / VEX_LIB_DIR at the directory that holds it";
        return false;
    }
    void* module = Open(path, error);
    if (module == nullptr) return false;
    std::string missing;
    Resolve(module, "vex_beginInstall", &api->beginInstall, &missing);
    Resolve(module, "vex_eula_accepted", &api->eulaAccepted, &missing);
    Resolve(module, "vex_set_payload_override", &api->setPayloadOverride, &missing);
    Resolve(module, "vex_commitInstall", &api->commitInstall, &missing);
    Resolve(module, "vex_abortInstall", &api->abortInstall, &missing);
    Resolve(module, "vex_beginUninstall", &api->beginUninstall, &missing);
    Resolve(module, "vex_commitUninstall", &api->commitUninstall, &missing);
    Resolve(module, "vex_abortUninstall", &api->abortUninstall, &missing);
    Resolve(module, "vex_getversion", &api->getversion, &missing);
    Resolve(module, "vex_sa_get_payload_installpath", &api->getPayloadInstallPath, &missing);
    Resolve(module, "vex_sa_cleanup", &api->saCleanup, &missing);
    Resolve(module, "kivconfig_process_file", &api->processFile, &missing);
    Resolve(module, "kivconfig_remove_payload", &api->removePayload, &missing);
    if (!missing.empty()) {
        *error = path + " does not export " + missing + "; rebuild it (ninja vex)";
        return false;
    }
    return true;
}

std::string FindServiceLibrary(const std::string& libDir, std::vector<std::string>* searched) {
    searched->clear();
    std::string beside = platform::JoinPath(libDir, platform::kServiceLibraryFileName);
    searched->push_back(libDir + " (beside " + kVexLibraryName + ")");
    if (platform::EntryExists(beside.c_str())) return beside;
    std::string cwd;
    if (platform::CurrentDirectory(&cwd) && cwd != libDir) {
        searched->push_back(cwd + " (working directory)");
        std::string here = platform::JoinPath(cwd, platform::kServiceLibraryFileName);
        if (platform::IsTrustedLibraryFile(here.c_str())) return here;
    }
    return "";
}

std::string MissingServiceLibraryMessage(const std::vector<std::string>& searched) {
    std::string text = std::string(platform::kServiceLibraryFileName) + " not found; searched:";
    for (const std::string& dir : searched) text += "\n  " + dir;
    text += "\n  build it (ninja kivservices) and keep it beside " + std::string(kVexLibraryName) +
            ", or point --lib-dir / VEX_LIB_DIR at the directory that holds both";
    return text;
}

bool LoadServices(const std::string& libDir, ServiceApi* api, std::string* error) {
    std::vector<std::string> searched;
    std::string path = FindServiceLibrary(libDir, &searched);
    if (path.empty()) {
        *error = MissingServiceLibraryMessage(searched);
        return false;
    }
    void* module = Open(path, error);
    if (module == nullptr) return false;
    std::string missing;
    Resolve(module, "C_KIVPCDServiceCreate", &api->pcdCreate, &missing);
    Resolve(module, "C_KIVPCDServiceBeginTransaction", &api->beginTransaction, &missing);
    Resolve(module, "C_KIVPCDServiceEndTransaction", &api->endTransaction, &missing);
    Resolve(module, "C_KIVPCDServiceValueForKeyInSubDomain", &api->valueForKey, &missing);
    Resolve(module, "C_KIVRelease", &api->release, &missing);
    Resolve(module, "C_KIVLoggingServiceCreateWithID", &api->loggingCreate, &missing);
    Resolve(module, "C_KIVLoggerCreateFileLoggerWithPathAndSize", &api->fileLoggerCreate, &missing);
    Resolve(module, "C_KIVLoggingServiceAddLogger", &api->addLogger, &missing);
    Resolve(module, "C_KIVPCDServiceListKeys", &api->listKeys, &missing);
    Resolve(module, "C_KIVPCDServiceCheckIntegrity", &api->checkIntegrity, &missing);
    Resolve(module, "C_KIVPCDServiceStorePath", &api->storePath, &missing, true);
    Resolve(module, "C_KIVPCDServiceStoreLocked", &api->storeLocked, &missing, true);
    Resolve(module, "C_KIVPCDServiceLockStatistics", &api->lockStatistics, &missing, true);
    Resolve(module, "C_KIVPCDServiceRemoveAllKeysInSubDomain", &api->removeAllKeys, &missing, true);
    if (!missing.empty()) {
        *error = path + " does not export " + missing + "; rebuild it (ninja kivservices)";
        return false;
    }
    api->path = path;
    return true;
}

}  // namespace vexctl
