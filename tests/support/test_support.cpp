#include "support/test_support.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "platform/platform.h"
#include "platform/test_process.h"

namespace testsupport {

namespace {

std::string Env(const char* name) {
    std::string value;
    return platform::GetEnvironment(name, &value) ? value : "";
}

// A directory only its owner may enter (on POSIX).
bool MakePrivateDirectory(const std::string& path) {
    std::string why;
    return platform::MakeDirectoryTree(path.c_str(), &why);
}

// The build names its paths as the build machine does; they reach the
// tests already in the form of the platform the tests run on.
std::string Join(const std::string& dir, const std::string& name) { return platform::JoinPath(dir, name); }

// Removes what it can of the tree in one pass, links removed and never
// followed. An entry that cannot go (on Windows, a file a library still
// holds open at exit) stays, with the folders above it; libstdc++'s
// remove_all would try it again without end there.
void RemoveTree(const std::filesystem::path& path) {
    std::error_code ignored;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) {
        for (std::filesystem::directory_iterator it(path, ignored), end; !ignored && it != end;
             it.increment(ignored))
            RemoveTree(it->path());
    }
    std::filesystem::remove(path, ignored);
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
    unsigned long owner;
    Root() : owner(platform::ProcessId()) {
        if (gChildRun.active) {
            // The parent's tree, left for the parent to remove.
            path = gChildRun.root;
            owner = 0;
            UseScratchDirs(MakeScratchDirs(path));
            return;
        }
        // Below $VEX_TEST_SCRATCH, or the temporary directory the process
        // was started with (before the tree's own takes its place).
        std::string base = Env("VEX_TEST_SCRATCH");
        if (base.empty() && !platform::TempDirectory(&base)) base = ".";
        while (base.size() > 1 && base.back() == platform::kPathSeparator[0]) base.pop_back();
        if (!platform::MakeUniqueDirectory(Join(base, "vex-test-"), &path))
            throw std::runtime_error("cannot make a scratch tree in " + base);
        UseScratchDirs(MakeScratchDirs(path));
    }
    ~Root() {
        // Keep the tree of a failed run for inspection when asked to. Links
        // in it are removed, never followed.
        std::string keep;
        if (platform::ProcessId() != owner || platform::GetEnvironment("VEX_TEST_KEEP", &keep)) return;
        RemoveTree(std::filesystem::u8path(path));
    }
};

Root& TheRoot() {
    static Root root;
    return root;
}

}  // namespace

const std::string& TestRoot() { return TheRoot().path; }
std::string TempDir() { return Join(TestRoot(), "tmp"); }
std::string TagTempDir() { return Join(TestRoot(), "temp"); }
std::string PcdDir() { return Join(TestRoot(), "pcd"); }
std::string AppDataDir() { return Join(TestRoot(), "appdata"); }

std::string MakeTempDir(const std::string& name) {
    // A rerun child repeats its parent's test and must meet the parent's
    // directories; until it reaches its call, names follow their order.
    if (CurrentChildMode() == ChildMode::kRerun && gCalls.silence != nullptr) {
        std::string path = Join(
            TestRoot(), std::to_string(gCalls.ordinal) + "." + std::to_string(++gCalls.dirs) + "-" + name);
        MakePrivateDirectory(path);
        return path;
    }
    if (CurrentChildMode() == ChildMode::kRerun && !gChildRun.active) {
        std::string path = Join(
            TestRoot(), std::to_string(gCalls.ordinal) + "." + std::to_string(++gCalls.dirs) + "-" + name);
        if (platform::EntryExists(path.c_str()) || !MakePrivateDirectory(path))
            throw std::runtime_error("cannot make " + path);
        return path;
    }
    std::string path;
    if (!platform::MakeUniqueDirectory(Join(TestRoot(), name + "-"), &path))
        throw std::runtime_error("cannot make a directory " + name + " in " + TestRoot());
    return path;
}

ScratchDirs MakeScratchDirs(const std::string& root) {
    ScratchDirs dirs{Join(root, "tmp"), Join(root, "temp"), Join(root, "pcd"), Join(root, "appdata")};
    for (const std::string* dir : {&dirs.tmp, &dirs.temp, &dirs.pcd, &dirs.appData})
        MakePrivateDirectory(*dir);
    return dirs;
}

void UseScratchDirs(const ScratchDirs& dirs) {
    platform::SetEnvironment("TMPDIR", dirs.tmp.c_str());
    platform::SetEnvironment("TEMP", dirs.temp.c_str());
    // TMP is the tagging log's second choice; where the platform's
    // temporary directory is read from TMP, it must be the tree's too.
    if (std::string(platform::kTempDirectoryVariable) == "TMP") {
        platform::SetEnvironment("TMP", dirs.tmp.c_str());
    } else {
        platform::UnsetEnvironment("TMP");
    }
    platform::SetEnvironment("KIV_PCD_DIR", dirs.pcd.c_str());
    platform::SetEnvironment("VEX_COMMON_APPDATA", dirs.appData.c_str());
}

ScratchDirs UseFreshScratchDirs() {
    ScratchDirs dirs = MakeScratchDirs(MakeTempDir("scratch"));
    UseScratchDirs(dirs);
    return dirs;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool FileExists(const std::string& path) { return platform::EntryExists(path.c_str()); }

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> SplitLines(const std::string& data) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos) end = data.size();
        lines.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> ReadLines(const std::string& path) { return SplitLines(ReadFile(path)); }

std::vector<std::string> DirectoryEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (!platform::ListDirectory(dir.c_str(), &names)) names.clear();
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

// fn's exit code, with nothing left unwritten.
[[noreturn]] void RunAndExit(const std::function<int()>& fn) {
    int rc = 1;
    try {
        rc = fn();
    } catch (...) {
        rc = 99;
    }
    platform::ExitProcessNow(rc);
}

int ForkChild(const std::function<int()>& fn) { return platform::RunInFork(fn); }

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

    platform::ProcessSpec child;
    child.args = {program, "--gtest_filter=" + test, "--gtest_brief=1"};
    child.extraEnv = {std::string(kChildRootVariable) + "=" + TestRoot(),
                      std::string(kChildTestVariable) + "=" + std::to_string(gCalls.ordinal),
                      std::string(kChildCallVariable) + "=" + std::to_string(call),
                      std::string(kChildResultsVariable) + "=" + results};
    const int rc = platform::RunProcess(child);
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
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                gCalls.swallowed.get()));
        }
    }
    void OnTestEnd(const ::testing::TestInfo&) override { gCalls.silence.reset(); }
};

}  // namespace

ChildMode CurrentChildMode() {
    // Where there is no fork, every child is a rerun.
    static const ChildMode mode = [] {
        return Env(kChildModeVariable) == "rerun" || !platform::CanFork() ? ChildMode::kRerun
                                                                          : ChildMode::kFork;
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
    std::string root;
    if (!platform::GetEnvironment(kChildRootVariable, &root)) return true;
    gChildRun.active = true;
    gChildRun.root = root;
    gChildRun.ordinal = std::atoi(Env(kChildTestVariable).c_str());
    gChildRun.target = static_cast<size_t>(std::atol(Env(kChildCallVariable).c_str()));
    std::stringstream results(Env(kChildResultsVariable));
    std::string result;
    while (std::getline(results, result, ',')) gChildRun.earlierResults.push_back(std::atoi(result.c_str()));
    // What the child runs sees none of it.
    for (const char* name :
         {kChildRootVariable, kChildTestVariable, kChildCallVariable, kChildResultsVariable})
        platform::UnsetEnvironment(name);
    return false;
}

void FinishChildRun() {
    if (!gChildRun.active) return;
    platform::ExitProcessNow(kChildNeverReached);
}

ProgramOutcome RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                          const std::string& cwd) {
    const std::string dir = MakeTempDir("run");
    platform::ProcessSpec program;
    program.args = args;
    program.extraEnv = extraEnv;
    program.cwd = cwd;
    program.outPath = Join(dir, "out");
    program.errPath = Join(dir, "err");
    ProgramOutcome run;
    run.exitCode = platform::RunProcess(program);
    run.out = ReadFile(program.outPath);
    run.err = ReadFile(program.errPath);
    return run;
}

std::string BuiltLibrary(const std::string& fileName) { return Join(VEX_BUILD_LIB_DIR, fileName); }

std::string BuiltBinary(const std::string& fileName) { return Join(VEX_BUILD_BIN_DIR, fileName); }

std::string SourcePath(const std::string& relative) { return std::string(VEX_SOURCE_DIR) + "/" + relative; }

StderrCapture::StderrCapture() : mPath(Join(MakeTempDir("stderr"), "capture")) {
    mRedirect.reset(new platform::StandardErrorToFile(mPath));
}

StderrCapture::~StderrCapture() { Finish(); }

std::string StderrCapture::Finish() {
    mRedirect->Restore();
    return ReadFile(mPath);
}

DebugOutputCapture::DebugOutputCapture()
    : mReader(new platform::DebugOutputReader(Join(MakeTempDir("debug-output"), "capture"))) {}

DebugOutputCapture::~DebugOutputCapture() { Finish(); }

std::string DebugOutputCapture::Finish() { return mReader->Finish(); }

}  // namespace testsupport
