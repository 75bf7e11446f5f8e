// The Windows call table's rows, and what the fault hook needs of Windows.
#include "platform/os_calls_win32.h"

#include <io.h>

#include <cerrno>
#include <cstdint>
#include <string>

// The native open's original, where the row's original is looked for: no
// import library names it here, so it is found in ntdll at its first call.
// A C++ function with types of its own, so winternl.h's never meets it.
LONG NTAPI NtCreateFile(PHANDLE handle, ACCESS_MASK access, platform::oscall::NativeObject* object,
                        platform::oscall::NativeIoStatus* io, PLARGE_INTEGER size, ULONG attributes,
                        ULONG share, ULONG disposition, ULONG options, PVOID extended, ULONG extendedSize) {
    using Function =
        LONG(NTAPI*)(PHANDLE, ACCESS_MASK, platform::oscall::NativeObject*, platform::oscall::NativeIoStatus*,
                     PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
    static const Function function = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr ? reinterpret_cast<Function>(
                                      reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtCreateFile")))
                                : nullptr;
    }();
    constexpr LONG kProcedureNotFound = static_cast<LONG>(0xC000007A);  // STATUS_PROCEDURE_NOT_FOUND
    if (function == nullptr) return kProcedureNotFound;
    return function(handle, access, object, io, size, attributes, share, disposition, options, extended,
                    extendedSize);
}

namespace platform {
namespace oscall {

namespace {

// The system's functions come through the import table, whose addresses are
// read at run time; these have theirs at link time, so the table below is
// filled before any code runs.
#define VEX_OSCALL_REAL(name, convention, result, params, args, failure, errors, releases) \
    result convention Real_##name params { return ::name args; }
VEX_WIN32_CALLS(VEX_OSCALL_REAL)
#undef VEX_OSCALL_REAL

}  // namespace

Table gTable = {
#define VEX_OSCALL_ROW(name, convention, result, params, args, failure, errors, releases) \
    {#name, Real_##name, Real_##name},
    VEX_WIN32_CALLS(VEX_OSCALL_ROW)
#undef VEX_OSCALL_ROW
};

#ifdef VEX_FAULT_HOOK

unsigned long FailWith(size_t row, faults::FaultError error) {
    using faults::FaultError;
    if (row == k_fflush || row == k_fclose) {
        static const int kErrno[] = {ENOSPC, EIO, EACCES, EEXIST, ENOENT};
        errno = kErrno[static_cast<int>(error)];
        return static_cast<DWORD>(errno);
    }
    DWORD code = ERROR_WRITE_FAULT;
    switch (error) {
        case FaultError::kNoSpace: code = ERROR_DISK_FULL; break;
        case FaultError::kIo: code = row == k_ReadFile ? ERROR_READ_FAULT : ERROR_WRITE_FAULT; break;
        case FaultError::kAccess: code = ERROR_ACCESS_DENIED; break;
        case FaultError::kExists:
            // A file created as new is refused with the one, a folder or a
            // rename's target with the other.
            code = row == k_CreateFileW ? ERROR_FILE_EXISTS : ERROR_ALREADY_EXISTS;
            break;
        case FaultError::kNotFound: code = ERROR_FILE_NOT_FOUND; break;
    }
    SetLastError(code);
    return code;
}

LONG NativeStatusOf(DWORD code) {
    switch (code) {
        case ERROR_ACCESS_DENIED: return static_cast<LONG>(0xC0000022);   // STATUS_ACCESS_DENIED
        case ERROR_FILE_NOT_FOUND: return static_cast<LONG>(0xC0000034);  // STATUS_OBJECT_NAME_NOT_FOUND
        case ERROR_DISK_FULL: return static_cast<LONG>(0xC000007F);       // STATUS_DISK_FULL
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return static_cast<LONG>(0xC0000035);  // STATUS_OBJECT_NAME_COLLISION
        default: return static_cast<LONG>(0xC0000185);                    // STATUS_IO_DEVICE_ERROR
    }
}

#endif

}  // namespace oscall

#ifdef VEX_FAULT_HOOK

namespace faults {
namespace detail {

// The hook's view of this table, made from its list.
#include "platform/os_call_hook.inc"

bool OwnModuleFileName(std::string* out) {
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!::GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&OwnModuleFileName), &module)) return false;
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    // Only the file name's ASCII letters matter to the caller.
    out->clear();
    for (DWORD i = 0; i < n; ++i) out->push_back(path[i] < 0x80 ? static_cast<char>(path[i]) : '?');
    return true;
}

void AppendLines(const std::string& path, const std::string* lines, size_t count) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (units <= 0) return;
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], units);
    HANDLE file = ::CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    for (size_t i = 0; i < count; ++i) {
        // One write a line: the copies of several processes append to one file.
        DWORD written = 0;
        if (!::WriteFile(file, lines[i].data(), static_cast<DWORD>(lines[i].size()), &written, nullptr))
            break;
    }
    ::CloseHandle(file);
}

void KillProcess() {
    ::TerminateProcess(::GetCurrentProcess(), kFaultExitStatus);
    ::ExitProcess(kFaultExitStatus);  // not reached
}

namespace {

std::wstring Wide(const std::string& text) {
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (units <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], units);
    wide.resize(static_cast<size_t>(units - 1));
    return wide;
}

std::string Utf8(const wchar_t* text, int units = -1) {
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, units, &out[0], bytes, nullptr, nullptr);
    if (units < 0) out.resize(static_cast<size_t>(bytes - 1));
    return out;
}

}  // namespace

intptr_t OpenRecordFile(const std::string& path) {
    const HANDLE file =
        ::CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(file);
}

void WriteRecordLine(intptr_t file, const std::string& line) {
    // One write: append-only access puts the whole line at the end, after the other copies'.
    DWORD written = 0;
    ::WriteFile(reinterpret_cast<HANDLE>(file), line.data(), static_cast<DWORD>(line.size()), &written,
                nullptr);
}

bool EntryExistsRaw(const std::string& path) {
    return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// SQLite's Windows layer never syncs a folder.
bool StoreSyncsFolderOfNewJournal() { return false; }

namespace {

// The recording rows: each calls the system's function and records what a
// successful call changed. Their own look-ups (the current folder, a
// file's size or position, its bytes) go to the system directly, and the
// last error a caller reads is the call's own.

class KeepLastError {
public:
    KeepLastError() : mError(::GetLastError()) {}
    ~KeepLastError() { ::SetLastError(mError); }

private:
    DWORD mError;
};

bool IsAbsolute(const wchar_t* path) {
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    return (separator(path[0]) && separator(path[1])) ||
           (path[0] != L'\0' && path[1] == L':' && separator(path[2]));
}

std::string Absolute(const wchar_t* path) {
    if (IsAbsolute(path)) return Utf8(path);
    wchar_t folder[MAX_PATH * 4];
    const DWORD n = ::GetCurrentDirectoryW(sizeof folder / sizeof folder[0], folder);
    std::string base = n > 0 && n < sizeof folder / sizeof folder[0] ? Utf8(folder) : std::string();
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
    return base + Utf8(path);
}

int64_t SizeOf(HANDLE file) {
    LARGE_INTEGER size;
    return ::GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

int64_t PositionOf(HANDLE file) {
    LARGE_INTEGER zero = {};
    LARGE_INTEGER at;
    return ::SetFilePointerEx(file, zero, &at, FILE_CURRENT) ? at.QuadPart : -1;
}

constexpr DWORD kWriting = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;

void NoteHandle(HANDLE handle, const std::string& path, DWORD access, DWORD flags) {
    OpenEntry entry;
    entry.path = path;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(handle, &info)) {
        entry.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.device = info.dwVolumeSerialNumber;
        entry.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    entry.writable = !entry.folder && (access & kWriting) != 0;
    entry.append = entry.writable && (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) == 0;
    entry.removeAtClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    NoteOpen(reinterpret_cast<intptr_t>(handle), entry);
}

HANDLE WINAPI RecordedCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD flags, HANDLE templ) {
    const HANDLE handle = ::CreateFileW(path, access, share, security, disposition, flags, templ);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    const bool already = ::GetLastError() == ERROR_ALREADY_EXISTS;
    KeepLastError keep;
    const bool existed = disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING ||
                         ((disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) && already);
    const std::string name = Absolute(path);
    NoteHandle(handle, name, access, flags);
    if (!existed) Record("create", name);
    else if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) RecordTruncate(name, 0);
    return handle;
}

HANDLE WINAPI RecordedReOpenFile(HANDLE file, DWORD access, DWORD share, DWORD flags) {
    const HANDLE handle = ::ReOpenFile(file, access, share, flags);
    OpenEntry entry;
    if (handle != INVALID_HANDLE_VALUE && FindOpen(reinterpret_cast<intptr_t>(file), &entry)) {
        KeepLastError keep;
        NoteHandle(handle, entry.path, access, flags);
    }
    return handle;
}

// A file whose delete was asked goes at the close of the handle.
void Closed(HANDLE handle) {
    OpenEntry entry;
    if (NoteClose(reinterpret_cast<intptr_t>(handle), &entry) && entry.removeAtClose)
        Record(entry.folder ? "rmdir" : "remove", entry.path);
}

BOOL WINAPI RecordedCloseHandle(HANDLE handle) {
    KeepLastError keep;
    Closed(handle);
    return ::CloseHandle(handle);
}

BOOL WINAPI RecordedDeleteFileW(LPCWSTR path) {
    const BOOL ok = ::DeleteFileW(path);
    KeepLastError keep;
    if (ok) Record("remove", Absolute(path));
    return ok;
}

BOOL WINAPI RecordedRemoveDirectoryW(LPCWSTR path) {
    const BOOL ok = ::RemoveDirectoryW(path);
    KeepLastError keep;
    if (ok) Record("rmdir", Absolute(path));
    return ok;
}

BOOL WINAPI RecordedCreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
    const BOOL ok = ::CreateDirectoryW(path, security);
    KeepLastError keep;
    if (ok) Record("mkdir", Absolute(path));
    return ok;
}

void Renamed(const std::string& from, const std::string& to, bool writeThrough) {
    Record("rename", from, to);
    NoteRename(from, to);
    // A write-through move returns once the folders' entries are on disk.
    if (!writeThrough) return;
    Record("syncdir", FolderOf(to));
    if (FolderOf(from) != FolderOf(to)) Record("syncdir", FolderOf(from));
}

BOOL WINAPI RecordedMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    const BOOL ok = ::MoveFileExW(from, to, flags);
    KeepLastError keep;
    if (ok && to != nullptr && (flags & MOVEFILE_DELAY_UNTIL_REBOOT) == 0)
        Renamed(Absolute(from), Absolute(to), (flags & MOVEFILE_WRITE_THROUGH) != 0);
    return ok;
}

BOOL WINAPI RecordedReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                                 LPVOID exclude, LPVOID reserved) {
    const BOOL ok = ::ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
    KeepLastError keep;
    if (ok) {
        if (backup != nullptr) Renamed(Absolute(replaced), Absolute(backup), false);
        Renamed(Absolute(replacement), Absolute(replaced), false);
    }
    return ok;
}

BOOL WINAPI RecordedFlushFileBuffers(HANDLE file) {
    const BOOL ok = ::FlushFileBuffers(file);
    KeepLastError keep;
    OpenEntry entry;
    if (ok && FindOpen(reinterpret_cast<intptr_t>(file), &entry))
        Record(entry.folder ? "syncdir" : "sync", entry.path);
    return ok;
}

BOOL WINAPI RecordedSetEndOfFile(HANDLE file) {
    const BOOL ok = ::SetEndOfFile(file);
    KeepLastError keep;
    OpenEntry entry;
    if (ok && FindOpen(reinterpret_cast<intptr_t>(file), &entry)) {
        const int64_t at = PositionOf(file);
        if (at >= 0) RecordTruncate(entry.path, static_cast<uint64_t>(at));
    }
    return ok;
}

BOOL WINAPI RecordedSetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info,
                                               DWORD size) {
    const BOOL ok = ::SetFileInformationByHandle(file, what, info, size);
    KeepLastError keep;
    OpenEntry entry;
    if (!ok || !FindOpen(reinterpret_cast<intptr_t>(file), &entry)) return ok;
    if (what == FileDispositionInfo) {
        entry.removeAtClose = static_cast<const FILE_DISPOSITION_INFO*>(info)->DeleteFile != FALSE;
        UpdateOpen(reinterpret_cast<intptr_t>(file), entry);
    } else if (what == FileEndOfFileInfo) {
        RecordTruncate(entry.path, static_cast<uint64_t>(
                                       static_cast<const FILE_END_OF_FILE_INFO*>(info)->EndOfFile.QuadPart));
    } else if (what == FileRenameInfo) {
        const FILE_RENAME_INFO* rename = static_cast<const FILE_RENAME_INFO*>(info);
        const std::string to =
            Utf8(rename->FileName, static_cast<int>(rename->FileNameLength / sizeof(wchar_t)));
        Renamed(entry.path, to, false);
    }
    return ok;
}

BOOL WINAPI RecordedWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED at) {
    const BOOL ok = ::WriteFile(file, data, size, written, at);
    KeepLastError keep;
    OpenEntry entry;
    if (!ok || written == nullptr || *written == 0 || !FindOpen(reinterpret_cast<intptr_t>(file), &entry))
        return ok;
    // Where the bytes landed: the offset asked, or the end (append-only
    // access) or the file pointer after them, less their count.
    int64_t end = at != nullptr  ? ((static_cast<int64_t>(at->OffsetHigh) << 32) | at->Offset) + *written
                  : entry.append ? SizeOf(file)
                                 : PositionOf(file);
    if (end >= static_cast<int64_t>(*written)) {
        RecordWrite(entry.path, static_cast<uint64_t>(end - *written), data, *written);
        entry.mark = static_cast<uint64_t>(end);
        UpdateOpen(reinterpret_cast<intptr_t>(file), entry);
    }
    return ok;
}

// The bytes of [from, to) of the open file, read by its name: the stream's
// handle may be for writing only, and its file pointer must not move.
void RecordWritten(const OpenEntry& entry, uint64_t from, uint64_t to) {
    if (to <= from) return;
    const HANDLE reader = ::CreateFileW(Wide(entry.path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::string data(static_cast<size_t>(to - from), '\0');
    DWORD got = 0;
    if (reader != INVALID_HANDLE_VALUE) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(from);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        if (!::ReadFile(reader, &data[0], static_cast<DWORD>(data.size()), &got, &at)) got = 0;
        ::CloseHandle(reader);
    }
    if (got > 0) RecordWrite(entry.path, from, data.data(), got);
}

// Where a stream's next bytes land: its file pointer, or an append's end.
int64_t StreamEnd(HANDLE file, const OpenEntry& entry) {
    return entry.append ? SizeOf(file) : PositionOf(file);
}

// The bytes a stream wrote since they were last recorded: the C runtime
// writes them itself, past the table.
void CatchUp(HANDLE file) {
    CatchingUp catchingUp;
    OpenEntry entry;
    if (!FindOpen(reinterpret_cast<intptr_t>(file), &entry) || !entry.writable) return;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(file, &info) || info.dwVolumeSerialNumber != entry.device ||
        ((static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) != entry.index) {
        NoteClose(reinterpret_cast<intptr_t>(file));  // closed past the table
        return;
    }
    const int64_t end = StreamEnd(file, entry);
    if (end < 0) return;
    RecordWritten(entry, entry.mark, static_cast<uint64_t>(end));
    entry.mark = static_cast<uint64_t>(end);
    UpdateOpen(reinterpret_cast<intptr_t>(file), entry);
}

HANDLE HandleOfStream(FILE* file) { return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file))); }

int __cdecl RecordedFflush(FILE* file) {
    const int rc = ::fflush(file);
    KeepLastError keep;
    if (file != nullptr) CatchUp(HandleOfStream(file));
    return rc;
}

int __cdecl RecordedFclose(FILE* file) {
    const HANDLE handle = HandleOfStream(file);
    OpenEntry entry;
    // The close's own flush, made first so that its bytes can be read.
    if (FindOpen(reinterpret_cast<intptr_t>(handle), &entry) && entry.writable) RecordedFflush(file);
    const int rc = ::fclose(file);
    KeepLastError keep;
    Closed(handle);
    return rc;
}

}  // namespace

void CatchUpStreams() {
    KeepLastError keep;
    for (intptr_t handle : OpenStreams()) CatchUp(reinterpret_cast<HANDLE>(handle));
}

void StartRecording() {
    using oscall::gTable;
#define VEX_RECORDED(row, function) gTable.row.real = gTable.row.current = function
    VEX_RECORDED(CreateFileW, RecordedCreateFileW);
    VEX_RECORDED(ReOpenFile, RecordedReOpenFile);
    VEX_RECORDED(CloseHandle, RecordedCloseHandle);
    VEX_RECORDED(DeleteFileW, RecordedDeleteFileW);
    VEX_RECORDED(RemoveDirectoryW, RecordedRemoveDirectoryW);
    VEX_RECORDED(CreateDirectoryW, RecordedCreateDirectoryW);
    VEX_RECORDED(MoveFileExW, RecordedMoveFileExW);
    VEX_RECORDED(ReplaceFileW, RecordedReplaceFileW);
    VEX_RECORDED(FlushFileBuffers, RecordedFlushFileBuffers);
    VEX_RECORDED(SetEndOfFile, RecordedSetEndOfFile);
    VEX_RECORDED(SetFileInformationByHandle, RecordedSetFileInformationByHandle);
    VEX_RECORDED(WriteFile, RecordedWriteFile);
    VEX_RECORDED(fflush, RecordedFflush);
    VEX_RECORDED(fclose, RecordedFclose);
#undef VEX_RECORDED
}

}  // namespace detail

void NoteStream(intptr_t handle) {
    OpenEntry entry;
    if (!FindOpen(handle, &entry)) return;
    entry.stream = true;
    const int64_t end = detail::StreamEnd(reinterpret_cast<HANDLE>(handle), entry);
    entry.mark = end < 0 ? 0 : static_cast<uint64_t>(end);
    UpdateOpen(handle, entry);
}

}  // namespace faults

#endif

}  // namespace platform
