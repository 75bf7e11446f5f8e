// The command line of vexctl: its subcommands and options, and the dispatch
// to the commands.
#ifndef VEXCTL_CLI_H
#define VEXCTL_CLI_H

namespace vexctl {

// Parses the arguments and runs the command; returns the exit code.
int RunCommandLine(int argc, char** argv);

}  // namespace vexctl

#endif  // VEXCTL_CLI_H
