#include "support/fault_counts.h"

#include <sstream>

#include "support/test_support.h"

namespace testsupport {

std::vector<std::string> FaultEnvironment(const std::string& plan, const std::string& countsFile) {
    std::vector<std::string> env{"VEX_FAULT_COUNTS=" + countsFile};
    if (!plan.empty()) env.push_back("VEX_FAULTS=" + plan);
    return env;
}

FaultCounts ReadFaultCounts(const std::string& countsFile) {
    FaultCounts counts;
    std::istringstream lines(ReadFile(countsFile));
    std::string scope, row;
    uint64_t n = 0;
    while (lines >> scope >> row >> n) counts[{scope, row}] += n;
    return counts;
}

uint64_t CallsOf(const FaultCounts& counts, const std::vector<std::string>& scopes, const std::string& row) {
    uint64_t total = 0;
    for (const std::string& scope : scopes) {
        auto it = counts.find({scope, row});
        if (it != counts.end()) total += it->second;
    }
    return total;
}

}  // namespace testsupport
