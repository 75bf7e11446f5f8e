// The exported entry points and their work (see entry_points.h).
#include "entry_points.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file_logger.h"
#include "handle_registry.h"
#include "logging_service.h"
#include "pcd_lock_statistics.h"
#include "pcd_service.h"
#include "platform/fault_marks.h"

namespace {

// A live handle of another kind, such as a logger's, fails the cast and gives null just as an
// unknown handle does. The returned pointer shares ownership, so the service outlives the call
// even if another thread releases the handle meanwhile.
std::shared_ptr<kiv::PcdService> FindPcd(KIVHandle handle) {
    return std::dynamic_pointer_cast<kiv::PcdService>(kiv::FindHandle(handle));
}

// Formats the caller's message; false when the format cannot be printed.
bool FormatMessage(const char* format, va_list args, std::string* message) {
    // Messages of up to 1023 characters are formatted here in one pass, without a heap allocation.
    char small[1024];
    va_list copy;
    // vsnprintf uses up the list it is given, so each pass works on its own copy and args stays
    // usable for a second one.
    va_copy(copy, args);
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) return false;
    // The returned length leaves out the terminating null: 1023 still fits, while 1024 means the
    // text was cut and needs the second pass.
    if (static_cast<size_t>(length) < sizeof small) {
        message->assign(small, static_cast<size_t>(length));
        return true;
    }
    std::vector<char> large(static_cast<size_t>(length) + 1);
    va_copy(copy, args);
    int again = std::vsnprintf(large.data(), large.size(), format, copy);
    va_end(copy);
    if (again < 0) return false;
    // A string argument may change between the passes. If the first pass measured 2000 and the
    // second asks for 2100, the 2001-byte buffer holds just 2000 characters, so the first length
    // is the one to take.
    message->assign(large.data(), static_cast<size_t>(again) < large.size() ? again : length);
    return true;
}

}  // namespace

namespace kiv {
namespace entry {

KIVHandle loggingServiceCreate(int /*id*/) {
    try {
        return kiv::RegisterHandle(std::make_shared<kiv::LoggingService>());
    } catch (...) {
        return nullptr;
    }
}

KIVHandle fileLoggerCreate(const char* path, int sizeLimit) {
    try {
        return kiv::RegisterHandle(kiv::FileLogger::Open(path, sizeLimit));
    } catch (...) {
        return nullptr;
    }
}

KIVHandle markedLoggerCreate(const char* path, int sizeLimit, const char* marker, int* started) {
    try {
        bool fresh = false;
        KIVHandle logger = kiv::RegisterHandle(kiv::FileLogger::OpenMarked(path, sizeLimit, marker, &fresh));
        if (started != nullptr) *started = fresh ? 1 : 0;
        return logger;
    } catch (...) {
        return nullptr;
    }
}

void addLogger(KIVHandle service, KIVHandle logger) {
    try {
        auto theService = std::dynamic_pointer_cast<kiv::LoggingService>(kiv::FindHandle(service));
        auto theLogger = std::dynamic_pointer_cast<kiv::FileLogger>(kiv::FindHandle(logger));
        if (theService && theLogger) theService->AddLogger(std::move(theLogger));
    } catch (...) {
    }
}

int logv(KIVHandle service, const char* category, int level, int /*code*/, const char* format, va_list args) {
    try {
        std::shared_ptr<kiv::LoggingService> theService =
            service != nullptr ? std::dynamic_pointer_cast<kiv::LoggingService>(kiv::FindHandle(service))
                               : kiv::MostRecentLoggingService();
        if (!theService || format == nullptr) return 1;
        std::string message;
        if (!FormatMessage(format, args, &message)) return 1;
        return theService->Log(category, level, message) ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

KIVHandle create(void) {
    try {
        return kiv::RegisterHandle(std::make_shared<kiv::PcdService>());
    } catch (...) {
        return nullptr;
    }
}

int checkDatabase(KIVHandle service, PCDDatabase database) {
    try {
        auto pcd = FindPcd(service);
        return pcd ? pcd->CheckDatabase(database) : kiv::kPcdInvalidArgument;
    } catch (...) {
        return kiv::kPcdInternalError;
    }
}

int begin(KIVHandle service) {
    try {
        auto pcd = FindPcd(service);
        if (!pcd) return kiv::kPcdInvalidArgument;
        const int status = pcd->BeginTransaction();
        if (status == kiv::kPcdOK) platform::faults::MarkPcdBegin(pcd->Number());
        return status;
    } catch (...) {
        return kiv::kPcdInternalError;
    }
}

int end(KIVHandle service) {
    try {
        auto pcd = FindPcd(service);
        if (!pcd) return kiv::kPcdInvalidArgument;
        const int status = pcd->EndTransaction();
        platform::faults::MarkPcdEnd(pcd->Number(), status);
        return status;
    } catch (...) {
        return kiv::kPcdInternalError;
    }
}

int value(KIVHandle service, char* buffer, int bufferSize, const char* key, const char* subdomain,
          PCDDatabase database) {
    try {
        auto pcd = FindPcd(service);
        return pcd ? pcd->ValueForKey(buffer, bufferSize, key, subdomain, database, names::value)
                   : kiv::kPcdInvalidArgument;
    } catch (...) {
        return kiv::kPcdInternalError;
    }
}

int set(KIVHandle service, const char* value, const char* key, const char* subdomain, PCDDatabase database) {
    try {
        auto pcd = FindPcd(service);
        return pcd ? pcd->SetValue(value, key, subdomain, database) : kiv::kPcdInvalidArgument;
    } catch (...) {
        return kiv::kPcdInternalError;
    }
}

int remove(KIVHandle service, const char* key, const char* subdomain, PCDDatabase database) {
    try {
        auto pcd = FindPcd(service);
        return pcd ? pcd->RemoveKey(key, subdomain, database) : kiv::kPcdInvalidArgument;
    } catch (...) {
        return kiv::kPcdInternalError;
    }
}

int removeAll(KIVHandle service, const char* subdomain, PCDDatabase database) {
    try {
        auto pcd = FindPcd(service);
        return pcd ? pcd->RemoveSubdomain(subdomain, database) : kiv::kPcdInvalidArgument;
    } catch (...) {
        return kiv::kPcdInternalError;
    }
}

int licensingCode(KIVHandle service, char* buffer, int bufferSize, const char* payloadCode) {
    try {
        auto pcd = FindPcd(service);
        if (!pcd || payloadCode == nullptr) return kiv::kPcdInvalidArgument;
        return pcd->ValueForKey(buffer, bufferSize, KIV_KEY_LICENSING_CODE, payloadCode, kMasterPCD,
                                names::licensingCode);
    } catch (...) {
        return kiv::kPcdInternalError;
    }
}

int release(KIVHandle handle) {
    try {
        return kiv::ReleaseHandle(handle) ? 0 : kiv::kPcdInvalidArgument;
    } catch (...) {
        return kiv::kPcdInternalError;
    }
}

int listKeys(KIVHandle service, PCDDatabase database, int allSubDomains, const char* subdomain,
             KIVPCDListCallback callback, void* context) {
    try {
        auto pcd = FindPcd(service);
        if (!pcd || callback == nullptr) return kiv::kPcdInvalidArgument;
        // Collected first: the callback may call back into the same handle.
        std::vector<kiv::PcdEntry> entries;
        int rc = pcd->List(database, allSubDomains != 0, subdomain, &entries);
        if (rc != kiv::kPcdOK) return rc;
        for (const kiv::PcdEntry& entry : entries) {
            if (callback(context, entry.named ? entry.subdomain.c_str() : nullptr, entry.key.c_str(),
                         entry.value.c_str()) != 0)
                break;
        }
        return kiv::kPcdOK;
    } catch (...) {
        return kiv::kPcdInternalError;
    }
}

int checkIntegrity(KIVHandle service, char* message, int messageSize) {
    try {
        auto pcd = FindPcd(service);
        if (!pcd) return kiv::kPcdInvalidArgument;
        std::string problem;
        int rc = pcd->CheckIntegrity(&problem);
        if (rc != kiv::kPcdOK && message != nullptr && messageSize > 0 &&
            problem.size() < static_cast<size_t>(messageSize))
            std::memcpy(message, problem.c_str(), problem.size() + 1);
        return rc;
    } catch (...) {
        return kiv::kPcdInternalError;
    }
}

int lockStatistics(int64_t* longestWaitMicroseconds, int64_t* longestHoldMicroseconds,
                   int64_t* writeTransactions) {
    const kiv::LockStatistics statistics = kiv::CurrentLockStatistics();
    if (longestWaitMicroseconds != nullptr) *longestWaitMicroseconds = statistics.longestWaitMicroseconds;
    if (longestHoldMicroseconds != nullptr) *longestHoldMicroseconds = statistics.longestHoldMicroseconds;
    if (writeTransactions != nullptr) *writeTransactions = statistics.writeTransactions;
    return 0;
}

}  // namespace entry
}  // namespace kiv

// The exported entry points, made from their list.
#define KIV_ENTRY_POINT(name, type, parameters, arguments, member, category, presence) \
    KIV_EXPORT type name parameters { return kiv::entry::member arguments; }
extern "C" {
#include "kiv/kivservices_entry_points.h"
}  // extern "C"
#undef KIV_ENTRY_POINT
