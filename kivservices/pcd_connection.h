// One SQLite connection to the PCD store, with its prepared statements.
//
// The store is one table holding both databases:
//   entries(db, named, subdomain, key, value), primary key (db, named, subdomain, key)
// "named" is 0 for the null subdomain (whose subdomain text is then ''), so
// the null subdomain is a name of its own, apart from every text, the empty
// one included. The table is clustered on its primary key (WITHOUT ROWID):
// "value for key" is one key lookup and "all keys of a subdomain" one range.
//
// A connection outlives the handle that used it (see pcd_pool.h), so it is
// set up to be cheap to keep: it does not checkpoint when closed and leaves
// the WAL in place, so the next commit appends to it instead of creating it
// again. Checkpoints come from the automatic checkpoint after a commit, once
// the WAL holds enough pages.
//
// The process keeps a list of its open connections and of the file each
// opened. SQLite's unix layer gives each file (inode) its own WAL index but
// names the index file after the store's path, and a process's own locks
// never conflict: a connection of this process opened on a file that
// replaced the one its other connections have open would take their index
// file for an unused one and truncate it under them (they die of SIGBUS).
// So while a connection of the process is open on the former file, Open
// refuses the new one.
#ifndef KIVSERVICES_PCD_CONNECTION_H
#define KIVSERVICES_PCD_CONNECTION_H

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kiv {

// The statements a connection prepares once and keeps.
enum class PcdStatement {
    kBeginImmediate,
    kCommit,
    kRollback,
    kSelectValue,
    kUpsertValue,
    kDeleteKey,
    kDeleteSubdomain,
    kListDatabase,
    kListSubdomain,
    kApplicationId,
    kUserVersion,
    kTableColumns,
    kCount
};

class PcdConnection {
public:
    // Opens the store in the directory (creating the directory, file and
    // schema when missing) in WAL mode with synchronous=FULL. Null and a line
    // saying why when the store cannot be used, or when its file was
    // replaced, moved or deleted while a connection of this process has the
    // former file open.
    static std::unique_ptr<PcdConnection> Open(const std::string& directory, std::string* error);

    // Runs probe, which may open and close a connection of its own on the
    // store in the directory, unless a connection of this process is open on
    // a store in that folder; no Open of this process runs meanwhile. False
    // (probe not run) when one is open.
    static bool WhileNoneOpen(const std::string& directory, const std::function<void()>& probe);

    // Closes the connection, but only in the process that opened it: a
    // forked child's copy is left open and kept for the child's lifetime, as
    // closing it there would drop the locks the parent holds on the store.
    ~PcdConnection();
    PcdConnection(const PcdConnection&) = delete;
    PcdConnection& operator=(const PcdConnection&) = delete;

    // The cached statement, prepared on first use; null and why on failure.
    sqlite3_stmt* Statement(PcdStatement which, std::string* error);

    // How long a write waits for another writer's lock, in short sleeps.
    void SetBusyTimeout(int milliseconds) { mBusyTimeoutMs = milliseconds; }

    // Takes the store's write lock (BEGIN IMMEDIATE), waiting at most the
    // busy timeout; the SQLite result, with why in *error when it failed.
    int BeginWrite(std::string* error);
    // Commits (or rolls back) the write transaction; a failed commit is
    // rolled back. The SQLite result of the commit or rollback.
    int EndWrite(bool commit, std::string* error);

    // The store's format: its mark, version and table, read from the file's
    // first page and the schema; the cost does not depend on what it holds.
    bool CheckFormat(std::string* error);
    // Reads every page of the store (PRAGMA integrity_check). False with the
    // first problem in *problem.
    bool CheckIntegrity(std::string* problem);

    // True when the file this connection has open is no longer the one at
    // its path (moved, deleted or replaced).
    bool HasMoved();
    bool OpenedByThisProcess() const;

    // The last error of the connection, as "message (code)".
    std::string LastError() const;

    bool InTransaction() const { return sqlite3_get_autocommit(mDb) == 0; }
    const std::string& path() const { return mPath; }

private:
    using Clock = std::chrono::steady_clock;

    PcdConnection(sqlite3* db, std::string path);
    bool Configure(std::string* error);
    bool EnsureSchema(std::string* error);
    int StepOnce(PcdStatement which, std::string* error);
    static int WaitWhileBusy(void* self, int attempt);
    static int AfterCommit(void* self, sqlite3* db, const char* name, int walPages);

    sqlite3* mDb;
    std::string mPath;
    unsigned long mOwner;  // the id of the process that opened it
    sqlite3_stmt* mStatements[static_cast<int>(PcdStatement::kCount)];
    int mBusyTimeoutMs = 0;
    Clock::time_point mBusySince;
    Clock::time_point mWriteStarted;
    Clock::time_point mCommitted;  // set once the commit has let the lock go
    bool mCommittedSet = false;
    bool mListed = false;  // in the process's list of open connections
};

// Resets a statement and clears its bindings when the scope ends.
class StatementScope {
public:
    explicit StatementScope(sqlite3_stmt* statement) : mStatement(statement) {}
    ~StatementScope() {
        if (mStatement == nullptr) return;
        sqlite3_reset(mStatement);
        sqlite3_clear_bindings(mStatement);
    }
    StatementScope(const StatementScope&) = delete;
    StatementScope& operator=(const StatementScope&) = delete;

private:
    sqlite3_stmt* mStatement;
};

}  // namespace kiv

#endif  // KIVSERVICES_PCD_CONNECTION_H
