#include "logging_service.h"

#include <algorithm>

#include "kiv/kivservices_api.h"
#include "log_record.h"
#include "platform/platform.h"

namespace kiv {

void LoggingService::AddLogger(std::shared_ptr<FileLogger> logger) {
    if (!logger) return;
    std::lock_guard<std::mutex> lock(mMutex);
    if (std::find(mLoggers.begin(), mLoggers.end(), logger) == mLoggers.end())
        mLoggers.push_back(std::move(logger));
}

bool LoggingService::Log(const char* category, int level, const std::string& message) {
    std::vector<std::shared_ptr<FileLogger>> loggers;
    {
        // Only the copy is made under the lock. The shared pointers keep the loggers alive while
        // the files are written without it.
        std::lock_guard<std::mutex> lock(mMutex);
        loggers = mLoggers;
    }
    if (loggers.empty()) return false;
    std::string record = FormatLogRecord(CurrentTimestamp(), static_cast<long>(platform::ProcessId()),
                                         category, level, message);
    bool ok = true;
    // Write stands before ok, so a logger that fails does not keep the later ones from being
    // written.
    for (const auto& logger : loggers) ok = logger->Write(record) && ok;
    return ok;
}

void LogServiceError(const std::string& message) {
    // Called on failure paths and from destructors: a line that cannot be
    // written is lost, never thrown.
    try {
        std::shared_ptr<LoggingService> service = MostRecentLoggingService();
        if (service) service->Log("PCDService", kKIVLogError, message);
    } catch (...) {
    }
}

}  // namespace kiv
