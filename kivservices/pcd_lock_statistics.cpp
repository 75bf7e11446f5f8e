#include "pcd_lock_statistics.h"

#include <atomic>

namespace kiv {

namespace {

// Plain atomics: they need no construction order and stay usable from
// static destructors of the loading process.
std::atomic<int64_t> gLongestWait{0};
std::atomic<int64_t> gLongestHold{0};
std::atomic<int64_t> gWriteTransactions{0};

void RaiseTo(std::atomic<int64_t>* longest, int64_t value) {
    int64_t seen = longest->load(std::memory_order_relaxed);
    while (value > seen && !longest->compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

}  // namespace

void RecordLockWait(int64_t microseconds) { RaiseTo(&gLongestWait, microseconds); }

void RecordWriteTransaction(int64_t heldMicroseconds) {
    RaiseTo(&gLongestHold, heldMicroseconds);
    gWriteTransactions.fetch_add(1, std::memory_order_relaxed);
}

LockStatistics CurrentLockStatistics() {
    return LockStatistics{gLongestWait.load(std::memory_order_relaxed),
                          gLongestHold.load(std::memory_order_relaxed),
                          gWriteTransactions.load(std::memory_order_relaxed)};
}

}  // namespace kiv
