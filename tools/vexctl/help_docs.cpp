#include "help_docs.h"

#include <iostream>

#include "installed.h"
#include "output.h"
#include "paths.h"
#include "platform/platform.h"
#include "store.h"
#include "tag_files.h"

namespace vexctl {

namespace {

// The hidden commands (the completion's and the manual's own) have no group.
bool Shown(const CLI::App* command) { return !command->get_group().empty(); }

std::vector<const CLI::App*> Subcommands(const CLI::App* command) {
    std::vector<const CLI::App*> out;
    for (const CLI::App* sub : command->get_subcommands({}))
        if (Shown(sub)) out.push_back(sub);
    return out;
}

bool TakesValue(const CLI::Option* option) {
    return option->get_expected_max() > 0 && option->get_type_size_max() > 0;
}

// "--db", "-q,--quiet", "PAYLOAD".
std::string OptionNames(const CLI::Option* option) {
    if (option->get_positional() && !option->nonpositional()) return option->get_name();
    std::string names;
    for (const std::string& n : option->get_snames()) names += (names.empty() ? "-" : ", -") + n;
    for (const std::string& n : option->get_lnames()) names += (names.empty() ? "--" : ", --") + n;
    if (TakesValue(option))
        names += " " + (option->get_type_name().empty() ? "VALUE" : option->get_type_name());
    return names;
}

// Roff text: a backslash doubled, a leading dot or quote kept from being a
// request, and "-" as a minus so that options can be searched for.
std::string Roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

void ManualCommand(const CLI::App* command, std::string* out) {
    std::vector<const CLI::App*> subs = Subcommands(command);
    bool runnable = subs.empty() || command->get_require_subcommand_min() == 0;
    if (runnable) {
        std::string usage = "vexctl " + CommandPath(command);
        for (const CLI::Option* o : command->get_options())
            if (o->get_positional() && !o->nonpositional()) usage += " " + o->get_name();
        *out += ".SS \"" + Roff(usage) + "\"\n" + Roff(command->get_description()) + "\n";
        for (const CLI::Option* o : command->get_options()) {
            if (o->get_name() == "--help") continue;
            *out += ".TP\n.B " + Roff(OptionNames(o)) + "\n" + Roff(o->get_description()) + "\n";
        }
    }
    for (const CLI::App* sub : subs) ManualCommand(sub, out);
}

// The options of the command and of those above it (they may be given
// after the command too).
std::vector<const CLI::Option*> OptionsInReach(const CLI::App* command) {
    std::vector<const CLI::Option*> out;
    for (const CLI::App* c = command; c != nullptr; c = c->get_parent())
        for (const CLI::Option* o : c->get_options())
            if (o->nonpositional()) out.push_back(o);
    return out;
}

const CLI::Option* FindOption(const CLI::App* command, const std::string& word) {
    for (const CLI::Option* o : OptionsInReach(command)) {
        for (const std::string& n : o->get_lnames())
            if (word == "--" + n) return o;
        for (const std::string& n : o->get_snames())
            if (word == "-" + n) return o;
    }
    return nullptr;
}

const CLI::App* FindSubcommand(const CLI::App* command, const std::string& word) {
    for (const CLI::App* sub : Subcommands(command))
        if (sub->get_name() == word) return sub;
    return nullptr;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void Offer(const std::string& candidate, const std::string& typed) {
    if (StartsWith(candidate, typed)) std::cout << candidate << "\n";
}

// The payloads the store records, when there is a store: completion never
// makes one, nor says anything.
void OfferPayloads(Context& context, const std::string& typed) {
    Store store;
    PcdSnapshot pcd;
    if (!store.Open(context) || !pcd.Load(store)) return;
    for (const InstalledPayload& p : RecordedPayloads(pcd)) Offer(p.payload, typed);
}

void OfferTagFiles(const std::string& typed) {
    std::vector<std::string> names;
    std::string problem;
    if (ListTagFiles(TagDirectory(), &names, &problem) != TagListing::kListed) return;
    for (const std::string& name : names) Offer(name, typed);
}

}  // namespace

std::string CommandPath(const CLI::App* command) {
    std::string path;
    for (const CLI::App* c = command; c != nullptr && c->get_parent() != nullptr; c = c->get_parent())
        path = c->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

std::string ManualSections(const CLI::App& app) {
    std::string out = "[COMMANDS]\nOptions of vexctl itself may also be given after the command.\n";
    for (const CLI::App* sub : Subcommands(&app)) ManualCommand(sub, &out);
    out +=
        "[FILES]\n"
        ".TP\n.B $TMPDIR/vex.log\nthe product log (default /tmp/vex.log); vexctl log prints it\n"
        ".TP\n.B $TEMP/swtag.log\nthe tagging log (else $TMP, else the temporary directory)\n"
        ".TP\n.B $KIV_PCD_DIR/pcd.sqlite\nthe PCD store, Master and Cache (default "
        "/var/lib/kivservices for root, else $XDG_DATA_HOME/kivservices or "
        "~/.local/share/kivservices)\n"
        ".TP\n.B $VEX_COMMON_APPDATA/Velora/ISO\\-19770\nthe tag folder (default "
        "/var/lib/Velora/ISO\\-19770)\n"
        ".TP\n.B ../lib beside vexctl\nlibvex and libkivservices, unless \\-\\-lib\\-dir or VEX_LIB_DIR "
        "says otherwise\n";
    out +=
        "[SEE ALSO]\n"
        "vexctl help COMMAND, or vexctl COMMAND \\-\\-help, shows the same options; "
        "vexctl paths shows every file as this environment resolves it. The README of vex describes "
        "the application.xml format, the exit codes and the JSON results.\n";
    return out;
}

void PrintCompletions(Context& context, const CLI::App& app, const std::vector<std::string>& words) {
    if (words.empty()) return;
    const std::string& typed = words.back();
    const CLI::App* command = &app;
    bool afterHelp = false;
    const CLI::Option* pending = nullptr;  // an option whose value comes next
    size_t positionals = 0;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string& word = words[i];
        if (pending != nullptr) {
            pending = nullptr;
            continue;
        }
        if (word.size() > 1 && word[0] == '-') {
            const CLI::Option* o = FindOption(command, word.substr(0, word.find('=')));
            if (o != nullptr && TakesValue(o) && word.find('=') == std::string::npos) pending = o;
            continue;
        }
        const CLI::App* sub = FindSubcommand(command, word);
        if (sub != nullptr && (positionals == 0 || afterHelp)) {
            command = sub;
            if (CommandPath(sub) == "help") afterHelp = true;
            continue;
        }
        ++positionals;
    }
    if (pending != nullptr) {
        const std::string name = pending->get_name();
        if (name == "--db") {
            for (const char* db : {"master", "cache"}) Offer(db, typed);
        } else if (name == "--config" || name == "--override-dir" || name == "--lib-dir" || name == "--log") {
            std::cout << "__files\n";
        } else if (name == "--driver") {
            OfferPayloads(context, typed);
        }
        return;
    }
    if (!typed.empty() && typed[0] == '-') {
        for (const CLI::Option* o : OptionsInReach(command)) {
            for (const std::string& n : o->get_snames()) Offer("-" + n, typed);
            for (const std::string& n : o->get_lnames()) Offer("--" + n, typed);
        }
        return;
    }
    if (afterHelp) {
        // help walks the table: "help pcd" offers get, dump, check.
        const CLI::App* topic = &app;
        for (size_t i = 0; i + 1 < words.size(); ++i) {
            const CLI::App* sub = FindSubcommand(topic, words[i]);
            if (sub != nullptr && CommandPath(sub) != "help") topic = sub;
        }
        for (const CLI::App* sub : Subcommands(topic)) Offer(sub->get_name(), typed);
        return;
    }
    std::vector<const CLI::App*> subs = Subcommands(command);
    if (!subs.empty() && positionals == 0) {
        for (const CLI::App* sub : subs) Offer(sub->get_name(), typed);
        if (command->get_require_subcommand_min() > 0) return;
    }
    for (const CLI::Option* o : command->get_options()) {
        if (!o->get_positional() || o->nonpositional()) continue;
        const std::string path = CommandPath(command);
        if (o->get_name() == "PAYLOAD") OfferPayloads(context, typed);
        else if (o->get_name() == "FILE" && path == "tags show") {
            OfferTagFiles(typed);
            std::cout << "__files\n";
        } else if (o->get_name() == "FILE") std::cout << "__files\n";
    }
}

nlohmann::json HelpJson(const CLI::App* command) {
    nlohmann::json subcommands = nlohmann::json::array();
    for (const CLI::App* sub : Subcommands(command))
        subcommands.push_back({{"name", sub->get_name()}, {"description", sub->get_description()}});
    nlohmann::json options = nlohmann::json::array();
    for (const CLI::Option* o : command->get_options())
        options.push_back({{"names", OptionNames(o)},
                           {"description", TextOrNull(!o->get_description().empty(), o->get_description())},
                           {"takesValue", TakesValue(o)},
                           {"required", o->get_required()}});
    std::string path = CommandPath(command);
    std::string above;
    for (const CLI::App* c = command->get_parent(); c != nullptr; c = c->get_parent())
        above = c->get_name() + (above.empty() ? "" : " " + above);
    return {{"command", TextOrNull(!path.empty(), path)},
            {"description", command->get_description()},
            {"help", command->get_parent() == nullptr
                         ? command->get_formatter()->make_help(command, "vexctl", CLI::AppFormatMode::Normal)
                         : command->help(above)},
            {"subcommands", subcommands},
            {"options", options}};
}

}  // namespace vexctl
