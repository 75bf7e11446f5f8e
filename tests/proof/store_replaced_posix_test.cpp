// A copy of the store renamed over it while an install writes, with vexctl's
// waiting notice polling the store from another thread of the installer:
// the install fails and says why, and never dies of a signal. (A second
// connection of the installer's process on the new file would take the
// shared memory of the old one for its own and truncate it under the
// install.) The short form runs 5 installs, the long form ("long" label) 20.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "proof/proof_test_util.h"

namespace {

using namespace prooftest;
using testsupport::ReadFile;

// Keys enough for the install's write transaction to last about half a
// second, so that the notice polls the store during it.
const int kKeys = 400000;

// vexctl with the arguments, its output in the file; its process id.
pid_t StartVexctl(const std::vector<std::string>& args, const std::string& output) {
    std::vector<std::string> command = VexctlCommand(args);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> argv;
        for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// The process holding the store's WAL write lock (the first lock byte of its
// shared-memory file, 120, as SQLite's unix layer places it), or 0. Only
// asked, never taken: this process has no connection whose locks a close
// could drop.
pid_t WalWriter(const std::string& shm) {
    const int fd = ::open(shm.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 120;
    lock.l_len = 1;
    const bool asked = ::fcntl(fd, F_GETLK, &lock) == 0;
    ::close(fd);
    return asked && lock.l_type != F_UNLCK ? lock.l_pid : 0;
}

// Waits until the installer has held the write lock for 100 ms (its long
// transaction, not a short commit of the session's); false when it ended
// or a minute passed first.
bool WaitForLongWrite(pid_t installer, const std::string& shm) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::minutes(1);
    Clock::time_point heldSince = Clock::now();
    bool held = false;
    while (Clock::now() < deadline) {
        if (WalWriter(shm) != installer) {
            held = false;
            int status = 0;
            if (::waitpid(installer, &status, WNOHANG) == installer) return false;
        } else if (!held) {
            held = true;
            heldSince = Clock::now();
        } else if (Clock::now() - heldSince >= std::chrono::milliseconds(100)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(StoreReplaced, ACopyRenamedOverTheStoreDuringAnInstallFailsItWithoutACrash) {
    const int runs = LongRun() ? 20 : 5;
    const Scratch scratch = FreshScratch();
    Product product = MakeProduct("BIG", "BIG-4000", kKeys);
    ASSERT_EQ(0, MakeStore().exitCode);
    const std::string store = scratch.pcd + "/pcd.sqlite";
    const std::string output = testsupport::MakeTempDir("replaced") + "/out";
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        product.payload = "BIG" + std::to_string(run);
        const pid_t installer = StartVexctl(InstallArgs(product, {}), output);
        ASSERT_GT(installer, 0);
        const bool writing = WaitForLongWrite(installer, store + "-shm");
        if (writing) {
            testsupport::WriteFile(store + ".copy", ReadFile(store));
            ASSERT_EQ(0, ::rename((store + ".copy").c_str(), store.c_str()));
        }
        int status = 0;
        ASSERT_EQ(installer, ::waitpid(installer, &status, 0));
        const std::string said = ReadFile(output);
        ASSERT_TRUE(writing) << "the install never held the store long\n" << said;
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << "\n" << said;
        EXPECT_NE(0, WEXITSTATUS(status)) << said;
        EXPECT_NE(std::string::npos, said.find("vex_commitInstall: 10 ")) << said;
        EXPECT_NE(std::string::npos, said.find("pcd.sqlite was moved or deleted")) << said;
        EXPECT_EQ(std::string::npos, said.find("malformed")) << said;
    }
    EXPECT_EQ("", StoreProblem());
}

}  // namespace
