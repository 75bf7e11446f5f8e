// Entry points for tools that report on the store rather than use it: where
// the store file is, and whether another writer holds it at this moment.
// The system itself never calls them.
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "pcd_location.h"
#include "pcd_service.h"
#include "pcd_vfs.h"
#include "services/kivservices_api.h"

namespace {

bool StorePath(std::string* path) {
    std::string directory, error;
    if (!kiv::PcdDirectory(&directory, &error)) return false;
    *path = kiv::PcdStorePath(directory);
    return true;
}

}  // namespace

extern "C" {

KIV_EXPORT int C_KIVPCDServiceStorePath(char* buffer, int bufferSize) {
    try {
        if (buffer == nullptr || bufferSize <= 0) return kiv::kPcdInvalidArgument;
        std::string path;
        if (!StorePath(&path)) return kiv::kPcdStoreUnusable;
        if (path.size() > static_cast<size_t>(bufferSize) - 1) return kiv::kPcdValueTooLong;
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        return kiv::kPcdOK;
    } catch (...) {
        return kiv::kPcdInternalError;
    }
}

KIV_EXPORT int C_KIVPCDServiceStoreLocked(void) {
    try {
        std::string path;
        if (!StorePath(&path)) return -1;
        sqlite3* db = nullptr;
        // Never creates the store: a store that is not there is held by no one.
        int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                 kiv::StoreVfsName());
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
        // Taking the write lock for an instant, without waiting, is the one
        // question SQLite answers about another writer.
        rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        int answer = rc == SQLITE_OK ? 0 : (rc & 0xff) == SQLITE_BUSY ? 1 : -1;
        if (rc == SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return answer;
    } catch (...) {
        return -1;
    }
}

}  // extern "C"
