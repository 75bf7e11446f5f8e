#include "pcd_service.h"

#include <atomic>
#include <cstring>

#include "entry_points.h"
#include "logging_service.h"
#include "pcd_pool.h"
#include "platform/platform.h"

namespace kiv {

namespace {

// Which handles of this process hold a write transaction, or wait to start
// one, on which thread and store: a same-thread handle's write fails at once
// instead of waiting for a lock its own thread holds, and StoreLocked answers
// from here instead of opening a connection of its own. Never destroyed (see
// the registry).
//
// A forked child inherits the list with the parent's id in each entry, and
// SQLite's lock state of the parent's connections with it: a write lock the
// parent held (or was taking) at the fork stays held in the child's copy for
// good, so the child's writes to that store fail at once rather than each
// waiting out the busy timeout.
struct WriteHolder {
    unsigned long pid;
    unsigned long tid;
    const PcdService* handle;
    std::string path;
    bool waiting;  // in BEGIN IMMEDIATE, the lock not had yet
};

struct WriteHolders {
    std::mutex mutex;
    std::vector<WriteHolder> holders;
};

WriteHolders& TheWriteHolders() {
    static WriteHolders* holders = new WriteHolders;
    return *holders;
}

// The handle of this thread that holds the store's write lock, if another
// than self. Entries copied into a forked child carry the parent's pid.
bool HeldOnThisThread(const PcdService* self, const std::string& path) {
    WriteHolders& all = TheWriteHolders();
    std::lock_guard<std::mutex> lock(all.mutex);
    const unsigned long pid = platform::ProcessId();
    const unsigned long tid = platform::ThreadId();
    for (const WriteHolder& holder : all.holders)
        if (holder.pid == pid && holder.tid == tid && holder.handle != self && holder.path == path &&
            !holder.waiting)
            return true;
    return false;
}

// True when the list came from the parent process with a write of the store
// held or being started (see WriteHolders).
bool InheritedWriteLock(const std::string& path) {
    WriteHolders& all = TheWriteHolders();
    std::lock_guard<std::mutex> lock(all.mutex);
    const unsigned long pid = platform::ProcessId();
    for (const WriteHolder& holder : all.holders)
        if (holder.pid != pid && holder.path == path) return true;
    return false;
}

void AddWaiter(const PcdService* self, const std::string& path) {
    WriteHolders& all = TheWriteHolders();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.holders.push_back(WriteHolder{platform::ProcessId(), platform::ThreadId(), self, path, true});
}

void LockTaken(const PcdService* self) {
    WriteHolders& all = TheWriteHolders();
    std::lock_guard<std::mutex> lock(all.mutex);
    for (WriteHolder& holder : all.holders)
        if (holder.handle == self && holder.pid == platform::ProcessId()) holder.waiting = false;
}

void RemoveHolder(const PcdService* self) {
    WriteHolders& all = TheWriteHolders();
    std::lock_guard<std::mutex> lock(all.mutex);
    for (auto it = all.holders.begin(); it != all.holders.end(); ++it) {
        if (it->handle == self && it->pid == platform::ProcessId()) {
            all.holders.erase(it);
            return;
        }
    }
}

bool ValidDatabase(PCDDatabase database) { return database == kMasterPCD || database == kCachePCD; }

// True for a known database; an unknown one is refused with a line naming it.
bool KnownDatabase(const char* operation, PCDDatabase database) {
    if (ValidDatabase(database)) return true;
    LogServiceError(std::string(operation) + ": unknown database " + std::to_string(database));
    return false;
}

const char* DatabaseName(PCDDatabase database) {
    return database == kMasterPCD ? "the Master PCD" : "the Cache PCD";
}

std::string SubdomainText(const char* subdomain) {
    return subdomain != nullptr ? "subdomain \"" + std::string(subdomain) + "\""
                                : std::string("the null subdomain");
}

}  // namespace

WriteState WriteStateOfThisProcess(const std::string& path) {
    WriteHolders& all = TheWriteHolders();
    std::lock_guard<std::mutex> lock(all.mutex);
    const unsigned long pid = platform::ProcessId();
    WriteState state = WriteState::kNone;
    for (const WriteHolder& holder : all.holders) {
        if (holder.pid != pid || holder.path != path) continue;
        if (!holder.waiting) return WriteState::kHolding;
        state = WriteState::kWaiting;
    }
    return state;
}

// The values bound to a statement, in the order every statement numbers
// them: ?1 database, ?2 named, ?3 subdomain, ?4 key, ?5 value.
struct PcdService::Names {
    PCDDatabase database;
    const char* subdomain;
    const char* key;
    const char* value;

    bool Bind(sqlite3_stmt* statement) const {
        const int count = sqlite3_bind_parameter_count(statement);
        int rc = sqlite3_bind_int(statement, 1, database);
        if (count >= 2 && rc == SQLITE_OK) rc = sqlite3_bind_int(statement, 2, subdomain != nullptr);
        if (count >= 3 && rc == SQLITE_OK)
            rc = sqlite3_bind_text(statement, 3, subdomain != nullptr ? subdomain : "", -1, SQLITE_STATIC);
        if (count >= 4 && rc == SQLITE_OK) rc = sqlite3_bind_text(statement, 4, key, -1, SQLITE_STATIC);
        if (count >= 5 && rc == SQLITE_OK) rc = sqlite3_bind_text(statement, 5, value, -1, SQLITE_STATIC);
        return rc == SQLITE_OK;
    }

    std::string Describe() const {
        std::string text;
        if (key != nullptr) text = "key \"" + std::string(key) + "\" in ";
        return text + SubdomainText(subdomain) + " of " + DatabaseName(database);
    }
};

#ifdef VEX_FAULT_HOOK
namespace {
std::atomic<unsigned long> gHandlesMade{0};
}

PcdService::PcdService() : mNumber(++gHandlesMade) {
#else
PcdService::PcdService() {
#endif
    // A store that cannot be used is reported by the first call that needs it.
    std::string ignored;
    mConnection = AcquireConnection(&ignored);
}

#ifdef VEX_FAULT_HOOK
unsigned long PcdService::Number() const { return mNumber; }
#else
unsigned long PcdService::Number() const { return 0; }
#endif

PcdService::~PcdService() {
    // A handle inherited from the parent process leaves its connection alone.
    if (!mConnection || !mConnection->OpenedByThisProcess()) return;
    try {
        if (mWriting) {
            std::string ignored;
            mConnection->EndWrite(false, &ignored);
            DropWriteTransaction();
            LogServiceError(std::string(entry::names::release) +
                            ": a PCD handle was released inside its write transaction on " +
                            mConnection->path() + "; its writes since the transaction began are discarded");
        }
        KeepConnection(std::move(mConnection));
    } catch (...) {
    }
}

int PcdService::Connect(const char* operation, std::string* why) {
    std::string error;
    if (mConnection) {
        if (mConnection->OpenedByThisProcess()) return kPcdOK;
        error = "the PCD handle was made by another process; each process creates its own";
    } else {
        mConnection = AcquireConnection(&error);
        if (mConnection) return kPcdOK;
    }
    LogServiceError(std::string(operation) + ": " + error);
    if (why != nullptr) *why = error;
    return mConnection ? kPcdInvalidArgument : kPcdStoreUnusable;
}

void PcdService::DropWriteTransaction() {
    mWriting = false;
    RemoveHolder(this);
}

int PcdService::CheckDatabase(PCDDatabase database) {
    const char* const kOperation = entry::names::checkDatabase;
    std::lock_guard<std::mutex> lock(mMutex);
    if (!KnownDatabase(kOperation, database)) return kPcdInvalidArgument;
    int connected = Connect(kOperation);
    if (connected != kPcdOK) return connected;
    std::string error;
    if (!mConnection->CheckFormat(&error)) {
        LogServiceError(std::string(kOperation) + ": " + error);
        return kPcdStoreUnusable;
    }
    return kPcdOK;
}

int PcdService::CheckIntegrity(std::string* problem) {
    const char* const kOperation = entry::names::checkIntegrity;
    std::lock_guard<std::mutex> lock(mMutex);
    int connected = Connect(kOperation, problem);
    if (connected != kPcdOK) return connected;
    if (!mConnection->CheckFormat(problem)) {
        LogServiceError(std::string(kOperation) + ": " + *problem);
        return kPcdStoreUnusable;
    }
    if (mConnection->CheckIntegrity(problem)) return kPcdOK;
    LogServiceError(std::string(kOperation) + ": the PCD store " + mConnection->path() +
                    " is damaged: " + *problem);
    return kPcdStoreUnusable;
}

int PcdService::BeginTransaction() {
    std::lock_guard<std::mutex> lock(mMutex);
    mInTransaction = true;
    mWriteFailed = false;
    return kPcdOK;
}

int PcdService::EndTransaction() {
    const char* const kOperation = entry::names::end;
    std::lock_guard<std::mutex> lock(mMutex);
    mInTransaction = false;
    const bool writeFailed = mWriteFailed;
    mWriteFailed = false;
    if (mTransactionLost) {
        mTransactionLost = false;
        return kPcdTransactionLost;  // reported when it happened
    }
    if (mWriting) {
        int connected = Connect(kOperation);
        if (connected != kPcdOK) return connected;
        int committed = Commit(kOperation);
        if (committed != kPcdOK) return committed;
    }
    if (!writeFailed) return kPcdOK;
    // What the other writes did is kept, as each call answered; but the
    // transaction as a whole was not, and a caller that looks only here (a
    // removal whose calls it does not examine) must learn of it.
    LogServiceError(std::string(kOperation) + ": a write of this transaction failed" +
                    (mConnection ? " on " + mConnection->path() : std::string()) +
                    "; the writes that succeeded are committed, the failed ones are not");
    return kPcdWriteFailed;
}

int PcdService::Commit(const char* operation) {
    // Committed into a file that was moved or deleted, the writes would be
    // reported durable while nobody can read them.
    const bool moved = mConnection->HasMoved();
    std::string error;
    int rc = mConnection->EndWrite(!moved, &error);
    DropWriteTransaction();
    if (moved) {
        LogServiceError(std::string(operation) + ": the PCD store " + mConnection->path() +
                        " was moved or deleted during the write transaction; its writes are discarded");
        return kPcdStoreMoved;
    }
    // Moved while the commit ran (its sync can take long): the writes were
    // kept, but in a file that is no longer the store, so for the store's
    // users they are lost.
    if (rc == SQLITE_DONE && mConnection->HasMoved()) {
        LogServiceError(std::string(operation) + ": the PCD store " + mConnection->path() +
                        " was moved or deleted during the commit; its writes went with the moved file");
        return kPcdStoreMoved;
    }
    if (rc == SQLITE_DONE) return kPcdOK;
    LogServiceError(std::string(operation) + ": the commit on " + mConnection->path() +
                    " failed, the transaction's writes are discarded: " + error);
    return kPcdWriteFailed;
}

int PcdService::ValueForKey(char* buffer, int bufferSize, const char* key, const char* subdomain,
                            PCDDatabase database, const char* operation) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (buffer == nullptr || bufferSize <= 0 || key == nullptr || !ValidDatabase(database)) {
        LogServiceError(std::string(operation) + ": invalid argument (null buffer or key, " + "buffer size " +
                        std::to_string(bufferSize) + ", database " + std::to_string(database) + ")");
        return kPcdInvalidArgument;
    }
    int connected = Connect(operation);
    if (connected != kPcdOK) return connected;
    std::string error;
    sqlite3_stmt* select = mConnection->Statement(PcdStatement::kSelectValue, &error);
    if (select == nullptr) {
        LogServiceError(std::string(operation) + ": the PCD store " + mConnection->path() +
                        " cannot be read: " + error);
        return kPcdStoreUnusable;
    }
    StatementScope scope(select);
    const Names names{database, subdomain, key, nullptr};
    int rc = names.Bind(select) ? sqlite3_step(select) : SQLITE_ERROR;
    if (rc == SQLITE_DONE) return kPcdNotFound;
    if (rc != SQLITE_ROW) {
        LogServiceError(std::string(operation) + ": reading " + names.Describe() + " from " +
                        mConnection->path() + " failed: " + mConnection->LastError());
        return kPcdStoreUnusable;
    }
    const void* value = sqlite3_column_text(select, 0);
    const int length = sqlite3_column_bytes(select, 0);
    if (value == nullptr && length > 0) return kPcdInternalError;  // out of memory
    if (length > bufferSize - 1) return kPcdValueTooLong;
    if (length > 0) std::memcpy(buffer, value, static_cast<size_t>(length));
    buffer[length] = '\0';
    return kPcdOK;
}

int PcdService::StartWrite(const char* operation) {
    if (HeldOnThisThread(this, mConnection->path())) {
        LogServiceError(std::string(operation) + ": the PCD store " + mConnection->path() +
                        " is held by the open write transaction of another PCD handle on this " +
                        "thread; that handle must end its transaction first");
        return kPcdBusy;
    }
    if (InheritedWriteLock(mConnection->path())) {
        LogServiceError(std::string(operation) + ": the PCD store " + mConnection->path() +
                        " was held or being taken by a write transaction of the parent process when this " +
                        "process was forked from it; the lock state this process inherited keeps it " +
                        "locked for this process's whole life, so nothing is written");
        return kPcdBusy;
    }
    if (mConnection->HasMoved()) {
        // Nothing of this transaction can reach the store any more.
        mTransactionLost = mInTransaction;
        LogServiceError(std::string(operation) + ": the PCD store " + mConnection->path() +
                        " was moved or deleted since this handle opened it; nothing is written");
        return kPcdStoreMoved;
    }
    std::string error;
    AddWaiter(this, mConnection->path());
    int rc = mConnection->BeginWrite(&error);
    if (rc != SQLITE_DONE) {
        RemoveHolder(this);
        LogServiceError(std::string(operation) + ": the write transaction on " + mConnection->path() +
                        " cannot start: " + error);
        return (rc & 0xff) == SQLITE_BUSY ? kPcdBusy : kPcdWriteFailed;
    }
    mWriting = true;
    LockTaken(this);
    return kPcdOK;
}

int PcdService::Write(const char* operation, PcdStatement which, const Names& names) {
    int rc = WriteOnce(operation, which, names);
    // The call said so, but its caller may go on: End must say it too.
    if (rc != kPcdOK && mInTransaction) mWriteFailed = true;
    return rc;
}

int PcdService::WriteOnce(const char* operation, PcdStatement which, const Names& names) {
    if (!KnownDatabase(operation, names.database)) return kPcdInvalidArgument;
    if (mTransactionLost) {
        LogServiceError(std::string(operation) + ": " + names.Describe() +
                        " not written, an earlier write of this transaction failed and the " +
                        "transaction was rolled back");
        return kPcdTransactionLost;
    }
    int connected = Connect(operation);
    if (connected != kPcdOK) return connected;
    if (!mWriting) {
        int started = StartWrite(operation);
        if (started != kPcdOK) return started;
    }
    std::string error;
    sqlite3_stmt* statement = mConnection->Statement(which, &error);
    int rc = SQLITE_ERROR;
    if (statement != nullptr) {
        StatementScope scope(statement);
        rc = names.Bind(statement) ? sqlite3_step(statement) : SQLITE_ERROR;
        if (rc != SQLITE_DONE) error = mConnection->LastError();
    }
    // A write outside Begin and End is a transaction of its own.
    if (rc == SQLITE_DONE) return mInTransaction ? kPcdOK : Commit(operation);
    // SQLite may have given up the whole transaction (full disk, I/O
    // error): the rest of it must not be committed as if it were whole.
    const bool lost = !mConnection->InTransaction();
    if (lost || !mInTransaction) {
        std::string ignored;
        mConnection->EndWrite(false, &ignored);
        DropWriteTransaction();
        mTransactionLost = lost && mInTransaction;
    }
    LogServiceError(std::string(operation) + ": writing " + names.Describe() + " to " + mConnection->path() +
                    " failed: " + error +
                    (lost && mInTransaction ? "; the transaction was rolled back" : ""));
    return (rc & 0xff) == SQLITE_BUSY ? kPcdBusy : kPcdWriteFailed;
}

int PcdService::SetValue(const char* value, const char* key, const char* subdomain, PCDDatabase database) {
    const char* const kOperation = entry::names::set;
    std::lock_guard<std::mutex> lock(mMutex);
    if (value == nullptr || key == nullptr) {
        LogServiceError(std::string(kOperation) + ": null key or value");
        return kPcdInvalidArgument;
    }
    return Write(kOperation, PcdStatement::kUpsertValue, Names{database, subdomain, key, value});
}

int PcdService::RemoveKey(const char* key, const char* subdomain, PCDDatabase database) {
    const char* const kOperation = entry::names::remove;
    std::lock_guard<std::mutex> lock(mMutex);
    if (key == nullptr) {
        LogServiceError(std::string(kOperation) + ": null key");
        return kPcdInvalidArgument;
    }
    return Write(kOperation, PcdStatement::kDeleteKey, Names{database, subdomain, key, nullptr});
}

int PcdService::RemoveSubdomain(const char* subdomain, PCDDatabase database) {
    const char* const kOperation = entry::names::removeAll;
    std::lock_guard<std::mutex> lock(mMutex);
    return Write(kOperation, PcdStatement::kDeleteSubdomain, Names{database, subdomain, nullptr, nullptr});
}

int PcdService::List(PCDDatabase database, bool allSubdomains, const char* subdomain,
                     std::vector<PcdEntry>* entries) {
    const char* const kOperation = entry::names::listKeys;
    std::lock_guard<std::mutex> lock(mMutex);
    if (!KnownDatabase(kOperation, database)) return kPcdInvalidArgument;
    int connected = Connect(kOperation);
    if (connected != kPcdOK) return connected;
    std::string error;
    sqlite3_stmt* list = mConnection->Statement(
        allSubdomains ? PcdStatement::kListDatabase : PcdStatement::kListSubdomain, &error);
    int rc = SQLITE_ERROR;
    if (list != nullptr) {
        StatementScope scope(list);
        const Names names{database, subdomain, nullptr, nullptr};
        rc = names.Bind(list) ? sqlite3_step(list) : SQLITE_ERROR;
        for (; rc == SQLITE_ROW; rc = sqlite3_step(list)) {
            PcdEntry entry;
            entry.named = sqlite3_column_int(list, 0) != 0;
            for (int column = 1; column <= 3; ++column) {
                const unsigned char* text = sqlite3_column_text(list, column);
                std::string& field = column == 1 ? entry.subdomain : column == 2 ? entry.key : entry.value;
                if (text != nullptr) field.assign(reinterpret_cast<const char*>(text));
            }
            entries->push_back(std::move(entry));
        }
        if (rc != SQLITE_DONE) error = mConnection->LastError();
    }
    if (rc == SQLITE_DONE) return kPcdOK;
    LogServiceError(std::string(kOperation) + ": the PCD store " + mConnection->path() +
                    " cannot be listed: " + error);
    return kPcdStoreUnusable;
}

}  // namespace kiv
