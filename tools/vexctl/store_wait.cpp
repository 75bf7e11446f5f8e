#include "store_wait.h"

#include <chrono>
#include <iostream>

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
    if (mApi.storeLocked != nullptr) mThread = std::thread(&StoreWaitNotice::Watch, this);
}

StoreWaitNotice::~StoreWaitNotice() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mFinished = true;
    }
    mDone.notify_all();
    if (mThread.joinable()) mThread.join();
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
