#include "pcd_connection.h"

#include "pcd_location.h"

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
};
static_assert(sizeof kStatementSql / sizeof kStatementSql[0] ==
                  static_cast<size_t>(PcdStatement::kCount),
              "one text per statement");

const char kCreateSchema[] =
    "CREATE TABLE IF NOT EXISTS entries ("
    " db INTEGER NOT NULL CHECK (db IN (0, 1)),"
    " named INTEGER NOT NULL CHECK (named IN (0, 1)),"
    " subdomain TEXT NOT NULL CHECK (named = 1 OR subdomain = ''),"
    " key TEXT NOT NULL,"
    " value TEXT NOT NULL,"
    " PRIMARY KEY (db, named, subdomain, key)"
    ") WITHOUT ROWID;"
    "PRAGMA application_id = 1263097424;"
    "PRAGMA user_version = 1;";
static_assert(kApplicationId == 1263097424, "the schema text carries the same id");

std::string ErrorOf(sqlite3* db) {
    return std::string(sqlite3_errmsg(db)) + " (" + std::to_string(sqlite3_extended_errcode(db)) +
           ")";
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

}  // namespace

std::unique_ptr<PcdConnection> PcdConnection::Open(std::string* error) {
    std::string directory;
    if (!PcdDirectory(&directory, error) || !EnsureDirectory(directory, error)) return nullptr;
    std::string path = directory + "/" + kPcdFileName;

    sqlite3* db = nullptr;
    // Each connection belongs to one handle, whose own lock serialises it.
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        *error = "the PCD store " + path + " cannot be opened: " +
                 (db != nullptr ? ErrorOf(db) : std::string(sqlite3_errstr(rc)));
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<PcdConnection> connection(new PcdConnection(db, path));
    if (!connection->Configure(error) || !connection->EnsureSchema(error)) return nullptr;
    return connection;
}

PcdConnection::PcdConnection(sqlite3* db, std::string path) : mDb(db), mPath(std::move(path)) {
    for (auto& statement : mStatements) statement = nullptr;
}

PcdConnection::~PcdConnection() {
    for (auto& statement : mStatements) sqlite3_finalize(statement);
    sqlite3_close(mDb);
}

bool PcdConnection::Configure(std::string* error) {
    sqlite3_extended_result_codes(mDb, 1);
    sqlite3_busy_timeout(mDb, BusyTimeoutMs());
    // The first access of the file: a file that is no database fails here.
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(mDb, "PRAGMA journal_mode = WAL", -1, &statement, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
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
            *error = "the PCD store " + mPath + " has an unknown format version " +
                     std::to_string(version);
            return false;
        }
        if (applicationId != 0 || objects != 0) {
            if (InTransaction()) sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
            *error = "the PCD store " + mPath + " is a database of another kind, not a PCD store";
            return false;
        }
        if (InTransaction()) {
            // Still empty under the write lock: ours to create.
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
        sqlite3_prepare_v3(mDb, kStatementSql[static_cast<int>(which)], -1,
                           SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        *error = LastError();
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    return statement;
}

bool PcdConnection::CheckIntegrity(std::string* error) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(mDb, "PRAGMA quick_check(1)", -1, &statement, nullptr);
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
    // The check reports one finding per line; keep them on the one line.
    for (size_t lf = answer.find('\n'); lf != std::string::npos; lf = answer.find('\n', lf))
        answer.replace(lf, 1, "; ");
    *error = "the PCD store " + mPath + " is damaged: " + answer;
    return false;
}

std::string PcdConnection::LastError() const { return ErrorOf(mDb); }

}  // namespace kiv
