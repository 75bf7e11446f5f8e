#include "pcd_connection.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "pcd_location.h"
#include "pcd_lock_statistics.h"
#include "pcd_schema.h"
#include "pcd_vfs.h"
#include "platform/platform.h"

namespace kiv {

namespace {

// Marks a file as a PCD store, so that a foreign SQLite file is never taken
// for one (and never has our table added to it).
constexpr int kApplicationId = 0x4B495650;
constexpr int kSchemaVersion = 1;

const char* const kStatementSql[] = {
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT value FROM entries WHERE db = ?1 AND named = ?2 AND subdomain = ?3 AND key = ?4",
    "INSERT INTO entries (db, named, subdomain, key, value) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT (db, named, subdomain, key) DO UPDATE SET value = excluded.value",
    "DELETE FROM entries WHERE db = ?1 AND named = ?2 AND subdomain = ?3 AND key = ?4",
    "DELETE FROM entries WHERE db = ?1 AND named = ?2 AND subdomain = ?3",
    "SELECT named, subdomain, key, value FROM entries WHERE db = ?1 "
    "ORDER BY named, subdomain, key",
    "SELECT named, subdomain, key, value FROM entries WHERE db = ?1 AND named = ?2 "
    "AND subdomain = ?3 ORDER BY key",
    "PRAGMA application_id",
    "PRAGMA user_version",
    "SELECT name, pk FROM pragma_table_info('entries') ORDER BY cid",
};
static_assert(sizeof kStatementSql / sizeof kStatementSql[0] == static_cast<size_t>(PcdStatement::kCount),
              "one text per statement");

// The connections a forked child inherited from its parent. The child never
// uses or closes them (closing would disturb the parent's locks and shared
// memory), so it holds them here, unused, for the rest of its life: the
// memory stays owned rather than lost. Never destroyed, like the pool.
void KeepInherited(sqlite3* db) {
    struct Inherited {
        std::mutex mutex;
        std::vector<sqlite3*> connections;
    };
    static Inherited* inherited = new Inherited;
    std::lock_guard<std::mutex> lock(inherited->mutex);
    inherited->connections.push_back(db);
}

// The connections this process opened and has not closed yet, each with the
// folder and file it opened (see pcd_connection.h). A connection leaves the
// list only once closed: closing the last connection to a file closes its
// WAL index file, which drops every lock the process holds on that file.
// Entries a forked child inherited carry the parent's id and do not count in
// the child, which holds no lock of theirs. Never destroyed, like the pool.
struct OpenConnection {
    const void* connection;
    unsigned long pid;
    std::string path;
    platform::FileIdentity folder;
    platform::FileIdentity file;
};

struct OpenConnections {
    std::mutex mutex;
    std::vector<OpenConnection> list;
};

OpenConnections& TheOpenConnections() {
    static OpenConnections* open = new OpenConnections;
    return *open;
}

// True when a connection of this process is open on a file in the folder
// other than the one given (null: the store file is not there). The caller
// holds the list's lock.
bool FormerFileOpen(const OpenConnections& open, const platform::FileIdentity& folder,
                    const platform::FileIdentity* file) {
    const unsigned long pid = platform::ProcessId();
    for (const OpenConnection& entry : open.list)
        if (entry.pid == pid && entry.folder == folder && (file == nullptr || !(entry.file == *file)))
            return true;
    return false;
}

std::string ReplacedWhileOpen(const std::string& path) {
    return "the PCD store " + path +
           " was replaced, moved or deleted while this process has it open; it cannot be opened again "
           "until the process's handles on the former file are released";
}

const char kCreateSchema[] = KIV_PCD_CREATE_TABLE
    ";"
    "PRAGMA application_id = 1263097424;"
    "PRAGMA user_version = 1;";
static_assert(kApplicationId == 1263097424, "the schema text carries the same id");

// The columns of the table, in order, with their place in the primary key.
struct Column {
    const char* name;
    int keyPosition;
};
const Column kColumns[] = {{"db", 1}, {"named", 2}, {"subdomain", 3}, {"key", 4}, {"value", 0}};

// A writer that has waited this long for the lock retries at the fastest rate.
constexpr int kLongWaitMs = 10;
constexpr int kLongWaitPauseUs = 250;

// SQLite's own threshold for the automatic checkpoint, in WAL pages.
constexpr int kCheckpointPages = 1000;

int64_t Microseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

std::string ErrorOf(sqlite3* db) {
    return std::string(sqlite3_errmsg(db)) + " (" + std::to_string(sqlite3_extended_errcode(db)) + ")";
}

// Runs a fixed statement that answers one integer (or nothing).
bool QueryInt(sqlite3* db, const char* sql, int* value) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW && value != nullptr) *value = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// Syncs one of the connection's files ("main", or its WAL through it).
bool SyncStoreFile(sqlite3* db, int which) {
    sqlite3_file* file = nullptr;
    return sqlite3_file_control(db, "main", which, &file) == SQLITE_OK && file != nullptr &&
           file->pMethods != nullptr && file->pMethods->xSync(file, SQLITE_SYNC_NORMAL) == SQLITE_OK;
}

void RemoveBuilding(const std::string& building) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        platform::RemoveFile((building + suffix).c_str());
}

// What a process killed while it built a store left in the store's folder:
// looked for only where a store is being made, which is rare. A process
// still building has its files taken from it at worst, and its open then
// makes the store in place, as an open always could.
void RemoveKilledBuilds(const std::string& path) {
    const std::string folder = platform::DirectoryPart(path);
    const std::string prefix = path.substr(folder.size() + 1) + ".new-";
    std::vector<std::string> names;
    if (!platform::ListDirectory(folder.c_str(), &names)) return;
    for (const std::string& name : names)
        if (name.compare(0, prefix.size(), prefix) == 0)
            platform::RemoveFile(platform::JoinPath(folder, name).c_str());
}

// The WAL made before SQLite opens it: a WAL that SQLite creates has its
// folder synced at its first sync, which the store's folder gets anyway once
// the files are in place (and the store's file layer opens an existing WAL
// as it is).
bool MakeEmptyFile(const std::string& path) {
    std::FILE* file = platform::OpenFile(path.c_str(), platform::OpenMode::kCreateExclusive);
    return file != nullptr && std::fclose(file) == 0;
}

// A new store is made whole under a name of its own and then put in place:
// unsynced while it is built (made in place, its rollback journal, its
// switch to WAL and its WAL cost eight syncs), then the file and its WAL
// synced once each and their names once. It is in WAL mode from its first
// write, and its WAL is kept with the schema in it, so the first open and
// the first commit write nothing more than on a store of long standing. The
// file goes in place before its WAL: a crash between leaves a store without
// its schema, which the first open makes, never a WAL without its file. A
// crash while it is built leaves only names ending ".new-<pid>", removed
// when a store is next made there.
void CreateStore(const std::string& path) {
    const std::string building = path + ".new-" + std::to_string(platform::ProcessId());
    RemoveKilledBuilds(path);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(
        building.c_str(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
        StoreVfsName());
    int persist = 1;
    bool ok = rc == SQLITE_OK &&
              sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) == SQLITE_OK &&
              sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist) == SQLITE_OK &&
              sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
              MakeEmptyFile(building + "-wal") &&
              sqlite3_exec(db, kCreateSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
              SyncStoreFile(db, SQLITE_FCNTL_FILE_POINTER) && SyncStoreFile(db, SQLITE_FCNTL_JOURNAL_POINTER);
    if (sqlite3_close(db) != SQLITE_OK) ok = false;
    platform::RemoveFile((building + "-shm").c_str());  // rebuilt from the WAL by the next open
    if (!ok) {
        RemoveBuilding(building);
        return;
    }
    if (!platform::RenameNoReplace(building.c_str(), path.c_str())) {
        // Another process put its store there meanwhile: that one is used.
        RemoveBuilding(building);
        return;
    }
    if (!platform::RenameNoReplace((building + "-wal").c_str(), (path + "-wal").c_str()))
        platform::RemoveFile((building + "-wal").c_str());  // the first open makes the schema
    // Where the folder cannot be synced the store's names are as durable as
    // they would be made in place without the sync (once other processes may
    // use the store, it is not taken back).
    platform::SyncParentDirectory(path.c_str());
}

}  // namespace

std::unique_ptr<PcdConnection> PcdConnection::Open(const std::string& directory, std::string* error) {
    std::string path = PcdStorePath(directory);
    if (!EnsureDirectory(directory, error) || !CheckStoreFiles(path, error)) return nullptr;

    // From the look at the file to the connection's place in the list, no
    // other connection of this process opens.
    OpenConnections& open = TheOpenConnections();
    std::unique_lock<std::mutex> listed(open.mutex);
    platform::FileIdentity folder, file;
    if (!platform::IdentityOfPath(directory.c_str(), &folder)) {
        *error = "the PCD store " + path + " cannot be opened: its directory " + directory + " is gone";
        return nullptr;
    }
    const bool exists = platform::IdentityOfPath(path.c_str(), &file);
    if (FormerFileOpen(open, folder, exists ? &file : nullptr)) {
        *error = ReplacedWhileOpen(path);
        return nullptr;
    }
    // A store that could not be built aside (its files taken by another
    // process's removal of killed builds, say) is made in place by the open,
    // as a store always could be: slower, never less safe.
    if (!exists) CreateStore(path);

    sqlite3* db = nullptr;
    // A connection serves one handle at a time, whose own lock serialises it.
    int rc = sqlite3_open_v2(
        path.c_str(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
        StoreVfsName());
    if (rc != SQLITE_OK) {
        *error = "the PCD store " + path +
                 " cannot be opened: " + (db != nullptr ? ErrorOf(db) : std::string(sqlite3_errstr(rc)));
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<PcdConnection> connection(new PcdConnection(db, path));
    // The file SQLite opened is the one at the path now (created by the open,
    // or put there since the look above).
    if (!platform::IdentityOfPath(path.c_str(), &file) || connection->HasMoved() ||
        FormerFileOpen(open, folder, &file)) {
        *error = ReplacedWhileOpen(path);
        return nullptr;
    }
    open.list.push_back(OpenConnection{connection.get(), platform::ProcessId(), path, folder, file});
    connection->mListed = true;
    listed.unlock();
    if (!connection->Configure(error) || !connection->EnsureSchema(error)) return nullptr;
    return connection;
}

bool PcdConnection::WhileNoneOpen(const std::string& directory, const std::function<void()>& probe) {
    const std::string path = PcdStorePath(directory);
    OpenConnections& open = TheOpenConnections();
    std::lock_guard<std::mutex> listed(open.mutex);
    platform::FileIdentity folder;
    const bool known = platform::IdentityOfPath(directory.c_str(), &folder);
    const unsigned long pid = platform::ProcessId();
    for (const OpenConnection& entry : open.list)
        if (entry.pid == pid && (entry.path == path || (known && entry.folder == folder))) return false;
    probe();
    return true;
}

PcdConnection::PcdConnection(sqlite3* db, std::string path)
    : mDb(db), mPath(std::move(path)), mOwner(platform::ProcessId()) {
    for (auto& statement : mStatements) statement = nullptr;
}

PcdConnection::~PcdConnection() {
    if (!OpenedByThisProcess()) {
        KeepInherited(mDb);
    } else {
        for (auto& statement : mStatements) sqlite3_finalize(statement);
        sqlite3_close(mDb);
    }
    if (!mListed) return;
    OpenConnections& open = TheOpenConnections();
    std::lock_guard<std::mutex> listed(open.mutex);
    for (auto it = open.list.begin(); it != open.list.end(); ++it) {
        if (it->connection == this) {
            open.list.erase(it);
            return;
        }
    }
}

bool PcdConnection::OpenedByThisProcess() const { return mOwner == platform::ProcessId(); }

bool PcdConnection::Configure(std::string* error) {
    sqlite3_extended_result_codes(mDb, 1);
    // Opening waits for other writers as writes do (a store being created
    // by another process is locked until it is whole).
    mBusyTimeoutMs = BusyTimeoutMs();
    sqlite3_busy_handler(mDb, &PcdConnection::WaitWhileBusy, this);
    // The commit hook notes when the lock was let go, then checkpoints as
    // the automatic checkpoint would, so a checkpoint is not counted as
    // holding the lock.
    sqlite3_wal_hook(mDb, &PcdConnection::AfterCommit, this);
    // Closing leaves the WAL for the next connection instead of folding it
    // into the file and deleting it (which costs two syncs now and the
    // creation of the WAL again at the next commit).
    sqlite3_db_config(mDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    int persist = 1;
    sqlite3_file_control(mDb, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // The first access of the file: a file that is no database fails here.
    // Turning a new file to WAL needs it to itself, and SQLite does not wait
    // for that (another process may be turning it at the same moment), so
    // the wait is here.
    int rc = SQLITE_OK;
    for (int attempt = 0;; ++attempt) {
        sqlite3_stmt* statement = nullptr;
        rc = sqlite3_prepare_v2(mDb, "PRAGMA journal_mode = WAL", -1, &statement, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if ((rc & 0xff) != SQLITE_BUSY || WaitWhileBusy(this, attempt) == 0) break;
    }
    // A store this process may only read cannot change its journal; its
    // writes then fail one by one and say so.
    if (rc != SQLITE_ROW && (rc & 0xff) != SQLITE_READONLY) {
        *error = "the PCD store " + mPath + " cannot be used: " + ErrorOf(mDb);
        return false;
    }
    if (sqlite3_exec(mDb, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = "the PCD store " + mPath + " cannot be used: " + ErrorOf(mDb);
        return false;
    }
    return true;
}

bool PcdConnection::EnsureSchema(std::string* error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int applicationId = 0, version = 0, objects = 0;
        if (!QueryInt(mDb, "PRAGMA application_id", &applicationId) ||
            !QueryInt(mDb, "PRAGMA user_version", &version) ||
            !QueryInt(mDb, "SELECT count(*) FROM sqlite_master", &objects)) {
            *error = "the PCD store " + mPath + " cannot be read: " + ErrorOf(mDb);
            if (InTransaction()) sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        if (applicationId == kApplicationId) {
            if (InTransaction()) sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
            if (version == kSchemaVersion) return true;
            *error = "the PCD store " + mPath + " has an unknown format version " + std::to_string(version);
            return false;
        }
        if (applicationId != 0 || objects != 0) {
            if (InTransaction()) sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
            *error = "the PCD store " + mPath + " is a database of another kind, not a PCD store";
            return false;
        }
        if (InTransaction()) {
            // Still empty under the write lock: ours to create (a store
            // whose making was cut short, its WAL left behind).
            RemoveKilledBuilds(mPath);
            if (sqlite3_exec(mDb, kCreateSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
                sqlite3_exec(mDb, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
                return true;
            *error = "the PCD store " + mPath + " cannot be created: " + ErrorOf(mDb);
            if (InTransaction()) sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        // Empty: take the write lock and look again, another process may be
        // creating it at this moment.
        if (sqlite3_exec(mDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            *error = "the PCD store " + mPath + " cannot be created: " + ErrorOf(mDb);
            return false;
        }
    }
    return false;  // not reached: the second pass always decides
}

sqlite3_stmt* PcdConnection::Statement(PcdStatement which, std::string* error) {
    sqlite3_stmt*& statement = mStatements[static_cast<int>(which)];
    if (statement == nullptr &&
        sqlite3_prepare_v3(mDb, kStatementSql[static_cast<int>(which)], -1, SQLITE_PREPARE_PERSISTENT,
                           &statement, nullptr) != SQLITE_OK) {
        *error = LastError();
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    return statement;
}

int PcdConnection::StepOnce(PcdStatement which, std::string* error) {
    sqlite3_stmt* statement = Statement(which, error);
    if (statement == nullptr) return SQLITE_ERROR;
    StatementScope scope(statement);
    int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE) *error = LastError();
    return rc;
}

int PcdConnection::WaitWhileBusy(void* self, int attempt) {
    auto* connection = static_cast<PcdConnection*>(self);
    const Clock::time_point now = Clock::now();
    if (attempt == 0) connection->mBusySince = now;
    const Clock::duration waited = now - connection->mBusySince;
    const Clock::duration left = std::chrono::milliseconds(connection->mBusyTimeoutMs) - waited;
    if (left <= Clock::duration::zero()) return 0;
    // Short sleeps, so that a waiter does not sleep through many short holds
    // of other writers. A newcomer backs off (1 ms, rising to 5 ms) while a
    // writer that has already waited 10 ms retries every quarter of a
    // millisecond: the lock then tends to go to the longest waiter, not to
    // whoever happens to retry first, which keeps the longest wait short.
    const Clock::duration pause =
        waited >= std::chrono::milliseconds(kLongWaitMs)
            ? Clock::duration(std::chrono::microseconds(kLongWaitPauseUs))
            : Clock::duration(std::chrono::milliseconds(std::min(1 + attempt / 2, 5)));
    std::this_thread::sleep_for(std::min(pause, left));
    return 1;
}

int PcdConnection::AfterCommit(void* self, sqlite3* db, const char* name, int walPages) {
    auto* connection = static_cast<PcdConnection*>(self);
    connection->mCommitted = Clock::now();
    connection->mCommittedSet = true;
    // A passive checkpoint takes no writer's lock; like the automatic one,
    // a checkpoint that cannot finish now is left for a later commit.
    if (walPages >= kCheckpointPages)
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

int PcdConnection::BeginWrite(std::string* error) {
    const Clock::time_point asked = Clock::now();
    int rc = StepOnce(PcdStatement::kBeginImmediate, error);
    mWriteStarted = Clock::now();
    RecordLockWait(Microseconds(mWriteStarted - asked));
    return rc;
}

int PcdConnection::EndWrite(bool commit, std::string* error) {
    mCommittedSet = false;
    int rc = SQLITE_DONE;
    if (InTransaction()) {
        rc = StepOnce(commit ? PcdStatement::kCommit : PcdStatement::kRollback, error);
        if (rc != SQLITE_DONE && InTransaction()) {
            std::string ignored;
            StepOnce(PcdStatement::kRollback, &ignored);
        }
    } else if (commit) {
        // SQLite gave the transaction up after a failed statement.
        rc = SQLITE_ABORT;
        *error = "the transaction was rolled back";
    }
    const Clock::time_point released = mCommittedSet ? mCommitted : Clock::now();
    RecordWriteTransaction(Microseconds(released - mWriteStarted));
    return rc;
}

bool PcdConnection::CheckFormat(std::string* error) {
    int applicationId = 0, version = 0;
    std::string failure;
    for (PcdStatement which : {PcdStatement::kApplicationId, PcdStatement::kUserVersion}) {
        sqlite3_stmt* statement = Statement(which, &failure);
        if (statement == nullptr) break;
        StatementScope scope(statement);
        if (sqlite3_step(statement) != SQLITE_ROW) {
            failure = LastError();
            break;
        }
        (which == PcdStatement::kApplicationId ? applicationId : version) = sqlite3_column_int(statement, 0);
    }
    if (!failure.empty()) {
        *error = "the PCD store " + mPath + " cannot be read: " + failure;
        return false;
    }
    if (applicationId != kApplicationId) {
        *error = "the PCD store " + mPath + " is a database of another kind, not a PCD store";
        return false;
    }
    if (version != kSchemaVersion) {
        *error = "the PCD store " + mPath + " has an unknown format version " + std::to_string(version);
        return false;
    }
    sqlite3_stmt* columns = Statement(PcdStatement::kTableColumns, &failure);
    if (columns == nullptr) {
        *error = "the PCD store " + mPath + " cannot be read: " + failure;
        return false;
    }
    StatementScope scope(columns);
    size_t count = 0;
    int rc = sqlite3_step(columns);
    for (; rc == SQLITE_ROW; rc = sqlite3_step(columns), ++count) {
        const unsigned char* name = sqlite3_column_text(columns, 0);
        if (count >= sizeof kColumns / sizeof kColumns[0] || name == nullptr ||
            std::string(reinterpret_cast<const char*>(name)) != kColumns[count].name ||
            sqlite3_column_int(columns, 1) != kColumns[count].keyPosition)
            break;
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        *error = "the PCD store " + mPath + " cannot be read: " + LastError();
        return false;
    }
    if (rc == SQLITE_ROW || count != sizeof kColumns / sizeof kColumns[0]) {
        *error = "the PCD store " + mPath + " has a damaged schema: its table is not the PCD's";
        return false;
    }
    return true;
}

bool PcdConnection::CheckIntegrity(std::string* problem) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(mDb, "PRAGMA integrity_check(1)", -1, &statement, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    std::string answer;
    if (rc == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        answer = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    } else {
        answer = LastError();
    }
    sqlite3_finalize(statement);
    if (rc == SQLITE_ROW && answer == "ok") return true;
    // A finding may come as several lines under a "*** in database main ***"
    // heading: the first line that names a problem is the one to give.
    size_t begin = 0;
    while (begin < answer.size()) {
        size_t end = answer.find('\n', begin);
        if (end == std::string::npos) end = answer.size();
        std::string line = answer.substr(begin, end - begin);
        if (!line.empty() && line.compare(0, 4, "*** ") != 0) {
            *problem = line;
            return false;
        }
        begin = end + 1;
    }
    *problem = answer.empty() ? std::string("the integrity check gave no answer") : answer;
    return false;
}

bool PcdConnection::HasMoved() {
    int moved = 0;
    sqlite3_file_control(mDb, "main", SQLITE_FCNTL_HAS_MOVED, &moved);
    return moved != 0;
}

std::string PcdConnection::LastError() const { return ErrorOf(mDb); }

}  // namespace kiv
