// The store's own file calls through the fault hook: a plan for the service
// library's copy (read from VEX_FAULTS when the library is loaded) fails
// SQLite's writes, syncs, locks and opens, and a write the store did not
// keep is never answered with success.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kivservices_test_util.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "platform/test_process.h"

namespace kivservicestest {
namespace {

// The library is loaded in each child only, after the plan is in its
// environment. 0 when the step succeeded, 1 when it failed.
int InChild(const std::string& plan, const std::function<bool()>& step) {
    if (plan.empty()) {
        platform::UnsetEnvironment("VEX_FAULTS");
    } else {
        platform::SetEnvironment("VEX_FAULTS", plan.c_str());
    }
    const int status = testsupport::RunInChild([&] { return step() ? 0 : 1; });
    platform::UnsetEnvironment("VEX_FAULTS");
    return status;
}

bool Write(const char* value) {
    KIVHandle pcd = Kiv().create();
    const int rc = Kiv().set(pcd, value, "K", "P", kMasterPCD);
    Kiv().release(pcd);
    return rc == 0;
}

bool HoldsOld() {
    KIVHandle pcd = Kiv().create();
    const bool old = Get(pcd, "K", "P", kMasterPCD) == "old" && Kiv().checkIntegrity(pcd, nullptr, 0) == 0;
    Kiv().release(pcd);
    return old;
}

TEST(PcdFaults, AFailedStoreCallFailsTheWriteAndKeepsWhatWasThere) {
    // A refused lock is waited on no longer than this.
    ASSERT_TRUE(platform::SetEnvironment("KIV_PCD_BUSY_TIMEOUT_MS", "50"));
    const struct {
        std::string plan;
        int status;  // 0: the write was made; 1: it failed; 86: the process ended
        bool oldKept;
    } cases[] = {
        {"kivservices:sqlite.write@1+=ENOSPC", 1, true},
        {"kivservices:sqlite.write@1=EIO", 1, true},
        {"kivservices:sqlite.lock@1+=EACCES", 1, true},
        {"kivservices:sqlite.open@1+=EACCES", 1, true},
        {"kivservices:sqlite.open@1+=ENOENT", 1, true},
        // The WAL's frames were written before its sync failed or the
        // process ended: what a later reader sees of them is SQLite's call.
        {"kivservices:sqlite.sync@1+=EIO", 1, false},
        {"kivservices:sqlite.sync@1=exit-before", platform::faults::kFaultExitStatus, false},
        // Another copy's plan leaves the store's calls alone.
        {"test:sqlite.write@1+=ENOSPC", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        ASSERT_EQ(0, InChild("", [] { return Write("old"); }));
        EXPECT_EQ(c.status, InChild(c.plan, [] { return Write("new"); }));
        if (c.oldKept) {
            EXPECT_EQ(0, InChild("", HoldsOld));
        }
    }
}

}  // namespace
}  // namespace kivservicestest
