// Where the store lives and what it is made of, and how the entry points
// answer when it cannot be used: never a crash, a non-zero result and a line
// on the logging service.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "kivservices_test_util.h"
#include "support/test_support.h"

namespace {

using kivservicestest::Get;
using kivservicestest::Kiv;
using kivservicestest::Log;

// Drives the library through its C entry points against stores that are fresh, damaged, foreign,
// moved, replaced or unwritable, and checks result codes, log lines and the files left behind. A
// test points KIV_PCD_DIR at a temporary directory before it creates a handle, since a handle
// takes its connection on creation. Helpers go round the library with plain SQLite or raw file
// writes to build the bad states. Steps that need lower rights or another environment run in a
// forked child, whose exit code carries the outcome back.
constexpr uid_t kNobody = 65534;

// Running as root, a child gives up its rights so that file modes bind it.
bool BecomeUnprivileged() {
    if (::geteuid() != 0) return true;
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. The drop can't be undone, so this belongs in a forked child and not in the test
    // process.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// A directory the unprivileged child may use as it likes.
std::string ChildOwnedDir(const std::string& name) {
    std::string dir = testsupport::MakeTempDir(name);
    // An empty string stands for a failed chown. Without root the directory already belongs to the
    // user the child runs as.
    if (::geteuid() == 0 && ::chown(dir.c_str(), kNobody, kNobody) != 0) return "";
    return dir;
}

class PcdStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The unprivileged child must be able to walk into the test tree.
        ::chmod(testsupport::TestRoot().c_str(), 0711);
        ::unsetenv("KIV_PCD_BUSY_TIMEOUT_MS");
        Kiv();
    }
    // The setting outlives the test and reaches forked children; a setenv made inside a child does
    // not come back.
    static void UseDir(const std::string& dir) { ::setenv("KIV_PCD_DIR", dir.c_str(), 1); }
};

// Gives the first column of the first row. A statement that fails or yields no row gives
// "<error>", while an SQL NULL gives an empty string, so the two can be told apart.
std::string QueryText(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    std::string text = "<error>";
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* value = sqlite3_column_text(statement, 0);
        // Copied here because the pointer belongs to the statement and dies with sqlite3_finalize.
        text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    }
    sqlite3_finalize(statement);
    return text;
}

TEST_F(PcdStoreTest, CheckDatabaseCreatesOneWalFileWithBothDatabasesInMissingDirectories) {
    const std::string dir = testsupport::MakeTempDir("pcd") + "/a/b";
    UseDir(dir);
    KIVHandle pcd = Kiv().create();
    ASSERT_EQ(0, Kiv().checkDatabase(pcd, kCachePCD));
    // Both writes use key K in subdomain P. The primary key starts with db, so they make two rows,
    // and the count below is 2 where a shared namespace would give 1.
    ASSERT_EQ(0, Kiv().set(pcd, "m", "K", "P", kMasterPCD));
    ASSERT_EQ(0, Kiv().set(pcd, "c", "K", "P", kCachePCD));
    Kiv().release(pcd);

    sqlite3* db = nullptr;
    // Opening read-only makes a missing file an error, where a plain open would create an empty
    // database.
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((dir + "/pcd.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    EXPECT_EQ("wal", QueryText(db, "PRAGMA journal_mode"));
    EXPECT_EQ("2", QueryText(db, "SELECT count(*) FROM entries WHERE subdomain = 'P'"));
    // A WITHOUT ROWID table is itself the primary key's b-tree, so sqlite_master holds no
    // automatic index beside it.
    EXPECT_EQ("1", QueryText(db, "SELECT count(*) FROM sqlite_master"))
        << "one table, clustered on its key, no further index to keep";
    sqlite3_close(db);
    struct stat wal;
    ASSERT_EQ(0, ::stat((dir + "/pcd.sqlite-wal").c_str(), &wal)) << "the WAL stays after the release";
    EXPECT_GT(wal.st_size, 0) << "and keeps the commits, for a later checkpoint to fold in";
}

TEST_F(PcdStoreTest, WithoutKivPcdDirTheStoreGoesToTheUsersDataDirectory) {
    const std::string xdg = ChildOwnedDir("xdg"), home = ChildOwnedDir("home");
    ASSERT_FALSE(xdg.empty() || home.empty());
    // The fork keeps the changed environment and the lost root rights away from the tests that
    // follow; the parent then looks for the files itself.
    EXPECT_EQ(0, testsupport::RunInForkedChild([&] {
                  if (!BecomeUnprivileged()) return 10;
                  ::unsetenv("KIV_PCD_DIR");
                  int rc = 0;
                  // Round 0 sets XDG_DATA_HOME, round 1 removes it so that HOME decides. A failure
                  // in either round makes the sum non-zero, because failures are positive codes.
                  for (int round = 0; round < 2; ++round) {
                      if (round == 0) {
                          ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
                      } else {
                          ::unsetenv("XDG_DATA_HOME");
                          ::setenv("HOME", home.c_str(), 1);
                      }
                      KIVHandle pcd = Kiv().create();
                      rc += Kiv().checkDatabase(pcd, kMasterPCD);
                      Kiv().release(pcd);
                  }
                  return rc;
              }));
    EXPECT_TRUE(testsupport::FileExists(xdg + "/kivservices/pcd.sqlite"));
    EXPECT_TRUE(testsupport::FileExists(home + "/.local/share/kivservices/pcd.sqlite"));
}

// Writes key-0 to key-(keys - 1) into the Master PCD in one transaction, so there is one commit
// for all rows. Results are not examined here. The value repeats the key before 40 letters v:
// key-3 gets a text of 45 characters.
void FillStore(int keys) {
    KIVHandle pcd = Kiv().create();
    Kiv().begin(pcd);
    for (int i = 0; i < keys; ++i) {
        std::string key = "key-" + std::to_string(i);
        Kiv().set(pcd, (key + std::string(40, 'v')).c_str(), key.c_str(), "P", kMasterPCD);
    }
    Kiv().end(pcd);
    Kiv().release(pcd);
}

// Folds the WAL into the file and empties it, so that the file itself holds
// every page (the store's own connections leave the WAL in place).
void FoldWal(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    // A reader takes a page from the WAL when a newer copy is there, so damage done to the file
    // alone could stay hidden until the WAL is folded in.
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr))
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Replaces bytes in place: without O_TRUNC the file keeps its size and everything outside the
// range. A failed open is caught too, since pwrite on descriptor -1 returns -1.
void Overwrite(const std::string& path, off_t offset, size_t length) {
    int fd = ::open(path.c_str(), O_WRONLY);
    std::string garbage(length, '\xA5');
    ASSERT_EQ(static_cast<ssize_t>(length), ::pwrite(fd, garbage.data(), length, offset));
    ::close(fd);
}

void OverwriteMiddle(const std::string& path) {
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    // Leaves the first and last quarters alone: in a file of 409600 bytes, 204800 bytes from
    // offset 102400 are overwritten. The first page, with the header and the schema's root,
    // survives if a quarter of the file is at least a page.
    Overwrite(path, st.st_size / 4, static_cast<size_t>(st.st_size / 2));
}

// Runs the SQL through SQLite directly, creating the file if need be, so the result can be a
// database the library would not have made.
void MakeDatabase(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST_F(PcdStoreTest, AnUnusableStoreAnswersNonZeroAndSaysWhy) {
    struct Case {
        const char* name;
        // The directory given back need not be root: two cases return a path at or below a plain
        // file.
        std::function<std::string(const std::string& root)> prepare;  // gives KIV_PCD_DIR
        const char* line;                                             // what the CheckDatabase line says
    } cases[] = {
        {"not a database",
         [](const std::string& root) {
             testsupport::WriteFile(root + "/pcd.sqlite", std::string(8192, 'x'));
             return root;
         },
         "file is not a database"},
        {"damaged first page",
         [](const std::string& root) {
             // FillStore needs the directory now; the loop's own UseDir comes only after prepare
             // has returned.
             UseDir(root);
             FillStore(300);
             FoldWal(root + "/pcd.sqlite");
             // SQLite's file header is exactly the first 100 bytes, so the rows are untouched and
             // still the file is refused.
             Overwrite(root + "/pcd.sqlite", 0, 100);
             return root;
         },
         "file is not a database"},
        {"foreign database",
         [](const std::string& root) {
             MakeDatabase(root + "/pcd.sqlite", "CREATE TABLE photos (id INTEGER)");
             return root;
         },
         "a database of another kind"},
        {"unknown format version",
         [](const std::string& root) {
             // The version alone is to be at fault here. The next case carries the same
             // application_id with version 1, and so gets as far as the table's shape.
             MakeDatabase(root + "/pcd.sqlite",
                          "CREATE TABLE entries (x); PRAGMA application_id = 1263097424;"
                          "PRAGMA user_version = 2;");
             return root;
         },
         "unknown format version 2"},
        {"table of another shape",
         [](const std::string& root) {
             MakeDatabase(root + "/pcd.sqlite",
                          "CREATE TABLE entries (db, subdomain, key, value);"
                          "PRAGMA application_id = 1263097424; PRAGMA user_version = 1;");
             return root;
         },
         "has a damaged schema"},
        {"directory below a file",
         [](const std::string& root) {
             testsupport::WriteFile(root + "/file", "");
             return root + "/file/pcd";
         },
         "cannot be created"},
        {"directory is a file",
         [](const std::string& root) {
             testsupport::WriteFile(root + "/file", "");
             return root + "/file";
         },
         "is not a directory"},
        {"store is a directory",
         [](const std::string& root) {
             ::mkdir((root + "/pcd.sqlite").c_str(), 0700);
             return root;
         },
         "is refused: it is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseDir(c.prepare(testsupport::MakeTempDir("store")));
        kivservicestest::ServiceLog log(testsupport::MakeTempDir("log") + "/service.log");
        KIVHandle pcd = Kiv().create();
        // The constructor swallows the connection error, so creation succeeds and the first call
        // that needs the store reports it.
        ASSERT_NE(nullptr, pcd);
        EXPECT_NE(0, Kiv().checkDatabase(pcd, kMasterPCD));
        EXPECT_NE(0, Kiv().checkDatabase(pcd, kCachePCD));
        const std::string text = log.Text();
        EXPECT_NE(std::string::npos,
                  text.find(std::string("PCDService error: C_KIVPCDServiceCheckDatabase: ")))
            << text;
        EXPECT_NE(std::string::npos, text.find(c.line)) << text;

        Kiv().begin(pcd);
        EXPECT_NE(0, Kiv().set(pcd, "v", "K", "P", kMasterPCD));
        EXPECT_NE(0, Kiv().remove(pcd, "K", "P", kCachePCD));
        EXPECT_NE(0, Kiv().removeAll(pcd, "P", kMasterPCD));
        char buffer[8] = "same";
        EXPECT_NE(0, Kiv().value(pcd, buffer, sizeof buffer, "K", "P", kMasterPCD));
        EXPECT_NE(0, Kiv().licensingCode(pcd, buffer, sizeof buffer, "P"));
        // Neither failed read may have written to the buffer, not even a terminator.
        EXPECT_STREQ("same", buffer);
        char problem[512] = "";
        EXPECT_NE(0, Kiv().checkIntegrity(pcd, problem, sizeof problem));
        EXPECT_NE(nullptr, std::strstr(problem, c.line)) << problem;
        Kiv().end(pcd);
        // A second End is allowed: the first has cleared what the failed writes left in the
        // handle, so nothing remains to commit or report.
        Kiv().end(pcd);
        EXPECT_EQ(0, Kiv().release(pcd));
    }
}

TEST_F(PcdStoreTest, TheIntegrityCheckReadsEveryPageAndGivesTheFirstProblem) {
    const std::string dir = testsupport::MakeTempDir("pcd");
    UseDir(dir);
    // Enough rows to spread the table over many pages, so that the damage below can miss the first
    // one.
    FillStore(3000);
    kivservicestest::ServiceLog log(testsupport::MakeTempDir("log") + "/service.log");
    KIVHandle pcd = Kiv().create();
    char message[256] = "untouched";
    EXPECT_EQ(0, Kiv().checkIntegrity(pcd, message, sizeof message));
    EXPECT_STREQ("untouched", message);
    Kiv().release(pcd);

    FoldWal(dir + "/pcd.sqlite");
    OverwriteMiddle(dir + "/pcd.sqlite");
    pcd = Kiv().create();
    EXPECT_EQ(0, Kiv().checkDatabase(pcd, kMasterPCD))
        << "the check before every operation reads the format only, not every page";
    EXPECT_NE(0, Kiv().checkIntegrity(pcd, message, sizeof message));
    const std::string problem = message;
    EXPECT_NE("untouched", problem);
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(std::string::npos, problem.find('\n')) << problem;
    // SQLite may put a line starting with "***" above its findings; the caller must get the
    // finding itself.
    EXPECT_NE(0, problem.compare(0, 3, "***")) << "a problem, not the heading above it";
    EXPECT_NE(std::string::npos, log.Text().find("C_KIVPCDServiceCheckIntegrity: the PCD store " + dir +
                                                 "/pcd.sqlite is damaged: " + problem))
        << log.Text();

    char small[4] = "abc";
    EXPECT_NE(0, Kiv().checkIntegrity(pcd, small, sizeof small));
    EXPECT_STREQ("abc", small) << "a problem that does not fit leaves the buffer as it was";
    // Without a buffer the problem text has nowhere to go, but the result must still be non-zero.
    EXPECT_NE(0, Kiv().checkIntegrity(pcd, nullptr, 0));
    EXPECT_NE(0, Kiv().checkIntegrity(nullptr, message, sizeof message));
    Kiv().release(pcd);
}

TEST_F(PcdStoreTest, AStoreMovedOrDeletedUnderAHandleTakesNoMoreWrites) {
    struct Case {
        const char* name;
        bool writeFirst;  // the move comes after the transaction's first write
        bool deleteFile;  // else the directory is renamed
    } cases[] = {
        {"directory renamed before End", true, false},
        {"file deleted before End", true, true},
        {"directory renamed before the first write", false, false},
        {"file deleted before the first write", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = testsupport::MakeTempDir("pcd"), moved = dir + ".moved";
        UseDir(dir);
        kivservicestest::ServiceLog log(testsupport::MakeTempDir("log") + "/service.log");
        KIVHandle pcd = Kiv().create();
        ASSERT_EQ(0, Kiv().checkDatabase(pcd, kMasterPCD));
        ASSERT_EQ(0, Kiv().begin(pcd));
        if (c.writeFirst) {
            ASSERT_EQ(0, Kiv().set(pcd, "v", "First", "P", kMasterPCD));
        }
        if (c.deleteFile) {
            // The handle's open descriptor still reaches the unlinked file, so SQLite by itself
            // could go on writing there.
            ASSERT_EQ(0, ::unlink((dir + "/pcd.sqlite").c_str()));
        } else {
            ASSERT_EQ(0, ::rename(dir.c_str(), moved.c_str()));
        }
        int write = Kiv().set(pcd, "v", "Second", "P", kMasterPCD);
        // With the write transaction already open, the library does not look at the file again
        // until End, so the second write may succeed and its result is left unjudged.
        if (!c.writeFirst) {
            EXPECT_NE(0, write);
        }
        // After an earlier write, Commit sees the move and rolls back. Otherwise the first write
        // has marked the transaction lost, and End answers that.
        EXPECT_NE(0, Kiv().end(pcd));
        EXPECT_NE(0, Kiv().set(pcd, "v", "Alone", "P", kMasterPCD)) << "nor a write of its own";
        EXPECT_NE(std::string::npos, log.Text().find("was moved or deleted")) << log.Text();
        Kiv().release(pcd);
        if (!c.deleteFile) {
            UseDir(moved);
            pcd = Kiv().create();
            for (const char* key : {"First", "Second", "Alone"}) {
                // 2 is kPcdNotFound: the renamed store opens and reads normally, yet holds none of
                // the three keys, First included, which was written before the move and then
                // rolled back.
                EXPECT_EQ("<2>", Get(pcd, key, "P", kMasterPCD)) << key;
            }
            Kiv().release(pcd);
        }
    }
}

TEST_F(PcdStoreTest, AKeptConnectionIsNotUsedOnceItsFileWasReplaced) {
    const std::string dir = testsupport::MakeTempDir("pcd");
    UseDir(dir);
    FillStore(1);
    const std::string path = dir + "/pcd.sqlite";
    // The connection kept from FillStore's released handle follows the renamed file, while the
    // path now leads to another database.
    ASSERT_EQ(0, ::rename(path.c_str(), (dir + "/old").c_str()));
    MakeDatabase(path, "CREATE TABLE photos (id INTEGER)");
    kivservicestest::ServiceLog log(testsupport::MakeTempDir("log") + "/service.log");
    KIVHandle pcd = Kiv().create();
    EXPECT_NE(0, Kiv().checkDatabase(pcd, kMasterPCD)) << "the file at the path is what counts";
    EXPECT_NE(std::string::npos, log.Text().find("a database of another kind")) << log.Text();
    Kiv().release(pcd);
}

TEST_F(PcdStoreTest, ADirectoryWithoutWriteRightsOrAReadOnlyStoreRefusesWritesWithoutCrashing) {
    // Owned by the test, open to the child only for reading.
    const std::string readOnlyDir = testsupport::MakeTempDir("ro-dir");
    const std::string readOnlyStore = testsupport::MakeTempDir("ro-store");
    UseDir(readOnlyStore);
    FillStore(10);
    ::chmod((readOnlyStore + "/pcd.sqlite").c_str(), 0444);
    ::chmod(readOnlyStore.c_str(), 0555);
    ::chmod(readOnlyDir.c_str(), 0555);
    const std::string logDir = ChildOwnedDir("log");

    struct Case {
        const char* name;
        std::string dir;
        // False means only that the check's result is not judged; the writes must fail in both
        // cases.
        bool checkFails;
    } cases[] = {{"unwritable directory", readOnlyDir, true}, {"read-only store", readOnlyStore, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logPath = logDir + "/" + std::to_string(&c - cases) + ".log";
        int status = testsupport::RunInForkedChild([&] {
            if (!BecomeUnprivileged()) return 10;
            UseDir(c.dir);
            kivservicestest::ServiceLog log(logPath);
            KIVHandle pcd = Kiv().create();
            int check = Kiv().checkDatabase(pcd, kMasterPCD);
            // Each step has its own exit code, so a failing status tells which one went wrong.
            if (c.checkFails && check == 0) return 11;
            Kiv().begin(pcd);
            if (Kiv().set(pcd, "v", "K", "P", kMasterPCD) == 0) return 12;
            if (Kiv().removeAll(pcd, "P", kMasterPCD) == 0) return 13;
            Kiv().end(pcd);
            if (Kiv().set(pcd, "v", "Outside", "P", kCachePCD) == 0) return 14;
            Kiv().release(pcd);
            return 0;
        });
        EXPECT_EQ(0, status);
        EXPECT_NE(std::string::npos, testsupport::ReadFile(logPath).find("PCDService error: "))
            << testsupport::ReadFile(logPath);
    }
    ::chmod(readOnlyStore.c_str(), 0700);
    ::chmod(readOnlyDir.c_str(), 0700);
    UseDir(readOnlyStore);
    KIVHandle pcd = Kiv().create();
    // The child's removeAll on P in this same database would have taken key-3 with it had it got
    // through.
    EXPECT_EQ("key-3" + std::string(40, 'v'), Get(pcd, "key-3", "P", kMasterPCD))
        << "the refused writes left the store whole";
    Kiv().release(pcd);
}

}  // namespace
