// The floors: the least work each operation requires, done directly with
// SQLite, TinyXML, libacl and stdio, so that the driver can set the system's
// time beside it.
#ifndef VEX_BENCH_FLOOR_H
#define VEX_BENCH_FLOOR_H

#include <sqlite3.h>
#include <sys/acl.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

namespace bench {

constexpr int kMaster = 0;
constexpr int kCache = 1;

// A store connection as the least work opens it: the store's table and
// settings (WAL, synchronous=FULL), no checkpoint at close and a kept WAL,
// and the statements prepared once.
class FloorStore {
public:
    explicit FloorStore(const std::string& file);
    ~FloorStore();
    FloorStore(const FloorStore&) = delete;
    FloorStore& operator=(const FloorStore&) = delete;

    void Begin();
    void Commit();
    // A null subdomain is a name of its own, as in the store.
    void Set(int db, const char* subdomain, const char* key, const char* value);
    bool Get(int db, const char* subdomain, const char* key, std::string* value);
    void Remove(int db, const char* subdomain, const char* key);
    void RemoveSubdomain(int db, const char* subdomain);

private:
    void Bind(sqlite3_stmt* statement, int db, const char* subdomain, const char* key, const char* value);
    void Step(sqlite3_stmt* statement);

    sqlite3* mDb = nullptr;
    sqlite3_stmt* mSet = nullptr;
    sqlite3_stmt* mGet = nullptr;
    sqlite3_stmt* mRemove = nullptr;
    sqlite3_stmt* mRemoveSubdomain = nullptr;
};

// Copies a store file with SQLite's backup, so that a floor starts from the
// same records as the system without sharing its file.
void CopyStore(const std::string& from, const std::string& to);

// A log file written with stdio: opened for appending with the marker test
// on its first line, one fprintf and fflush per line, closed at the end.
class FloorLog {
public:
    enum class Style {
        kProduct,  // "<date> <time>.<ms> <pid> <message>" LF; marker "__VEX_LOG_FILE__"
        kTagging,  // "<date> <time> [<pid>] <message>" with CR LF; marker "__SWTAG_LOG_FILE__"
    };
    explicit FloorLog(Style style);
    ~FloorLog();
    FloorLog(const FloorLog&) = delete;
    FloorLog& operator=(const FloorLog&) = delete;

    void Open(const std::string& path);
    // One record; a product message is "<category> <level>: <text>", a
    // tagging message carries its own line ends.
    void Write(const std::string& message);
    void WriteAll(const std::vector<std::string>& messages);
    void Close();
    int Descriptor() const;

private:
    Style mStyle;
    std::FILE* mFile = nullptr;
    int mPid;
};

// The messages of one run as the system logged them, for a floor to write
// again: product log lines after "<date> <time> <pid> ", tagging log records
// after "<date> <time> [<pid>] " with their line ends (and the empty lines
// that belong to them). The marker lines are left out.
std::vector<std::string> ProductLogMessages(const std::string& path);
std::vector<std::string> TaggingLogMessages(const std::string& path);

// The shared access rights: user, group and other may read and write (and
// search a directory), and a directory's entries inherit the same.
class SharedRights {
public:
    SharedRights();
    ~SharedRights();
    SharedRights(const SharedRights&) = delete;
    SharedRights& operator=(const SharedRights&) = delete;
    void Apply(int fd, bool directory) const;
    void Apply(const std::string& path, bool directory) const;

private:
    acl_t mFile;
    acl_t mDirectory;
};

// Writes a file beside path through write(), syncs it, renames it over path
// and syncs the directory. With rights, the new file gets the shared rights
// before it is renamed.
void AtomicRewrite(const std::string& path, const std::function<void(std::FILE*)>& write,
                   const SharedRights* rights);

// The required work of recording one payload's configuration into an open
// transaction: the existence test, the payload-code stamp (load, set,
// atomic save), the second reading with every key written, and the driver
// file round trip with its three keys.
// With onePass, the keys are read from the stamped document in memory
// instead of from the saved file.
void FloorRecordConfiguration(FloorStore& store, const std::string& config, const std::string& payload,
                              const std::string& driver, const std::string& tmpDir, bool onePass = false);

// Every key of an application.xml as the reader reports it.
struct FloorKey {
    std::string code;
    bool hasCode;
    std::string key;
    std::string value;
    bool isProtected;
};
std::vector<FloorKey> FloorReadKeys(const std::string& config);

// The PCD reads of one tagging run of a driver payload: the driver code, the
// licensing code, the switch, the licensing state and the product name.
// Answers the serial number read, the value the tag refresh changes.
std::string FloorTaggingReads(FloorStore& store, const Product& product);

// The records an install of the bench's 100-key payload leaves, for count
// products other than the bench product, written straight into a store file
// in one transaction.
void AddOtherProducts(const std::string& storeFile, int count);

}  // namespace bench

#endif  // VEX_BENCH_FLOOR_H
