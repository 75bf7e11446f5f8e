// Helpers for tests, the same on every platform: what they need of the
// operating system goes through the platform layer (platform/platform.h,
// platform/test_process.h). Paths are built with the platform's separator.
#ifndef VEX_TESTS_SUPPORT_TEST_SUPPORT_H
#define VEX_TESTS_SUPPORT_TEST_SUPPORT_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class DebugOutputReader;
class StandardErrorToFile;
}  // namespace platform

namespace testsupport {

// The fresh root directory of this test process, and its four directories
// (the main sets the variables to these before any test runs).
const std::string& TestRoot();
std::string TempDir();     // $TMPDIR (on Windows $TMP, which the system reads first)
std::string TagTempDir();  // $TEMP (on POSIX TMP is unset)
std::string PcdDir();      // $KIV_PCD_DIR
std::string AppDataDir();  // $VEX_COMMON_APPDATA

// A new, empty directory below the test root.
std::string MakeTempDir(const std::string& name);

// The four directories the system is pointed at: TMPDIR (the product log and
// driver files), TEMP (the tagging log), KIV_PCD_DIR and VEX_COMMON_APPDATA.
struct ScratchDirs {
    std::string tmp;
    std::string temp;
    std::string pcd;
    std::string appData;
};
// Makes root/tmp, root/temp, root/pcd and root/appdata; root must exist.
ScratchDirs MakeScratchDirs(const std::string& root);
// Points the four variables at the directories; on POSIX TMP is unset, on
// Windows TMP is the temporary directory.
void UseScratchDirs(const ScratchDirs& dirs);
// A fresh set below a new directory of the test root, put to use: for a case
// that needs a scratch tree of its own beside others in one process.
ScratchDirs UseFreshScratchDirs();

// Whole-file helpers; ReadFile returns "" when the file cannot be read.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// Lines of a text or a file split at LF (a trailing empty part is dropped).
std::vector<std::string> SplitLines(const std::string& text);
std::vector<std::string> ReadLines(const std::string& path);

// The names in a directory, "." and ".." left out, sorted; none when it
// cannot be read.
std::vector<std::string> DirectoryEntries(const std::string& dir);

// The message parts of the product log or any file written by the stand-in's
// file logger ("YYYY-MM-DD HH:MM:SS.mmm <pid> <category> <level>: <message>"):
// "<category> <level>: <message>" for each line, so tests can compare them.
std::vector<std::string> LogRecords(const std::string& path);

// Runs fn in a child process; returns its exit status (0..255), or 128 +
// the signal number when it was killed. fn's return value is the exit code.
//
// Two ways to make the child. kFork forks this process (POSIX; the default
// there, and the faster). kRerun runs this test executable again for the
// running test alone: the new process shares this one's scratch tree and
// environment, repeats the test up to this call (earlier calls answer what
// they answered here, without running), runs fn there and exits. It is the
// way where there is no fork; VEX_TEST_CHILD_MODE=rerun chooses it anywhere.
// A test run that way must do the same before each call in both processes;
// MakeTempDir then names its directories by their order, so that it does.
enum class ChildMode { kFork, kRerun };
ChildMode CurrentChildMode();
int RunInChild(const std::function<int()>& fn);
// RunInChild by fork whatever the mode, for POSIX-only tests: those that
// need a child sharing the parent's state, or whose steps before the call
// (links, FIFOs, modes) cannot be repeated in a second process.
int RunInForkedChild(const std::function<int()>& fn);

// What the main calls first: takes the arguments the child of a rerun is
// given and prepares the bookkeeping of RunInChild. Returns false when the
// process is such a child.
bool PrepareChildRuns(int argc, char** argv);
// What the main calls last: a rerun child that ran the whole test without
// reaching its call ends here, with kChildNeverReached.
constexpr int kChildNeverReached = 97;
void FinishChildRun();

// What a program run by RunProgram did: its exit status (128 + the signal
// number when it was killed) and what it wrote.
struct ProgramOutcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs args[0] (looked up on PATH) with the rest as its arguments, in this
// process's environment plus extraEnv ("NAME=VALUE" entries), in cwd when it
// is not empty; 127 when the program could not be started.
ProgramOutcome RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
                          const std::string& cwd = "");

// Paths of the built artifacts and the sources.
std::string BuiltLibrary(const std::string& fileName);  // where the build puts the libraries
std::string BuiltBinary(const std::string& fileName);   // build/bin/<fileName>
std::string SourcePath(const std::string& relative);    // <source>/<relative>

// Captures what is written to the standard error stream while alive.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string Finish();  // stops capturing and returns the bytes

private:
    std::string mPath;
    std::unique_ptr<platform::StandardErrorToFile> mRedirect;
};

// Captures the debug output of this process while alive, as a debugger sees
// it (on POSIX the system writes it to the standard error stream).
class DebugOutputCapture {
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    std::string Finish();  // stops capturing and returns the text

private:
    std::unique_ptr<platform::DebugOutputReader> mReader;
};

}  // namespace testsupport

#endif  // VEX_TESTS_SUPPORT_TEST_SUPPORT_H
