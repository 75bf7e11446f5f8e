#include "store_wait.h"

#include <chrono>
#include <iostream>

#include "busy_store.h"
#include "paths.h"

namespace vexctl {

namespace {

// A writer holding the store this long is worth a word; shorter holds are
// the ordinary commits of other installers.
constexpr std::chrono::milliseconds kPatience(1000);
constexpr std::chrono::milliseconds kPollInterval(100);
// Most calls are over before this: they are never probed. By then the call
// has also set up its product log, which sets a variable of the
// environment that the probe reads.
constexpr std::chrono::milliseconds kFirstLook(200);

}  // namespace

StoreWaitNotice::StoreWaitNotice(const ServiceApi& api) : mApi(api) {
    // The call's handles take what is left of --wait as their busy timeout.
    ApplyWaitBudget();
    if (mApi.storeLocked != nullptr) mThread = std::thread(&StoreWaitNotice::Watch, this);
    std::chrono::steady_clock::time_point deadline;
    if (WaitBudgetDeadline(&deadline))
        mDeadlineThread = std::thread(&StoreWaitNotice::EndWaitsAt, this, deadline);
}

void StoreWaitNotice::EndWaitsAt(std::chrono::steady_clock::time_point deadline) {
    // One call may write several times, each write waiting anew for the
    // timeout its handle was given: once --wait is spent, the handles still
    // to come wait no more (the variable exists by now, so only its value
    // changes), and a write still waiting ends the run as busy. A write that
    // waits has not begun: nothing of it is lost.
    std::unique_lock<std::mutex> lock(mMutex);
    if (mDone.wait_until(lock, deadline, [this] { return mFinished; })) return;
    ApplyWaitBudget();
    if (mDone.wait_for(lock, kPollInterval, [this] { return mFinished; })) return;
    if (mApi.storeLocked != nullptr && mApi.storeLocked() == 1) EndBusyRun(mApi);
}

StoreWaitNotice::~StoreWaitNotice() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mFinished = true;
    }
    mDone.notify_all();
    if (mThread.joinable()) mThread.join();
    if (mDeadlineThread.joinable()) mDeadlineThread.join();
}

bool StoreWaitNotice::said() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSaid;
}

void StoreWaitNotice::Watch() {
    // The lock must be seen held on every poll for the whole second: one
    // look could catch any writer's brief commit.
    auto heldSince = std::chrono::steady_clock::now();
    bool held = false;
    std::unique_lock<std::mutex> lock(mMutex);
    mDone.wait_for(lock, kFirstLook, [this] { return mFinished; });
    while (!mFinished) {
        lock.unlock();
        // 1 is another process's writer; 2, this process's own write
        // transaction, is no wait for another installer.
        bool locked = mApi.storeLocked() == 1;
        lock.lock();
        if (mFinished) break;
        auto now = std::chrono::steady_clock::now();
        if (!locked) {
            held = false;
        } else if (!held) {
            held = true;
            heldSince = now;
        } else if (now - heldSince >= kPatience) {
            std::string store = StoreFile(mApi);
            std::cerr << "vexctl: waiting for the PCD store " << (store.empty() ? "" : store + " ")
                      << "(another installer is writing to it)" << std::endl;
            mSaid = true;
            return;
        }
        mDone.wait_for(lock, kPollInterval, [this] { return mFinished; });
    }
}

}  // namespace vexctl
