// A commit that fails: End says so, the connection goes back clean, and the
// next handle of the process neither sees the lost writes nor loses its own.
// The commit is made to fail where a full disk fails it: every write fits in
// SQLite's page cache, so the first write to the file is the commit's own
// append to the WAL, which a file-size limit at the WAL's present size stops.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "kivservices_test_util.h"
#include "support/test_support.h"

namespace {

using kivservicestest::Get;
using kivservicestest::Kiv;
using kivservicestest::ServiceLog;

// While it lives, no file of the process may grow past the store's WAL as it
// is now: the next commit's append fails (EFBIG, the signal ignored).
class WalCannotGrow {
public:
    explicit WalCannotGrow(const std::string& pcdDir) {
        struct stat wal = {};
        EXPECT_EQ(0, ::stat((pcdDir + "/pcd.sqlite-wal").c_str(), &wal)) << "the store keeps its WAL";
        ::getrlimit(RLIMIT_FSIZE, &mSaved);
        struct rlimit limited = mSaved;
        limited.rlim_cur = static_cast<rlim_t>(wal.st_size);
        mHandler = ::signal(SIGXFSZ, SIG_IGN);
        EXPECT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limited));
    }
    ~WalCannotGrow() {
        ::setrlimit(RLIMIT_FSIZE, &mSaved);
        ::signal(SIGXFSZ, mHandler);
    }
    WalCannotGrow(const WalCannotGrow&) = delete;
    WalCannotGrow& operator=(const WalCannotGrow&) = delete;

private:
    struct rlimit mSaved = {};
    void (*mHandler)(int) = nullptr;
};

TEST(PcdCommitFailure, EndSaysSoAndTheNextHandleSeesNoneOfItAndKeepsItsOwn) {
    const std::string pcdDir = testsupport::MakeTempDir("pcd");
    ::setenv("KIV_PCD_DIR", pcdDir.c_str(), 1);
    const std::string logPath = testsupport::MakeTempDir("log") + "/service.log";
    // In a child of its own, so that the limit and the store's connections
    // end with it.
    EXPECT_EQ(
        0, testsupport::RunInForkedChild([&] {
            auto& kiv = Kiv();
            ServiceLog log(logPath);
            KIVHandle first = kiv.create();
            kiv.begin(first);
            EXPECT_EQ(0, kiv.set(first, "kept", "Before", "PAY", kMasterPCD));
            EXPECT_EQ(0, kiv.end(first));  // the store and its WAL exist now

            kiv.begin(first);
            for (int i = 0; i < 50; ++i) {
                const std::string key = "Lost" + std::to_string(i);
                EXPECT_EQ(0, kiv.set(first, "lost", key.c_str(), "PAY", kMasterPCD));
            }
            int ended = 0;
            {
                WalCannotGrow full(pcdDir);
                ended = kiv.end(first);
            }
            EXPECT_NE(0, ended) << "a commit that did not happen answers a failure";
            EXPECT_NE(std::string::npos, log.Text().find("C_KIVPCDServiceEndTransaction: the commit on "))
                << log.Text();
            // The same handle goes on as a new one would.
            EXPECT_EQ(kivservicestest::kAbsent, Get(first, "Lost0", "PAY", kMasterPCD));
            kiv.release(first);

            // The released connection serves the next handle.
            KIVHandle second = kiv.create();
            kiv.begin(second);
            EXPECT_EQ(kivservicestest::kAbsent, Get(second, "Lost0", "PAY", kMasterPCD));
            EXPECT_EQ(kivservicestest::kAbsent, Get(second, "Lost49", "PAY", kMasterPCD));
            EXPECT_EQ("kept", Get(second, "Before", "PAY", kMasterPCD));
            EXPECT_EQ(0, kiv.set(second, "mine", "After", "PAY", kMasterPCD));
            EXPECT_EQ(0, kiv.end(second));
            kiv.release(second);
            return ::testing::Test::HasFailure() ? 1 : 0;
        }));

    // Another process, which reads the store from its file.
    auto& kiv = Kiv();
    KIVHandle reader = kiv.create();
    EXPECT_EQ("kept", Get(reader, "Before", "PAY", kMasterPCD));
    EXPECT_EQ("mine", Get(reader, "After", "PAY", kMasterPCD));
    EXPECT_EQ(kivservicestest::kAbsent, Get(reader, "Lost0", "PAY", kMasterPCD));
    EXPECT_EQ(kivservicestest::kAbsent, Get(reader, "Lost49", "PAY", kMasterPCD));
    kiv.release(reader);
}

}  // namespace
