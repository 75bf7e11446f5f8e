// Installs on a machine that is in a bad way: the store directory read-only,
// missing, impossible to create, moved or removed during the install, or on
// a full file system; the temporary directories read-only or full; the tag
// directory impossible to create; the service library missing. Each call
// answers a status its table allows, and never success for what was not
// stored; nothing is left that trips the next run, and once the machine is
// mended a new install gives the whole store.
//
// Mode bits do not stop root, so as root a directory is made read-only with
// a read-only bind mount, and a full file system is a small tmpfs; both in a
// mount namespace of the child's own, which the kernel drops with the child.
// Without root the read-only cases use mode bits and the full ones skip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "proof/proof_test_util.h"

namespace {

using namespace prooftest;
using testsupport::MakeTempDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

bool IsRoot() { return ::geteuid() == 0; }

// In a child: mounts of its own, gone with it.
void PrivateMounts() {
    ASSERT_EQ(0, ::unshare(CLONE_NEWNS)) << "unshare";
    ASSERT_EQ(0, ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr));
}

void MakeReadOnly(const std::string& dir) {
    if (IsRoot()) {
        ASSERT_EQ(0, ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr)) << dir;
        ASSERT_EQ(0, ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr))
            << dir;
        return;
    }
    for (const std::string& name : DirectoryEntries(dir)) ::chmod((dir + "/" + name).c_str(), 0444);
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0555));
}

void MakeWritable(const std::string& dir) {
    if (IsRoot()) {
        ASSERT_EQ(0, ::umount(dir.c_str())) << dir;
        return;
    }
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0755));
    for (const std::string& name : DirectoryEntries(dir)) ::chmod((dir + "/" + name).c_str(), 0644);
}

// A 1 MiB file system at dir (root only), filled but for about `room` bytes
// by a file named filler.
const char kFiller[] = "filler";
void FillUp(const std::string& dir, size_t room) {
    ASSERT_EQ(0, ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m,mode=0755")) << dir;
    const std::string filler = dir + "/" + kFiller;
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_LE(0, fd);
    const std::string block(4096, 'f');
    size_t written = 0;
    while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()))
        written += block.size();
    ASSERT_EQ(0, ::ftruncate(fd, static_cast<off_t>(written > room ? written - room : 0)));
    ::close(fd);
}

void Unfill(const std::string& dir) { ASSERT_EQ(0, ::unlink((dir + "/" + kFiller).c_str())); }

const std::set<int> kEntryStatuses = {0, 1, 2, 4, 6, 8, 9, 10, 11, 28, 257};

// ---- One machine -------------------------------------------------------------

struct Machine {
    Scratch scratch;
    Product product;
    std::vector<Override> overrides;
};

Machine NewMachine(int keys) {
    Machine machine{FreshScratch(), MakeProduct("BROKEN-10", "BROKEN-1000", keys), {}};
    machine.overrides = Overrides(machine.product, 4);
    return machine;
}

// The store a good install of the product leaves, comparable across machines.
Store GoodStore(int keys) {
    const Machine machine = NewMachine(keys);
    const Outcome run = Vexctl(InstallArgs(machine.product, machine.overrides));
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    return Comparable(ReadStore(), {machine.product.dir});
}

// After the machine is mended: the store reads back whole, a new install
// succeeds and gives the whole store with its tag, and no temporary file of
// the failed run is in the way.
void ExpectANewInstallPutsItRight(const Machine& machine, const Store& good) {
    EXPECT_EQ("", StoreProblem());
    const Outcome run = Vexctl(InstallArgs(machine.product, machine.overrides));
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    const Store store = Comparable(ReadStore(), {machine.product.dir});
    EXPECT_EQ("", Difference(good, store)) << "missing after the new install";
    EXPECT_EQ("", Difference(store, good)) << "more than an install leaves";
    EXPECT_TRUE(testsupport::FileExists(machine.scratch.TagDirectory() + "/" + machine.product.TagName()));
    EXPECT_EQ(std::vector<std::string>{"application.xml"}, DirectoryEntries(machine.product.dir + "/KIV"));
    for (const std::string& name : DirectoryEntries(machine.scratch.TagDirectory()))
        EXPECT_EQ(0u, name.find(machine.product.name)) << name;
}

// What broke the machine, and what the install's commit may answer.
struct Breakage {
    const char* what;
    std::function<void(Machine&)> breakIt;  // before the installer starts
    std::function<void(Machine&)> during;   // between the begin and the commit, or null
    std::function<void(Machine&)> mend;
    std::set<int> commit;
    bool tagDirectoryUsable;  // so that a commit that answers 0 has tagged the product
};

std::string Unwritable() {
    const std::string file = MakeTempDir("file") + "/a-file";
    WriteFile(file, "not a directory\n");
    return file;
}

const Breakage kBreakages[] = {
    {"the store directory read-only",
     [](Machine& m) { MakeReadOnly(m.scratch.pcd); },
     nullptr,
     [](Machine& m) { MakeWritable(m.scratch.pcd); },
     {10},
     true},
    {"the store directory missing",
     [](Machine& m) {
         ::rmdir(m.scratch.pcd.c_str());
         m.scratch.pcd += "/below/pcd";
         ::setenv("KIV_PCD_DIR", m.scratch.pcd.c_str(), 1);
     },
     nullptr,
     [](Machine&) {},
     {0},
     true},
    {"the store directory impossible to create",
     [](Machine&) { ::setenv("KIV_PCD_DIR", (Unwritable() + "/pcd").c_str(), 1); },
     nullptr,
     [](Machine& m) { ::setenv("KIV_PCD_DIR", m.scratch.pcd.c_str(), 1); },
     {10},
     true},
    {"the store directory removed during the install",
     [](Machine&) {},
     [](Machine& m) {
         for (const std::string& name : DirectoryEntries(m.scratch.pcd))
             ::unlink((m.scratch.pcd + "/" + name).c_str());
         ASSERT_EQ(0, ::rmdir(m.scratch.pcd.c_str()));
     },
     [](Machine&) {},
     {10},
     true},
    {"the store directory renamed during the install",
     [](Machine&) {},
     [](Machine& m) { ASSERT_EQ(0, ::rename(m.scratch.pcd.c_str(), (m.scratch.pcd + ".moved").c_str())); },
     [](Machine&) {},
     {10},
     true},
    {"the temporary directory read-only",
     [](Machine& m) { MakeReadOnly(m.scratch.tmp); },
     nullptr,
     [](Machine& m) { MakeWritable(m.scratch.tmp); },
     {257},
     true},
    {"TEMP read-only",
     [](Machine& m) { MakeReadOnly(m.scratch.temp); },
     nullptr,
     [](Machine& m) { MakeWritable(m.scratch.temp); },
     {0},
     true},
    {"the tag directory impossible to create",
     [](Machine&) { ::setenv("VEX_COMMON_APPDATA", Unwritable().c_str(), 1); },
     nullptr,
     [](Machine& m) { ::setenv("VEX_COMMON_APPDATA", m.scratch.appData.c_str(), 1); },
     {0},
     false},
    {"the tag directory on a read-only file system",
     [](Machine& m) { MakeReadOnly(m.scratch.appData); },
     nullptr,
     [](Machine& m) { MakeWritable(m.scratch.appData); },
     {0},
     false},
};

// As root only: a small file system of its own for the directory.
const Breakage kFullFileSystems[] = {
    {"the store on a full file system",
     [](Machine& m) { FillUp(m.scratch.pcd, 0); },
     nullptr,
     [](Machine& m) { Unfill(m.scratch.pcd); },
     {10},
     true},
    {"the store on a file system with 256 KiB free",
     [](Machine& m) { FillUp(m.scratch.pcd, 256 << 10); },
     nullptr,
     [](Machine& m) { Unfill(m.scratch.pcd); },
     {0, 10},
     true},
    {"the temporary directory full",
     [](Machine& m) { FillUp(m.scratch.tmp, 0); },
     nullptr,
     [](Machine& m) { Unfill(m.scratch.tmp); },
     {257},
     true},
    {"TEMP full",
     [](Machine& m) { FillUp(m.scratch.temp, 0); },
     nullptr,
     [](Machine& m) { Unfill(m.scratch.temp); },
     {0},
     true},
};

// The install on the broken machine, in an installer process of its own;
// then the machine is mended and checked. Runs in a child (mounts of its own).
void InstallOnABrokenMachine(const Breakage& breakage, Machine machine, const Store& good) {
    if (IsRoot()) PrivateMounts();
    breakage.breakIt(machine);
    const std::string statusFile = MakeTempDir("status") + "/commit";
    const int installer = Installer([&](Vex& vex) {
        const char* codes[] = {machine.product.licensingCode.c_str(), nullptr};
        ASSERT_EQ(0,
                  vex.beginInstall(nullptr, machine.product.payload.c_str(), machine.product.config.c_str(),
                                   nullptr, "Proof Product", codes, nullptr));
        EXPECT_EQ(0, vex.eulaAccepted("en_US"));
        for (const Override& o : machine.overrides) {
            EXPECT_EQ(0, vex.setPayloadOverride(o.code.empty() ? nullptr : o.code.c_str(), o.key.c_str(),
                                                o.value.c_str(), o.isProtected));
        }
        if (breakage.during) breakage.during(machine);
        const int commit = vex.commitInstall();
        EXPECT_EQ(1u, breakage.commit.count(commit)) << "the commit answered " << commit;
        WriteFile(statusFile, std::to_string(commit));
    });
    EXPECT_EQ(0, installer);
    const bool succeeded = ReadFile(statusFile) == "0";
    EXPECT_EQ(succeeded && breakage.tagDirectoryUsable,
              testsupport::FileExists(machine.scratch.TagDirectory() + "/" + machine.product.TagName()));
    breakage.mend(machine);
    if (succeeded) {
        // Success means everything was stored.
        const Store store = Comparable(ReadStore(), {machine.product.dir});
        EXPECT_EQ("", Difference(good, store)) << "lost, while the commit answered 0";
        EXPECT_EQ("", Difference(store, good));
    }
    ExpectANewInstallPutsItRight(machine, good);
}

void InstallOnEachBrokenMachine(const Breakage* breakages, size_t count) {
    const int keys = 2000;  // enough for a full file system to be met in the middle
    const Store good = GoodStore(keys);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(breakages[i].what);
        const Machine machine = NewMachine(keys);
        EXPECT_EQ(0, InChild([&] { InstallOnABrokenMachine(breakages[i], machine, good); }, 120));
    }
}

TEST(BrokenEnvironment, EachAnswersAStatusItsTableAllowsAndANewInstallPutsItRight) {
    InstallOnEachBrokenMachine(kBreakages, sizeof kBreakages / sizeof kBreakages[0]);
}

TEST(BrokenEnvironment, TheStoreOrATemporaryDirectoryOnAFullFileSystem) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to mount a small file system";
    InstallOnEachBrokenMachine(kFullFileSystems, sizeof kFullFileSystems / sizeof kFullFileSystems[0]);
}

// ---- The store moved or removed at a commit ----------------------------------

// vexctl under strace, stopped by a SIGSTOP at its nth fdatasync (the sync
// of a PCD commit). Start() returns once it is stopped there.
class StoppedInstall {
public:
    StoppedInstall(const std::vector<std::string>& args, int n) : mDir(MakeTempDir("stopped")) {
        std::vector<std::string> command{
            "strace", "-f",
            "-o",     mDir + "/trace",
            "-E",     "ASAN_OPTIONS=detect_leaks=0",
            "-e",     "trace=fdatasync",
            "-e",     "inject=fdatasync:signal=SIGSTOP:when=" + std::to_string(n)};
        for (const std::string& a : VexctlCommand(args)) command.push_back(a);
        std::fflush(nullptr);
        mStrace = ::fork();
        if (mStrace == 0) {
            const int out = ::open((mDir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            std::vector<char*> argv;
            for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }

    // Waits (at most a minute) for the stop; the installer's process id, or
    // 0 when it ended without stopping.
    pid_t WaitForStop() {
        for (int i = 0; i < 6000; ++i) {
            const std::string trace = ReadFile(mDir + "/trace");
            if (trace.find("--- stopped by SIGSTOP ---") != std::string::npos) {
                return static_cast<pid_t>(std::stol(trace.substr(0, trace.find(' '))));
            }
            int status = 0;
            if (::waitpid(mStrace, &status, WNOHANG) == mStrace) {
                mStrace = -1;
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    // Lets it go on and waits for its end; the commit's status, or -1.
    int Finish(pid_t installer) {
        ::kill(installer, SIGCONT);
        if (mStrace > 0) {
            int status = 0;
            ::waitpid(mStrace, &status, 0);
        }
        const std::string out = ReadFile(mDir + "/out");
        const std::string line = "vex_commitInstall: ";
        const size_t at = out.find(line);
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + line.size());
    }

    std::string Output() const { return ReadFile(mDir + "/out"); }

private:
    std::string mDir;
    pid_t mStrace = -1;
};

// Each commit's writes, told apart as the kill points tell them.
bool HoldsTheSessionsAndTheFileProcessingWrites(const Store& store, const Store& good) {
    for (const auto& entry : good) {
        const std::string& key = std::get<2>(entry.first);
        if (key == "MediaTag" || key == "PayloadCode") continue;  // the product record's
        if (!store.count(entry.first)) return false;
    }
    return true;
}

TEST(BrokenEnvironment, TheStoreDirectoryMovedOrRemovedAtEachCommitOfAnInstall) {
    const Store good = GoodStore(20);
    for (const bool removed : {false, true}) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(removed ? "removed" : "renamed") + " at the sync of commit " +
                         std::to_string(n));
            const Machine machine = NewMachine(20);
            const Outcome created = Vexctl({"pcd", "check"});
            ASSERT_EQ(0, created.exitCode) << Describe(created);
            StoppedInstall install(InstallArgs(machine.product, machine.overrides), n);
            const pid_t installer = install.WaitForStop();
            if (installer == 0) {
                // Past the last commit: the install ran to its end.
                EXPECT_GT(n, 2) << install.Output();
                break;
            }
            const std::string moved = machine.scratch.pcd + ".moved";
            if (removed) {
                for (const std::string& name : DirectoryEntries(machine.scratch.pcd))
                    ::unlink((machine.scratch.pcd + "/" + name).c_str());
                ASSERT_EQ(0, ::rmdir(machine.scratch.pcd.c_str()));
            } else {
                ASSERT_EQ(0, ::rename(machine.scratch.pcd.c_str(), moved.c_str()));
            }
            const int commit = install.Finish(installer);
            EXPECT_TRUE(commit == 0 || commit == 10) << install.Output();
            if (commit == 0 && !removed) {
                // What was committed went with the file; the product
                // record's failed writes are only logged.
                ::setenv("KIV_PCD_DIR", moved.c_str(), 1);
                EXPECT_TRUE(HoldsTheSessionsAndTheFileProcessingWrites(
                    Comparable(ReadStore(), {machine.product.dir}), good));
                EXPECT_EQ("", StoreProblem());
                ::setenv("KIV_PCD_DIR", machine.scratch.pcd.c_str(), 1);
            }
            ExpectANewInstallPutsItRight(machine, good);
        }
    }
}

// ---- The service library missing ---------------------------------------------

TEST(BrokenEnvironment, WithoutTheServiceLibraryEveryCallFailsAsItsTableSays) {
    const Store good = GoodStore(20);
    const Machine machine = NewMachine(20);
    const std::string alone = MakeTempDir("alone") + "/libvex.so";
    WriteFile(alone, ReadFile(testsupport::BuiltLibrary("libvex.so")));
    ::chmod(alone.c_str(), 0755);
    EXPECT_EQ(0, Installer(
                     [&](Vex& vex) {
                         // Each missing entry point is reported on the debug channel.
                         testsupport::StderrCapture quiet;
                         std::vector<int> statuses;
                         EXPECT_EQ(10, Install(vex, machine.product, machine.overrides, &statuses));
                         EXPECT_EQ(std::vector<int>({0, 0, 0, 0, 0, 0, 10}), statuses);
                         EXPECT_EQ(10, vex.beginUninstall(machine.product.payload.c_str()));
                         EXPECT_EQ(0, vex.abortUninstall());
                         char* path = nullptr;
                         EXPECT_EQ(0, vex.getInstallPath(machine.product.payload.c_str(), &path));
                         EXPECT_STREQ("", path);
                         EXPECT_EQ(0, vex.cleanup());
                         EXPECT_EQ(5, vex.processFile(machine.product.config.c_str(),
                                                      machine.product.payload.c_str(), nullptr, nullptr));
                         EXPECT_EQ(0, vex.removePayload(machine.product.payload.c_str()));
                     },
                     60, alone));
    // Nothing was written anywhere.
    EXPECT_EQ(std::vector<std::string>{}, DirectoryEntries(machine.scratch.pcd));
    EXPECT_EQ(std::vector<std::string>{}, DirectoryEntries(machine.scratch.tmp));
    ExpectANewInstallPutsItRight(machine, good);
}

}  // namespace
