// The store as the stand-in lists it: every key of both databases, read and
// written through a handle of the test's own; and a writer of another
// process that holds the store.
#ifndef VEX_TESTS_SUPPORT_STORE_H
#define VEX_TESTS_SUPPORT_STORE_H

#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "kiv/kivservices_api.h"
#include "platform/test_process.h"

namespace testsupport {

// The subdomain text of the null subdomain in a listing.
extern const char kNullSubdomain[];  // "(null)"

// (database, subdomain or kNullSubdomain, key) -> value
using StoreEntry = std::tuple<int, std::string, std::string>;
using StoreContents = std::map<StoreEntry, std::string>;

// Everything both databases hold; a listing that fails is a test failure.
StoreContents ListStore();
// The keys and values of one subdomain (null: the null one) of one database.
std::map<std::string, std::string> ListSubdomain(const char* subdomain, PCDDatabase database);
// Writes every entry in one transaction; a failed write is a test failure.
void PutStore(const StoreContents& contents);
// One entry a line, "Master|Cache <subdomain> <key> = <value>", for messages.
std::string Describe(const StoreContents& contents);

// A writer in another process (this test program again) that holds the
// store's write lock from when the constructor returns: for
// holdMilliseconds, then it commits, or, when that is negative, until the
// holder is destroyed.
class StoreLockHolder {
public:
    explicit StoreLockHolder(int holdMilliseconds = -1);
    ~StoreLockHolder();
    StoreLockHolder(const StoreLockHolder&) = delete;
    StoreLockHolder& operator=(const StoreLockHolder&) = delete;
    bool holding() const { return mHolding; }

private:
    std::string mDir;  // where the two processes leave each other word
    std::unique_ptr<platform::RunningProcess> mProcess;
    bool mHolding = false;
};

// In the main of a test program, before anything else: when the process was
// started as a StoreLockHolder's writer, it holds the store as told and
// exits; otherwise it returns.
void RunStoreLockHolderIfAsked(int argc, char** argv);

}  // namespace testsupport

#endif  // VEX_TESTS_SUPPORT_STORE_H
