#include "pcd_pool.h"

#include <mutex>
#include <vector>

#include "pcd_location.h"

namespace kiv {

namespace {

// More than the handles the system has open at once (session, product
// record, one operation and a tagging run).
constexpr size_t kMostKept = 8;

struct Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<PcdConnection>> kept;
};

// Never destroyed: handles may be released from static destructors of the
// loading process, and a process that exits leaves its connections as they
// are (nothing is open in them).
Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

}  // namespace

// The most recently kept connection of this process to the path. Copies
// inherited from a parent process are dropped from the list unclosed.
std::unique_ptr<PcdConnection> TakeKeptConnection(const std::string& path) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    for (size_t i = pool.kept.size(); i-- > 0;) {
        if (!pool.kept[i]->OpenedByThisProcess()) {
            pool.kept.erase(pool.kept.begin() + static_cast<long>(i));
            continue;
        }
        if (pool.kept[i]->path() != path) continue;
        std::unique_ptr<PcdConnection> connection = std::move(pool.kept[i]);
        pool.kept.erase(pool.kept.begin() + static_cast<long>(i));
        return connection;
    }
    return nullptr;
}

std::unique_ptr<PcdConnection> AcquireConnection(std::string* error) {
    std::string directory;
    if (!PcdDirectory(&directory, error)) return nullptr;
    const std::string path = PcdStorePath(directory);
    std::unique_ptr<PcdConnection> connection;
    // A kept connection whose file was moved, deleted or replaced would
    // write where nobody reads: it is closed and the store opened again.
    while ((connection = TakeKeptConnection(path)) && connection->HasMoved()) connection.reset();
    if (connection) {
        connection->SetBusyTimeout(BusyTimeoutMs());
        return connection;
    }
    return PcdConnection::Open(directory, error);
}

void KeepConnection(std::unique_ptr<PcdConnection> connection) {
    if (!connection || !connection->OpenedByThisProcess() || connection->InTransaction()) return;
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.kept.size() >= kMostKept) return;
    pool.kept.push_back(std::move(connection));
}

}  // namespace kiv
