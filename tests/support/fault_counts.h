// The fault hook as a test drives it in another process: the environment
// that gives a program a plan and a counts file, and the counts it wrote.
#ifndef VEX_TESTS_SUPPORT_FAULT_COUNTS_H
#define VEX_TESTS_SUPPORT_FAULT_COUNTS_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// VEX_FAULTS=plan (left out when plan is empty) and VEX_FAULT_COUNTS=file,
// as RunProgram's extraEnv.
std::vector<std::string> FaultEnvironment(const std::string& plan, const std::string& countsFile);

// (scope, row) -> calls, from the "<scope> <row> <count>" lines every copy
// of the platform layer appends; lines of the same copy and row add up (a
// library loaded twice in one run writes twice).
using FaultCounts = std::map<std::pair<std::string, std::string>, uint64_t>;
FaultCounts ReadFaultCounts(const std::string& countsFile);

// The calls of the row in every copy of the scopes ("vex", "kivservices").
uint64_t CallsOf(const FaultCounts& counts, const std::vector<std::string>& scopes, const std::string& row);

}  // namespace testsupport

#endif  // VEX_TESTS_SUPPORT_FAULT_COUNTS_H
