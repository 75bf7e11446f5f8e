#include "output.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"

namespace vexctl {

void PrintError(const std::string& text) { std::cerr << "vexctl: " << text << std::endl; }

bool ReportStatus(const std::string& call, StatusFamily family, int status, bool quiet) {
    if (!quiet) std::cout << DescribeStatus(call, family, status) << std::endl;
    if (status != 0) {
        std::string advice = StatusAdvice(family, status);
        std::string line = DescribeStatus(call, family, status);
        if (!advice.empty()) line += ": " + advice;
        PrintError(line);
    }
    return status == 0;
}

void PrintJson(const nlohmann::json& value) {
    std::cout << value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

int ExitCodeFor(int status) { return status == 0 ? kExitOk : kExitStatus; }

}  // namespace vexctl
