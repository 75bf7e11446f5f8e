// The PCD across processes: what one process commits the next one reads, a
// killed process leaves all or nothing of its transaction, and concurrent
// writers lose nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kivservices_test_util.h"
#include "support/test_support.h"

namespace {

using kivservicestest::Get;
using kivservicestest::Kiv;
using kivservicestest::Log;

// Gives each test a store directory of its own and the default busy timeout. Both settings travel
// through the environment, which forked children inherit, so parent and children open the same
// store. Connections kept from an earlier test stay in the pool but are not reused, because the
// pool looks them up by store path.
class PcdProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("KIV_PCD_DIR", testsupport::MakeTempDir("pcd").c_str(), 1);
        ::unsetenv("KIV_PCD_BUSY_TIMEOUT_MS");
        Kiv();  // loaded before any fork, as in a process that loaded it once
    }
};

// Returns -1 when the listing fails, so a store that cannot be read is not mistaken for an empty
// one, which gives 0.
int CountKeys(PCDDatabase db) {
    // The lambda captures nothing and reaches the counter through the context pointer, which is
    // the address of n passed as the last argument of listKeys.
    auto count = [](void* context, const char*, const char*, const char*) {
        ++*static_cast<int*>(context);
        return 0;
    };
    KIVHandle pcd = Kiv().create();
    int n = 0;
    int rc = Kiv().listKeys(pcd, db, 1, nullptr, count, &n);
    Kiv().release(pcd);
    return rc == 0 ? n : -1;
}

// Writes keys k0..k<count-1> into the subdomain inside one transaction;
// the number of failed calls.
int WriteKeys(KIVHandle pcd, const std::string& subdomain, int count) {
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        std::string key = "k" + std::to_string(i);
        // The comparison binds tighter than the addition, so a failed call adds 1 whatever its
        // code. The value repeats subdomain and key, for example "before-end/k7" for k7, which
        // lets a reader tell that a value belongs to its key.
        failures +=
            Kiv().set(pcd, (subdomain + "/" + key).c_str(), key.c_str(), subdomain.c_str(), kMasterPCD) != 0;
    }
    return failures;
}

TEST_F(PcdProcessTest, WhatOneProcessCommitsTheNextReads) {
    auto& kiv = Kiv();
    // Writer and reader are separate children and the parent opens no handle, so the second child
    // can get the values only from the store's files, not from memory or a connection left by the
    // first.
    ASSERT_EQ(0, testsupport::RunInForkedChild([&] {
                  KIVHandle pcd = kiv.create();
                  int rc = kiv.checkDatabase(pcd, kMasterPCD) + kiv.begin(pcd);
                  rc += kiv.set(pcd, "/opt/p/KIV/application.xml", "KIVConfigPath", "P", kMasterPCD);
                  rc += kiv.set(pcd, "1", "EULA_ACCEPTED", nullptr, kCachePCD);
                  rc += kiv.end(pcd) + kiv.release(pcd);
                  return rc;
              }));
    ASSERT_EQ(0, testsupport::RunInForkedChild([&] {
                  KIVHandle pcd = kiv.create();
                  bool ok = Get(pcd, "KIVConfigPath", "P", kMasterPCD) == "/opt/p/KIV/application.xml" &&
                            Get(pcd, "EULA_ACCEPTED", nullptr, kCachePCD) == "1";
                  kiv.release(pcd);
                  return ok ? 0 : 1;
              }));
}

TEST_F(PcdProcessTest, AProcessKilledBeforeEndLeavesNoneOfItsWritesAndAfterEndAll) {
    auto& kiv = Kiv();
    struct Case {
        const char* subdomain;
        bool endFirst;
        int expectedKeys;
    } cases[] = {{"before-end", false, 0}, {"after-end", true, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subdomain);
        // The statuses tell the failures apart: 1 for a failed write, 2 for a failed End, 3 if the
        // process outlived the signal. SIGKILL cannot be caught, so no destructor or exit handler
        // gets to commit, roll back or close anything.
        int status = testsupport::RunInForkedChild([&] {
            KIVHandle pcd = kiv.create();
            kiv.begin(pcd);
            if (WriteKeys(pcd, c.subdomain, 200) != 0) return 1;
            if (c.endFirst && kiv.end(pcd) != 0) return 2;
            ::raise(SIGKILL);
            return 3;
        });
        // 128 + 9 = 137 shows that the child got as far as the kill; a smaller status would mean
        // that it left at an earlier step.
        ASSERT_EQ(128 + SIGKILL, status);
        KIVHandle pcd = kiv.create();
        int found = 0;
        for (int i = 0; i < 200; ++i) {
            std::string key = "k" + std::to_string(i);
            // Compares the value and not just the key's presence, and adds 1 for a match. The
            // count must be 0 or 200: a number between them would be a transaction kept in part.
            found += Get(pcd, key.c_str(), c.subdomain, kMasterPCD) == std::string(c.subdomain) + "/" + key;
        }
        EXPECT_EQ(c.expectedKeys, found);
        // The killed writer's lock went with it.
        EXPECT_EQ(0, kiv.begin(pcd));
        // Written after the count and into this case's own subdomain, so it does not change what
        // the next case finds in the store they share.
        EXPECT_EQ(0, kiv.set(pcd, "v", "after", c.subdomain, kMasterPCD));
        EXPECT_EQ(0, kiv.end(pcd));
        kiv.release(pcd);
    }
}

TEST_F(PcdProcessTest, AForkedChildNeitherTakesNorClosesTheParentsConnections) {
    auto& kiv = Kiv();
    KIVHandle kept = kiv.create();
    // Created while the first handle is still open, so each has a connection of its own. Had the
    // first been released before, this handle would have taken its connection from the pool, and
    // no kept connection would be left at the fork.
    KIVHandle writer = kiv.create();
    ASSERT_EQ(0, kiv.set(kept, "committed", "Before", "P", kMasterPCD));
    ASSERT_EQ(0, kiv.release(kept));  // its connection waits for the next handle
    ASSERT_EQ(0, kiv.begin(writer));
    ASSERT_EQ(0, kiv.set(writer, "open", "Parent", "P", kMasterPCD));
    // Taken with one connection in the pool and one inside a write transaction, the two kinds a
    // child can inherit.
    const int parentConnections = kivservicestest::OpenStoreConnections();

    // Each status from 10 to 16 names the step that went wrong in the child, where a test
    // assertion would not reach the parent's results.
    EXPECT_EQ(0, testsupport::RunInForkedChild([&] {
                  KIVHandle own = kiv.create();
                  // The count grows by one because the pool drops inherited connections from its
                  // list without closing them and then opens a new one. An unchanged count would
                  // mean that the child had taken the parent's.
                  if (kivservicestest::OpenStoreConnections() != parentConnections + 1)
                      return 10;  // opened its own
                  if (Get(own, "Before", "P", kMasterPCD) != "committed") return 11;
                  if (Get(own, "Parent", "P", kMasterPCD) != "<2>")
                      return 12;  // not the parent's transaction
                  // The inherited handle refuses work and is released without touching
                  // the parent's connection.
                  if (kiv.set(writer, "child", "Child", "P", kMasterPCD) == 0) return 13;
                  if (kiv.end(writer) == 0) return 14;
                  if (kiv.release(writer) != 0 || kiv.release(own) != 0) return 15;
                  // The child's own connection went to the pool with the release above, so this
                  // handle gets it back and the count stays at one more than the parent's.
                  KIVHandle next = kiv.create();
                  if (kivservicestest::OpenStoreConnections() != parentConnections + 1)
                      return 16;  // took its own back
                  kiv.release(next);
                  return 0;
              }));

    EXPECT_EQ(parentConnections, kivservicestest::OpenStoreConnections());
    // Continues the transaction begun before the fork, so End commits "open" and "more" together.
    // Had the child's End or release reached the connection, these two calls or the reads below
    // would show it.
    EXPECT_EQ(0, kiv.set(writer, "more", "Later", "P", kMasterPCD));
    EXPECT_EQ(0, kiv.end(writer)) << "the parent's transaction and lock are as they were";
    KIVHandle reader = kiv.create();
    EXPECT_EQ("open", Get(reader, "Parent", "P", kMasterPCD));
    EXPECT_EQ("more", Get(reader, "Later", "P", kMasterPCD));
    EXPECT_EQ("<2>", Get(reader, "Child", "P", kMasterPCD));
    EXPECT_EQ(0, kiv.checkIntegrity(reader, nullptr, 0));
    kiv.release(reader);
    kiv.release(writer);
}

TEST_F(PcdProcessTest, AChildForkedDuringItsParentsWriteFailsItsWritesAtOnceAndSaysWhy) {
    auto& kiv = Kiv();
    const std::string logs = testsupport::MakeTempDir("log");
    struct Case {
        const char* name;
        bool parentWriting;  // the parent's write transaction is open at the fork
    } cases[] = {{"forked during the write", true}, {"forked after End", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVHandle writer = kiv.create();
        // In the first case the transaction stays open across the fork. In the second End closes
        // it, though the handle itself remains open, so only the open write can account for the
        // child's failure.
        ASSERT_EQ(0, kiv.begin(writer));
        ASSERT_EQ(0, kiv.set(writer, "open", "Parent", "P", kMasterPCD));
        if (!c.parentWriting) {
            ASSERT_EQ(0, kiv.end(writer));
        }
        const std::string logPath = logs + "/" + std::to_string(&c - cases) + ".log";
        const int status = testsupport::RunInForkedChild([&] {
            kivservicestest::ServiceLog log(logPath);
            KIVHandle own = kiv.create();
            const auto start = std::chrono::steady_clock::now();
            const int rc = kiv.set(own, "child", "Child", "P", kMasterPCD);
            const auto took = std::chrono::steady_clock::now() - start;
            kiv.release(own);
            if (!c.parentWriting) return rc == 0 ? 0 : 10;
            if (rc == 0) return 11;
            // The fixture leaves the busy timeout at its default of 10000 ms, so a failure within
            // one second shows that the child did not wait for the lock but was refused at once.
            return took < std::chrono::seconds(1) ? 0 : 12;
        });
        EXPECT_EQ(0, status) << testsupport::ReadFile(logPath);
        if (c.parentWriting) {
            EXPECT_NE(std::string::npos, testsupport::ReadFile(logPath).find("when this process was forked"))
                << testsupport::ReadFile(logPath);
            EXPECT_EQ(0, kiv.end(writer)) << "the parent's transaction is as it was";
        }
        kiv.release(writer);
    }
}

struct LockFigures {
    int64_t wait = 0, hold = 0, transactions = 0;
};

// The two times are the longest seen by this process since the library was loaded and can only
// rise. Only the transaction count can be compared by difference.
LockFigures LockNow() {
    LockFigures figures;
    Kiv().lockStatistics(&figures.wait, &figures.hold, &figures.transactions);
    return figures;
}

TEST_F(PcdProcessTest, LockStatisticsGiveTheLongestWaitAndHoldAndCountWriteTransactions) {
    auto& kiv = Kiv();
    // All three results are optional: null pointers are accepted and the call still succeeds.
    EXPECT_EQ(0, kiv.lockStatistics(nullptr, nullptr, nullptr));
    const LockFigures start = LockNow();
    KIVHandle pcd = kiv.create();
    ASSERT_EQ(0, kiv.begin(pcd));
    ASSERT_EQ(0, kiv.set(pcd, "1", "A", "P", kMasterPCD));
    ASSERT_EQ(0, kiv.set(pcd, "2", "B", "P", kMasterPCD));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_EQ(0, kiv.end(pcd));                             // one
    ASSERT_EQ(0, kiv.set(pcd, "3", "C", "P", kMasterPCD));  // one of its own
    ASSERT_EQ(0, kiv.begin(pcd));
    Get(pcd, "A", "P", kMasterPCD);
    ASSERT_EQ(0, kiv.end(pcd));  // none: nothing written
    ASSERT_EQ(0, kiv.begin(pcd));
    ASSERT_EQ(0, kiv.set(pcd, "4", "D", "P", kMasterPCD));
    ASSERT_EQ(0, kiv.release(pcd));  // one, rolled back
    const LockFigures after = LockNow();
    EXPECT_EQ(3, after.transactions - start.transactions);
    // The hold is at least the 60 ms sleep, or 60000 microseconds, since the sleep lies between
    // the writes and End. It is only a lower bound, as an earlier, longer hold in this process
    // would remain the maximum.
    EXPECT_GE(after.hold, 60000) << "held from the first write to End";

    // Another process holds the lock while this one waits for it.
    int held[2], go[2];
    // Two pipes order the processes: the holder reports on the first that it has written and so
    // has the lock, and the parent says on the second that it is about to ask for it.
    ASSERT_EQ(0, ::pipe(held));
    ASSERT_EQ(0, ::pipe(go));
    // Flushed before the fork so that the child does not inherit buffered output, which could then
    // be written twice.
    std::fflush(nullptr);
    pid_t holder = ::fork();
    if (holder == 0) {
        KIVHandle own = kiv.create();
        kiv.begin(own);
        int rc = kiv.set(own, "h", "Holder", "P", kMasterPCD);
        char byte = 'h';
        if (::write(held[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(90);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rc += kiv.end(own);
        ::_exit(rc);
    }
    char byte;
    ASSERT_EQ(1, ::read(held[0], &byte, 1));
    // Opened before the holder is told to go on, so the time for opening does not eat into the
    // holder's 100 ms sleep.
    pcd = kiv.create();
    ASSERT_EQ(1, ::write(go[1], "g", 1));
    EXPECT_EQ(0, kiv.set(pcd, "w", "Waiter", "P", kMasterPCD));
    kiv.release(pcd);
    int status = 0;
    ASSERT_EQ(holder, ::waitpid(holder, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The bound is 20 ms below the holder's sleep, because the sleep may start a little before the
    // parent's write asks for the lock.
    EXPECT_GE(LockNow().wait, 80000) << "waited while the holder slept 100 ms";
    for (int fd : {held[0], held[1], go[0], go[1]}) ::close(fd);
}

// Forked children that wait at a gate until all are started.
class Children {
public:
    // The gate is a pipe into which nothing is written. Children block reading it, and closing the
    // last write end gives them all end of file at the same moment.
    Children() {
        if (::pipe(mGate) != 0) throw std::runtime_error("pipe");
    }
    ~Children() {
        ::close(mGate[0]);
        if (mGate[1] >= 0) ::close(mGate[1]);
    }
    // The child must close its inherited write end before it reads: while any copy is open, end of
    // file does not arrive and the children would wait on each other.
    void Start(const std::function<int()>& fn) {
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(mGate[1]);
            char byte;
            // End of file returns 0 and ends the loop; a read interrupted by a signal returns -1
            // and is tried again.
            while (::read(mGate[0], &byte, 1) < 0) {
            }
            // Stays 99 when the function throws, so an exception counts as a failure and does not
            // unwind into the test runner's copy in the child.
            int rc = 99;
            try {
                rc = fn();
            } catch (...) {
            }
            ::_exit(rc);
        }
        mPids.push_back(pid);
    }
    // Opens the gate; the exit statuses in start order (128 + signal when killed).
    std::vector<int> OpenAndWait() {
        ::close(mGate[1]);
        // Marks the write end as closed, so the destructor does not close the same number again,
        // which might by then belong to another file.
        mGate[1] = -1;
        std::vector<int> statuses;
        for (pid_t pid : mPids) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0) {
            }
            statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        return statuses;
    }

private:
    int mGate[2];
    std::vector<pid_t> mPids;
};

TEST_F(PcdProcessTest, ConcurrentWritersInTransactionsLoseNothing) {
    auto& kiv = Kiv();
    constexpr int kWriters = 6, kTransactions = 15, kKeysEach = 20;
    {
        // Makes the store before the fork, so the children compete only for the write lock and not
        // for the store's creation.
        KIVHandle pcd = kiv.create();
        ASSERT_EQ(0, kiv.checkDatabase(pcd, kMasterPCD));
        kiv.release(pcd);
    }
    Children children;
    for (int w = 0; w < kWriters; ++w) {
        children.Start([&kiv, w] {
            int failures = 0;
            KIVHandle pcd = kiv.create();
            for (int t = 0; t < kTransactions; ++t) {
                failures += kiv.begin(pcd) != 0;
                // Each writer and transaction has its own subdomain, such as "w2t7", so no key is
                // overwritten and a lost write lowers the total.
                failures += WriteKeys(pcd, "w" + std::to_string(w) + "t" + std::to_string(t), kKeysEach);
                // A shared key every writer overwrites: the last commit wins whole.
                failures += kiv.set(pcd, std::to_string(w).c_str(), "shared", "all", kCachePCD) != 0;
                failures += kiv.end(pcd) != 0;
            }
            kiv.release(pcd);
            // An exit status keeps only the low eight bits, and up to 15 * 23 = 345 calls can fail
            // here: 256 failures would read as 0 without the cap.
            return failures > 100 ? 100 : failures;
        });
    }
    EXPECT_EQ(std::vector<int>(kWriters, 0), children.OpenAndWait());
    // 6 writers * 15 transactions * 20 keys = 1800 keys. The shared key is in the other database
    // and counts once however often it was overwritten.
    EXPECT_EQ(kWriters * kTransactions * kKeysEach, CountKeys(kMasterPCD));
    EXPECT_EQ(1, CountKeys(kCachePCD));
}

TEST_F(PcdProcessTest, ProcessesOpeningANewStoreAtOnceAllGetIt) {
    auto& kiv = Kiv();
    for (int round = 0; round < 3; ++round) {
        ::setenv("KIV_PCD_DIR", testsupport::MakeTempDir("new").c_str(), 1);
        // The parent opens no handle on the new directory before the gate opens, so the store does
        // not exist yet and the six children race to create it.
        Children children;
        for (int c = 0; c < 6; ++c) {
            children.Start([&kiv, c] {
                // One waits for the other's creation of the store, as for a write.
                KIVHandle pcd = kiv.create();
                int rc = kiv.checkDatabase(pcd, kMasterPCD) != 0;
                rc += kiv.set(pcd, "v", std::to_string(c).c_str(), "P", kMasterPCD) != 0;
                kiv.release(pcd);
                return rc;
            });
        }
        EXPECT_EQ(std::vector<int>(6, 0), children.OpenAndWait()) << "round " << round;
        EXPECT_EQ(6, CountKeys(kMasterPCD));
    }
}

TEST_F(PcdProcessTest, AWriterWaitsBoundedlyForAnotherProcessesTransaction) {
    auto& kiv = Kiv();
    int held[2], release[2];
    ASSERT_EQ(0, ::pipe(held));
    ASSERT_EQ(0, ::pipe(release));
    std::fflush(nullptr);
    pid_t holder = ::fork();
    if (holder == 0) {
        KIVHandle pcd = kiv.create();
        kiv.begin(pcd);
        int rc = kiv.set(pcd, "holder", "H", "P", kMasterPCD);
        char bytes[2] = {'h', 0};
        if (::write(held[1], bytes, 1) != 1) ::_exit(90);
        // Holds until told, then ends a moment later.
        if (::read(release[0], bytes, 2) <= 0) ::_exit(91);
        ::usleep(300 * 1000);
        rc += kiv.end(pcd);
        ::_exit(rc);
    }
    char byte;
    ASSERT_EQ(1, ::read(held[0], &byte, 1));

    ::setenv("KIV_PCD_BUSY_TIMEOUT_MS", "200", 1);
    kivservicestest::ServiceLog log(testsupport::MakeTempDir("log") + "/service.log");
    // The timeout is read when a handle gets its connection, so the variable must be set before
    // create. The holder was forked earlier and keeps the default.
    KIVHandle pcd = kiv.create();
    EXPECT_NE(0, kiv.set(pcd, "v", "K", "P", kMasterPCD)) << "still locked after the wait";
    EXPECT_NE(std::string::npos, log.Text().find("PCDService error: ")) << log.Text();
    EXPECT_EQ("<2>", Get(pcd, "H", "P", kMasterPCD)) << "uncommitted writes of another process stay unseen";
    kiv.release(pcd);

    ::setenv("KIV_PCD_BUSY_TIMEOUT_MS", "10000", 1);
    // A new handle is needed to pick up the longer timeout; it is applied even to a connection
    // taken back from the pool.
    pcd = kiv.create();
    // Begin succeeds while the holder still has the lock and has not been told to finish, so it
    // cannot be taking the write lock itself; the first write does.
    ASSERT_EQ(0, kiv.begin(pcd));
    // The holder sleeps 300 ms after reading this, so the write below meets a lock that is still
    // held and has to wait, well within its 10000 ms.
    ASSERT_EQ(2, ::write(release[1], "go", 2));
    EXPECT_EQ(0, kiv.set(pcd, "v", "K", "P", kMasterPCD)) << "waited for the holder's End";
    // The holder committed after this handle's Begin, yet its value is seen: the transaction's
    // view is not fixed at Begin.
    EXPECT_EQ("holder", Get(pcd, "H", "P", kMasterPCD));
    EXPECT_EQ(0, kiv.end(pcd));
    kiv.release(pcd);

    int status = 0;
    ASSERT_EQ(holder, ::waitpid(holder, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {held[0], held[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
