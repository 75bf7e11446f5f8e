// The subcommands that drive libvex.so through its entry points.
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "libraries.h"
#include "output.h"
#include "platform/platform.h"
#include "vex/vex.h"

namespace vexctl {

namespace {

// Loads libvex.so; with needServices also makes sure the system will find
// the service library, since without it every PCD call fails.
bool OpenSystem(const GlobalOptions& global, bool needServices, VexApi* api) {
    std::string libDir = LibraryDirectory(global.libDir);
    std::string error;
    if (!LoadVex(libDir, api, &error)) {
        PrintError(error);
        return false;
    }
    if (needServices) {
        std::vector<std::string> searched;
        if (FindServiceLibrary(libDir, &searched).empty()) {
            PrintError(MissingServiceLibraryMessage(searched));
            return false;
        }
    }
    return true;
}

// Installers pass full paths; a relative path given here is taken from the
// working directory, so that what the PCD records stays usable.
std::string FullPath(const std::string& path) {
    std::string out;
    return !path.empty() && platform::AbsolutePath(path.c_str(), &out) ? out : path;
}

const char* OrNull(bool present, const std::string& text) {
    return present ? text.c_str() : nullptr;
}

// After kVexFileNotFound / kKivFileNotFound: name the path that is missing.
void NameMissingPaths(const std::string& config, bool hasOverrideDir, const std::string& overrideDir) {
    if (!config.empty() && !platform::EntryExists(config.c_str()))
        PrintError("no such file: " + config);
    if (hasOverrideDir && !overrideDir.empty() && !platform::IsDirectory(overrideDir.c_str()))
        PrintError("no such directory: " + overrideDir);
}

}  // namespace

int RunInstall(const GlobalOptions& global, const InstallOptions& options) {
    VexApi vex;
    if (!OpenSystem(global, true, &vex)) return kExitToolError;
    std::string config = FullPath(options.config);
    std::string overrideDir = FullPath(options.overrideDir);

    std::vector<const char*> codes;
    for (const std::string& code : options.licensingCodes) codes.push_back(code.c_str());
    codes.push_back(nullptr);

    int status = vex.beginInstall(options.driver.empty() ? nullptr : options.driver.c_str(),
                                  options.payload.c_str(), config.c_str(),
                                  OrNull(options.hasOverrideDir, overrideDir), OrNull(options.hasProduct, options.product),
                                  codes.data(), OrNull(options.hasMediaTag, options.mediaTag));
    if (!ReportStatus("vex_beginInstall", StatusFamily::kEntry, status, false)) {
        if (status == kVexFileNotFound) NameMissingPaths(config, options.hasOverrideDir, overrideDir);
        if (status == kVexBadParameter && (!options.hasProduct || options.product.empty()))
            PrintError("an install needs the product text: give --product TEXT");
        return ExitCodeFor(status);
    }

    int failed = 0;
    if (options.hasEula) {
        int s = vex.eulaAccepted(options.eula.c_str());
        if (!ReportStatus("vex_eula_accepted", StatusFamily::kEntry, s, false)) failed = s;
    }
    for (size_t i = 0; failed == 0 && i < options.overrides.size(); ++i) {
        const OverrideKey& o = options.overrides[i];
        int s = vex.setPayloadOverride(OrNull(o.hasCode, o.code), o.key.c_str(), o.value.c_str(),
                                       o.isProtected ? 1 : 0);
        std::string call = "vex_set_payload_override " + (o.hasCode ? o.code + ":" : std::string()) +
                           o.key + (o.isProtected ? " (protected)" : " (unprotected)");
        if (!ReportStatus(call, StatusFamily::kEntry, s, false)) failed = s;
    }
    if (failed != 0 || options.abort) {
        ReportStatus("vex_abortInstall", StatusFamily::kEntry, vex.abortInstall(), false);
        if (failed != 0) PrintError("the install was aborted; nothing was committed");
        return ExitCodeFor(failed);
    }
    status = vex.commitInstall();
    if (!ReportStatus("vex_commitInstall", StatusFamily::kEntry, status, false) &&
        status == kVexFileNotFound)
        NameMissingPaths(config, options.hasOverrideDir, overrideDir);
    return ExitCodeFor(status);
}

int RunUninstall(const GlobalOptions& global, const std::string& payload) {
    VexApi vex;
    if (!OpenSystem(global, true, &vex)) return kExitToolError;
    int status = vex.beginUninstall(payload.c_str());
    if (!ReportStatus("vex_beginUninstall", StatusFamily::kEntry, status, false)) {
        if (status == kVexDatabaseError)
            PrintError("is " + payload + " installed? An uninstall needs its KIVConfigPath (vexctl pcd get --subdomain " +
                       payload + " KIVConfigPath)");
        // A half-begun uninstall still holds its session and the product log.
        ReportStatus("vex_abortUninstall", StatusFamily::kEntry, vex.abortUninstall(), false);
        return ExitCodeFor(status);
    }
    status = vex.commitUninstall();
    ReportStatus("vex_commitUninstall", StatusFamily::kEntry, status, false);
    return ExitCodeFor(status);
}

int RunProcessFile(const GlobalOptions& global, const ProcessFileOptions& options) {
    VexApi vex;
    if (!OpenSystem(global, true, &vex)) return kExitToolError;
    std::string config = FullPath(options.config);
    std::string overrideDir = FullPath(options.overrideDir);
    int status = vex.processFile(config.c_str(), options.payload.c_str(),
                                 options.driver.empty() ? nullptr : options.driver.c_str(),
                                 OrNull(options.hasOverrideDir, overrideDir));
    if (!ReportStatus("kivconfig_process_file", StatusFamily::kKivconfig, status, false) &&
        status == kKivFileNotFound)
        NameMissingPaths(config, options.hasOverrideDir, overrideDir);
    return ExitCodeFor(status);
}

int RunRemovePayload(const GlobalOptions& global, const std::string& payload) {
    VexApi vex;
    if (!OpenSystem(global, true, &vex)) return kExitToolError;
    int status = vex.removePayload(payload.c_str());
    ReportStatus("kivconfig_remove_payload", StatusFamily::kKivconfig, status, false);
    return ExitCodeFor(status);
}

int RunInstallPath(const GlobalOptions& global, const std::string& payload) {
    VexApi vex;
    if (!OpenSystem(global, true, &vex)) return kExitToolError;
    char* path = nullptr;
    int status = vex.getPayloadInstallPath(payload.c_str(), &path);
    // The buffer belongs to the library until the cleanup: copy it first.
    std::string installPath = status == 0 && path != nullptr ? path : "";
    bool quiet = global.json;
    ReportStatus("vex_sa_get_payload_installpath", StatusFamily::kEntry, status, quiet);
    int cleanup = vex.saCleanup();
    ReportStatus("vex_sa_cleanup", StatusFamily::kEntry, cleanup, quiet);
    if (global.json) {
        nlohmann::json out = {{"payload", payload},
                              {"status", status},
                              {"statusName", StatusName(StatusFamily::kEntry, status)},
                              {"installPath", installPath},
                              {"cleanupStatus", cleanup}};
        PrintJson(out);
    } else if (status == 0) {
        std::cout << "install path: " << installPath << std::endl;
        if (installPath.empty())
            PrintError("the install path is empty: no KIVConfigPath is recorded for " + payload +
                       "; is it installed? (vexctl pcd dump --subdomain " + payload + ")");
    }
    return ExitCodeFor(status != 0 ? status : cleanup);
}

int RunVersion(const GlobalOptions& global) {
    VexApi vex;
    if (!OpenSystem(global, false, &vex)) return kExitToolError;
    int major = 0, minor = 0, revision = 0;
    const char* text = nullptr;
    vex.getversion(&major, &minor, &revision, &text);  // its result has no defined value
    std::string library = LibraryDirectory(global.libDir) + "/" + kVexLibraryName;
    std::string versionText = text != nullptr ? text : "";
    if (global.json) {
        nlohmann::json out = {{"major", major}, {"minor", minor}, {"revision", revision},
                              {"text", versionText}, {"library", library}};
        PrintJson(out);
    } else {
        std::cout << "vex_getversion: " << major << "." << minor << "." << revision << " ("
                  << versionText << ")" << std::endl;
        std::cout << "library: " << library << std::endl;
    }
    return kExitOk;
}

}  // namespace vexctl
