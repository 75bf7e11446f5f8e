// vexctl: drives libvex.so the way an installer does, and looks into what
// it leaves behind (the PCD, the tags), for engineers working by hand.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "commands.h"
#include "output.h"

namespace {

using namespace vexctl;

// The options that queue overrides and set their protection.
struct OverrideOptions {
    const CLI::Option* set = nullptr;             // --set: protected unless a switch says otherwise
    const CLI::Option* setUnprotected = nullptr;  // --set-unprotected
    const CLI::Option* protectedSwitch = nullptr;    // --protected: for the next --set
    const CLI::Option* unprotectedSwitch = nullptr;  // --unprotected: for the next --set
};

// Every override in command-line order, whichever option gave it. A
// protection switch holds for the next --set; a switch that another switch,
// a --set-unprotected or the end follows is refused rather than dropped.
bool CollectOverrides(const CLI::App& install, const OverrideOptions& options,
                      std::vector<OverrideKey>* out) {
    size_t nextSet = 0, nextUnprotected = 0;
    const CLI::Option* pendingSwitch = nullptr;
    for (const CLI::Option* option : install.parse_order()) {
        if (option == options.protectedSwitch || option == options.unprotectedSwitch) {
            if (pendingSwitch != nullptr) break;
            pendingSwitch = option;
            continue;
        }
        bool fromSet = option == options.set;
        if (!fromSet && option != options.setUnprotected) continue;
        const std::vector<std::string>& texts = option->results();
        size_t& next = fromSet ? nextSet : nextUnprotected;
        if (next >= texts.size()) continue;
        if (!fromSet && pendingSwitch != nullptr) break;
        bool isProtected = fromSet && pendingSwitch != options.unprotectedSwitch;
        pendingSwitch = nullptr;
        OverrideKey key;
        std::string error;
        if (!ParseOverrideKey(texts[next++], isProtected, &key, &error)) {
            PrintError(error);
            return false;
        }
        out->push_back(key);
    }
    if (pendingSwitch != nullptr) {
        PrintError(pendingSwitch->get_name() + " sets the protection of one key: write it directly before its --set, as in " +
                   pendingSwitch->get_name() + " --set [CODE:]KEY=VALUE");
        return false;
    }
    return true;
}

void AddJson(CLI::App* command, GlobalOptions* global) {
    command->add_flag("--json", global->json, "Print the result as JSON");
}

void AddSubdomain(CLI::App* command, PcdOptions* pcd) {
    CLI::Option* sub = command->add_option("--subdomain", pcd->subdomain, "Subdomain name");
    CLI::Option* null = command->add_flag("--null-subdomain", pcd->nullSubdomain,
                                          "The null subdomain (keys of an \"Other\" element without a code)");
    sub->excludes(null);
}

int Run(int argc, char** argv) {
    CLI::App app{"vexctl: drive libvex.so as an installer does, and inspect the PCD and the tags"};
    app.require_subcommand(1);
    app.fallthrough();
    GlobalOptions global;
    app.add_option("--lib-dir", global.libDir,
                   "Directory holding libvex.so and libkivservices.so (default: $VEX_LIB_DIR, "
                   "else ../lib beside vexctl)");

    InstallOptions install;
    CLI::App* installCmd = app.add_subcommand("install", "Install one payload: begin, EULA, overrides, commit");
    installCmd->add_option("--payload", install.payload, "Payload code")->required();
    installCmd->add_option("--config", install.config, "The payload's application.xml")->required();
    installCmd->add_option("--driver", install.driver, "Driver payload code (default: the payload itself)");
    CLI::Option* installOverrideDir = installCmd->add_option(
        "--override-dir", install.overrideDir, "Directory that may hold application.xml.override");
    CLI::Option* product = installCmd->add_option("--product", install.product, "Product text for the product record (an install needs one)");
    installCmd->add_option("--licensing-code", install.licensingCodes, "Licensing code (repeatable, in order)")
        ->allow_extra_args(false);
    CLI::Option* mediaTag = installCmd->add_option("--media-tag", install.mediaTag, "Media tag (default RET)");
    CLI::Option* eula = installCmd->add_option("--eula", install.eula, "Accept the EULA in this language");
    // The overrides are read back through the parse order, which keeps the
    // order between the options; the bound vectors themselves are not used.
    std::vector<std::string> ignoredSet, ignoredSetUnprotected;
    OverrideOptions overrideOptions;
    CLI::Option* setOption = installCmd->add_option(
        "--set", ignoredSet,
        "[CODE:]KEY=VALUE: queue an override, protected (Master PCD) unless --unprotected "
        "stands before it; repeatable");
    setOption->allow_extra_args(false);
    overrideOptions.set = setOption;
    CLI::Option* setUnprotected = installCmd->add_option(
        "--set-unprotected", ignoredSetUnprotected,
        "[CODE:]KEY=VALUE: queue an unprotected override (Cache PCD); repeatable");
    setUnprotected->allow_extra_args(false);
    overrideOptions.setUnprotected = setUnprotected;
    overrideOptions.protectedSwitch =
        installCmd->add_flag("--protected", "The next --set is protected (Master PCD), as without a switch");
    overrideOptions.unprotectedSwitch =
        installCmd->add_flag("--unprotected", "The next --set is unprotected (Cache PCD)");
    installCmd->add_flag("--abort", install.abort, "Abort instead of committing");

    std::string payloadArg;
    CLI::App* uninstallCmd = app.add_subcommand("uninstall", "Uninstall one payload: begin and commit");
    uninstallCmd->add_option("PAYLOAD", payloadArg, "Payload code")->required();

    ProcessFileOptions process;
    CLI::App* processCmd = app.add_subcommand(
        "process-file", "Store an application.xml in the PCD without a transaction (kivconfig_process_file)");
    processCmd->add_option("--config", process.config, "The payload's application.xml")->required();
    processCmd->add_option("--payload", process.payload, "Payload code")->required();
    processCmd->add_option("--driver", process.driver, "Driver payload code");
    CLI::Option* processOverrideDir = processCmd->add_option(
        "--override-dir", process.overrideDir, "Directory that may hold application.xml.override");

    CLI::App* removeCmd = app.add_subcommand(
        "remove-payload", "Remove a payload's records and its product's records (kivconfig_remove_payload)");
    removeCmd->add_option("PAYLOAD", payloadArg, "Payload code")->required();

    CLI::App* pathCmd = app.add_subcommand("install-path", "Where a payload is installed");
    pathCmd->add_option("PAYLOAD", payloadArg, "Payload code")->required();
    AddJson(pathCmd, &global);

    CLI::App* versionCmd = app.add_subcommand("version", "The version libvex.so reports");
    AddJson(versionCmd, &global);

    std::string fileArg;
    CLI::App* checkCmd = app.add_subcommand(
        "check", "Read an application.xml with the system's reader and list its keys (needs no PCD)");
    checkCmd->add_option("FILE", fileArg, "application.xml or application.xml.override")->required();
    AddJson(checkCmd, &global);

    PcdOptions pcd;
    CLI::App* pcdCmd = app.add_subcommand("pcd", "Read the PCD through the service library");
    pcdCmd->require_subcommand(1);
    CLI::App* getCmd = pcdCmd->add_subcommand("get", "Print one value");
    getCmd->add_option("KEY", pcd.key, "Key")->required();
    getCmd->add_option("--db", pcd.db, "master (default) or cache");
    AddSubdomain(getCmd, &pcd);
    AddJson(getCmd, &global);
    CLI::App* dumpCmd = pcdCmd->add_subcommand("dump", "List keys (every subdomain unless one is given)");
    dumpCmd->add_option("--db", pcd.db, "master or cache (default: both)");
    AddSubdomain(dumpCmd, &pcd);
    AddJson(dumpCmd, &global);
    CLI::App* pcdCheckCmd = pcdCmd->add_subcommand(
        "check", "Read the whole store and report whether it is whole (exit 1 when damaged)");
    AddJson(pcdCheckCmd, &global);

    CLI::App* tagsCmd = app.add_subcommand(
        "tags", "List the tag files of $VEX_COMMON_APPDATA/Velora/ISO-19770");
    tagsCmd->require_subcommand(0, 1);
    AddJson(tagsCmd, &global);
    CLI::App* showCmd = tagsCmd->add_subcommand("show", "Show every value of one tag file");
    showCmd->add_option("FILE", fileArg, "Tag file (a bare name is taken from the tag directory)")->required();
    AddJson(showCmd, &global);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? kExitOk : kExitToolError;
    }

    if (installCmd->parsed()) {
        install.hasOverrideDir = installOverrideDir->count() > 0;
        install.hasMediaTag = mediaTag->count() > 0;
        install.hasEula = eula->count() > 0;
        install.hasProduct = product->count() > 0;
        if (!CollectOverrides(*installCmd, overrideOptions, &install.overrides))
            return kExitToolError;
        return RunInstall(global, install);
    }
    if (uninstallCmd->parsed()) return RunUninstall(global, payloadArg);
    if (processCmd->parsed()) {
        process.hasOverrideDir = processOverrideDir->count() > 0;
        return RunProcessFile(global, process);
    }
    if (removeCmd->parsed()) return RunRemovePayload(global, payloadArg);
    if (pathCmd->parsed()) return RunInstallPath(global, payloadArg);
    if (versionCmd->parsed()) return RunVersion(global);
    if (checkCmd->parsed()) return RunCheck(global, fileArg);
    if (getCmd->parsed()) {
        pcd.hasSubdomain = getCmd->get_option("--subdomain")->count() > 0;
        return RunPcdGet(global, pcd);
    }
    if (dumpCmd->parsed()) {
        pcd.hasSubdomain = dumpCmd->get_option("--subdomain")->count() > 0;
        return RunPcdDump(global, pcd);
    }
    if (pcdCheckCmd->parsed()) return RunPcdCheck(global);
    if (showCmd->parsed()) return RunTagsShow(global, fileArg);
    if (tagsCmd->parsed()) return RunTags(global);
    return kExitToolError;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        PrintError(std::string("unexpected error: ") + e.what());
    } catch (...) {
        PrintError("unexpected error");
    }
    return kExitToolError;
}
