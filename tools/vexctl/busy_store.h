// A write that failed because another installer held the store: told from
// the service library's lock statistics (this process waited out its whole
// busy timeout) or its probe, with the holder's process id where the
// platform names it, so that a wrapper can try again (kExitBusy).
#ifndef VEXCTL_BUSY_STORE_H
#define VEXCTL_BUSY_STORE_H

#include <chrono>
#include <string>

#include "libraries.h"

namespace vexctl {

class Context;

// --wait SECONDS: every wait of this run for another installer's write,
// taken together, lasts at most this long. Called once, at the start.
void SetWaitBudget(double seconds, bool json);
// Before a library call that writes: the busy timeout the service library
// gives its next handles becomes what is left of the budget (nothing
// without --wait). Returns the timeout in force, in milliseconds.
int ApplyWaitBudget();
// When --wait was given, the time it is spent at.
bool WaitBudgetDeadline(std::chrono::steady_clock::time_point* deadline);

// Ends the run at once when --wait is spent while a write of it still waits
// for another installer: says so as ReportBusyStore does (a JSON result of
// the exit code and the error with --json) and exits with kExitBusy.
[[noreturn]] void EndBusyRun(const ServiceApi& api);

// Whether the failed write of this run met a store another process held.
bool StoreWasBusy(const ServiceApi& api);

// Says that the store is busy, names the holder where the platform can, and
// what to do; returns kExitBusy.
int ReportBusyStore(Context& context, const ServiceApi& api);

}  // namespace vexctl

#endif  // VEXCTL_BUSY_STORE_H
