// The connections a process keeps to the store, counted among its open
// files (POSIX: read from /proc/self/fd).
#include <gtest/gtest.h>

#include <string>

#include "kivservices_test_util.h"

namespace {

using kivservicestest::Get;
using kivservicestest::kAbsent;
using kivservicestest::Kiv;
using kivservicestest::PcdTest;

TEST_F(PcdTest, AReleasedHandlesConnectionServesTheNextHandleOfTheProcess) {
    auto& kiv = Kiv();
    const int open = kivservicestest::OpenStoreConnections();
    ASSERT_EQ(1, open) << "the fixture's handle has its own";
    for (int round = 0; round < 20; ++round) {
        KIVHandle pcd = kiv.create();
        ASSERT_EQ(0, kiv.begin(pcd));
        ASSERT_EQ(0, kiv.set(pcd, std::to_string(round).c_str(), "Round", "P", kMasterPCD));
        ASSERT_EQ(0, kiv.end(pcd));
        ASSERT_EQ(0, kiv.release(pcd));
    }
    EXPECT_EQ(open + 1, kivservicestest::OpenStoreConnections()) << "one kept, reused by every round";
    EXPECT_EQ("19", Get(mPcd, "Round", "P", kMasterPCD));

    // Handles alive together each have their own, so their transactions
    // stay apart; the kept one carries nothing of its last handle over.
    KIVHandle first = kiv.create(), second = kiv.create();
    EXPECT_EQ(open + 2, kivservicestest::OpenStoreConnections());
    ASSERT_EQ(0, kiv.begin(first));
    ASSERT_EQ(0, kiv.set(first, "dropped", "Released", "P", kMasterPCD));
    ASSERT_EQ(0, kiv.release(first));
    KIVHandle again = kiv.create();
    EXPECT_EQ(kAbsent, Get(again, "Released", "P", kMasterPCD));
    EXPECT_EQ(0, kiv.set(again, "v", "Next", "P", kMasterPCD)) << "no lock left behind";
    EXPECT_EQ("v", Get(second, "Next", "P", kMasterPCD));
    kiv.release(again);
    kiv.release(second);
}

}  // namespace
