#include "busy_store.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "commands.h"
#include "output.h"
#include "paths.h"
#include "platform/platform.h"

namespace vexctl {

namespace {

const char kTimeoutVariable[] = "KIV_PCD_BUSY_TIMEOUT_MS";
constexpr int kDefaultTimeoutMs = 10000;  // the service library's own default

// A WAL store's writer holds a lock on this byte of the "-shm" file while
// its write transaction lasts (SQLite's WAL_WRITE_LOCK).
constexpr uint64_t kWriteLockByte = 120;

bool gHaveBudget = false;
bool gJson = false;
std::chrono::steady_clock::time_point gDeadline;

// The timeout as the service library reads it: a decimal count of
// milliseconds, the default otherwise.
int TimeoutInForce() {
    std::string text;
    if (!platform::GetEnvironment(kTimeoutVariable, &text) || text.empty() ||
        text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return kDefaultTimeoutMs;
    return std::atoi(text.c_str());
}

// This process's longest wait for the write lock, in microseconds; -1 when
// the service library does not say.
int64_t LongestWait(const ServiceApi& api) {
    int64_t wait = -1;
    if (api.lockStatistics != nullptr) api.lockStatistics(&wait, nullptr, nullptr);
    return wait;
}

}  // namespace

void SetWaitBudget(double seconds, bool json) {
    gHaveBudget = true;
    gJson = json;
    gDeadline = std::chrono::steady_clock::now() +
                std::chrono::milliseconds(static_cast<int64_t>(std::ceil(seconds * 1000)));
}

int ApplyWaitBudget() {
    if (!gHaveBudget) return TimeoutInForce();
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(gDeadline - std::chrono::steady_clock::now());
    int ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    platform::SetEnvironment(kTimeoutVariable, std::to_string(ms).c_str());
    return ms;
}

bool WaitBudgetDeadline(std::chrono::steady_clock::time_point* deadline) {
    if (gHaveBudget) *deadline = gDeadline;
    return gHaveBudget;
}

bool StoreWasBusy(const ServiceApi& api) {
    // A write that waited its whole timeout met a holder; with no time to
    // wait at all, the probe says whether one holds the store now.
    int timeoutMs = TimeoutInForce();
    int64_t waited = LongestWait(api);
    if (timeoutMs > 0 && waited >= static_cast<int64_t>(timeoutMs) * 900) return true;
    return api.storeLocked != nullptr && api.storeLocked() == 1;
}

namespace {

// "the PCD store X is busy: another installer (process N) holds it".
std::string BusyText(const ServiceApi& api) {
    std::string store = StoreFile(api);
    unsigned long pid = 0;
    platform::LockHolder holder =
        store.empty() ? platform::LockHolder::kCannotTell
                      : platform::WriteLockHolder((store + "-shm").c_str(), kWriteLockByte, &pid);
    std::string who = holder == platform::LockHolder::kHeld
                          ? "another installer (process " + std::to_string(pid) + ") holds it"
                          : "another installer holds it";
    return "the PCD store " + (store.empty() ? std::string() : store + " ") + "is busy: " + who;
}

}  // namespace

int ReportBusyStore(Context& context, const ServiceApi& api) {
    context.Error(BusyText(api));
    context.Hint("try again once it is done (vexctl --wait SECONDS waits up to that long in all; exit " +
                 std::to_string(kExitBusy) + " means busy)");
    return kExitBusy;
}

void EndBusyRun(const ServiceApi& api) {
    GlobalOptions options;
    options.json = gJson;
    Context context(options);
    context.Error(BusyText(api) + ", and --wait is spent");
    context.Finish(kExitBusy);
    std::cout.flush();
    std::cerr.flush();
    // The library call still waits for the lock: the run ends here rather
    // than wait out its timeout.
    std::_Exit(kExitBusy);
}

}  // namespace vexctl
