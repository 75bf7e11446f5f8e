// Printing results: a status line per call on standard output, errors with
// what to do next on standard error.
#ifndef VEXCTL_OUTPUT_H
#define VEXCTL_OUTPUT_H

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "status_names.h"

namespace vexctl {

// "vexctl: <text>" on standard error.
void PrintError(const std::string& text);

// Prints "<call>: <value> <name>" (unless quiet, for --json) and, for a
// non-zero status, the advice on standard error. Returns status == 0.
bool ReportStatus(const std::string& call, StatusFamily family, int status, bool quiet);

// Prints a result as indented JSON. Texts from files and the PCD need not
// be UTF-8: bytes that are not become U+FFFD rather than failing the output.
void PrintJson(const nlohmann::json& value);

// The exit code for a final status: 0 only for 0.
int ExitCodeFor(int status);

}  // namespace vexctl

#endif  // VEXCTL_OUTPUT_H
