// What is made from the command table itself, so that it cannot drift from
// --help: the man page's sections per command, the answers of the bash
// completion, and the help as JSON.
#ifndef VEXCTL_HELP_DOCS_H
#define VEXCTL_HELP_DOCS_H

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vexctl {

class Context;

// The commands' names as typed ("pcd get"); "" for vexctl itself.
std::string CommandPath(const CLI::App* command);

// help2man include text: [COMMANDS] with every command's usage, description
// and options, then [FILES] and [SEE ALSO].
std::string ManualSections(const CLI::App& app);

// The candidates for the word being completed (the last of words, which
// follow "vexctl"), one a line; a line "__files" asks the shell to add file
// names. Recorded payload codes and tag file names are read where the table
// names a PAYLOAD or a tag FILE.
void PrintCompletions(Context& context, const CLI::App& app, const std::vector<std::string>& words);

// A command's help: its text, usage, subcommands and options.
nlohmann::json HelpJson(const CLI::App* command);

}  // namespace vexctl

#endif  // VEXCTL_HELP_DOCS_H
