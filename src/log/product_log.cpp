#include "log/product_log.h"

#include <stdarg.h>

#include <cstring>
#include <string>

#include "common/file_helpers.h"
#include "platform/platform.h"
#include "services/service_wrappers.h"

namespace productlog {

namespace {

KIVHandle gLoggingService = nullptr;
int32_t gLogOpenCount = 0;
bool gLogInitialized = false;

const char kLogFileName[] = "vex.log";
const char kLogMarker[] = "__VEX_LOG_FILE__";
const char kCategory[] = "VEX";
const int kLogSizeLimit = 102400000;
const int kLoggingServiceId = 0;
// The marker counts only within the first 127 characters of the first line.
constexpr size_t kMarkerLineSize = 128;

bool FirstLineHasMarker(const std::string& start) {
    const std::string line = start.substr(0, start.find_first_of("\r\n"));
    return std::strstr(line.c_str(), kLogMarker) != nullptr;
}

}  // namespace

ProductLogState CurrentProductLogState() { return {gLoggingService, gLogOpenCount, gLogInitialized}; }

bool ProductLogHasService() { return gLoggingService != nullptr; }

bool ProductLogPath(char* path, size_t size) {
    return common::TempDirectory(path, size) &&
           common::BoundedAppend(path, platform::kPathSeparator, std::strlen(platform::kPathSeparator),
                                 size) &&
           common::BoundedAppend(path, kLogFileName, sizeof kLogFileName - 1, size);
}

bool HasLogMarker(const char* path) {
    if (path == nullptr) return false;
    // Only the first line's first characters count, so only they are read.
    // A link (or anything but a regular file) in the shared directory is not
    // ours: it is treated as foreign, so the link is removed, not its target.
    std::string start;
    switch (platform::ReadFileStart(path, kMarkerLineSize - 1, &start)) {
        case platform::FileStart::kMissing: return true;
        case platform::FileStart::kRefused: return false;
        case platform::FileStart::kRead: break;
    }
    return FirstLineHasMarker(start);
}

namespace {

// A library without the marked logger: the file is looked at by name, then
// opened by the logger. One look decides: a marked log of ours is appended
// to; a missing one, or one without the marker, or one another account owns
// or may write (a vex.log planted in a shared temporary folder, say), which
// is deleted, is started with the marker. A foreign file that could not be
// removed leaves the process without a log.
KIVHandle OpenLoggerByName(const char* path, bool* startWithMarker) {
    std::string start;
    *startWithMarker = true;
    switch (platform::ReadFileStart(path, kMarkerLineSize - 1, &start)) {
        case platform::FileStart::kMissing: break;
        case platform::FileStart::kRefused: platform::RemoveFile(path); break;
        case platform::FileStart::kRead:
            *startWithMarker = !FirstLineHasMarker(start) || !platform::IsOwnFile(path);
            if (*startWithMarker) platform::RemoveFile(path);
            break;
    }
    KIVHandle logger = *startWithMarker && platform::EntryExists(path) && !platform::IsOwnFile(path)
                           ? nullptr
                           : C_KIVLoggerCreateFileLoggerWithPathAndSize(path, kLogSizeLimit);
    // Asked again once open: a file planted before the logger's open is
    // just as foreign, and in a sticky folder ours cannot be swapped after.
    if (logger != nullptr && !platform::IsOwnFile(path)) {
        C_KIVRelease(logger);
        logger = nullptr;
    }
    return logger;
}

// The logger tests the file it opened, once: its owner, its rights and its
// first line. Two processes starting the log at once may both write the
// marker; the first line holds it either way.
KIVHandle OpenLogger(const char* path, bool* startWithMarker) {
    if (!ServiceEntryPointPresent("C_KIVLoggerCreateMarkedFileLogger"))
        return OpenLoggerByName(path, startWithMarker);
    int started = 0;
    KIVHandle logger = C_KIVLoggerCreateMarkedFileLogger(path, kLogSizeLimit, kLogMarker, &started);
    *startWithMarker = started != 0;
    return logger;
}

}  // namespace

void OpenProductLog() {
    char path[common::kPathBufferSize];
    const bool havePath = ProductLogPath(path, sizeof path);
    ++gLogOpenCount;
    if (gLogInitialized) return;
    platform::SetEnvironment("KIVLogFormat", "clear");
    if (havePath) {
        bool startWithMarker = false;
        KIVHandle logger = OpenLogger(path, &startWithMarker);
        if (logger != nullptr) {
            gLoggingService = C_KIVLoggingServiceCreateWithID(kLoggingServiceId);
            if (gLoggingService != nullptr) C_KIVLoggingServiceAddLogger(gLoggingService, logger);
            if (startWithMarker)
                C_KIVLog(gLoggingService, kCategory, kKIVLogInformational, kNoMessageCode, "%s", kLogMarker);
            // The service holds the logger from now on.
            C_KIVRelease(logger);
        }
    }
    // Set even when nothing could be set up: later opens do not try again.
    gLogInitialized = true;
}

int CloseProductLog() {
    --gLogOpenCount;
    if (gLogOpenCount != 0) return 0;
    if (gLoggingService == nullptr) return 0;
    C_KIVLog(gLoggingService, kCategory, kKIVLogInformational, kNoMessageCode, "%s", "Releasing Logger");
    C_KIVRelease(gLoggingService);
    gLoggingService = nullptr;
    gLogInitialized = false;
    return 0;
}

void VexLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    C_KIVLogv(gLoggingService, kCategory, level, kNoMessageCode, format, args);
    va_end(args);
}

}  // namespace productlog
