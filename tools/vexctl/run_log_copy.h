// --log FILE: this run's lines of the product log and the tagging log,
// written to a file of the user's as well once the command is done, so that
// one run can be sent or kept apart from the shared logs.
#ifndef VEXCTL_RUN_LOG_COPY_H
#define VEXCTL_RUN_LOG_COPY_H

#include <string>

#include "run_logs.h"

namespace vexctl {

class RunLogCopy {
public:
    // Notes where both logs end now.
    explicit RunLogCopy(std::string file) : mFile(std::move(file)) {}
    // Writes the lines (the file is replaced); false, with why, when it cannot.
    bool Write(std::string* why) const;

private:
    std::string mFile;
    RunLogs mLogs;
};

}  // namespace vexctl

#endif  // VEXCTL_RUN_LOG_COPY_H
