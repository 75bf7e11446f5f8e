// A PCD service handle: one connection to the store and the handle's
// transaction.
//
// A handle takes its connection when it is created, from those that released
// handles of the process left behind (pcd_pool.h), and gives it back when it
// is released.
//
// Transactions: Begin takes no lock and pins no snapshot, so a read outside a
// write sees the latest committed state. The first write after Begin starts
// the handle's write transaction (BEGIN IMMEDIATE, waiting at most the busy
// timeout for another writer); later reads on the handle see its own writes;
// End commits, and the handle's writes become durable together. End answers
// a failure when a write between Begin and End failed, even though the
// writes that succeeded are committed: a caller that does not examine each
// write (a removal) learns there that the transaction was not kept whole. Begin and End
// may each come more than once. A write outside Begin and End is a write
// transaction of its own.
//
// A store whose file was moved or deleted since the handle opened it takes no
// more writes: the first write of a transaction and End look, and answer
// kPcdStoreMoved rather than commit into a file nobody will read.
//
// Two handles of one process: the store has one writer at a time, so a
// handle whose write transaction is open makes every other handle's writes
// wait. When that other handle is on the same thread, waiting could never
// end, so its write fails at once with a line saying which transaction to end
// first; another thread's handle waits the busy timeout as another process
// would. Reads never wait for a writer.
//
// A handle is not carried into a forked child: the child makes its own. A
// handle inherited from the parent answers kPcdInvalidArgument and never
// touches the parent's connection. A child forked while a handle of its
// parent held the write transaction (or was starting it) cannot write to
// that store: SQLite's lock state, copied into the child, holds the lock
// there for good, so the child's writes answer kPcdBusy at once, with a line
// saying why.
#ifndef KIVSERVICES_PCD_SERVICE_H
#define KIVSERVICES_PCD_SERVICE_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "handle_registry.h"
#include "kiv/kivservices_api.h"
#include "pcd_connection.h"

namespace kiv {

// Results of the PCD calls; every failure is non-zero.
enum PcdResult {
    kPcdOK = 0,
    kPcdInvalidArgument = 1,  // null handle or text, unknown database, bad buffer
    kPcdNotFound = 2,         // no such key (reads only)
    kPcdValueTooLong = 3,     // the value does not fit the caller's buffer
    kPcdStoreUnusable = 4,    // the store cannot be opened, read or checked
    kPcdWriteFailed = 5,      // the write or the commit did not happen
    kPcdBusy = 6,             // another writer kept the store locked
    kPcdTransactionLost = 7,  // an earlier write of this transaction was rolled back
    kPcdInternalError = 8,    // out of memory or another unexpected failure
    kPcdStoreMoved = 9        // the store's file was moved or deleted under the handle
};

// One key as the listing gives it; named is false for the null subdomain.
struct PcdEntry {
    bool named;
    std::string subdomain;
    std::string key;
    std::string value;
};

// What the handles of this process are doing with the write lock of the
// store at the path: holding it (a write transaction open), waiting for it
// (another connection holds it), or neither.
enum class WriteState { kNone, kWaiting, kHolding };
WriteState WriteStateOfThisProcess(const std::string& path);

class PcdService : public ServiceObject {
public:
    PcdService();
    ~PcdService() override;

    int CheckDatabase(PCDDatabase database);
    // The format check, then every page of the store; the first problem in
    // *problem when either fails.
    int CheckIntegrity(std::string* problem);
    int BeginTransaction();
    int EndTransaction();
    int ValueForKey(char* buffer, int bufferSize, const char* key, const char* subdomain,
                    PCDDatabase database, const char* operation);
    int SetValue(const char* value, const char* key, const char* subdomain, PCDDatabase database);
    int RemoveKey(const char* key, const char* subdomain, PCDDatabase database);
    int RemoveSubdomain(const char* subdomain, PCDDatabase database);
    int List(PCDDatabase database, bool allSubdomains, const char* subdomain, std::vector<PcdEntry>* entries);
    // The handle's number among this process's (from 1), which a recording's
    // marks name it by; 0 in builds without the fault hook.
    unsigned long Number() const;

private:
    struct Names;
    int Connect(const char* operation, std::string* why = nullptr);
    // A write of the handle; a failure inside Begin and End is also
    // remembered for End.
    int Write(const char* operation, PcdStatement which, const Names& names);
    int WriteOnce(const char* operation, PcdStatement which, const Names& names);
    int StartWrite(const char* operation);
    int Commit(const char* operation);
    void DropWriteTransaction();

    std::mutex mMutex;
    std::unique_ptr<PcdConnection> mConnection;
    bool mInTransaction = false;    // between Begin and End
    bool mWriting = false;          // the write transaction is open
    bool mTransactionLost = false;  // SQLite rolled it back after a failed write
    bool mWriteFailed = false;      // a write between Begin and End failed
#ifdef VEX_FAULT_HOOK
    const unsigned long mNumber;
#endif
};

}  // namespace kiv

#endif  // KIVSERVICES_PCD_SERVICE_H
