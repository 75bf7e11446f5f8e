// The store's own file calls through the fault hook: a plan for the service
// library's copy (read from VEX_FAULTS when the library is loaded) fails
// SQLite's writes, syncs, locks and opens, and a write the store did not
// keep is never answered with success.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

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

// The op, the file's name in the store's folder and a write's offset of
// each line of the recording.
std::vector<std::string> StoreOps(const std::string& record, const std::string& store) {
    std::vector<std::string> ops;
    for (const std::string& line : testsupport::ReadLines(record)) {
        std::vector<std::string> fields;
        for (size_t start = 0, tab; start <= line.size(); start = tab + 1) {
            tab = line.find('\t', start);
            if (tab == std::string::npos) tab = line.size();
            std::string field = line.substr(start, tab - start);
            if (field.compare(0, store.size(), store) == 0) field = "~" + field.substr(store.size());
            // The store is built under a name with the process's id.
            const size_t id = field.find(".new-");
            if (id != std::string::npos) {
                const size_t end = field.find_first_not_of("0123456789", id + 5);
                field.replace(id + 5, (end == std::string::npos ? field.size() : end) - id - 5, "N");
            }
            fields.push_back(field);
        }
        if (fields.size() > 4 && fields[1] == "write") fields.resize(4);  // its bytes
        std::string op;
        for (const std::string& field : fields) op += (op.empty() ? "" : " ") + field;
        for (size_t at; (at = op.find('\\')) != std::string::npos;) op[at] = '/';
        ops.push_back(op);
    }
    return ops;
}

// Two store transactions, recorded by the library's copy: the store made
// beside its name and renamed into place, the WAL's frames at their offsets
// and their sync before the write answers, the -shm file's making and
// removal; the second, a handle's Begin and End, only appends two frames
// and syncs them between its marks.
TEST(PcdFaults, StoreTransactionsAreRecorded) {
    const std::string store = testsupport::MakeTempDir("store");
    ASSERT_TRUE(platform::SetEnvironment("KIV_PCD_DIR", store.c_str()));
    const std::string dir = testsupport::MakeTempDir("recording") + platform::kPathSeparator;
    ASSERT_TRUE(platform::SetEnvironment("VEX_FAULT_RECORD", (dir + "first").c_str()));
    const int first = InChild("", [] { return Write("old"); });
    ASSERT_TRUE(platform::SetEnvironment("VEX_FAULT_RECORD", (dir + "second").c_str()));
    const int second = InChild("", [] {
        KIVHandle pcd = Kiv().create();
        const bool ok =
            Kiv().begin(pcd) == 0 && Kiv().set(pcd, "new", "K", "P", kMasterPCD) == 0 && Kiv().end(pcd) == 0;
        Kiv().release(pcd);
        return ok;
    });
    platform::UnsetEnvironment("VEX_FAULT_RECORD");
    ASSERT_EQ(0, first);
    ASSERT_EQ(0, second);
    std::vector<std::string> made = {
        "kivservices create ~/pcd.sqlite.new-N",
        "kivservices create ~/pcd.sqlite.new-N-journal",
        "kivservices write ~/pcd.sqlite.new-N-journal 0",
        "kivservices write ~/pcd.sqlite.new-N 0",
        "kivservices remove ~/pcd.sqlite.new-N-journal",
        "kivservices create ~/pcd.sqlite.new-N-wal",
        "kivservices create ~/pcd.sqlite.new-N-shm",
        "kivservices write ~/pcd.sqlite.new-N-wal 0",  // the WAL's header, then a header and page a frame
        "kivservices write ~/pcd.sqlite.new-N-wal 32",
        "kivservices write ~/pcd.sqlite.new-N-wal 56",
        "kivservices write ~/pcd.sqlite.new-N-wal 4152",
        "kivservices write ~/pcd.sqlite.new-N-wal 4176",
        "kivservices write ~/pcd.sqlite.new-N-wal 8272",
        "kivservices write ~/pcd.sqlite.new-N-wal 8296",
        "kivservices write ~/pcd.sqlite.new-N-wal 12392",
        "kivservices write ~/pcd.sqlite.new-N-wal 12416",
        "kivservices sync ~/pcd.sqlite.new-N",
        "kivservices sync ~/pcd.sqlite.new-N-wal",
        "kivservices remove ~/pcd.sqlite.new-N-shm",
        "kivservices rename ~/pcd.sqlite.new-N ~/pcd.sqlite",
        "kivservices rename ~/pcd.sqlite.new-N-wal ~/pcd.sqlite-wal",
        "kivservices syncdir ~",
        "kivservices create ~/pcd.sqlite-shm",
        "kivservices write ~/pcd.sqlite-wal 16512",
        "kivservices write ~/pcd.sqlite-wal 16536",
        "kivservices sync ~/pcd.sqlite-wal",
    };
    // A move on Windows writes the folder through at once.
    if (std::string(platform::kPathSeparator) == "\\") {
        made.insert(
            std::find(made.begin(), made.end(), "kivservices rename ~/pcd.sqlite.new-N ~/pcd.sqlite") + 1,
            "kivservices syncdir ~");
    }
    EXPECT_EQ(made, StoreOps(dir + "first", store));
    const std::vector<std::string> appended = {
        "kivservices mark pcd-begin 1",
        "kivservices write ~/pcd.sqlite-wal 20632",
        "kivservices write ~/pcd.sqlite-wal 20656",
        "kivservices sync ~/pcd.sqlite-wal",
        "kivservices mark pcd-end 1 0",
    };
    EXPECT_EQ(appended, StoreOps(dir + "second", store));
}

}  // namespace
}  // namespace kivservicestest
