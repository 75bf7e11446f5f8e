// Names of the status values vexctl shows, so that every result reads as
// "vex_commitInstall: 6 kVexFileNotFound", and what to do about each.
#ifndef VEXCTL_STATUS_NAMES_H
#define VEXCTL_STATUS_NAMES_H

#include <string>

namespace vexctl {

enum class StatusFamily { kEntry, kKivconfig };

// The status's name, or "(unknown)" for a value outside its family.
std::string StatusName(StatusFamily family, int status);

// "<call>: <value> <name>".
std::string DescribeStatus(const std::string& call, StatusFamily family, int status);

// The files the advice names, as this run resolved them ("" when unknown).
struct AdvicePaths {
    std::string productLog;
    std::string store;
};

// What to do next about a non-zero status; empty when there is nothing to add.
std::string StatusAdvice(StatusFamily family, int status, const AdvicePaths& paths);

}  // namespace vexctl

#endif  // VEXCTL_STATUS_NAMES_H
