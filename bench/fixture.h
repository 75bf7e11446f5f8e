// What the scenarios share: scratch directories, generated products, files,
// and the system's entry points as an installer reaches them.
#ifndef VEX_BENCH_FIXTURE_H
#define VEX_BENCH_FIXTURE_H

#include <string>
#include <vector>

#include "support/exports.h"
#include "vex/vex.h"

namespace bench {

// One side's directories: the four the system is pointed at, and the
// product's own.
struct Dirs {
    std::string root;
    std::string tmp;      // TMPDIR: vex.log, driver files
    std::string temp;     // TEMP: swtag.log
    std::string pcd;      // KIV_PCD_DIR
    std::string app;      // VEX_COMMON_APPDATA
    std::string product;  // the payload's application.xml lives in product/KIV

    std::string Config() const { return product + "/KIV/application.xml"; }
    std::string Store() const { return pcd + "/pcd.sqlite"; }
    std::string TagDir() const { return app + "/Velora/ISO-19770"; }
    std::string ProductLog() const { return tmp + "/vex.log"; }
    std::string TaggingLog() const { return temp + "/swtag.log"; }
};

// Makes root and every directory below it (the tag directory is left to the
// system, which creates it).
Dirs MakeDirs(const std::string& root);
// Points this process's TMPDIR, TEMP, KIV_PCD_DIR and VEX_COMMON_APPDATA at
// the directories (TMP unset).
void UseDirs(const Dirs& dirs);

void MakeDirectory(const std::string& path);
void RemoveTree(const std::string& path);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool Exists(const std::string& path);
// Removes every file in a directory (not below it).
void EmptyDirectory(const std::string& path);

// A product of one driver payload.
struct Product {
    std::string payload;        // payload code, its own driver
    std::string licensingCode;  // its CLE
    std::string name;           // KEEL_APP: the tag's product name
};

Product BenchProduct(const std::string& suffix = "");

// An application.xml of `keys` keys: the licensing code, the relative
// configuration path and the payload's own keys in "Payload" (every other one
// unprotected), the product name and the licensing state in an "Other" of the
// licensing code, and the last tenth in an "Other" of a shared code.
std::string ApplicationXml(const Product& product, int keys);

// The system's entry points: from the built libvex.so (Load), or the copy of
// the system linked into this program (Linked).
struct Vex : testsupport::VexExports {
    static Vex Load(const std::string& libDir);
    static Vex Linked();

    // begin, EULA "en_US", ten overrides (every other one unprotected) and
    // commit, as an installer drives them; throws on a non-zero status.
    void Install(const Product& product, const std::string& config) const;
    void Uninstall(const Product& product) const;
    // One path query and its cleanup; throws unless the query answers 0.
    void QueryPath(const Product& product) const;
};

// The overrides an install queues, in queue order.
struct Override {
    std::string key;
    std::string value;
    int isProtected;
};
std::vector<Override> InstallOverrides();

// The service library's entry points, from the copy this process has loaded
// (or loads now); throws when it cannot be had.
testsupport::KivExports ServiceEntries(const std::string& libDir);

// Wait and hold statistics of this process's store connections, when the
// service library reports them.
struct LockStatistics {
    bool available = false;
    long long longestWaitMicros = 0;
    long long longestHoldMicros = 0;
    long long writeTransactions = 0;
};
LockStatistics ReadLockStatistics(const std::string& libDir);

}  // namespace bench

#endif  // VEX_BENCH_FIXTURE_H
