// Entry points for tools that report on the store rather than use it: where
// the store file is, and whether a writer holds it at this moment. The
// system itself never calls them.
//
// The lock question is asked without a connection of its own in a process
// that has one open: a second connection there would not see the locks of
// the process's own connections as SQLite tracks them for another file, and
// one opened on a file that replaced the store would truncate the WAL index
// the others have mapped (see pcd_connection.h).
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>

#include "entry_points.h"
#include "pcd_location.h"
#include "pcd_pool.h"
#include "pcd_service.h"
#include "pcd_vfs.h"
#include "platform/platform.h"

namespace {

bool StoreDirectory(std::string* directory) {
    std::string error;
    return kiv::PcdDirectory(directory, &error);
}

// Whether taking the write lock for an instant, without waiting, fails for
// another writer: the one question SQLite answers about one. 1 busy, 0 free,
// -1 when the attempt failed otherwise.
int Answer(int rc) { return rc == SQLITE_DONE || rc == SQLITE_OK ? 0 : (rc & 0xff) == SQLITE_BUSY ? 1 : -1; }

// Through a connection of its own, in a process that has none open. The
// folder and files are checked as a connection's open checks them: the
// shared-memory file SQLite opens next is written even by a reader.
int ProbeAlone(const std::string& directory, const std::string& path) {
    std::string refused;
    if (!platform::TrustedServiceDirectory(directory.c_str(), &refused) ||
        !kiv::CheckStoreFiles(path, &refused))
        return -1;
    sqlite3* db = nullptr;
    // Never creates the store: a store that is not there is held by no one.
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, kiv::StoreVfsName());
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return (rc & 0xff) == SQLITE_CANTOPEN ? 0 : -1;
    }
    // A probe must not do a checkpoint's work, nor take the WAL away, when
    // it happens to close last.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    sqlite3_busy_timeout(db, 0);
    rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return Answer(rc);
}

// Through a connection the process keeps for its next handle. It bypasses
// BeginWrite, which would count the probe in the lock statistics.
int ProbeKept(kiv::PcdConnection* connection) {
    connection->SetBusyTimeout(0);
    std::string error;
    sqlite3_stmt* begin = connection->Statement(kiv::PcdStatement::kBeginImmediate, &error);
    if (begin == nullptr) return -1;
    int rc;
    {
        kiv::StatementScope scope(begin);
        rc = sqlite3_step(begin);
    }
    sqlite3_stmt* rollback =
        rc == SQLITE_DONE ? connection->Statement(kiv::PcdStatement::kRollback, &error) : nullptr;
    if (rollback != nullptr) {
        kiv::StatementScope scope(rollback);
        sqlite3_step(rollback);
    }
    return Answer(rc);
}

}  // namespace

namespace kiv {
namespace entry {

int storePath(char* buffer, int bufferSize) {
    try {
        if (buffer == nullptr || bufferSize <= 0) return kiv::kPcdInvalidArgument;
        std::string directory;
        if (!StoreDirectory(&directory)) return kiv::kPcdStoreUnusable;
        const std::string path = kiv::PcdStorePath(directory);
        if (path.size() > static_cast<size_t>(bufferSize) - 1) return kiv::kPcdValueTooLong;
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        return kiv::kPcdOK;
    } catch (...) {
        return kiv::kPcdInternalError;
    }
}

int storeLocked(void) {
    try {
        std::string directory;
        if (!StoreDirectory(&directory)) return -1;
        const std::string path = kiv::PcdStorePath(directory);
        // A write of this process waits only while another connection holds
        // the lock: another process's, or another handle's of this process,
        // which then holds it.
        const kiv::WriteState own = kiv::WriteStateOfThisProcess(path);
        if (own != kiv::WriteState::kNone) return own == kiv::WriteState::kHolding ? 2 : 1;
        int answer = -1;
        if (kiv::PcdConnection::WhileNoneOpen(directory, [&] { answer = ProbeAlone(directory, path); }))
            return answer;
        // A kept connection whose file was moved can no longer ask about the
        // store at the path, and no other may be opened beside it.
        std::unique_ptr<kiv::PcdConnection> kept = kiv::TakeKeptConnection(path);
        if (!kept) return -1;
        if (!kept->HasMoved()) answer = ProbeKept(kept.get());
        kiv::KeepConnection(std::move(kept));
        // A write transaction of this process may have begun since the look.
        if (answer == 1 && kiv::WriteStateOfThisProcess(path) == kiv::WriteState::kHolding) answer = 2;
        return answer;
    } catch (...) {
        return -1;
    }
}

}  // namespace entry
}  // namespace kiv
