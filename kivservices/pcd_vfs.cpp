#include "pcd_vfs.h"

#include <sqlite3.h>

#include <cstddef>
#include <string>

#include "platform/platform.h"

#ifdef VEX_FAULT_HOOK
#include "platform/fault_hook.h"
#endif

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

#ifdef VEX_FAULT_HOOK

// In the builds with the fault hook, every file the store opens is wrapped:
// its reads, writes, truncations, syncs, locks and close go through the
// hook as the rows "sqlite.*" of the service library's copy, and so does
// the layer's open and delete.
using platform::faults::Action;
using platform::faults::FaultError;
using platform::faults::StoreRow;

// What the recorder knows of a store file (only while this copy records).
struct RecordedFile {
    std::string path;
    bool syncFolder;  // SQLite's layer syncs the folder at the first sync
    bool shmSeen;     // the -shm file's making has been looked at
};

struct WrappedFile {
    sqlite3_file base;     // what SQLite holds: pMethods is ours
    sqlite3_file* real;    // the default layer's file, in the space after this
    RecordedFile* record;  // null unless recording
};

// Where the real file lies in the space SQLite gives for one file.
constexpr size_t kRealOffset = (sizeof(WrappedFile) + 7) / 8 * 8;

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<WrappedFile*>(file)->real; }

// The SQLite answer of a failed row, by the error planned.
int StoreError(StoreRow row, FaultError error) {
    const bool full = error == FaultError::kNoSpace;
    switch (row) {
        case StoreRow::kOpen: return error == FaultError::kAccess ? SQLITE_PERM : SQLITE_CANTOPEN;
        case StoreRow::kRead: return SQLITE_IOERR_READ;
        case StoreRow::kWrite: return full ? SQLITE_FULL : SQLITE_IOERR_WRITE;
        case StoreRow::kTruncate: return full ? SQLITE_FULL : SQLITE_IOERR_TRUNCATE;
        case StoreRow::kSync: return SQLITE_IOERR_FSYNC;
        case StoreRow::kDelete:
            return error == FaultError::kNotFound ? SQLITE_IOERR_DELETE_NOENT : SQLITE_IOERR_DELETE;
        case StoreRow::kLock:
        case StoreRow::kShmLock: return SQLITE_BUSY;
        case StoreRow::kUnlock: return SQLITE_IOERR_UNLOCK;
        case StoreRow::kClose: return SQLITE_IOERR_CLOSE;
        case StoreRow::kCount: break;
    }
    return SQLITE_IOERR;
}

// One hooked call: rc is what the plan answers in place of the call (or
// SQLITE_OK to make it), and after() ends the process when the plan says so.
class HookedCall {
public:
    explicit HookedCall(StoreRow row) : mRow(row), mError(FaultError::kIo) {
        mAction = platform::faults::Enter(platform::faults::RowOf(row), &mError);
    }
    bool fails() const { return mAction == Action::kFail; }
    int failure() const { return StoreError(mRow, mError); }
    int after(int rc) const {
        if (mAction == Action::kExitAfter) platform::faults::ExitNow();
        return rc;
    }

private:
    StoreRow mRow;
    FaultError mError;
    Action mAction;
};

RecordedFile* RecordOf(sqlite3_file* file) { return reinterpret_cast<WrappedFile*>(file)->record; }

int Close(sqlite3_file* file) {
    HookedCall call(StoreRow::kClose);
    // The file is given back whatever the plan says, as a failed close does.
    const int rc = Real(file)->pMethods->xClose(Real(file));
    delete RecordOf(file);
    reinterpret_cast<WrappedFile*>(file)->record = nullptr;
    return call.fails() ? call.failure() : call.after(rc);
}

int Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
    HookedCall call(StoreRow::kRead);
    if (call.fails()) return call.failure();
    return call.after(Real(file)->pMethods->xRead(Real(file), data, amount, offset));
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    HookedCall call(StoreRow::kWrite);
    if (call.fails()) return call.failure();
    const int rc = Real(file)->pMethods->xWrite(Real(file), data, amount, offset);
    if (rc == SQLITE_OK && RecordOf(file) != nullptr) {
        platform::faults::RecordWrite(RecordOf(file)->path, static_cast<uint64_t>(offset), data,
                                      static_cast<size_t>(amount));
    }
    return call.after(rc);
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    HookedCall call(StoreRow::kTruncate);
    if (call.fails()) return call.failure();
    const int rc = Real(file)->pMethods->xTruncate(Real(file), size);
    if (rc == SQLITE_OK && RecordOf(file) != nullptr)
        platform::faults::RecordTruncate(RecordOf(file)->path, static_cast<uint64_t>(size));
    return call.after(rc);
}

int Sync(sqlite3_file* file, int flags) {
    HookedCall call(StoreRow::kSync);
    if (call.fails()) return call.failure();
    const int rc = Real(file)->pMethods->xSync(Real(file), flags);
    RecordedFile* record = RecordOf(file);
    if (rc == SQLITE_OK && record != nullptr) {
        platform::faults::Record("sync", record->path);
        if (record->syncFolder) platform::faults::Record("syncdir", platform::faults::FolderOf(record->path));
        record->syncFolder = false;
    }
    return call.after(rc);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    return Real(file)->pMethods->xFileSize(Real(file), size);
}

int Lock(sqlite3_file* file, int level) {
    HookedCall call(StoreRow::kLock);
    if (call.fails()) return call.failure();
    return call.after(Real(file)->pMethods->xLock(Real(file), level));
}

int Unlock(sqlite3_file* file, int level) {
    HookedCall call(StoreRow::kUnlock);
    if (call.fails()) return call.failure();
    return call.after(Real(file)->pMethods->xUnlock(Real(file), level));
}

int CheckReservedLock(sqlite3_file* file, int* out) {
    return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
    return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}

int SectorSize(sqlite3_file* file) { return Real(file)->pMethods->xSectorSize(Real(file)); }

int DeviceCharacteristics(sqlite3_file* file) {
    return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}

// The -shm file is opened by SQLite's own layer and written through a
// memory map this layer cannot see: only its making and removal are recorded.
std::string ShmPath(const RecordedFile& record) { return record.path + "-shm"; }

int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    RecordedFile* record = RecordOf(file);
    const bool looked = record == nullptr || record->shmSeen;
    const bool existed = looked || platform::faults::detail::EntryExistsRaw(ShmPath(*record));
    const int rc = Real(file)->pMethods->xShmMap(Real(file), region, size, extend, out);
    if (!looked && platform::faults::detail::EntryExistsRaw(ShmPath(*record))) {
        record->shmSeen = true;
        if (!existed) platform::faults::Record("create", ShmPath(*record));
    }
    return rc;
}

int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
    // Only a lock taken is a call of the row: no system refuses to give one
    // up, and a release failed here would leave the lock held, which a real
    // store never meets (on Windows the process's next connection then waits
    // on it for ever).
    if ((flags & SQLITE_SHM_UNLOCK) != 0) return Real(file)->pMethods->xShmLock(Real(file), offset, n, flags);
    HookedCall call(StoreRow::kShmLock);
    if (call.fails()) return call.failure();
    return call.after(Real(file)->pMethods->xShmLock(Real(file), offset, n, flags));
}

void ShmBarrier(sqlite3_file* file) { Real(file)->pMethods->xShmBarrier(Real(file)); }

int ShmUnmap(sqlite3_file* file, int deleteFlag) {
    RecordedFile* record = RecordOf(file);
    const bool existed =
        record != nullptr && deleteFlag != 0 && platform::faults::detail::EntryExistsRaw(ShmPath(*record));
    const int rc = Real(file)->pMethods->xShmUnmap(Real(file), deleteFlag);
    if (existed && !platform::faults::detail::EntryExistsRaw(ShmPath(*record)))
        platform::faults::Record("remove", ShmPath(*record));
    if (record != nullptr) record->shmSeen = false;
    return rc;
}

int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    return Real(file)->pMethods->xFetch(Real(file), offset, amount, out);
}

int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* data) {
    return Real(file)->pMethods->xUnfetch(Real(file), offset, data);
}

// The methods of each version: a wrapped file offers what its real one does.
const sqlite3_io_methods kMethods[] = {
    {1, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock, FileControl,
     SectorSize, DeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {2, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock, FileControl,
     SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, nullptr, nullptr},
    {3, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock, FileControl,
     SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, Fetch, Unfetch},
};

int OpenWrapped(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    WrappedFile* wrapped = reinterpret_cast<WrappedFile*>(file);
    wrapped->base.pMethods = nullptr;  // SQLite closes nothing after a failed open
    wrapped->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    wrapped->record = nullptr;
    HookedCall call(StoreRow::kOpen);
    if (call.fails()) return call.failure();
    // A nameless file is SQLite's temporary one, gone at its close.
    const bool recording = platform::faults::Recording() && name != nullptr;
    const bool create = (flags & SQLITE_OPEN_CREATE) != 0;
    const bool existed = recording && create && platform::faults::detail::EntryExistsRaw(name);
    if (recording) platform::faults::ForgetStreamsOf(name);
    const int rc = OpenFile(vfs, name, wrapped->real, flags, outFlags);
    if (rc == SQLITE_OK && recording) {
        const int journals = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL;
        // OpenFile opens an existing WAL without create, and SQLite's layer
        // then leaves its folder alone.
        const bool openedWithCreate = create && !((flags & SQLITE_OPEN_WAL) != 0 && existed);
        wrapped->record = new RecordedFile{name,
                                           openedWithCreate && (flags & journals) != 0 &&
                                               platform::faults::detail::StoreSyncsFolderOfNewJournal(),
                                           false};
        if (create && !existed) platform::faults::Record("create", name);
    }
    const sqlite3_io_methods* methods = wrapped->real->pMethods;
    if (methods != nullptr) {
        const int version = methods->iVersion < 1 ? 1 : methods->iVersion > 3 ? 3 : methods->iVersion;
        wrapped->base.pMethods = &kMethods[version - 1];
    }
    return call.after(rc);
}

int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    HookedCall call(StoreRow::kDelete);
    if (call.fails()) return call.failure();
    const int rc = gBase->xDelete(vfs, name, syncDir);
    if (rc == SQLITE_OK) {
        platform::faults::Record("remove", name);
        // SQLite's unix layer syncs the folder after a delete asked to.
        if (syncDir != 0 && platform::faults::detail::StoreSyncsFolderOfNewJournal())
            platform::faults::Record("syncdir", platform::faults::FolderOf(name));
    }
    return call.after(rc);
}

void UseHookedFiles(sqlite3_vfs* vfs) {
    vfs->szOsFile = static_cast<int>(kRealOffset) + gBase->szOsFile;
    vfs->xOpen = OpenWrapped;
    vfs->xDelete = Delete;
}

#else

void UseHookedFiles(sqlite3_vfs*) {}

#endif

const char* Register() {
    gBase = sqlite3_vfs_find(nullptr);
    if (gBase == nullptr) return nullptr;
    // A copy of the default layer keeps its private data, which its own
    // functions look up through the layer they are given.
    gStoreVfs = *gBase;
    gStoreVfs.pNext = nullptr;
    gStoreVfs.zName = "kivservices";
    gStoreVfs.xOpen = OpenFile;
    UseHookedFiles(&gStoreVfs);
    return sqlite3_vfs_register(&gStoreVfs, 0) == SQLITE_OK ? gStoreVfs.zName : nullptr;
}

}  // namespace

const char* StoreVfsName() {
    static const char* const name = Register();
    return name;
}

}  // namespace kiv
