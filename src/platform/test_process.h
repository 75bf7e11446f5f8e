// What the tests need of the operating system beyond the layer itself:
// other processes, the standard error stream sent to a file, and the debug
// output as a debugger sees it. Only test programs link it.
#ifndef VEX_PLATFORM_TEST_PROCESS_H
#define VEX_PLATFORM_TEST_PROCESS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// A program to run: args[0] is a path, or a name looked up on PATH. It gets
// this process's environment with extraEnv ("NAME=VALUE", replacing a
// variable of that name), in cwd when that is not empty. Its standard output
// and error go to the files, or to this process's own when a path is empty.
struct ProcessSpec {
    std::vector<std::string> args;
    std::vector<std::string> extraEnv;
    std::string cwd;
    std::string outPath;
    std::string errPath;
};

// Runs the program and waits for it. Its exit status (0..255; on POSIX
// 128 + the signal number when it was killed), or 127 when it could not be
// started.
int RunProcess(const ProcessSpec& spec);

// A program started and left running until Wait (the destructor waits too).
class RunningProcess {
public:
    explicit RunningProcess(const ProcessSpec& spec);
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;
    // False when it could not be started.
    bool started() const { return mHandle != 0; }
    // True once it has ended (it is then waited for).
    bool HasEnded();
    // Its exit status as RunProcess gives it.
    int Wait();
    // Ends it at once (SIGKILL, TerminateProcess) and waits for it: a
    // program that hung.
    void Kill();

private:
    intptr_t mHandle;  // the process id, or the Windows process handle
    int mStatus;
};

// The exit status RunProcess gives for a program that called abort: 128 +
// SIGABRT on POSIX, 3 on Windows.
extern const int kAbortExitStatus;

// How a line of a program's text stream ends: "\n"; on Windows "\r\n".
extern const char kTextLineEnd[];

// The longest temporary directory the platform reports as such: no limit on
// POSIX; on Windows MAX_PATH - 1 bytes (a longer $TMP is passed over).
extern const size_t kLongestTempDirectory;

// True when the very file at the path (not merely a module of its name) is
// loaded in this process; it is neither loaded nor kept loaded by asking.
bool ModuleIsLoaded(const std::string& path);

// Waits the milliseconds.
void SleepMilliseconds(int milliseconds);

// True where a process can fork (POSIX).
bool CanFork();

// Runs fn in a forked child and waits for it; the child's exit status as
// RunProcess gives it (fn's result is the exit code, 99 when it threw), or
// -1 where there is no fork.
int RunInFork(const std::function<int()>& fn);

// Ends the process at once with the code, once its streams are flushed.
[[noreturn]] void ExitProcessNow(int code);

// Removes the variable from the environment. True on success.
bool UnsetEnvironment(const char* name);

// Makes a new directory of the given prefix and a unique suffix; false when
// none could be made.
bool MakeUniqueDirectory(const std::string& prefix, std::string* out);

// The standard error stream (descriptor 2 and stderr) goes to the file from
// construction until Restore.
class StandardErrorToFile {
public:
    explicit StandardErrorToFile(const std::string& path);
    ~StandardErrorToFile();
    StandardErrorToFile(const StandardErrorToFile&) = delete;
    StandardErrorToFile& operator=(const StandardErrorToFile&) = delete;
    void Restore();

private:
    int mSaved;
};

// Collects this process's debug output while alive, as a debugger sees it:
// on POSIX what the layer writes to standard error; on Windows every
// OutputDebugString, read by a second process attached as the debugger
// (this test program again, see RunDebugOutputReaderIfAsked).
class DebugOutputReader {
public:
    // file: where the collected text is kept until Finish.
    explicit DebugOutputReader(const std::string& file);
    ~DebugOutputReader();
    DebugOutputReader(const DebugOutputReader&) = delete;
    DebugOutputReader& operator=(const DebugOutputReader&) = delete;
    // Stops collecting and returns what was collected.
    std::string Finish();

private:
    std::string mFile;
    bool mDone;
    StandardErrorToFile* mRedirect;  // POSIX
    void* mReader;                   // Windows: the reader's process handle
};

// First thing in the main of a test program: when the process was started
// as the debug-output reader of another, it reads that one's debug output
// and exits; otherwise it returns.
void RunDebugOutputReaderIfAsked(int argc, char** argv);

}  // namespace platform

#endif  // VEX_PLATFORM_TEST_PROCESS_H
