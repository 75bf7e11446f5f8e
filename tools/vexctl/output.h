// What one run of vexctl was asked for and where its output goes: results on
// standard output (as JSON with --json), errors and what to do next on
// standard error, progress lines unless -q, details with -v.
#ifndef VEXCTL_OUTPUT_H
#define VEXCTL_OUTPUT_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "status_names.h"

namespace vexctl {

struct GlobalOptions {
    std::string libDir;  // --lib-dir; empty: VEX_LIB_DIR, then ../lib beside vexctl
    bool json = false;
    int verbosity = 0;  // -1 with -q, 1 with -v
};

class Context {
public:
    explicit Context(const GlobalOptions& options) : mOptions(options) {}

    const GlobalOptions& options() const { return mOptions; }
    bool json() const { return mOptions.json; }
    bool quiet() const { return mOptions.verbosity < 0; }
    bool verbose() const { return mOptions.verbosity > 0; }

    // A progress line on standard output; not with --json or -q.
    void Say(const std::string& line) const;
    // A detail on standard output, only with -v (and not with --json).
    void Detail(const std::string& line) const;
    // "vexctl: <text>" on standard error. The first error of the run is the
    // JSON result's "error".
    void Error(const std::string& text);
    // A further line on standard error (what to do next); not kept.
    void Hint(const std::string& text) const;
    const std::string& firstError() const { return mFirstError; }

    // Ends the command. With --json prints the result with "exitCode" and
    // "error" set (a null result prints only those two); returns exitCode.
    int Finish(int exitCode, nlohmann::json result = nullptr);

private:
    GlobalOptions mOptions;
    std::string mFirstError;
};

// Prints a result as indented JSON. Texts from files and the PCD need not be
// UTF-8: bytes that are not become U+FFFD rather than failing the output.
void PrintJson(const nlohmann::json& value);

// The names joined by ", ", as a line lists them.
std::string Joined(const std::vector<std::string>& names);

// A text, or null when absent.
nlohmann::json TextOrNull(bool present, const std::string& text);
nlohmann::json TextOrNull(const std::string* text);

// The status of every library call of a command, in order, as it is printed
// ("<call>: <value> <name>") and as it goes into the JSON result.
class CallLog {
public:
    CallLog(Context& context, AdvicePaths paths) : mContext(context), mPaths(std::move(paths)) {}
    // Records and prints the status; a non-zero one is repeated on standard
    // error with the advice. Returns status == 0.
    bool Report(const std::string& call, StatusFamily family, int status);
    nlohmann::json Json() const { return mCalls; }

private:
    Context& mContext;
    AdvicePaths mPaths;
    nlohmann::json mCalls = nlohmann::json::array();
};

// The exit code for a final status: 0 only for 0.
int ExitCodeFor(int status);

}  // namespace vexctl

#endif  // VEXCTL_OUTPUT_H
