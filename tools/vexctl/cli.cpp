#include "cli.h"

#include <CLI/CLI.hpp>
#include <cstring>
#include <iostream>

#include "busy_store.h"
#include "commands.h"
#include "help_docs.h"
#include "libraries.h"
#include "output.h"
#include "platform/platform.h"
#include "run_log_copy.h"
#include "suggest.h"
#include "terminal_text.h"

#ifndef VEXCTL_VERSION
#error "VEXCTL_VERSION must be defined by the build"
#endif

namespace vexctl {

namespace {

// The options that queue overrides and set their protection.
struct OverrideOptions {
    const CLI::Option* set = nullptr;                // --set: protected unless a switch says otherwise
    const CLI::Option* setUnprotected = nullptr;     // --set-unprotected
    const CLI::Option* protectedSwitch = nullptr;    // --protected: for the next --set
    const CLI::Option* unprotectedSwitch = nullptr;  // --unprotected: for the next --set
    // Bound to the options; the keys are read back through the parse order,
    // which keeps the order between the options.
    std::vector<std::string> ignoredSet, ignoredSetUnprotected;
};

// Everything the command line fills in, and the commands it names.
struct CommandLine {
    CLI::App app{
        "vexctl: drive libvex.so as an installer does, and look after what it leaves behind: the PCD, "
        "the inventory of installed payloads, the tags",
        "vexctl"};
    GlobalOptions global;
    InstallOptions install;
    OverrideOptions overrides;
    ProcessFileOptions process;
    PcdOptions pcd;
    CheckOptions check;
    VerifyOptions verify;
    std::string payload;
    std::string file;
    std::vector<std::string> helpTopic;
    bool stale = false;
    bool dryRun = false;
    bool force = false;  // uninstall, remove-payload

    CLI::App* installCmd = nullptr;
    CLI::App* uninstallCmd = nullptr;
    CLI::App* processCmd = nullptr;
    CLI::App* removeCmd = nullptr;
    CLI::App* pathCmd = nullptr;
    CLI::App* versionCmd = nullptr;
    CLI::App* checkCmd = nullptr;
    CLI::App* getCmd = nullptr;
    CLI::App* dumpCmd = nullptr;
    CLI::App* pcdCheckCmd = nullptr;
    CLI::App* listCmd = nullptr;
    CLI::App* infoCmd = nullptr;
    CLI::App* verifyCmd = nullptr;
    CLI::App* tagsCmd = nullptr;
    CLI::App* showCmd = nullptr;
    CLI::App* purgeCmd = nullptr;
    CLI::App* regenCmd = nullptr;
    CLI::App* pathsCmd = nullptr;
    CLI::App* localesCmd = nullptr;
    CLI::App* helpCmd = nullptr;
    // --wait, --log and vexctl log.
    double waitSeconds = 0;
    std::string logFile;
    LogOptions log;
    CLI::Option* waitOption = nullptr;
    CLI::Option* logOption = nullptr;
    CLI::App* logCmd = nullptr;
    // These options are kept so that Dispatch can ask count(): an option given with an empty text
    // and one left out both leave the bound string empty, and only the count tells them apart.
    CLI::Option* installOverrideDir = nullptr;
    CLI::Option* mediaTag = nullptr;
    CLI::Option* eula = nullptr;
    CLI::Option* product = nullptr;
    CLI::Option* processOverrideDir = nullptr;
    CLI::Option* verifyOverrideDir = nullptr;
};

// Called for the app and for the single commands, with the same bool behind each flag, so --json
// works before or after the command's name and shows in the help of each.
void AddJson(CLI::App* command, GlobalOptions* global) {
    command->add_flag("--json", global->json, "Print the result as JSON (failures too)");
}

// Binds get and dump to the same PcdOptions but creates separate options for each. Dispatch looks
// "--subdomain" up by that name, so a new name has to be changed there too.
void AddSubdomain(CLI::App* command, PcdOptions* pcd) {
    CLI::Option* sub = command->add_option("--subdomain", pcd->subdomain, "Subdomain name");
    CLI::Option* null = command->add_flag("--null-subdomain", pcd->nullSubdomain,
                                          "The null subdomain (keys of an \"Other\" element without a code)");
    // The exclusion works in both directions: giving both is a parse error, whichever comes first.
    sub->excludes(null);
}

// vexctl's own version and the library's, for --version.
std::string VersionText(const CommandLine& line) {
    std::string text = std::string("vexctl ") + VEXCTL_VERSION + "\n";
    std::string libDir = LibraryDirectory(line.global.libDir);
    VexApi vex;
    std::string error;
    if (!LoadVex(libDir, &vex, &error)) return text + kVexLibraryName + ": not found in " + libDir;
    int major = 0, minor = 0, revision = 0;
    const char* version = nullptr;
    vex.getVersion(&major, &minor, &revision, &version);
    return text + kVexLibraryName + " " + std::to_string(major) + "." + std::to_string(minor) + "." +
           std::to_string(revision) + " (" + (version != nullptr ? version : "") + ") " +
           platform::JoinPath(libDir, kVexLibraryName);
}

void DefineGlobalOptions(CommandLine* line) {
    CLI::App& app = line->app;
    app.require_subcommand(1);
    app.fallthrough();
    app.add_option("--lib-dir", line->global.libDir,
                   "Directory holding " + std::string(kVexLibraryName) + " and " +
                       platform::kServiceLibraryFileName + " (default: $VEX_LIB_DIR, else " +
                       platform::kLibraryDirectoryFromPrograms + " beside vexctl)");
    AddJson(&app, &line->global);
    CLI::Option* quiet = app.add_flag_callback(
        "-q,--quiet", [line] { line->global.verbosity = -1; },
        "Print results and errors only, no progress lines");
    CLI::Option* verbose = app.add_flag_callback(
        "-v,--verbose", [line] { line->global.verbosity = 1; },
        "Also print the libraries in use and other details");
    quiet->excludes(verbose);
    app.set_version_flag(
        "--version", [line] { return VersionText(*line); }, "Print vexctl's version and libvex's");
    line->waitOption = app.add_option("--wait", line->waitSeconds,
                                      "Wait at most SECONDS in all for other installers' writes to the PCD "
                                      "(default: $KIV_PCD_BUSY_TIMEOUT_MS for each write); exit 6 when busy")
                           ->type_name("SECONDS")
                           ->check(CLI::NonNegativeNumber);
    line->logOption = app.add_option("--log", line->logFile,
                                     "Also write this run's product-log and tagging-log lines to FILE")
                          ->type_name("FILE");
    line->helpCmd = app.add_subcommand("help", "Show the help of a command (help pcd get)");
    line->helpCmd->add_option("COMMAND", line->helpTopic, "Command and subcommand");
}

void DefineLog(CommandLine* line) {
    line->logCmd = line->app.add_subcommand("log", "Print the lines of the shared product log");
    CLI::Option* since =
        line->logCmd
            ->add_option("--since", line->log.since, "Only lines from this time on (YYYY-MM-DD[ HH:MM[:SS]])")
            ->type_name("TIME");
    CLI::Option* pid =
        line->logCmd->add_option("--pid", line->log.pid, "Only the lines of this process")->type_name("N");
    since->each([line](const std::string&) { line->log.hasSince = true; });
    pid->each([line](const std::string&) { line->log.hasPid = true; });
    AddJson(line->logCmd, &line->global);
}

void DefineInstall(CommandLine* line) {
    InstallOptions& install = line->install;
    OverrideOptions& o = line->overrides;
    CLI::App* cmd = line->installCmd = line->app.add_subcommand(
        "install", "Install one payload: begin, EULA, overrides, commit; says what became of the tag");
    cmd->add_option("--payload", install.payload, "Payload code")->required();
    cmd->add_option("--config", install.config, "The payload's application.xml (stamped in place)")
        ->required();
    cmd->add_option("--driver", install.driver, "Driver payload code (default: the payload itself)");
    line->installOverrideDir = cmd->add_option("--override-dir", install.overrideDir,
                                               "Directory that may hold application.xml.override");
    line->product = cmd->add_option("--product", install.product,
                                    "Product text for the product record (required by the library)");
    // A vector option would otherwise swallow the plain words after it. With extra arguments off,
    // each --licensing-code takes one code, and repeating it appends in order.
    cmd->add_option("--licensing-code", install.licensingCodes, "Licensing code (repeatable, in order)")
        ->allow_extra_args(false);
    line->mediaTag = cmd->add_option("--media-tag", install.mediaTag, "Media tag (default RET)");
    line->eula = cmd->add_option("--eula", install.eula, "Accept the EULA in this language");
    // The texts bound here are not read from the vector. One text per --set matters to
    // CollectOverrides, which matches each entry of the parse order with one result.
    CLI::Option* set = cmd->add_option("--set", o.ignoredSet,
                                       "[CODE:]KEY=VALUE: queue an override, protected (Master PCD) unless "
                                       "--unprotected stands before it; repeatable");
    set->allow_extra_args(false);
    o.set = set;
    CLI::Option* setUnprotected =
        cmd->add_option("--set-unprotected", o.ignoredSetUnprotected,
                        "[CODE:]KEY=VALUE: queue an unprotected override (Cache PCD); "
                        "repeatable");
    setUnprotected->allow_extra_args(false);
    o.setUnprotected = setUnprotected;
    // The switches are bound to no variable: a bool could not say which --set it stood before, so
    // only their place in the parse order is used.
    o.protectedSwitch =
        cmd->add_flag("--protected", "The next --set is protected (Master PCD), as without a switch");
    o.unprotectedSwitch = cmd->add_flag("--unprotected", "The next --set is unprotected (Cache PCD)");
    cmd->add_flag("--abort", install.abort, "Abort instead of committing");
    AddJson(cmd, &line->global);
}

void AddRemovalFlags(CLI::App* command, CommandLine* line, const std::string& force) {
    command->add_flag("--dry-run", line->dryRun,
                      "Only say what would be removed (per database), the tag's fate and what would stay");
    command->add_flag("--force", line->force, force);
}

void DefineTransactions(CommandLine* line) {
    CLI::App& app = line->app;
    line->uninstallCmd = app.add_subcommand(
        "uninstall",
        "Uninstall one payload: begin and commit; says what went, the tag's fate and what stays");
    line->uninstallCmd->add_option("PAYLOAD", line->payload, "Payload code")->required();
    AddRemovalFlags(line->uninstallCmd, line,
                    "Also a driver payload whose add-ons are recorded, or one whose application.xml is gone "
                    "(then its own subdomains are removed without the file)");
    AddJson(line->uninstallCmd, &line->global);

    ProcessFileOptions& process = line->process;
    CLI::App* cmd = line->processCmd = app.add_subcommand(
        "process-file", "Store an application.xml in the PCD without a transaction (kivconfig_process_file)");
    cmd->add_option("--config", process.config, "The payload's application.xml")->required();
    cmd->add_option("--payload", process.payload, "Payload code")->required();
    cmd->add_option("--driver", process.driver, "Driver payload code");
    line->processOverrideDir = cmd->add_option("--override-dir", process.overrideDir,
                                               "Directory that may hold application.xml.override");
    AddJson(cmd, &line->global);

    line->removeCmd = app.add_subcommand(
        "remove-payload", "Remove a payload's records and its product's records (kivconfig_remove_payload)");
    line->removeCmd->add_option("PAYLOAD", line->payload, "Payload code")->required();
    AddRemovalFlags(line->removeCmd, line, "Also when other recorded payloads would lose records with it");
    AddJson(line->removeCmd, &line->global);

    line->pathCmd = app.add_subcommand("install-path", "Where a payload is installed");
    line->pathCmd->add_option("PAYLOAD", line->payload, "Payload code")->required();
    AddJson(line->pathCmd, &line->global);

    line->versionCmd = app.add_subcommand("version", "The version libvex.so reports");
    AddJson(line->versionCmd, &line->global);
}

void DefineInspection(CommandLine* line) {
    CLI::App& app = line->app;
    line->checkCmd = app.add_subcommand(
        "check",
        "Lint application.xml files with the system's reader: keys, refusals, slips, the tag (needs no PCD)");
    line->checkCmd->add_option("FILE", line->check.files, "application.xml or application.xml.override")
        ->required();
    line->checkCmd->add_flag("--strict", line->check.strict, "Fail on warnings too");
    AddJson(line->checkCmd, &line->global);

    PcdOptions& pcd = line->pcd;
    CLI::App* pcdCmd = app.add_subcommand("pcd", "Read the PCD through the service library");
    pcdCmd->require_subcommand(1);
    line->getCmd = pcdCmd->add_subcommand("get", "Print one value");
    line->getCmd->add_option("KEY", pcd.key, "Key")->required();
    line->getCmd->add_option("--db", pcd.db, "master (default) or cache, in any case");
    AddSubdomain(line->getCmd, &pcd);
    AddJson(line->getCmd, &line->global);
    line->dumpCmd = pcdCmd->add_subcommand("dump", "List keys (every subdomain unless one is given)");
    line->dumpCmd->add_option("--db", pcd.db, "master or cache, in any case (default: both)");
    AddSubdomain(line->dumpCmd, &pcd);
    AddJson(line->dumpCmd, &line->global);
    line->pcdCheckCmd = pcdCmd->add_subcommand(
        "check", "Read the whole store and report whether it is whole (exit 1 when damaged)");
    AddJson(line->pcdCheckCmd, &line->global);

    line->listCmd = app.add_subcommand("list",
                                       "Every recorded payload: product, licensing code, driver, media tag, "
                                       "install date and path");
    AddJson(line->listCmd, &line->global);
    line->infoCmd =
        app.add_subcommand("info", "One recorded payload, with its EULA record and its product's tag");
    line->infoCmd->add_option("PAYLOAD", line->payload, "Payload code")->required();
    AddJson(line->infoCmd, &line->global);
    line->verifyCmd = app.add_subcommand(
        "verify",
        "Compare the PCD with each payload's application.xml, driver and tag; exit 5 on a difference");
    line->verifyCmd->add_option("PAYLOAD", line->verify.payloads,
                                "Payload codes (default: every recorded payload)");
    line->verifyOverrideDir =
        line->verifyCmd->add_option("--override-dir", line->verify.overrideDir,
                                    "The directory the install took application.xml.override from");
    AddJson(line->verifyCmd, &line->global);
    line->pathsCmd = app.add_subcommand("paths",
                                        "The product log, tagging log, PCD file, tag directory and libraries "
                                        "in use");
    AddJson(line->pathsCmd, &line->global);
    line->localesCmd = app.add_subcommand(
        "locales", "The locale table: which language kind and flags give which locale and tag file suffix");
    AddJson(line->localesCmd, &line->global);
}

void DefineTags(CommandLine* line) {
    CLI::App* tags = line->tagsCmd =
        line->app.add_subcommand("tags", "List the tag files of $VEX_COMMON_APPDATA/Velora/ISO-19770");
    // Here the subcommand is optional: "vexctl tags" alone is the listing, which --stale narrows,
    // while show, purge and regen are commands below it.
    tags->require_subcommand(0, 1);
    tags->add_flag("--stale", line->stale, "Only the tags whose licensing code no recorded payload names");
    AddJson(tags, &line->global);
    line->showCmd = tags->add_subcommand("show", "Show every value of one tag file");
    line->showCmd->add_option("FILE", line->file, "Tag file (a bare name is taken from the tag directory)")
        ->required();
    AddJson(line->showCmd, &line->global);
    line->purgeCmd = tags->add_subcommand("purge", "Remove the stale tags (never through a link)");
    line->purgeCmd->add_flag("--dry-run", line->dryRun, "Only say what would be removed");
    AddJson(line->purgeCmd, &line->global);
    line->regenCmd = tags->add_subcommand("regen", "Run the tagging driver again for an installed product");
    line->regenCmd->add_option("PAYLOAD", line->payload, "Payload code (its product's driver payload tags)")
        ->required();
    AddJson(line->regenCmd, &line->global);
}

// Every override in command-line order, whichever option gave it. A
// protection switch holds for the next --set; a switch that another switch,
// a --set-unprotected or the end follows is refused rather than dropped.
bool CollectOverrides(Context& context, const CLI::App& install, const OverrideOptions& options,
                      std::vector<OverrideKey>* out) {
    // CLI11 names an option in the parse order once for each value, while the values lie in each
    // option's own results. For --set A=1 --set-unprotected B=2 --set C=3 the walk takes set[0],
    // unprotected[0] and set[1], so each option needs its own counter.
    size_t nextSet = 0, nextUnprotected = 0;
    const CLI::Option* pendingSwitch = nullptr;
    for (const CLI::Option* option : install.parse_order()) {
        if (option == options.protectedSwitch || option == options.unprotectedSwitch) {
            // Leaving the loop with the switch still pending leads to the error below it. In
            // --protected --unprotected --set A=1 the message names --protected, the switch that
            // found no --set.
            if (pendingSwitch != nullptr) break;
            pendingSwitch = option;
            continue;
        }
        bool fromSet = option == options.set;
        // Options that queue no key are passed over and do not clear a pending switch: in
        // --unprotected --abort --set A=1 the key is still unprotected.
        if (!fromSet && option != options.setUnprotected) continue;
        const std::vector<std::string>& texts = option->results();
        size_t& next = fromSet ? nextSet : nextUnprotected;
        if (next >= texts.size()) continue;
        if (!fromSet && pendingSwitch != nullptr) break;
        // A --set is protected unless --unprotected is pending; --protected only states the
        // default. A --set-unprotected never is. The switch is then used up, so a second --set is
        // protected again.
        bool isProtected = fromSet && pendingSwitch != options.unprotectedSwitch;
        pendingSwitch = nullptr;
        OverrideKey key;
        std::string error;
        // Keys already queued stay in the list when a later one is malformed; the caller has to
        // give up on false, as Dispatch does before it starts the install.
        if (!ParseOverrideKey(texts[next++], isProtected, &key, &error)) {
            context.Error(error);
            return false;
        }
        out->push_back(key);
    }
    if (pendingSwitch != nullptr) {
        context.Error(pendingSwitch->get_name() +
                      " sets the protection of one key: write it directly before its "
                      "--set, as in " +
                      pendingSwitch->get_name() + " --set [CODE:]KEY=VALUE");
        return false;
    }
    return true;
}

// The subcommand that was being parsed when the arguments ran out or went wrong.
const CLI::App* DeepestCommand(const CLI::App& app) {
    const CLI::App* current = &app;
    for (bool deeper = true; deeper;) {
        deeper = false;
        // With an empty filter get_subcommands lists every defined subcommand, so parsed() has to
        // pick the one in use. For "pcd get" the walk goes from the app to pcd and then to get;
        // with no command parsed the app itself is returned.
        for (const CLI::App* sub : current->get_subcommands({})) {
            if (sub->parsed()) {
                current = sub;
                deeper = true;
                break;
            }
        }
    }
    return current;
}

// Walks upwards and puts each name in front: "get" becomes "pcd get". The app has no parent and is
// left out, so its own name comes back empty.
std::string CommandName(const CLI::App* command) {
    std::string name;
    for (const CLI::App* c = command; c != nullptr && c->get_parent() != nullptr; c = c->get_parent())
        name = c->get_name() + (name.empty() ? "" : " " + name);
    return name;
}

// "Did you mean": an argument nothing took, matched against the subcommands
// or the options of the command it was given to.
std::string UnknownArgumentMessage(const CLI::App& app, const std::string& argument) {
    const CLI::App* command = DeepestCommand(app);
    std::string where = command == &app ? "" : " for " + CommandName(command);
    std::vector<std::string> known;
    // A lone "-" is too short to be an option and counts as a plain word.
    bool option = argument.size() > 1 && argument[0] == '-';
    // Only the part before "=" is compared, so --confg=a.xml is matched as --confg. Without a "="
    // find gives npos and the whole argument stays.
    std::string given = argument.substr(0, argument.find('='));
    if (option) {
        // The commands above are searched too, because fallthrough makes their options valid here
        // as well.
        for (const CLI::App* c = command; c != nullptr; c = c->get_parent())
            for (const CLI::Option* o : c->get_options()) {
                for (const std::string& n : o->get_lnames()) known.push_back("--" + n);
                for (const std::string& n : o->get_snames()) known.push_back("-" + n);
            }
    } else {
        for (const CLI::App* sub : command->get_subcommands({})) known.push_back(sub->get_name());
    }
    std::string near = NearestName(given, known);
    // A plain word is an "unknown command" only where subcommands exist: after "pcd" it is one,
    // after "pcd dump", which has none, it is an "unexpected argument".
    std::string text = std::string(option                                 ? "unknown option \""
                                   : command->get_subcommands({}).empty() ? "unexpected argument \""
                                                                          : "unknown command \"") +
                       given + "\"" + where;
    return near.empty() ? text : text + "; did you mean " + near + "?";
}

// Looks at the raw arguments because a failed parse may not have reached the bound flag, and a
// script that asked for JSON needs the error in JSON too. Only the exact word counts, not
// --json=true.
bool HasJsonFlag(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--json") == 0) return true;
    return false;
}

// A parse error: CLI11's words, or "did you mean" for an argument nothing
// took. --help and --version end here too, with 0.
int ParseFailure(CommandLine& line, const CLI::ParseError& e, bool json) {
    if (e.get_exit_code() == 0 && json) {
        // --help and --version as JSON too.
        GlobalOptions options;
        options.json = true;
        Context context(options);
        if (dynamic_cast<const CLI::CallForVersion*>(&e) != nullptr) {
            std::string text = VersionText(line);
            std::string library = text.substr(text.find('\n') + 1);
            return context.Finish(kExitOk, {{"vexctlVersion", VEXCTL_VERSION}, {"library", library}});
        }
        return context.Finish(kExitOk, HelpJson(DeepestCommand(line.app)));
    }
    if (e.get_exit_code() == 0) return line.app.exit(e);
    std::vector<std::string> rest = line.app.remaining(true);
    std::string message = rest.empty() ? e.what() : UnknownArgumentMessage(line.app, rest.front());
    GlobalOptions options;
    options.json = json;
    Context context(options);
    context.Error(message);
    context.Hint("vexctl help" +
                 (DeepestCommand(line.app) == &line.app ? "" : " " + CommandName(DeepestCommand(line.app))) +
                 " shows the usage");
    return context.Finish(kExitUsage);
}

int ShowHelp(CommandLine& line) {
    const CLI::App* command = &line.app;
    for (const std::string& word : line.helpTopic) {
        const CLI::App* next = nullptr;
        for (const CLI::App* sub : command->get_subcommands({}))
            if (sub->get_name() == word) next = sub;
        if (next == nullptr) {
            std::vector<std::string> known;
            for (const CLI::App* sub : command->get_subcommands({})) known.push_back(sub->get_name());
            std::string near = NearestName(word, known);
            Context context(line.global);
            context.Error("no command \"" + word + "\"" +
                          (near.empty() ? "" : "; did you mean " + near + "?"));
            return context.Finish(kExitUsage);
        }
        command = next;
    }
    // The help of a subcommand names the commands above it, as --help does.
    std::string above;
    for (const CLI::App* c = command->get_parent(); c != nullptr; c = c->get_parent())
        above = c->get_name() + (above.empty() ? "" : " " + above);
    if (line.global.json) {
        Context context(line.global);
        return context.Finish(kExitOk, HelpJson(command));
    }
    // vexctl's own help, not that of the help command just parsed.
    std::cout << (command == &line.app
                      ? command->get_formatter()->make_help(command, "vexctl", CLI::AppFormatMode::Normal)
                      : command->help(above));
    return kExitOk;
}

int Dispatch(CommandLine& line) {
    Context context(line.global);
    if (line.helpCmd->parsed()) return ShowHelp(line);
    if (line.logCmd->parsed()) return RunLog(context, line.log);
    if (line.installCmd->parsed()) {
        line.install.hasOverrideDir = line.installOverrideDir->count() > 0;
        line.install.hasMediaTag = line.mediaTag->count() > 0;
        line.install.hasEula = line.eula->count() > 0;
        line.install.hasProduct = line.product->count() > 0;
        if (!CollectOverrides(context, *line.installCmd, line.overrides, &line.install.overrides))
            return context.Finish(kExitUsage);
        return RunInstall(context, line.install);
    }
    if (line.uninstallCmd->parsed()) return RunUninstall(context, {line.payload, line.dryRun, line.force});
    if (line.processCmd->parsed()) {
        line.process.hasOverrideDir = line.processOverrideDir->count() > 0;
        return RunProcessFile(context, line.process);
    }
    if (line.removeCmd->parsed()) return RunRemovePayload(context, {line.payload, line.dryRun, line.force});
    if (line.pathCmd->parsed()) return RunInstallPath(context, line.payload);
    if (line.versionCmd->parsed()) return RunVersion(context);
    if (line.checkCmd->parsed()) return RunCheck(context, line.check);
    if (line.getCmd->parsed()) {
        line.pcd.hasSubdomain = line.getCmd->get_option("--subdomain")->count() > 0;
        return RunPcdGet(context, line.pcd);
    }
    if (line.dumpCmd->parsed()) {
        line.pcd.hasSubdomain = line.dumpCmd->get_option("--subdomain")->count() > 0;
        return RunPcdDump(context, line.pcd);
    }
    if (line.pcdCheckCmd->parsed()) return RunPcdCheck(context);
    if (line.listCmd->parsed()) return RunList(context);
    if (line.infoCmd->parsed()) return RunInfo(context, line.payload);
    if (line.verifyCmd->parsed()) {
        line.verify.hasOverrideDir = line.verifyOverrideDir->count() > 0;
        return RunVerify(context, line.verify);
    }
    if (line.pathsCmd->parsed()) return RunPaths(context);
    if (line.localesCmd->parsed()) return RunLocales(context);
    if (line.showCmd->parsed()) return RunTagsShow(context, line.file);
    if (line.purgeCmd->parsed()) return RunTagsPurge(context, line.dryRun);
    if (line.regenCmd->parsed()) return RunTagsRegen(context, line.payload);
    if (line.tagsCmd->parsed()) return RunTags(context, line.stale);
    return context.Finish(kExitUsage);
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
    CommandLine line;
    DefineGlobalOptions(&line);
    DefineInstall(&line);
    DefineTransactions(&line);
    DefineInspection(&line);
    DefineTags(&line);
    DefineLog(&line);
    const bool json = HasJsonFlag(argc, argv);
    EscapeControlBytes(!json);
    // The completion script's and the build's own questions, answered from
    // the table above; never parsed, as the words may be anything.
    if (argc >= 2 && std::strcmp(argv[1], "__complete") == 0) {
        GlobalOptions quiet;
        quiet.verbosity = -1;
        Context context(quiet);
        PrintCompletions(context, line.app, std::vector<std::string>(argv + 2, argv + argc));
        return kExitOk;
    }
    if (argc == 3 && std::strcmp(argv[1], "__manual") == 0) {
        // The man page's sections per command, for help2man.
        std::FILE* file = platform::OpenFile(argv[2], platform::OpenMode::kWriteTruncate);
        const std::string text = ManualSections(line.app);
        bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
        if (file != nullptr) written = std::fclose(file) == 0 && written;
        return written ? kExitOk : kExitStatus;
    }
    try {
        line.app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return ParseFailure(line, e, json);
    }
    if (line.waitOption->count() > 0) SetWaitBudget(line.waitSeconds, line.global.json);
    if (line.logOption->count() == 0) return Dispatch(line);
    RunLogCopy copy(line.logFile);
    int exitCode = Dispatch(line);
    std::string why;
    if (!copy.Write(&why)) {
        Context context(line.global);
        context.Error("--log: " + why);
        if (exitCode == kExitOk) exitCode = kExitStatus;
    }
    return exitCode;
}

}  // namespace vexctl
