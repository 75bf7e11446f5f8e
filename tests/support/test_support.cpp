#include "support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "platform/platform.h"

extern char** environ;

namespace testsupport {

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

// What a rerun child was told by its parent (see RunInChild).
struct ChildRun {
    bool active = false;              // this process is a rerun child
    std::string root;                 // the parent's scratch tree
    int ordinal = 0;                  // the parent's number for the test
    size_t target = 0;                // the call to run
    std::vector<int> earlierResults;  // what the calls before it answered
};
ChildRun gChildRun;

// RunInChild's bookkeeping for the running test.
struct TestCalls {
    int ordinal = 0;   // tests started in this process (the parent's, in a child)
    int dirs = 0;      // directories made by MakeTempDir in the test
    size_t calls = 0;  // RunInChild calls in the test
    std::vector<int> results;
    // In a rerun child until it reaches its call: the expectations of the
    // repeated part are the parent's, already reported there.
    std::unique_ptr<::testing::TestPartResultArray> swallowed;
    std::unique_ptr<::testing::ScopedFakeTestPartResultReporter> silence;
};
TestCalls gCalls;

struct Root {
    std::string path;
    pid_t owner;
    Root() : owner(::getpid()) {
        if (gChildRun.active) {
            // The parent's tree, left for the parent to remove.
            path = gChildRun.root;
            owner = -1;
            UseScratchDirs(MakeScratchDirs(path));
            return;
        }
        const char* base = ::getenv("VEX_TEST_SCRATCH");
        std::string templ = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                            "/vex-test-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = buf.data();
        UseScratchDirs(MakeScratchDirs(path));
    }
    ~Root() {
        // Keep the tree of a failed run for inspection when asked to.
        if (::getpid() != owner || ::getenv("VEX_TEST_KEEP") != nullptr) return;
        ::nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
};

Root& TheRoot() {
    static Root root;
    return root;
}

}  // namespace

const std::string& TestRoot() { return TheRoot().path; }
std::string TempDir() { return TestRoot() + "/tmp"; }
std::string TagTempDir() { return TestRoot() + "/temp"; }
std::string PcdDir() { return TestRoot() + "/pcd"; }
std::string AppDataDir() { return TestRoot() + "/appdata"; }

std::string MakeTempDir(const std::string& name) {
    // A rerun child repeats its parent's test and must meet the parent's
    // directories; until it reaches its call, names follow their order.
    if (CurrentChildMode() == ChildMode::kRerun && gCalls.silence != nullptr) {
        std::string path = TestRoot() + "/" + std::to_string(gCalls.ordinal) + "." + std::to_string(++gCalls.dirs) +
                           "-" + name;
        ::mkdir(path.c_str(), 0700);
        return path;
    }
    if (CurrentChildMode() == ChildMode::kRerun && !gChildRun.active) {
        std::string path = TestRoot() + "/" + std::to_string(gCalls.ordinal) + "." + std::to_string(++gCalls.dirs) +
                           "-" + name;
        if (::mkdir(path.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + path);
        return path;
    }
    std::string templ = TestRoot() + "/" + name + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return buf.data();
}

ScratchDirs MakeScratchDirs(const std::string& root) {
    ScratchDirs dirs{root + "/tmp", root + "/temp", root + "/pcd", root + "/appdata"};
    for (const std::string* dir : {&dirs.tmp, &dirs.temp, &dirs.pcd, &dirs.appData}) ::mkdir(dir->c_str(), 0700);
    return dirs;
}

void UseScratchDirs(const ScratchDirs& dirs) {
    ::setenv("TMPDIR", dirs.tmp.c_str(), 1);
    ::setenv("TEMP", dirs.temp.c_str(), 1);
    ::unsetenv("TMP");
    ::setenv("KIV_PCD_DIR", dirs.pcd.c_str(), 1);
    ::setenv("VEX_COMMON_APPDATA", dirs.appData.c_str(), 1);
}

ScratchDirs UseFreshScratchDirs() {
    ScratchDirs dirs = MakeScratchDirs(MakeTempDir("scratch"));
    UseScratchDirs(dirs);
    return dirs;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::string data = ReadFile(path);
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos) end = data.size();
        lines.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return names;
    while (struct dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> LogRecords(const std::string& path) {
    std::vector<std::string> records;
    for (const std::string& line : ReadLines(path)) {
        // Skip "YYYY-MM-DD", "HH:MM:SS.mmm" and the pid.
        size_t pos = 0;
        for (int field = 0; field < 3 && pos != std::string::npos; ++field) {
            pos = line.find(' ', pos);
            if (pos != std::string::npos) ++pos;
        }
        records.push_back(pos == std::string::npos ? line : line.substr(pos));
    }
    return records;
}

namespace {

const char kChildModeVariable[] = "VEX_TEST_CHILD_MODE";
const char kChildRootVariable[] = "VEX_TEST_CHILD_ROOT";
const char kChildTestVariable[] = "VEX_TEST_CHILD_TEST";
const char kChildCallVariable[] = "VEX_TEST_CHILD_CALL";
const char kChildResultsVariable[] = "VEX_TEST_CHILD_RESULTS";

int ExitStatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// fn's exit code, with nothing left unwritten.
[[noreturn]] void RunAndExit(const std::function<int()>& fn) {
    int rc = 1;
    try {
        rc = fn();
    } catch (...) {
        rc = 99;
    }
    std::fflush(nullptr);
    ::_exit(rc);
}

int ForkChild(const std::function<int()>& fn) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) RunAndExit(fn);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return ExitStatusOf(status);
}

std::string CurrentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) return "";
    return std::string(info->test_suite_name()) + "." + info->name();
}

// This executable again, for the running test alone, told which call to
// run and what the calls before it answered.
int RerunChild() {
    const size_t call = gCalls.calls++;
    std::string program;
    const std::string test = CurrentTestName();
    if (!platform::ProgramPath(&program) || test.empty()) return -1;
    std::string results;
    for (int result : gCalls.results) results += (results.empty() ? "" : ",") + std::to_string(result);

    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
    env.push_back(std::string(kChildRootVariable) + "=" + TestRoot());
    env.push_back(std::string(kChildTestVariable) + "=" + std::to_string(gCalls.ordinal));
    env.push_back(std::string(kChildCallVariable) + "=" + std::to_string(call));
    env.push_back(std::string(kChildResultsVariable) + "=" + results);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=" + test;
    std::string brief = "--gtest_brief=1";
    char* argv[] = {&program[0], &filter[0], &brief[0], nullptr};

    std::fflush(nullptr);
    pid_t pid = -1;
    int status = 0;
    int rc = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) == 0) {
        while (::waitpid(pid, &status, 0) < 0) {
        }
        rc = ExitStatusOf(status);
    }
    gCalls.results.push_back(rc);
    return rc;
}

// Keeps RunInChild's bookkeeping per test.
class ChildRunListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        gCalls.ordinal = gChildRun.active ? gChildRun.ordinal : gCalls.ordinal + 1;
        gCalls.dirs = 0;
        gCalls.calls = 0;
        gCalls.results.clear();
        if (gChildRun.active) {
            gCalls.swallowed.reset(new ::testing::TestPartResultArray);
            gCalls.silence.reset(new ::testing::ScopedFakeTestPartResultReporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, gCalls.swallowed.get()));
        }
    }
    void OnTestEnd(const ::testing::TestInfo&) override { gCalls.silence.reset(); }
};

}  // namespace

ChildMode CurrentChildMode() {
    static const ChildMode mode = [] {
        const char* chosen = ::getenv(kChildModeVariable);
        return chosen != nullptr && std::string(chosen) == "rerun" ? ChildMode::kRerun : ChildMode::kFork;
    }();
    return mode;
}

int RunInChild(const std::function<int()>& fn) {
    if (gChildRun.active && gCalls.silence != nullptr) {
        const size_t call = gCalls.calls++;
        if (call < gChildRun.target)
            return call < gChildRun.earlierResults.size() ? gChildRun.earlierResults[call] : 0;
        // The call this child was made for: from here on its expectations count.
        gCalls.silence.reset();
        RunAndExit(fn);
    }
    // A call inside a rerun child's own call cannot be repeated by a
    // further child; it forks.
    if (CurrentChildMode() == ChildMode::kFork || gChildRun.active) return ForkChild(fn);
    return RerunChild();
}

int RunInForkedChild(const std::function<int()>& fn) {
    if (gChildRun.active && gCalls.silence != nullptr) return RunInChild(fn);
    return ForkChild(fn);
}

bool PrepareChildRuns(int, char**) {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ChildRunListener);
    const char* root = ::getenv(kChildRootVariable);
    if (root == nullptr) return true;
    gChildRun.active = true;
    gChildRun.root = root;
    gChildRun.ordinal = std::atoi(::getenv(kChildTestVariable) != nullptr ? ::getenv(kChildTestVariable) : "0");
    gChildRun.target = static_cast<size_t>(
        std::atol(::getenv(kChildCallVariable) != nullptr ? ::getenv(kChildCallVariable) : "0"));
    std::stringstream results(::getenv(kChildResultsVariable) != nullptr ? ::getenv(kChildResultsVariable) : "");
    std::string result;
    while (std::getline(results, result, ',')) gChildRun.earlierResults.push_back(std::atoi(result.c_str()));
    // What the child runs sees none of it.
    for (const char* name : {kChildRootVariable, kChildTestVariable, kChildCallVariable, kChildResultsVariable})
        ::unsetenv(name);
    return false;
}

void FinishChildRun() {
    if (!gChildRun.active) return;
    std::fflush(nullptr);
    ::_exit(kChildNeverReached);
}

ProgramOutcome RunProgram(const std::vector<std::string>& args,
                          const std::vector<std::string>& extraEnv, const std::string& cwd) {
    const std::string dir = MakeTempDir("run");
    const std::string outPath = dir + "/out", errPath = dir + "/err";
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        for (const std::string& e : extraEnv) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ProgramOutcome run;
    int status = 0;
    if (pid > 0) {
        while (::waitpid(pid, &status, 0) < 0) {
        }
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
}

std::string BuiltLibrary(const std::string& fileName) {
    return std::string(VEX_BUILD_LIB_DIR) + "/" + fileName;
}

std::string BuiltBinary(const std::string& fileName) {
    return std::string(VEX_BUILD_BIN_DIR) + "/" + fileName;
}

std::string SourcePath(const std::string& relative) {
    return std::string(VEX_SOURCE_DIR) + "/" + relative;
}

StderrCapture::StderrCapture() : mSaved(-1), mDone(false) {
    mPath = MakeTempDir("stderr") + "/capture";
    std::fflush(stderr);
    mSaved = ::dup(2);
    int fd = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
}

StderrCapture::~StderrCapture() { Finish(); }

std::string StderrCapture::Finish() {
    if (mDone) return ReadFile(mPath);
    mDone = true;
    std::fflush(stderr);
    ::dup2(mSaved, 2);
    ::close(mSaved);
    return ReadFile(mPath);
}

}  // namespace testsupport
