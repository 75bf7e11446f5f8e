// The subcommands that drive libvex.so through its entry points, and what
// they say about each outcome: the tag, what a failed commit left in the
// PCD, the service library's own reason for a store failure.
#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "busy_store.h"
#include "commands.h"
#include "config/parseconfig.h"
#include "install_notes.h"
#include "libraries.h"
#include "output.h"
#include "paths.h"
#include "platform/platform.h"
#include "removal_run.h"
#include "run_logs.h"
#include "services/pcd_layout.h"
#include "store.h"
#include "store_wait.h"
#include "vex/vex.h"

using config::parseconfig;
using services::kKeyKIVConfigPath;
using services::kKeyLicensingCode;
using services::kRelatedCodeKeys;

namespace vexctl {

namespace {

// libvex.so and, for the calls that use the PCD, the service library it will
// load, found where it will look: without it every PCD call fails.
struct System {
    VexApi vex;
    ServiceApi services;
    // Set once LoadServices has succeeded. It stays false when the caller asked for libvex.so
    // alone, and services is then not filled.
    bool haveServices = false;
};

// Both libraries come from the one directory that LibraryDirectory picks for the option. On false
// the error has already been said, and the callers just finish with kExitUsage.
bool OpenSystem(Context& context, bool needServices, System* system) {
    std::string libDir = LibraryDirectory(context.options().libDir);
    std::string error;
    if (!LoadVex(libDir, &system->vex, &error)) {
        context.Error(error);
        return false;
    }
    context.Detail("library: " + platform::JoinPath(libDir, kVexLibraryName));
    // RunVersion leaves here: it makes no PCD call, so it works even where the service library
    // cannot be loaded.
    if (!needServices) return true;
    if (!LoadServices(libDir, &system->services, &error)) {
        context.Error(error);
        return false;
    }
    context.Detail("service library: " + system->services.path);
    system->haveServices = true;
    return true;
}

// Installers pass full paths; a relative path given here is taken from the
// working directory, so that what the PCD records stays usable.
std::string FullPath(const std::string& path) {
    // From the working directory /work, "conf/a.xml" becomes "/work/conf/a.xml". An empty path
    // stays empty, so that an option that was not given does not turn into a directory. A path
    // that cannot be made absolute is passed on unchanged, and the library's own status then tells
    // the outcome.
    std::string out;
    return !path.empty() && platform::AbsolutePath(path.c_str(), &out) ? out : path;
}

// Keeps an option that was given as empty text ("") apart from one that was not given (null). The
// pointer points into text, so the string must outlive the call that receives it.
const char* OrNull(bool present, const std::string& text) { return present ? text.c_str() : nullptr; }

// After kVexFileNotFound / kKivFileNotFound: name the path that is missing.
void NameMissingPaths(Context& context, const std::string& config, bool hasOverrideDir,
                      const std::string& overrideDir) {
    // The two checks are independent, so both paths can be named in one run. Nothing is printed
    // when both exist.
    if (!config.empty() && !platform::EntryExists(config.c_str())) context.Error("no such file: " + config);
    if (hasOverrideDir && !overrideDir.empty() && !platform::IsDirectory(overrideDir.c_str()))
        context.Error("no such directory: " + overrideDir);
}

// The service library's own lines of this run: why the store failed.
nlohmann::json ServiceErrors(Context& context, const RunLogs& logs) {
    nlohmann::json out = nlohmann::json::array();
    for (const std::string& message : logs.ProductMessages("PCDService")) {
        if (std::find(out.begin(), out.end(), message) != out.end()) continue;  // said once
        out.push_back(message);
        context.Hint("the service library says: " + message);
    }
    return out;
}

// One database and subdomain pair that still has keys. A subdomain with rows in both the Master
// and the Cache PCD gives two of these.
struct Held {
    PCDDatabase database;
    std::string subdomain;
    std::vector<std::string> keys;
    // Whether remove-payload would empty this subdomain. Where it is false, the keys stay behind
    // and the report marks them.
    bool clearedByRemoval;
};

// Callback for parseconfig. The userData is the set handed over by ReportLeftovers and must be of
// exactly that type, since the cast is not checked. A null code is skipped, and repeated codes
// fold into one.
int CollectCode(void* userData, const char* code, const char*, const char*, int) {
    if (code != nullptr) static_cast<std::set<std::string>*>(userData)->insert(code);
    return 0;
}

// What the PCD now holds for a payload whose commit failed part-way: its own
// subdomain, and those its application.xml writes. Null when the store
// cannot be read.
nlohmann::json ReportLeftovers(Context& context, const std::string& payload, const std::string& config) {
    std::set<std::string> subdomains{payload};
    parseconfig(config.c_str(), CollectCode, &subdomains);
    Store store;
    if (!store.Open(context)) return nullptr;
    // What kivconfig_remove_payload clears: the payload, its licensing code
    // and related codes, all read from the payload's Master subdomain.
    std::set<std::string> cleared{payload};
    std::vector<std::string> keys{kKeyLicensingCode};
    keys.insert(keys.end(), std::begin(kRelatedCodeKeys), std::end(kRelatedCodeKeys));
    for (const std::string& key : keys) {
        std::string value;
        if (store.Value(kMasterPCD, payload, key, &value) == Store::Read::kFound) {
            cleared.insert(value);
            subdomains.insert(value);
        }
    }
    std::vector<Held> held;
    for (const std::string& subdomain : subdomains) {
        for (PCDDatabase database : {kMasterPCD, kCachePCD}) {
            std::vector<PcdRow> rows;
            if (!store.List(database, false, subdomain, &rows)) return nullptr;
            if (rows.empty()) continue;
            Held h{database, subdomain, {}, cleared.count(subdomain) != 0};
            for (const PcdRow& row : rows) h.keys.push_back(row.key);
            held.push_back(h);
        }
    }
    nlohmann::json out = nlohmann::json::array();
    if (held.empty()) {
        context.Hint("the PCD holds nothing for " + payload + ": there is nothing to clear");
        return out;
    }
    context.Hint("the commit failed part-way; the PCD now holds:");
    bool stays = false;
    for (const Held& h : held) {
        std::string names;
        for (const std::string& key : h.keys) names += (names.empty() ? "" : ", ") + key;
        context.Hint("  [" + DatabaseName(h.database) + "] " + h.subdomain + ": " +
                     std::to_string(h.keys.size()) + (h.keys.size() == 1 ? " key (" : " keys (") + names +
                     ")" + (h.clearedByRemoval ? "" : " -- not cleared by remove-payload"));
        stays = stays || !h.clearedByRemoval;
        out.push_back({{"database", DatabaseName(h.database)},
                       {"subdomain", h.subdomain},
                       {"keys", h.keys},
                       {"clearedByRemovePayload", h.clearedByRemoval}});
    }
    context.Hint("clear it with: vexctl remove-payload " + payload +
                 (stays ? " (the subdomains marked above keep their keys)" : ""));
    return out;
}

// After a PCD failure: is it the store itself? Then the exit code says so.
int ExitForFailure(Context& context, int status, bool databaseError) {
    if (!databaseError) return ExitCodeFor(status);
    Store store;
    if (!store.Open(context)) return ExitCodeFor(status);
    if (StoreWasBusy(store.api())) return ReportBusyStore(context, store.api());
    std::vector<PcdRow> rows;
    if (store.List(kMasterPCD, false, std::string(), &rows)) return ExitCodeFor(status);
    std::string file = StoreFile(store.api());
    context.Error("the PCD store " + file + " cannot be used");
    return kExitStoreUnusable;
}

// Whether the payload is recorded (KIVConfigPath); kExitStoreUnusable or
// kExitUsage when that cannot be read, else 0.
int CheckInstalled(Context& context, const std::string& payload, bool* installed) {
    Store store;
    if (!store.Open(context)) return store.openFailure();
    std::string value;
    Store::Read read = store.Value(kMasterPCD, payload, kKeyKIVConfigPath, &value);
    if (read == Store::Read::kFailed) return store.Unusable(context);
    *installed = read == Store::Read::kFound;
    return kExitOk;
}

}  // namespace

int RunInstall(Context& context, const InstallOptions& options) {
    nlohmann::json result = {{"payload", options.payload},
                             {"calls", nlohmann::json::array()},
                             {"tag", nullptr},
                             {"leftovers", nullptr},
                             {"serviceErrors", nlohmann::json::array()}};
    System system;
    if (!OpenSystem(context, true, &system)) return context.Finish(kExitUsage, result);
    CallLog calls(context, ResolveAdvicePaths(&system.services));
    RunLogs logs;
    std::string config = FullPath(options.config);
    std::string overrideDir = FullPath(options.overrideDir);
    auto finish = [&](int exitCode) {
        result["calls"] = calls.Json();
        return context.Finish(exitCode, result);
    };

    std::vector<const char*> codes;
    for (const std::string& code : options.licensingCodes) codes.push_back(code.c_str());
    codes.push_back(nullptr);
    int status = system.vex.beginInstall(
        options.driver.empty() ? nullptr : options.driver.c_str(), options.payload.c_str(), config.c_str(),
        OrNull(options.hasOverrideDir, overrideDir), OrNull(options.hasProduct, options.product),
        codes.data(), OrNull(options.hasMediaTag, options.mediaTag));
    if (!calls.Report("vex_beginInstall", StatusFamily::kEntry, status)) {
        if (status == kVexFileNotFound)
            NameMissingPaths(context, config, options.hasOverrideDir, overrideDir);
        if (status == kVexBadParameter && (!options.hasProduct || options.product.empty()))
            context.Hint("an install needs the product text: give --product TEXT");
        return finish(status == kVexFileNotFound ? kExitNotFound : ExitCodeFor(status));
    }

    int failed = 0;
    if (options.hasEula) {
        int s = system.vex.eulaAccepted(options.eula.c_str());
        if (!calls.Report("vex_eula_accepted", StatusFamily::kEntry, s)) failed = s;
    }
    // vexctl's own notes of the install go last, written in the same commit.
    std::vector<OverrideKey> queued = options.overrides;
    for (const OverrideKey& note : NoteOverrides(options, overrideDir)) queued.push_back(note);
    for (size_t i = 0; failed == 0 && i < queued.size(); ++i) {
        const OverrideKey& o = queued[i];
        int s = system.vex.setPayloadOverride(OrNull(o.hasCode, o.code), o.key.c_str(), o.value.c_str(),
                                              o.isProtected ? 1 : 0);
        std::string call = "vex_set_payload_override " + (o.hasCode ? o.code + ":" : std::string()) + o.key +
                           (o.isProtected ? " (protected)" : " (unprotected)");
        if (!calls.Report(call, StatusFamily::kEntry, s)) failed = s;
    }
    if (failed != 0 || options.abort) {
        calls.Report("vex_abortInstall", StatusFamily::kEntry, system.vex.abortInstall());
        if (failed != 0) context.Hint("the install was aborted; nothing was committed");
        return finish(ExitCodeFor(failed));
    }
    {
        StoreWaitNotice waiting(system.services);
        status = system.vex.commitInstall();
    }
    if (!calls.Report("vex_commitInstall", StatusFamily::kEntry, status)) {
        if (status == kVexFileNotFound)
            NameMissingPaths(context, config, options.hasOverrideDir, overrideDir);
        result["serviceErrors"] = ServiceErrors(context, logs);
        int exitCode = ExitForFailure(context, status, status == kVexDatabaseError);
        if (exitCode != kExitStoreUnusable)
            result["leftovers"] = ReportLeftovers(context, options.payload, config);
        return finish(exitCode);
    }
    TagOutcome tag = ReadTagOutcome(logs.Product(), logs.Tagging());
    context.Say(DescribeTagOutcome(tag));
    result["tag"] = TagOutcomeJson(tag);
    return finish(kExitOk);
}

int RunUninstall(Context& context, const RemovalOptions& options) {
    const std::string& payload = options.payload;
    nlohmann::json result = RemovalRun::Fields(options);
    result["calls"] = nlohmann::json::array();
    result["serviceErrors"] = nlohmann::json::array();
    System system;
    if (!OpenSystem(context, true, &system)) return context.Finish(kExitUsage, result);
    // What it would remove, and whether it may: a refusal changes nothing.
    RemovalRun removal(context, options, RemovalRun::Kind::kUninstall);
    int decided = removal.Prepare(&result);
    if (decided != RemovalRun::kGoOn) return context.Finish(decided, result);
    if (removal.WithoutFile()) return context.Finish(removal.RemoveWithoutFile(&result), result);
    CallLog calls(context, ResolveAdvicePaths(&system.services));
    RunLogs logs;
    auto finish = [&](int exitCode) {
        result["calls"] = calls.Json();
        return context.Finish(exitCode, result);
    };
    int status = system.vex.beginUninstall(payload.c_str());
    if (!calls.Report("vex_beginUninstall", StatusFamily::kEntry, status)) {
        result["serviceErrors"] = ServiceErrors(context, logs);
        // A half-begun uninstall still holds its session and the product log.
        calls.Report("vex_abortUninstall", StatusFamily::kEntry, system.vex.abortUninstall());
        int exitCode = ExitCodeFor(status);
        if (status == kVexDatabaseError) {
            bool installed = true;
            int checked = CheckInstalled(context, payload, &installed);
            if (checked != kExitOk) return finish(checked);
            if (!installed) {
                context.Hint(payload +
                             " is not installed: an uninstall needs its KIVConfigPath (vexctl list shows "
                             "the recorded payloads)");
                exitCode = kExitNotFound;
            }
        }
        return finish(exitCode);
    }
    {
        StoreWaitNotice waiting(system.services);
        status = system.vex.commitUninstall();
    }
    if (!calls.Report("vex_commitUninstall", StatusFamily::kEntry, status)) {
        result["serviceErrors"] = ServiceErrors(context, logs);
        return finish(ExitForFailure(context, status, status == kVexDatabaseError));
    }
    result["calls"] = calls.Json();
    removal.Report(&result);
    return finish(kExitOk);
}

// A single library call does all the work, so there is no session to abort after a failure. Its
// status belongs to the kivconfig family: compare it with the kKiv constants, not the kVex ones.
int RunProcessFile(Context& context, const ProcessFileOptions& options) {
    nlohmann::json result = {{"payload", options.payload},
                             {"calls", nlohmann::json::array()},
                             {"serviceErrors", nlohmann::json::array()}};
    System system;
    if (!OpenSystem(context, true, &system)) return context.Finish(kExitUsage, result);
    CallLog calls(context, ResolveAdvicePaths(&system.services));
    RunLogs logs;
    std::string config = FullPath(options.config);
    std::string overrideDir = FullPath(options.overrideDir);
    // Declared outside the block, so that the status outlives the wait notice.
    int status;
    {
        StoreWaitNotice waiting(system.services);
        status = system.vex.processFile(config.c_str(), options.payload.c_str(),
                                        options.driver.empty() ? nullptr : options.driver.c_str(),
                                        OrNull(options.hasOverrideDir, overrideDir));
    }
    int exitCode = kExitOk;
    if (!calls.Report("kivconfig_process_file", StatusFamily::kKivconfig, status)) {
        if (status == kKivFileNotFound)
            NameMissingPaths(context, config, options.hasOverrideDir, overrideDir);
        result["serviceErrors"] = ServiceErrors(context, logs);
        // The exit code is replaced here and the function runs on, so that success and failure
        // share the ending that fills in calls.
        exitCode = ExitForFailure(context, status, status == kKivDatabaseError);
    }
    result["calls"] = calls.Json();
    return context.Finish(exitCode, result);
}

int RunRemovePayload(Context& context, const RemovalOptions& options) {
    const std::string& payload = options.payload;
    nlohmann::json result = RemovalRun::Fields(options);
    result["calls"] = nlohmann::json::array();
    result["serviceErrors"] = nlohmann::json::array();
    System system;
    if (!OpenSystem(context, true, &system)) return context.Finish(kExitUsage, result);
    // Recorded at all, what it would clear, and whether others would lose by it.
    RemovalRun removal(context, options, RemovalRun::Kind::kRemovePayload);
    int decided = removal.Prepare(&result);
    if (decided != RemovalRun::kGoOn) return context.Finish(decided, result);
    CallLog calls(context, ResolveAdvicePaths(&system.services));
    RunLogs logs;
    int status;
    {
        StoreWaitNotice waiting(system.services);
        status = system.vex.removePayload(payload.c_str());
    }
    int exitCode = kExitOk;
    if (!calls.Report("kivconfig_remove_payload", StatusFamily::kKivconfig, status)) {
        result["serviceErrors"] = ServiceErrors(context, logs);
        exitCode = ExitForFailure(context, status, status == kKivDatabaseError);
    } else {
        removal.Report(&result);
    }
    result["calls"] = calls.Json();
    return context.Finish(exitCode, result);
}

int RunInstallPath(Context& context, const std::string& payload) {
    nlohmann::json result = {
        {"payload", payload}, {"calls", nlohmann::json::array()}, {"installPath", nullptr}};
    System system;
    if (!OpenSystem(context, true, &system)) return context.Finish(kExitUsage, result);
    CallLog calls(context, ResolveAdvicePaths(&system.services));
    char* path = nullptr;
    int status = system.vex.getInstallPath(payload.c_str(), &path);
    // The buffer belongs to the library until the cleanup: copy it first.
    std::string installPath = status == 0 && path != nullptr ? path : "";
    calls.Report("vex_sa_get_payload_installpath", StatusFamily::kEntry, status);
    int cleanup = system.vex.cleanup();
    calls.Report("vex_sa_cleanup", StatusFamily::kEntry, cleanup);
    result["calls"] = calls.Json();
    if (status != 0 || cleanup != 0)
        return context.Finish(ExitCodeFor(status != 0 ? status : cleanup), result);
    // The query answers 0 with an empty path for a payload it does not know.
    if (installPath.empty()) {
        bool installed = true;
        int checked = CheckInstalled(context, payload, &installed);
        if (checked != kExitOk) return context.Finish(checked, result);
        if (!installed) {
            context.Error(payload + " is not installed: no KIVConfigPath is recorded for it");
            context.Hint("vexctl list shows the recorded payloads");
            return context.Finish(kExitNotFound, result);
        }
    }
    result["installPath"] = installPath;
    if (!context.json()) std::cout << "install path: " << installPath << std::endl;
    return context.Finish(kExitOk, result);
}

int RunVersion(Context& context) {
    System system;
    if (!OpenSystem(context, false, &system)) return context.Finish(kExitUsage);
    int major = 0, minor = 0, revision = 0;
    const char* text = nullptr;
    system.vex.getVersion(&major, &minor, &revision, &text);  // its result has no defined value
    std::string library = platform::JoinPath(LibraryDirectory(context.options().libDir), kVexLibraryName);
    std::string versionText = text != nullptr ? text : "";
    if (!context.json()) {
        std::cout << "vex_getversion: " << major << "." << minor << "." << revision << " (" << versionText
                  << ")" << std::endl;
        std::cout << "library: " << library << std::endl;
    }
    return context.Finish(kExitOk, {{"major", major},
                                    {"minor", minor},
                                    {"revision", revision},
                                    {"text", versionText},
                                    {"vexLibrary", library}});
}

}  // namespace vexctl
