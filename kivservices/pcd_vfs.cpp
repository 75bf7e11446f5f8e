#include "pcd_vfs.h"

#include <sqlite3.h>

#include "platform/platform.h"

namespace kiv {

namespace {

sqlite3_vfs* gBase = nullptr;
sqlite3_vfs gStoreVfs;

int OpenFile(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    const bool wal = (flags & SQLITE_OPEN_WAL) != 0 && (flags & SQLITE_OPEN_CREATE) != 0 && name != nullptr;
    if (wal && platform::EntryExists(name)) {
        int rc = gBase->xOpen(vfs, name, file, flags & ~SQLITE_OPEN_CREATE, outFlags);
        if (rc == SQLITE_OK) return rc;
        // Gone since it was seen: created below after all.
    }
    int rc = gBase->xOpen(vfs, name, file, flags, outFlags);
    if (rc == SQLITE_OK && wal) platform::SyncParentDirectory(name);
    return rc;
}

const char* Register() {
    gBase = sqlite3_vfs_find(nullptr);
    if (gBase == nullptr) return nullptr;
    // A copy of the default layer keeps its private data, which its own
    // functions look up through the layer they are given.
    gStoreVfs = *gBase;
    gStoreVfs.pNext = nullptr;
    gStoreVfs.zName = "kivservices";
    gStoreVfs.xOpen = OpenFile;
    return sqlite3_vfs_register(&gStoreVfs, 0) == SQLITE_OK ? gStoreVfs.zName : nullptr;
}

}  // namespace

const char* StoreVfsName() {
    static const char* const name = Register();
    return name;
}

}  // namespace kiv
