// Figures on the store's write lock, for the whole process since the library
// was loaded: how long writes waited for the lock, how long this process held
// it, and how many write transactions it ran.
#ifndef KIVSERVICES_PCD_LOCK_STATISTICS_H
#define KIVSERVICES_PCD_LOCK_STATISTICS_H

#include <cstdint>

namespace kiv {

struct LockStatistics {
    int64_t longestWaitMicroseconds;
    int64_t longestHoldMicroseconds;
    int64_t writeTransactions;
};

// One wait for the write lock, whether or not it was granted.
void RecordLockWait(int64_t microseconds);
// One write transaction, from taking the lock to its commit or rollback.
void RecordWriteTransaction(int64_t heldMicroseconds);

LockStatistics CurrentLockStatistics();

}  // namespace kiv

#endif  // KIVSERVICES_PCD_LOCK_STATISTICS_H
