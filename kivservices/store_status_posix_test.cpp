// Whether a writer holds the store, asked from a second thread as vexctl's
// waiting notice asks it during an install. The writer is another process (a
// forked child or a StoreLockHolder) or this one.
//
// A process with the store open asks through no connection of its own: one
// would show among the process's open files afterwards, as SQLite keeps a
// closed connection's file open while another connection of the process
// holds locks on it.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "kivservices_test_util.h"
#include "support/store.h"

namespace {

using kivservicestest::Get;
using kivservicestest::Kiv;
using kivservicestest::OpenStoreConnections;

int AskedFromAnotherThread() {
    int answer = -9;
    std::thread([&] { answer = Kiv().storeLocked(); }).join();
    return answer;
}

// The answer, and a test failure when the question opened a connection.
int AskedWithoutAConnection() {
    const int before = OpenStoreConnections();
    const int answer = AskedFromAnotherThread();
    EXPECT_EQ(before, OpenStoreConnections()) << "the question opened a connection of its own";
    return answer;
}

TEST(StoreStatus, AProcessWithoutTheStoreOpenAsksThroughAConnectionOfItsOwn) {
    ASSERT_NE(nullptr, Kiv().storeLocked);
    EXPECT_EQ(0, AskedFromAnotherThread());  // no store yet
    EXPECT_FALSE(testsupport::FileExists(testsupport::PcdDir() + "/pcd.sqlite"));

    int ready[2], release[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(release));
    std::fflush(nullptr);
    pid_t writer = ::fork();
    if (writer == 0) {
        KIVHandle own = Kiv().create();
        int rc = Kiv().set(own, "v", "k", "s", kMasterPCD);
        char byte = 'n';
        if (rc == 0 && Kiv().release(own) == 0) {
            // The parent asks about the idle store, then about this write.
            (void)!::write(ready[1], "i", 1);
            (void)!::read(release[0], &byte, 1);
            own = Kiv().create();
            Kiv().begin(own);
            byte = Kiv().set(own, "w", "k", "s", kMasterPCD) == 0 ? 'y' : 'n';
        }
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        Kiv().end(own);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    EXPECT_EQ(0, AskedFromAnotherThread());  // idle store
    ASSERT_EQ(1, ::write(release[1], "x", 1));
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    ASSERT_EQ('y', byte);
    EXPECT_EQ(1, AskedFromAnotherThread());
    ASSERT_EQ(1, ::write(release[1], "x", 1));
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_EQ(0, AskedFromAnotherThread());
    KIVHandle pcd = Kiv().create();
    EXPECT_EQ("w", Get(pcd, "k", "s", kMasterPCD)) << "the probes changed nothing";
    Kiv().release(pcd);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST(StoreStatus, AProcessWithTheStoreOpenAnswersFromItsOwnConnections) {
    ::setenv("KIV_PCD_BUSY_TIMEOUT_MS", "20000", 1);
    KIVHandle pcd = Kiv().create();
    ASSERT_EQ(0, Kiv().set(pcd, "v", "k", "s", kMasterPCD));
    EXPECT_EQ(-1, AskedWithoutAConnection()) << "its one connection is its handle's: it cannot tell";

    ASSERT_EQ(0, Kiv().begin(pcd));
    ASSERT_EQ(0, Kiv().set(pcd, "w", "k", "s", kMasterPCD));
    EXPECT_EQ(2, AskedWithoutAConnection()) << "its own write transaction holds the store";
    ASSERT_EQ(0, Kiv().end(pcd));

    KIVHandle kept = Kiv().create();
    ASSERT_EQ(0, Kiv().release(kept));
    EXPECT_EQ(0, AskedWithoutAConnection()) << "asked through the kept connection";
    {
        auto holder = std::make_unique<testsupport::StoreLockHolder>();
        ASSERT_TRUE(holder->holding());
        EXPECT_EQ(1, AskedWithoutAConnection()) << "another process writes";

        // The kept connection in use again: the one answer left is the
        // handle's wait for the other process's lock.
        KIVHandle other = Kiv().create();
        EXPECT_EQ(-1, AskedWithoutAConnection());
        int written = -1;
        std::thread waiter([&] { written = Kiv().set(pcd, "after", "k", "s", kMasterPCD); });
        int answer = -1;
        for (int i = 0; i < 200 && answer != 1; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            answer = AskedWithoutAConnection();
        }
        EXPECT_EQ(1, answer) << "this process waits for another's lock";
        holder.reset();
        waiter.join();
        EXPECT_EQ(0, written);
        Kiv().release(other);
    }
    EXPECT_EQ("after", Get(pcd, "k", "s", kMasterPCD));
    Kiv().release(pcd);
    ::unsetenv("KIV_PCD_BUSY_TIMEOUT_MS");
}

}  // namespace
