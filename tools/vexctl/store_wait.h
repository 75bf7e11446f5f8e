// While a library call that writes the PCD runs, says on standard error that
// it is waiting when another writer has held the store for more than a
// second: the service library waits for it in silence (up to
// $KIV_PCD_BUSY_TIMEOUT_MS).
#ifndef VEXCTL_STORE_WAIT_H
#define VEXCTL_STORE_WAIT_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "libraries.h"

namespace vexctl {

class StoreWaitNotice {
public:
    // Watches until destroyed. Without the stand-in's lock probe it does
    // nothing but bound the call's wait by what is left of --wait.
    explicit StoreWaitNotice(const ServiceApi& api);
    ~StoreWaitNotice();
    StoreWaitNotice(const StoreWaitNotice&) = delete;
    StoreWaitNotice& operator=(const StoreWaitNotice&) = delete;

    // Whether the notice was given.
    bool said() const;

private:
    void Watch();
    void EndWaitsAt(std::chrono::steady_clock::time_point deadline);

    const ServiceApi& mApi;
    mutable std::mutex mMutex;
    std::condition_variable mDone;
    bool mFinished = false;
    bool mSaid = false;
    std::thread mThread;
    std::thread mDeadlineThread;
};

}  // namespace vexctl

#endif  // VEXCTL_STORE_WAIT_H
