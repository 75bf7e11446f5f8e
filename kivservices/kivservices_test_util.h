// What the service library's tests share: the built library, loaded at run
// time as the system loads it, a count of the process's store connections,
// and a logging service for reading the library's own lines.
#ifndef KIVSERVICES_KIVSERVICES_TEST_UTIL_H
#define KIVSERVICES_KIVSERVICES_TEST_UTIL_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv/kivservices_api.h"
#include "support/exports.h"
#include "support/test_support.h"

namespace kivservicestest {

// Loaded once per test process and never unloaded, as the system does;
// throws when the library or an entry point cannot be had.
const testsupport::KivExports& Kiv();

// The variadic front of C_KIVLogv, as the system's C_KIVLog is.
int Log(KIVHandle service, const char* category, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// A value read into a 512-byte buffer; "<rc>" on failure.
std::string Get(KIVHandle pcd, const char* key, const char* subdomain, PCDDatabase db);

// How many descriptors of this process have the store file of $KIV_PCD_DIR
// open: one per connection to it. POSIX only (store_connections_test_util.cpp).
int OpenStoreConnections();

// With the store in dir, a handle's first write, which must fail: the
// library's PCDService error lines of that write (empty when it succeeded).
std::string RefusedWrite(const std::string& dir);

// Every entry below the roots (the roots too), links not followed: name,
// kind, permissions, size, links, modification time and a hash of the
// content. Equal texts mean nothing there was created, removed or changed.
std::string TreeState(const std::vector<std::string>& roots);

// What Get gives for a key that is not there.
extern const char kAbsent[];  // "<2>"

// A logging service with one file logger on the path, for reading the
// library's own lines; released with the object.
class ServiceLog {
public:
    explicit ServiceLog(const std::string& path, int sizeLimit = 102400000);
    ~ServiceLog();
    ServiceLog(const ServiceLog&) = delete;
    ServiceLog& operator=(const ServiceLog&) = delete;
    KIVHandle service() const { return mService; }
    std::string Text() const { return testsupport::ReadFile(mPath); }

private:
    std::string mPath;
    KIVHandle mService;
};

// A fresh store and a service log per test, and a handle open on the
// master database.
class PcdTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Get(KIVHandle pcd, const char* key, const char* sub, PCDDatabase db) {
        return kivservicestest::Get(pcd, key, sub, db);
    }

    std::unique_ptr<ServiceLog> mLog;
    KIVHandle mPcd = nullptr;
};

}  // namespace kivservicestest

#endif  // KIVSERVICES_KIVSERVICES_TEST_UTIL_H
