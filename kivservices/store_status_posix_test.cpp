// Whether another writer holds the store: the writer is a forked child,
// told by pipes when to write and when to end.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kivservices_test_util.h"

namespace {

using kivservicestest::Get;
using kivservicestest::Kiv;

decltype(&C_KIVPCDServiceStoreLocked) StoreLocked() { return Kiv().storeLocked; }

TEST(StoreStatus, LockedOnlyWhileAnotherProcessWrites) {
    ASSERT_NE(nullptr, StoreLocked());
    EXPECT_EQ(0, StoreLocked()());  // no store yet
    EXPECT_FALSE(testsupport::FileExists(testsupport::PcdDir() + "/pcd.sqlite"));

    KIVHandle pcd = Kiv().create();
    ASSERT_EQ(0, Kiv().set(pcd, "v", "k", "s", kMasterPCD));
    EXPECT_EQ(0, StoreLocked()());  // idle store

    int ready[2], release[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(release));
    pid_t writer = ::fork();
    if (writer == 0) {
        KIVHandle own = Kiv().create();
        Kiv().begin(own);
        int rc = Kiv().set(own, "w", "k", "s", kMasterPCD);
        char byte = rc == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        Kiv().end(own);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    ASSERT_EQ('y', byte);
    EXPECT_EQ(1, StoreLocked()());
    EXPECT_EQ("v", Get(pcd, "k", "s", kMasterPCD));  // the probe changed nothing
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_EQ(0, StoreLocked()());
    EXPECT_EQ("w", Get(pcd, "k", "s", kMasterPCD));
    Kiv().release(pcd);
}

}  // namespace
