// The logging service: a set of loggers that every log call writes to.
#ifndef KIVSERVICES_LOGGING_SERVICE_H
#define KIVSERVICES_LOGGING_SERVICE_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file_logger.h"
#include "handle_registry.h"

namespace kiv {

class LoggingService : public ServiceObject {
public:
    // A logger is added once; the service holds it until the service goes.
    void AddLogger(std::shared_ptr<FileLogger> logger);

    // Writes one record (see FormatLogRecord) to every logger. False when
    // there is no logger or a logger could not write it.
    bool Log(const char* category, int level, const std::string& message);

private:
    std::mutex mMutex;
    std::vector<std::shared_ptr<FileLogger>> mLoggers;
};

// The library's own lines: to the most recently created service, category
// "PCDService", level 2 ("error"). Lost when there is no service.
void LogServiceError(const std::string& message);

}  // namespace kiv

#endif  // KIVSERVICES_LOGGING_SERVICE_H
