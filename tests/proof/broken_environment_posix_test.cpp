// Installs on a machine that is in a bad way, where only POSIX can break it
// so (broken_environment_test.cpp has the rest): the store directory
// read-only, moved or removed during the install (Windows lets no open file's
// directory go), or on a full file system; the temporary directories
// read-only or full; a commit's sync failing (strace). Each call answers a
// status its table allows, and never success for what was not stored;
// nothing is left that trips the next run, and once the machine is mended a
// new install gives the whole store.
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

#include "proof/proof_posix_test_util.h"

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

// A file system of `size` (tmpfs's form: "1m") at dir, root only.
void MountSmall(const std::string& dir, const std::string& size) {
    ASSERT_EQ(0, ::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str())) << dir;
}

// The file system at dir filled but for about `room` bytes by a file named
// filler.
const char kFiller[] = "filler";
void Fill(const std::string& dir, size_t room) {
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

// A 1 MiB file system at dir (root only), filled but for about `room` bytes.
void FillUp(const std::string& dir, size_t room) {
    MountSmall(dir, "1m");
    Fill(dir, room);
}

void Unfill(const std::string& dir) { ASSERT_EQ(0, ::unlink((dir + "/" + kFiller).c_str())); }

const Breakage kBreakages[] = {
    {"the store directory read-only",
     [](Machine& m) { MakeReadOnly(m.scratch.pcd); },
     nullptr,
     [](Machine& m) { MakeWritable(m.scratch.pcd); },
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

void InstallOnEachBrokenMachine(const Breakage* breakages, size_t count) {
    const int keys = 2000;  // enough for a full file system to be met in the middle
    const Store good = GoodStore(keys);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(breakages[i].what);
        const Machine machine = NewMachine(keys);
        EXPECT_EQ(0, InChild(
                         [&] {
                             if (IsRoot()) PrivateMounts();
                             InstallOnABrokenMachine(breakages[i], machine, good);
                         },
                         120));
    }
}

TEST(BrokenEnvironment, ReadOnlyOrChangedUnderTheInstallEachAnswersAStatusItsTableAllows) {
    InstallOnEachBrokenMachine(kBreakages, sizeof kBreakages / sizeof kBreakages[0]);
}

TEST(BrokenEnvironment, TheStoreOrATemporaryDirectoryOnAFullFileSystem) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to mount a small file system";
    InstallOnEachBrokenMachine(kFullFileSystems, sizeof kFullFileSystems / sizeof kFullFileSystems[0]);
}

// The disk fills up after a first install; everything the next install and
// an uninstall write fits in SQLite's page cache, so both fail at their
// commit, and both are told so.
TEST(BrokenEnvironment, AStoreOnADiskThatFillsUpFailsAtTheCommitAndKeepsWhatItHeld) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to mount a small file system";
    const Machine machine = NewMachine(20);
    const Product large = MakeProduct("LARGE-10", "LARGE-1000", 30000);
    EXPECT_EQ(0, InChild(
                     [&] {
                         PrivateMounts();
                         MountSmall(machine.scratch.pcd, "2m");
                         const Outcome first = Vexctl(InstallArgs(machine.product, machine.overrides));
                         ASSERT_EQ(0, first.exitCode) << Describe(first);
                         const Store held = ReadStore();
                         Fill(machine.scratch.pcd, 0);

                         const Outcome install = Vexctl(InstallArgs(large, {}));
                         EXPECT_TRUE(Says(install, "vex_commitInstall: 10 ")) << Describe(install);
                         const Outcome uninstall = Vexctl({"uninstall", machine.product.payload});
                         EXPECT_TRUE(Says(uninstall, "vex_commitUninstall: 10 ")) << Describe(uninstall);
                         EXPECT_EQ(held, ReadStore()) << Difference(held, ReadStore());

                         Unfill(machine.scratch.pcd);
                         EXPECT_EQ("", StoreProblem());
                         const Outcome again = Vexctl(InstallArgs(large, {}));
                         EXPECT_EQ(0, again.exitCode) << Describe(again);
                         const Store after = ReadStore();
                         EXPECT_EQ(1u, after.count({"master", large.payload, "KIVConfigPath"}));
                         EXPECT_GE(after.size(), held.size() + 30000) << "every key of the large product";
                     },
                     300));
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

TEST(BrokenEnvironment, TheStoreDirectoryMovedOrRemovedAtEachCommitOfAnInstall) {
    const Store good = GoodStore(20);
    for (const bool removed : {false, true}) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(removed ? "removed" : "renamed") + " at the sync of commit " +
                         std::to_string(n));
            const Machine machine = NewMachine(20);
            const Outcome created = MakeStore();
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
            // Whichever commit it was in, what it wrote is not where the
            // store is: the install is told so.
            const int commit = install.Finish(installer);
            EXPECT_EQ(10, commit) << install.Output();
            ExpectANewInstallPutsItRight(machine, good);
        }
    }
}

// ---- A commit whose sync fails -------------------------------------------------

// Which handle of an install writes an entry of the store a good install
// leaves: 0 the file processing, 1 the session (EULA and overrides, as
// Overrides() names them), 2 the product record.
int WritingHandle(const Entry& entry) {
    const std::string& key = std::get<2>(entry);
    if (key == "MediaTag" || key == "PayloadCode") return 2;
    if (key == "EULA_ACCEPTED" || key == "EULA_LANGUAGE" || key.rfind("Override", 0) == 0 ||
        key.rfind("Extra", 0) == 0)
        return 1;
    return 0;
}

// How many of each handle's entries of the good store the store holds.
std::vector<size_t> HeldPerHandle(const Store& store, const Store& good, std::vector<size_t>* all) {
    std::vector<size_t> held(3, 0);
    all->assign(3, 0);
    for (const auto& entry : good) {
        const int h = WritingHandle(entry.first);
        ++(*all)[h];
        const auto it = store.find(entry.first);
        if (it != store.end() && it->second == entry.second) ++held[h];
    }
    return held;
}

// vexctl with its nth fdatasync (a commit's sync of the store's WAL) failing
// with EIO. *injected tells whether it had that many.
Outcome WithFailingSync(const std::vector<std::string>& args, int n, bool* injected) {
    const std::string trace = MakeTempDir("trace") + "/trace";
    std::vector<std::string> command{"strace", "-f",
                                     "-o",     trace,
                                     "-E",     "ASAN_OPTIONS=detect_leaks=0",
                                     "-e",     "trace=fdatasync",
                                     "-e",     "inject=fdatasync:error=EIO:when=" + std::to_string(n)};
    for (const std::string& a : VexctlCommand(args)) command.push_back(a);
    const Outcome run = testsupport::RunProgram(command);
    EXPECT_NE(127, run.exitCode) << "strace is needed (./build.sh setup installs it)";
    *injected = ReadFile(trace).find("(INJECTED)") != std::string::npos;
    return run;
}

TEST(BrokenEnvironment, AnInstallWhoseCommitSyncFailsAtEachHandleAnswersAFailureAndKeepsHandlesWhole) {
    const Store good = GoodStore(20);
    for (int n = 1;; ++n) {
        SCOPED_TRACE("the sync of commit " + std::to_string(n) + " fails");
        const Machine machine = NewMachine(20);
        const Outcome created = MakeStore();
        ASSERT_EQ(0, created.exitCode) << Describe(created);
        bool injected = false;
        const Outcome run = WithFailingSync(InstallArgs(machine.product, machine.overrides), n, &injected);
        if (!injected) {
            EXPECT_EQ(4, n) << "one commit per writing handle";
            EXPECT_EQ(0, run.exitCode) << Describe(run);
            break;
        }
        EXPECT_TRUE(Says(run, "vex_commitInstall: 10 ")) << Describe(run);
        EXPECT_NE(0, run.exitCode) << Describe(run);
        // The handles before the failed one are kept; the failed one and
        // those after it are not (a failed sync's data may still reach the
        // disk, so the failed handle may be whole, never in part).
        std::vector<size_t> all;
        const std::vector<size_t> held =
            HeldPerHandle(Comparable(ReadStore(), {machine.product.dir}), good, &all);
        for (int h = 0; h < 3; ++h) {
            if (h < n - 1) {
                EXPECT_EQ(all[h], held[h]) << "handle " << h << " committed before the failure";
            } else if (h == n - 1) {
                EXPECT_TRUE(held[h] == 0 || held[h] == all[h]) << "handle " << h << ": " << held[h];
            } else {
                EXPECT_EQ(0u, held[h]) << "handle " << h << " after the failure";
            }
        }
        ExpectANewInstallPutsItRight(machine, good);
    }
}

// The operations with one writing handle: the commit's sync fails, the
// operation answers its failure status and writes its line, the store is
// as before or as after, and the operation done again succeeds.
TEST(BrokenEnvironment, AnUninstallAndEachStandaloneOperationWhoseCommitSyncFailsAnswersAFailure) {
    struct Case {
        const char* what;
        bool installedFirst;
        std::function<std::vector<std::string>(const Machine&)> args;
        const char* status;   // as vexctl reports it
        const char* logLine;  // in the product log
    };
    const Case cases[] = {
        {"uninstall", true,
         [](const Machine& m) {
             return std::vector<std::string>{"uninstall", m.product.payload};
         },
         "vex_commitUninstall: 10 ",
         "KIVConfigImpl::remove_payload_from_buffer PCD transaction not committed"},
        {"process-file", false,
         [](const Machine& m) {
             return std::vector<std::string>{"process-file", "--config", m.product.config, "--payload",
                                             m.product.payload};
         },
         "kivconfig_process_file: 5 ", "VEX informational: failed to commit the PCD transaction"},
        {"remove-payload", true,
         [](const Machine& m) {
             return std::vector<std::string>{"remove-payload", m.product.payload};
         },
         "kivconfig_remove_payload: 5 ", "VEX informational: failed to commit the PCD transaction"},
    };
    // The machine prepared for the case: installed or with an empty store.
    auto prepare = [](const Case& c, const Machine& machine) {
        const Outcome run =
            c.installedFirst ? Vexctl(InstallArgs(machine.product, machine.overrides)) : MakeStore();
        EXPECT_EQ(0, run.exitCode) << Describe(run);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Machine reference = NewMachine(20);
        prepare(c, reference);
        const Outcome done = Vexctl(c.args(reference));
        ASSERT_EQ(0, done.exitCode) << Describe(done);
        const Store after = Comparable(ReadStore(), {reference.product.dir});

        const Machine machine = NewMachine(20);
        prepare(c, machine);
        const std::vector<std::string> dirs = {machine.product.dir};
        const Store before = Comparable(ReadStore(), dirs);
        ASSERT_NE(before, after) << "the operation changes the store";
        bool injected = false;
        const Outcome run = WithFailingSync(c.args(machine), 1, &injected);
        ASSERT_TRUE(injected) << Describe(run);
        EXPECT_TRUE(Says(run, c.status)) << Describe(run);
        EXPECT_NE(0, run.exitCode) << Describe(run);
        EXPECT_NE(std::string::npos, ReadFile(machine.scratch.tmp + "/vex.log").find(c.logLine));
        EXPECT_EQ("", StoreProblem());
        // As the failed run found it or, its sync's data having reached the
        // disk after all, as the operation leaves it; nothing in between.
        const Store failed = Comparable(ReadStore(), dirs);
        EXPECT_TRUE(failed == before || failed == after) << "missing:\n"
                                                         << Difference(before, failed) << "added:\n"
                                                         << Difference(failed, before);
        if (failed == before) {
            const Outcome again = Vexctl(c.args(machine));
            EXPECT_EQ(0, again.exitCode) << Describe(again);
            EXPECT_EQ(after, Comparable(ReadStore(), dirs));
        }
    }
}

}  // namespace
