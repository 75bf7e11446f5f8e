// One SQLite connection to the PCD store, with its prepared statements.
//
// The store is one table holding both databases:
//   entries(db, named, subdomain, key, value), primary key (db, named, subdomain, key)
// "named" is 0 for the null subdomain (whose subdomain text is then ''), so
// the null subdomain is a name of its own, apart from every text, the empty
// one included. The table is clustered on its primary key (WITHOUT ROWID):
// "value for key" is one key lookup and "all keys of a subdomain" one range.
#ifndef KIVSERVICES_PCD_CONNECTION_H
#define KIVSERVICES_PCD_CONNECTION_H

#include <sqlite3.h>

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
    kCount
};

class PcdConnection {
public:
    // Opens the store (creating its directory, file and schema when missing)
    // in WAL mode with synchronous=FULL and the busy timeout of
    // $KIV_PCD_BUSY_TIMEOUT_MS. Null and a line saying why when the store
    // cannot be used.
    static std::unique_ptr<PcdConnection> Open(std::string* error);

    ~PcdConnection();
    PcdConnection(const PcdConnection&) = delete;
    PcdConnection& operator=(const PcdConnection&) = delete;

    // The cached statement, prepared on first use; null and why on failure.
    sqlite3_stmt* Statement(PcdStatement which, std::string* error);

    // A full integrity test of the file (PRAGMA quick_check).
    bool CheckIntegrity(std::string* error);

    // The last error of the connection, as "message (code)".
    std::string LastError() const;

    bool InTransaction() const { return sqlite3_get_autocommit(mDb) == 0; }
    const std::string& path() const { return mPath; }

private:
    PcdConnection(sqlite3* db, std::string path);
    bool Configure(std::string* error);
    bool EnsureSchema(std::string* error);

    sqlite3* mDb;
    std::string mPath;
    sqlite3_stmt* mStatements[static_cast<int>(PcdStatement::kCount)];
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
