/*
 * Keeps a process-wide map from object addresses to owning references, guarded by one mutex.
 * Registering adds a reference, lookups copy it out under the lock, and releasing removes it.
 * Callers therefore work on an object without holding the lock, and a release during such a call
 * only delays destruction.
 */
#include "handle_registry.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "logging_service.h"

namespace kiv {

ServiceObject::~ServiceObject() = default;

namespace {

struct Entry {
    std::shared_ptr<ServiceObject> object;
    uint64_t sequence;  // creation order, for the most recent service
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<KIVHandle, Entry> entries;
    // Starts at 1 so that 0 can mean "none found yet" in MostRecentLoggingService.
    uint64_t nextSequence = 1;
};

// Never destroyed: handles may be released from static destructors of the
// loading process after this library's own statics would be gone.
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

}  // namespace

KIVHandle RegisterHandle(std::shared_ptr<ServiceObject> object) {
    if (!object) return nullptr;
    Registry& registry = TheRegistry();
    // The address is read before the pointer is moved into the map, which leaves object empty.
    KIVHandle handle = object.get();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.entries[handle] = Entry{std::move(object), registry.nextSequence++};
    return handle;
}

std::shared_ptr<ServiceObject> FindHandle(KIVHandle handle) {
    if (handle == nullptr) return nullptr;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.entries.find(handle);
    if (it == registry.entries.end()) return nullptr;
    return it->second.object;
}

bool ReleaseHandle(KIVHandle handle) {
    if (handle == nullptr) return false;
    std::shared_ptr<ServiceObject> object;  // destroyed outside the lock
    Registry& registry = TheRegistry();
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.entries.find(handle);
        if (it == registry.entries.end()) return false;
        // Moving the reference out keeps erase from running a destructor under the mutex, where
        // one that came back to the registry would deadlock.
        object = std::move(it->second.object);
        registry.entries.erase(it);
    }
    return true;
}

std::shared_ptr<LoggingService> MostRecentLoggingService() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::shared_ptr<LoggingService> best;
    uint64_t bestSequence = 0;
    for (const auto& item : registry.entries) {
        // The map has no order, so every entry is visited; the cheap sequence test spares older
        // entries the cast.
        if (item.second.sequence <= bestSequence) continue;
        auto service = std::dynamic_pointer_cast<LoggingService>(item.second.object);
        if (!service) continue;
        best = std::move(service);
        bestSequence = item.second.sequence;
    }
    return best;
}

}  // namespace kiv
