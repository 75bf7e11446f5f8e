// Windows form of what the tests need of the operating system.
#include "platform/test_process.h"

#include "platform/debug_events_win32.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// Runs child processes through CreateProcessW, and captures this process's debug output by
// starting the same program again as its debugger. DebugOutputReader hands its process id and a
// file name to that second process, which reaches ReadDebugOutput through
// RunDebugOutputReaderIfAsked and collects strings in ServeDebugEvents until Finish sends
// kEndOfCapture. The text is written to the file only after collecting ends, so Finish waits for
// the reader before it reads. RunningProcess and DebugOutputReader each own a process handle that
// WaitFor closes, and clear it right after.
std::wstring Wide(const std::string& text) {
    // MultiByteToWideChar fails for a length of 0, so empty text is answered here.
    if (text.empty()) return std::wstring();
    // The explicit length keeps a terminator out of the count; with flags 0, ill-formed UTF-8 is
    // replaced rather than refused.
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
    return wide;
}

// One argument as the C runtime of the child splits its command line.
void AppendQuoted(const std::wstring& arg, std::wstring* line) {
    if (!line->empty()) *line += L' ';
    // Without blanks or quotes, backslashes are literal and the argument goes in as it is; an
    // empty one needs the quotes to exist at all.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        *line += arg;
        return;
    }
    *line += L'"';
    // The run of backslashes not yet written, held back because their number depends on what
    // follows: one before a quote becomes 1 * 2 + 1 = 3, which the child reads as a backslash and
    // a literal quote.
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        line->append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        *line += c;
    }
    // A run at the end stands before the closing quote, which a single backslash would turn into
    // part of the argument.
    line->append(backslashes * 2, L'\\');
    *line += L'"';
}

// The search starts at 1 because Windows keeps per-drive directories in entries such as
// =C:=C:\dir, whose name, =C:, itself begins with an equals sign.
std::wstring NameOf(const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); }

// Variable names on Windows ignore case, so an extra entry for Path replaces PATH.
bool SameName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    return true;
}

// This process's environment with the extra entries in place of theirs.
std::wstring EnvironmentBlock(const std::vector<std::string>& extra) {
    std::vector<std::wstring> entries;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; p != nullptr && *p != L'\0'; p += std::wcslen(p) + 1) entries.push_back(p);
    if (block != nullptr) FreeEnvironmentStringsW(block);
    for (const std::string& entry : extra) {
        const std::wstring wide = Wide(entry);
        const std::wstring name = NameOf(wide);
        bool replaced = false;
        for (std::wstring& old : entries) {
            if (SameName(NameOf(old), name)) {
                old = wide;
                replaced = true;
            }
        }
        if (!replaced) entries.push_back(wide);
    }
    std::wstring out;
    for (const std::wstring& entry : entries) {
        out += entry;
        out += L'\0';
    }
    // An empty string ends the block: A=1 and B=2 become A=1, NUL, B=2, NUL, NUL.
    out += L'\0';
    return out;
}

// A file the child writes as its standard stream; the parent's own when
// the path is empty.
HANDLE StreamHandle(const std::string& path, DWORD own) {
    if (path.empty()) {
        HANDLE handle = GetStdHandle(own);
        // A child inherits only inheritable handles, so the parent's stream is duplicated as one.
        // Start closes the copy and the parent's own stays open.
        HANDLE copy = INVALID_HANDLE_VALUE;
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                            DUPLICATE_SAME_ACCESS);
        return copy;
    }
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE NullInput() {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                       nullptr);
}

void CloseIfValid(HANDLE handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

// Starts the program; its process handle, or null.
HANDLE Start(const ProcessSpec& spec, DWORD flags) {
    if (spec.args.empty()) return nullptr;
    std::wstring line;
    for (const std::string& arg : spec.args) AppendQuoted(Wide(arg), &line);
    std::wstring environment = EnvironmentBlock(spec.extraEnv);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = NullInput();
    startup.hStdOutput = StreamHandle(spec.outPath, STD_OUTPUT_HANDLE);
    startup.hStdError = StreamHandle(spec.errPath, STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    std::fflush(nullptr);
    const std::wstring cwd = Wide(spec.cwd);
    // Wine under load now and then fails a start that succeeds a moment
    // later; a test is about the program, not about that, so the start is
    // tried again, and a start that never succeeds says why.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        // Pauses of 400, 800, 1600 and 3200 ms come before the four further attempts, six seconds
        // in all.
        if (attempt > 0) Sleep(200u << attempt);
        started =
            CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, flags | CREATE_UNICODE_ENVIRONMENT,
                           &environment[0], cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
        if (!started)
            std::fprintf(stderr, "test process: starting %s failed (error %lu)\n", spec.args[0].c_str(),
                         static_cast<unsigned long>(GetLastError()));
    }
    // A started child has its own copies by now; these would only keep the files open here.
    CloseIfValid(startup.hStdInput);
    CloseIfValid(startup.hStdOutput);
    CloseIfValid(startup.hStdError);
    if (!started) return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

// Takes over the handle: it is closed here, so the caller must not use it again. The result is 127
// when the exit code cannot be read.
int WaitFor(HANDLE process) {
    WaitForSingleObject(process, INFINITE);
    DWORD code = 127;
    if (!GetExitCodeProcess(process, &code))
        std::fprintf(stderr, "test process: no exit code (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
    CloseHandle(process);
    return static_cast<int>(code);
}

std::string ReadText(const std::string& path) {
    std::ifstream in(Wide(path).c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the reader is started with, and the debug line that ends its work.
const char kReaderFlag[] = "--vex-debug-output-reader";
// The control bytes at both ends set it apart from ordinary text. The reader compares the whole
// line and does not keep it.
const char kEndOfCapture[] = "\x01vex: end of the debug output capture\x01";

// Reads the debug output of the process until kEndOfCapture or its end,
// then lets it go and writes what it read into the file.
int ReadDebugOutput(DWORD pid, const std::string& file) {
    if (!DebugActiveProcess(pid)) return 2;
    // By default a debugged process is killed when its debugger exits; the test program has to
    // outlive its reader.
    DebugSetProcessKillOnExit(FALSE);
    HANDLE memory = OpenProcess(PROCESS_VM_READ, FALSE, pid);
    std::string text;
    ServeDebugEvents(memory, INFINITE, [&](const std::string& line) {
        if (line == kEndOfCapture) return false;
        text += line;
        return true;
    });
    DebugActiveProcessStop(pid);
    CloseIfValid(memory);
    std::ofstream out(Wide(file).c_str(), std::ios::binary | std::ios::trunc);
    out << text;
    return out ? 0 : 3;
}

}  // namespace

// Must run on the thread that attached to or started the debugged process, since Windows delivers
// the events only there. It ends when onString returns false, the process exits, or no event comes
// within timeoutMs. The process stands still from each event until ContinueDebugEvent, so its
// string can be read in between, and the last event is continued as well.
void ServeDebugEvents(HANDLE memory, DWORD timeoutMs,
                      const std::function<bool(const std::string&)>& onString) {
    for (bool done = false; !done;) {
        DEBUG_EVENT event;
        if (!WaitForDebugEvent(&event, timeoutMs)) break;
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case OUTPUT_DEBUG_STRING_EVENT: {
                const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
                std::string line(info.nDebugStringLength, '\0');
                SIZE_T got = 0;
                if (!info.fUnicode && memory != nullptr &&
                    ReadProcessMemory(memory, info.lpDebugStringData, &line[0], line.size(), &got)) {
                    line.resize(got);
                    // The reported length counts the terminator, which would otherwise end up in
                    // the text and defeat the comparison with kEndOfCapture.
                    if (!line.empty() && line.back() == '\0') line.pop_back();
                    done = !onString(line);
                }
                break;
            }
            // The debugger has to close the file handle that comes with this event, and the one
            // that comes with a loaded DLL.
            case CREATE_PROCESS_DEBUG_EVENT: CloseIfValid(event.u.CreateProcessInfo.hFile); break;
            case LOAD_DLL_DEBUG_EVENT: CloseIfValid(event.u.LoadDll.hFile); break;
            case EXCEPTION_DEBUG_EVENT:
                // The breakpoint of the attach or the start is the
                // debugger's; every other exception is the process's own.
                if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                    status = DBG_EXCEPTION_NOT_HANDLED;
                break;
            case EXIT_PROCESS_DEBUG_EVENT: done = true; break;
            default: break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
}

RunningProcess::RunningProcess(const ProcessSpec& spec)
    : mHandle(reinterpret_cast<intptr_t>(Start(spec, 0))), mStatus(127) {}

RunningProcess::~RunningProcess() { Wait(); }

bool RunningProcess::HasEnded() {
    if (mHandle == 0) return true;
    // A timeout of 0 only asks. Once the process has ended, Wait returns without delay, stores the
    // status and closes the handle.
    if (WaitForSingleObject(reinterpret_cast<HANDLE>(mHandle), 0) == WAIT_TIMEOUT) return false;
    Wait();
    return true;
}

int RunningProcess::Wait() {
    if (mHandle != 0) {
        mStatus = WaitFor(reinterpret_cast<HANDLE>(mHandle));
        mHandle = 0;
    }
    return mStatus;
}

void RunningProcess::Kill() {
    // 137, the status POSIX gives for SIGKILL. A process that ended first keeps its own exit code.
    if (mHandle != 0) TerminateProcess(reinterpret_cast<HANDLE>(mHandle), 128 + 9);
    Wait();
}

const int kAbortExitStatus = 3;
const char kTextLineEnd[] = "\r\n";
const size_t kLongestTempDirectory = MAX_PATH - 1;

int RunProcess(const ProcessSpec& spec) { return RunningProcess(spec).Wait(); }

void SleepMilliseconds(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

bool CanFork() { return false; }

bool ModuleIsLoaded(const std::string& path) {
    HMODULE module = nullptr;
    // With this flag no reference is taken, so none has to be given back.
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, Wide(path).c_str(), &module) != 0;
}

int RunInFork(const std::function<int()>&) { return -1; }

void ExitProcessNow(int code) {
    std::fflush(nullptr);
    _exit(code);
}

bool UnsetEnvironment(const char* name) {
    // A null value deletes the variable. EnvironmentBlock reads the same environment, so programs
    // started later do not get it either.
    return name != nullptr && SetEnvironmentVariableW(Wide(name).c_str(), nullptr) != 0;
}

bool MakeUniqueDirectory(const std::string& prefix, std::string* out) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // The process id goes into the upper half, so that processes starting within the same clock
    // tick tend to begin with different seeds.
    unsigned seed =
        static_cast<unsigned>(GetTickCount()) ^ (static_cast<unsigned>(GetCurrentProcessId()) << 16);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix;
        for (int i = 0; i < 6; ++i) {
            // The seed runs on across attempts, so a taken name is followed by a different one.
            // The characters come from the upper bits, as the low bits of such a generator repeat
            // quickly.
            seed = seed * 1103515245u + 12345u;
            path += kChars[(seed >> 16) % (sizeof kChars - 1)];
        }
        if (CreateDirectoryW(Wide(path).c_str(), nullptr)) {
            *out = path;
            return true;
        }
        // Only a taken name is worth another try; a missing parent folder, for one, would fail
        // every time.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

StandardErrorToFile::StandardErrorToFile(const std::string& path) : mSaved(-1) {
    std::fflush(stderr);
    // Saved before descriptor 2 is replaced, for Restore. When the file cannot be opened,
    // descriptor 2 stays as it was.
    mSaved = _dup(2);
    const int fd = _wopen(Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    if (fd >= 0) {
        _dup2(fd, 2);
        _close(fd);
    }
}

StandardErrorToFile::~StandardErrorToFile() { Restore(); }

void StandardErrorToFile::Restore() {
    if (mSaved < 0) return;
    // Flushed before the switch, so that buffered text goes to the file and not to the restored
    // stream.
    std::fflush(stderr);
    _dup2(mSaved, 2);
    _close(mSaved);
    mSaved = -1;
}

DebugOutputReader::DebugOutputReader(const std::string& file)
    : mFile(file), mDone(false), mRedirect(nullptr), mReader(nullptr) {
    char self[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    if (n == 0 || n >= sizeof self) return;
    ProcessSpec reader;
    // RunDebugOutputReaderIfAsked relies on this order and on there being four arguments, the
    // program included.
    reader.args = {self, kReaderFlag, std::to_string(GetCurrentProcessId()), file};
    HANDLE process = Start(reader, 0);
    if (process == nullptr) return;
    mReader = process;
    // Collecting starts once the reader is attached.
    for (int waited = 0; waited < 30000 && !IsDebuggerPresent(); waited += 5) {
        // The wait doubles as the 5 ms pause between checks, for about 30 seconds at most, and
        // ends the loop at once when the reader exits without attaching.
        if (WaitForSingleObject(process, 5) != WAIT_TIMEOUT) break;
    }
}

DebugOutputReader::~DebugOutputReader() { Finish(); }

std::string DebugOutputReader::Finish() {
    if (!mDone) {
        mDone = true;
        if (mReader != nullptr) {
            // The line is sent only while a debugger is attached to receive it; a reader that has
            // already ended is just waited for.
            if (IsDebuggerPresent()) OutputDebugStringA(kEndOfCapture);
            WaitFor(static_cast<HANDLE>(mReader));
            mReader = nullptr;
        }
    }
    return ReadText(mFile);
}

void RunDebugOutputReaderIfAsked(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], kReaderFlag) != 0) return;
    // Does not return, so the reader never goes on to run the test program's own work.
    ExitProcessNow(ReadDebugOutput(std::strtoul(argv[2], nullptr, 10), argv[3]));
}

}  // namespace platform
