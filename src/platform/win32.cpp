// Windows implementation of the operating-system layer. Paths arrive as
// UTF-8 and reach every file call as UTF-16; a text that is not valid UTF-8
// names no file.
#include "platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <vector>

#include "platform/descriptor_rules_win32.h"
#include "platform/os_calls_win32.h"
#include "platform/service_acl_win32.h"

namespace platform {

const char kPathSeparator[] = "\\";
const char kServiceLibraryFileName[] = "kivservices.dll";
const char kSystemLibraryFileName[] = "vex.dll";
const char kLibraryDirectoryFromPrograms[] = ".";
const char kTempDirectoryVariable[] = "TMP";

namespace {

// Files are shared as POSIX files are: others may read, write, rename and
// delete them while they are open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// 100-nanosecond ticks from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;

bool Widen(const char* text, std::wstring* out) {
    if (text == nullptr) return false;
    if (text[0] == '\0') {
        out->clear();
        return true;
    }
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (units <= 0) return false;
    std::wstring wide(static_cast<size_t>(units), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &wide[0], units) != units) return false;
    wide.resize(static_cast<size_t>(units) - 1);
    out->swap(wide);
    return true;
}

bool Narrow(const wchar_t* text, size_t units, std::string* out) {
    if (units == 0) {
        out->clear();
        return true;
    }
    const int wideUnits = static_cast<int>(units);
    const int bytes =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, wideUnits, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return false;
    std::string narrow(static_cast<size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, wideUnits, &narrow[0], bytes, nullptr,
                            nullptr) != bytes)
        return false;
    out->swap(narrow);
    return true;
}

bool Narrow(const std::wstring& text, std::string* out) { return Narrow(text.data(), text.size(), out); }

// A path for the file calls; false for a null, empty or ill-formed one.
bool WidePath(const char* path, std::wstring* out) {
    return path != nullptr && path[0] != '\0' && Widen(path, out);
}

// The attributes of the entry itself: a reparse point (a symbolic link or a
// junction) is reported as such, never looked through.
bool Attributes(const char* path, DWORD* attributes) {
    std::wstring wide;
    if (!WidePath(path, &wide)) return false;
    const DWORD a = oscall::GetFileAttributesW(wide.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    *attributes = a;
    return true;
}

bool AttributeData(const char* path, WIN32_FILE_ATTRIBUTE_DATA* data) {
    std::wstring wide;
    return WidePath(path, &wide) &&
           oscall::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, data) != 0;
}

bool IsPlainFile(DWORD attributes) {
    const DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return (attributes & kNotPlain) == 0;
}

// True when the open handle is a file on disk that is neither a directory
// nor a reparse point: no device, pipe or console, and no link.
bool IsDiskFile(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
    return GetFileType(handle) == FILE_TYPE_DISK && oscall::GetFileInformationByHandle(handle, info) != 0 &&
           IsPlainFile(info->dwFileAttributes);
}

bool IsDiskFile(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    return IsDiskFile(handle, &info);
}

// The entry itself is a file on disk. Its attributes alone cannot tell: a
// device name such as "NUL" reports those of a plain file. Opening for the
// attributes only is never refused by another opener's sharing.
bool StatDiskFile(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
    std::wstring wide;
    if (!WidePath(path, &wide)) return false;
    HANDLE handle = oscall::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool ok = IsDiskFile(handle, info);
    oscall::CloseHandle(handle);
    return ok;
}

int64_t TicksOf(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

Error ErrorOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return Error::kExists;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME: return Error::kNotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT: return Error::kAccessDenied;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return Error::kNoSpace;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return Error::kInUse;
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_CRC: return Error::kIo;
        default: return Error::kOther;
    }
}

// Stores what went wrong for a caller that asked, and answers null.
std::FILE* Failed(Error* error, Error what) {
    if (error != nullptr) *error = what;
    return nullptr;
}

// Stores what went wrong for a caller that asked, and answers false.
bool Refused(Error* error, Error what) {
    if (error != nullptr) *error = what;
    return false;
}

// The same with the meaning of the thread's last error.
bool FailedWithLastError(Error* error) { return Refused(error, ErrorOf(GetLastError())); }

// The system's text for an error code, in UTF-8, without its line end.
std::string SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD n = FormatMessageW(flags, nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (n == 0 || !Narrow(text, n, &message)) message = "error " + std::to_string(error);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "X:\..." or "\\server\...": a path that names one file whatever the
// working directory.
bool IsAbsolute(const std::wstring& path) {
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return true;
    if (path.size() < 3) return false;
    const wchar_t drive = path[0];
    return ((drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z')) && path[1] == L':' &&
           IsSeparator(path[2]);
}

// The final path the system opens for the handle, without the "\\?\" form
// the call gives it.
bool FinalPath(HANDLE handle, std::string* out) {
    std::vector<wchar_t> buf(MAX_PATH);
    DWORD n = oscall::GetFinalPathNameByHandleW(handle, buf.data(), static_cast<DWORD>(buf.size()),
                                                VOLUME_NAME_DOS);
    if (n >= buf.size()) {
        buf.resize(n + 1);
        n = oscall::GetFinalPathNameByHandleW(handle, buf.data(), static_cast<DWORD>(buf.size()),
                                              VOLUME_NAME_DOS);
    }
    if (n == 0 || n >= buf.size()) return false;
    std::wstring path(buf.data(), n);
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        path = L"\\\\" + path.substr(8);
    } else if (path.compare(0, 4, L"\\\\?\\") == 0) {
        path = path.substr(4);
    }
    return Narrow(path, out);
}

// Resolves a link at the path, so that a rewrite lands in the file it
// points to and the link stays.
bool ResolveFinalLinks(const std::string& path, std::string* out) {
    DWORD attributes = 0;
    if (!Attributes(path.c_str(), &attributes) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        *out = path;
        return true;
    }
    std::wstring wide;
    if (!WidePath(path.c_str(), &wide)) return false;
    HANDLE handle = oscall::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool ok = FinalPath(handle, out);
    oscall::CloseHandle(handle);
    return ok;
}

// Six characters for a temporary name; CREATE_NEW makes it unique, the mix
// of time, process and attempt makes a taken name unlikely.
std::string TemporarySuffix(unsigned attempt) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uint64_t x = static_cast<uint64_t>(counter.QuadPart) ^ (static_cast<uint64_t>(ProcessId()) << 40) ^
                 (static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15ULL);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 29;
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        suffix += kChars[x % (sizeof kChars - 1)];
        x /= sizeof kChars - 1;
    }
    return suffix;
}

std::FILE* StreamOf(HANDLE handle, int crtFlags, const char* mode) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), crtFlags);
    if (fd < 0) {
        oscall::CloseHandle(handle);
        return nullptr;
    }
    // Bytes pass unchanged: line ends are the writer's business.
    _setmode(fd, _O_BINARY);
    std::FILE* file = _fdopen(fd, mode);
    if (file == nullptr) _close(fd);
    else oscall::StreamOpened(reinterpret_cast<intptr_t>(handle));
    return file;
}

HANDLE HandleOf(std::FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

// The SID of the account the process runs as, from its token.
bool CallerSid(std::vector<unsigned char>* out) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size);
    const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size);
    oscall::CloseHandle(token);
    if (!ok) return false;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
    out->assign(static_cast<unsigned char*>(sid), static_cast<unsigned char*>(sid) + GetLengthSid(sid));
    return true;
}

// ---- The native open -----------------------------------------------------------
//
// A file in a folder others share may carry another account's batch or
// filter oplock; an open for reading then waits until that account lets the
// oplock go, which it may never do. The native open's
// FILE_COMPLETE_IF_OPLOCKED answers at once instead, with a status saying a
// break is under way, and such a file counts as one that cannot be read now.
// (Opening with an oplock of our own would need a second handle and the
// overlapped oplock requests, which Wine does not answer.) Every read that
// opens a file by name goes this way; the call table declares the function.

using NativeStatusToError = ULONG(NTAPI*)(LONG);

constexpr ULONG kNativeCaseInsensitive = 0x40;        // OBJ_CASE_INSENSITIVE
constexpr ULONG kNativeOpenExisting = 1;              // FILE_OPEN
constexpr ULONG kNativeSynchronous = 0x20;            // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kNativeNonDirectory = 0x40;           // FILE_NON_DIRECTORY_FILE
constexpr ULONG kNativeCompleteIfOplocked = 0x100;    // FILE_COMPLETE_IF_OPLOCKED
constexpr ULONG kNativeOpenReparsePoint = 0x200000;   // FILE_OPEN_REPARSE_POINT
constexpr LONG kNativeOplockBreakInProgress = 0x108;  // STATUS_OPLOCK_BREAK_IN_PROGRESS

// The path in the native form: "\??\C:\..." or "\??\UNC\server\...".
bool NativePath(const std::wstring& path, std::wstring* out) {
    std::vector<wchar_t> buf(MAX_PATH);
    DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n >= buf.size()) {
        buf.resize(n);
        n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    }
    if (n == 0 || n >= buf.size()) return false;
    std::wstring full(buf.data(), n);
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) {
        *out = L"\\??\\" + full.substr(4);
    } else if (full.size() >= 2 && IsSeparator(full[0]) && IsSeparator(full[1])) {
        *out = L"\\??\\UNC\\" + full.substr(2);
    } else {
        *out = L"\\??\\" + full;
    }
    return true;
}

// Opens an existing file (never a folder) for reading without waiting on
// another account's oplock: a file whose open would wait is closed again and
// refused as held (ERROR_SHARING_VIOLATION). The handle, or
// INVALID_HANDLE_VALUE with the error for GetLastError.
HANDLE OpenForReadingNow(const std::wstring& path, DWORD access, bool noFollow) {
    static const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    static const NativeStatusToError toError =
        ntdll != nullptr ? reinterpret_cast<NativeStatusToError>(reinterpret_cast<void*>(
                               oscall::GetProcAddress(ntdll, "RtlNtStatusToDosError")))
                         : nullptr;
    std::wstring native;
    if (toError == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!NativePath(path, &native) || native.size() * sizeof(wchar_t) > 0xfff0) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    oscall::NativeName name = {static_cast<USHORT>(native.size() * sizeof(wchar_t)),
                               static_cast<USHORT>(native.size() * sizeof(wchar_t)), &native[0]};
    oscall::NativeObject object = {sizeof object, nullptr, &name, kNativeCaseInsensitive, nullptr, nullptr};
    oscall::NativeIoStatus io = {};
    HANDLE handle = INVALID_HANDLE_VALUE;
    ULONG options = kNativeSynchronous | kNativeNonDirectory | kNativeCompleteIfOplocked;
    if (noFollow) options |= kNativeOpenReparsePoint;
    const LONG status =
        oscall::NtCreateFile(&handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &object, &io, nullptr,
                             FILE_ATTRIBUTE_NORMAL, kShareAll, kNativeOpenExisting, options, nullptr, 0);
    if (status < 0) {
        SetLastError(toError(status));
        return INVALID_HANDLE_VALUE;
    }
    if (status == kNativeOplockBreakInProgress) {
        oscall::CloseHandle(handle);
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

}  // namespace

// ---- Files and directories -------------------------------------------------

std::string DirectoryPart(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return ".";
    // A name in a root keeps the root's separator: "C:\\", "\\".
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

std::string JoinPath(const std::string& dir, const std::string& name) { return dir + "\\" + name; }

bool EntryExists(const char* path) {
    DWORD attributes;
    return Attributes(path, &attributes);
}

bool IsDirectory(const char* path) {
    DWORD a;
    return Attributes(path, &a) && (a & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool IsRegularFile(const char* path) {
    BY_HANDLE_FILE_INFORMATION info;
    return StatDiskFile(path, &info);
}

bool IsSymbolicLink(const char* path) {
    DWORD attributes;
    return Attributes(path, &attributes) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool FileSize(const char* path, uint64_t* size) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!StatDiskFile(path, &info)) return false;
    *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

bool ModificationTime(const char* path, int64_t* nanoseconds) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!AttributeData(path, &data)) return false;
    *nanoseconds = (TicksOf(data.ftLastWriteTime) - kUnixEpochTicks) * 100;
    return true;
}

bool RemoveFile(const char* path, Error* error) {
    std::wstring wide;
    DWORD attributes;
    if (!WidePath(path, &wide)) return Refused(error, Error::kNotFound);
    if (!Attributes(path, &attributes)) return FailedWithLastError(error);
    // A link to a directory is removed as a directory entry; its target stays.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return oscall::RemoveDirectoryW(wide.c_str()) != 0 || FailedWithLastError(error);
    return oscall::DeleteFileW(wide.c_str()) != 0 || FailedWithLastError(error);
}

bool MakeDirectory(const char* path, Error* error) {
    std::wstring wide;
    if (!WidePath(path, &wide)) return Refused(error, Error::kNotFound);
    return oscall::CreateDirectoryW(wide.c_str(), nullptr) != 0 || FailedWithLastError(error);
}

bool RenameFile(const char* from, const char* to, Error* error) {
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!WidePath(from, &wideFrom) || !WidePath(to, &wideTo)) return Refused(error, Error::kNotFound);
    return oscall::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING) != 0 ||
           FailedWithLastError(error);
}

bool RenameNoReplace(const char* from, const char* to) {
    std::wstring wideFrom;
    std::wstring wideTo;
    return WidePath(from, &wideFrom) && WidePath(to, &wideTo) &&
           oscall::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool CurrentDirectory(std::string* out, std::string* why) {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = oscall::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
        if (n == 0) {
            if (why != nullptr) *why = SystemMessage(GetLastError());
            return false;
        }
        if (n < buf.size()) {
            if (Narrow(buf.data(), n, out)) return true;
            if (why != nullptr) *why = "the working directory's name is not valid UTF-16";
            return false;
        }
        buf.resize(n);
    }
}

bool IsAbsolutePath(const char* path) {
    std::wstring wide;
    return WidePath(path, &wide) && IsAbsolute(wide);
}

namespace {

// Where the first directory that may be created begins: after "X:\", after
// "\\server\share\", or at the start of a relative path.
size_t FirstCreatable(const std::wstring& path) {
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        size_t at = 2;
        for (int part = 0; part < 2 && at != std::wstring::npos; ++part) {
            at = path.find_first_of(L"\\/", at);
            if (at != std::wstring::npos) ++at;
        }
        return at == std::wstring::npos ? path.size() : at;
    }
    if (path.size() >= 2 && path[1] == L':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
    return IsSeparator(path[0]) ? 1 : 0;
}

bool IsDirectoryFollowingLinks(const std::wstring& path) {
    const DWORD a = oscall::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

// A directory made here gets the rights its parent passes on.
bool MakeDirectoryTree(const char* path, std::string* why) {
    why->clear();
    std::wstring wide;
    if (!WidePath(path, &wide)) {
        *why = std::string(path != nullptr ? path : "") + ": " + SystemMessage(ERROR_INVALID_NAME);
        return false;
    }
    for (size_t pos = FirstCreatable(wide); pos <= wide.size(); ++pos) {
        if (pos != wide.size() && !IsSeparator(wide[pos])) continue;
        if (pos == 0 || IsSeparator(wide[pos - 1])) continue;
        const std::wstring part = wide.substr(0, pos);
        if (IsDirectoryFollowingLinks(part) || oscall::CreateDirectoryW(part.c_str(), nullptr)) continue;
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS) continue;
        std::string name;
        Narrow(part, &name);
        *why = name + ": " + SystemMessage(error);
        return false;
    }
    return IsDirectoryFollowingLinks(wide);
}

// NTFS journals names: a file's directory entry is durable with the
// metadata the system writes itself.
bool SyncParentDirectory(const char* path) { return path != nullptr && path[0] != '\0'; }

bool ServiceDataDirectory(std::string* out) { return CommonAppDataDirectory(out); }

bool AbsolutePath(const char* path, std::string* out) {
    std::wstring wide;
    if (!WidePath(path, &wide)) return false;
    std::vector<wchar_t> buf(MAX_PATH);
    DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n >= buf.size()) {
        buf.resize(n);
        n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    }
    if (n == 0 || n >= buf.size()) return false;
    std::wstring full(buf.data(), n);
    // A trailing separator goes, but for the one of a drive's root.
    while (full.size() > 3 && IsSeparator(full.back())) full.pop_back();
    return Narrow(full, out);
}

bool TempDirectory(std::string* out) {
    std::vector<wchar_t> buf(MAX_PATH + 1);
    DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (n >= buf.size()) {
        buf.resize(n + 1);
        n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    }
    if (n == 0 || n >= buf.size()) return false;
    return Narrow(buf.data(), n, out);
}

bool CommonAppDataDirectory(std::string* out, bool create) {
    std::string path;
    if (GetEnvironment("VEX_COMMON_APPDATA", &path) && !path.empty()) {
        if (!create) {
            *out = path;
            return true;
        }
        // Created when missing, as the folder lookup does.
        DWORD attributes;
        if (!Attributes(path.c_str(), &attributes)) {
            if (!MakeDirectory(path.c_str()) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
            if (!Attributes(path.c_str(), &attributes)) return false;
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
        *out = path;
        return true;
    }
    wchar_t folder[MAX_PATH];
    const int which = CSIDL_COMMON_APPDATA | (create ? CSIDL_FLAG_CREATE : 0);
    if (FAILED(oscall::SHGetFolderPathW(nullptr, which, nullptr, SHGFP_TYPE_CURRENT, folder))) return false;
    return Narrow(folder, std::wcslen(folder), out);
}

// ---- Opening files -----------------------------------------------------------

std::FILE* OpenFile(const char* path, OpenMode mode, Error* error) {
    std::wstring wide;
    if (!WidePath(path, &wide)) return Failed(error, Error::kNotFound);
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    int crtFlags = _O_RDONLY;
    const char* stdioMode = "rb";
    bool noFollow = false;
    bool mustBeDiskFile = true;
    bool truncate = false;
    DWORD share = kShareAll;
    switch (mode) {
        case OpenMode::kRead: break;
        case OpenMode::kReadNoFollow: noFollow = true; break;
        case OpenMode::kWriteTruncate:
            access = GENERIC_WRITE;
            disposition = OPEN_ALWAYS;
            crtFlags = _O_WRONLY;
            stdioMode = "wb";
            mustBeDiskFile = false;
            truncate = true;
            break;
        case OpenMode::kCreateExclusive:
            // A name that is taken, a link among them, is refused.
            access = GENERIC_READ | GENERIC_WRITE;
            disposition = CREATE_NEW;
            noFollow = true;
            crtFlags = _O_RDWR;
            stdioMode = "w+b";
            mustBeDiskFile = false;
            break;
        case OpenMode::kAppendNoFollow: {
            // Append-only access: every write lands at the end, also when
            // another process appends at the same time. What is there is
            // opened as it is; only a missing name is created, and then as
            // new, so a file or link that appears meanwhile is refused.
            access = FILE_APPEND_DATA | SYNCHRONIZE;
            DWORD attributes;
            if (!Attributes(path, &attributes)) {
                const DWORD why = GetLastError();
                if (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND)
                    return Failed(error, ErrorOf(why));
                disposition = CREATE_NEW;
            }
            noFollow = true;
            crtFlags = _O_WRONLY | _O_APPEND;
            stdioMode = "ab";
            break;
        }
        case OpenMode::kEmptyNoFollow:
            access = GENERIC_WRITE;
            noFollow = true;
            crtFlags = _O_WRONLY;
            stdioMode = "wb";
            truncate = true;
            break;
        case OpenMode::kCreateHeld:
            // Shared for reading only: while the stream is open nobody else
            // can write into it or remove it, and a sweep sees it is alive.
            // The handle may delete it (RemoveHeldFile).
            access = GENERIC_READ | GENERIC_WRITE | DELETE;
            disposition = CREATE_NEW;
            noFollow = true;
            crtFlags = _O_RDWR;
            stdioMode = "w+b";
            mustBeDiskFile = false;
            share = FILE_SHARE_READ;
            break;
    }
    if (noFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    if (mustBeDiskFile) access |= FILE_READ_ATTRIBUTES;  // for the check below
    // A read never waits on another account's oplock: the files read by
    // name are often in folders every user shares.
    const bool reading = mode == OpenMode::kRead || mode == OpenMode::kReadNoFollow;
    HANDLE handle =
        reading ? OpenForReadingNow(wide, access, noFollow)
                : oscall::CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        // A folder is refused by the open itself.
        DWORD attributes;
        if (why == ERROR_ACCESS_DENIED && Attributes(path, &attributes) &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return Failed(error, Error::kNotRegular);
        return Failed(error, ErrorOf(why));
    }
    // Checked before anything is truncated.
    if (mustBeDiskFile && !IsDiskFile(handle)) {
        oscall::CloseHandle(handle);
        return Failed(error, Error::kNotRegular);
    }
    if (truncate && !oscall::SetEndOfFile(handle)) {
        const Error why = ErrorOf(GetLastError());
        oscall::CloseHandle(handle);
        return Failed(error, why);
    }
    std::FILE* file = StreamOf(handle, crtFlags, stdioMode);
    return file != nullptr ? file : Failed(error, Error::kOther);
}

bool FlushFile(std::FILE* file) { return file != nullptr && oscall::fflush(file) == 0; }

bool SyncFile(std::FILE* file) {
    if (file == nullptr || oscall::fflush(file) != 0) return false;
    return oscall::FlushFileBuffers(HandleOf(file)) != 0;
}

bool ReadWholeFile(const char* path, bool followLinks, std::string* out, uint64_t maxBytes) {
    std::FILE* file = OpenFile(path, followLinks ? OpenMode::kRead : OpenMode::kReadNoFollow);
    if (file == nullptr) return false;
    LARGE_INTEGER size;
    bool ok =
        oscall::GetFileSizeEx(HandleOf(file), &size) != 0 && static_cast<uint64_t>(size.QuadPart) <= maxBytes;
    std::string data;
    if (ok) data.reserve(static_cast<size_t>(size.QuadPart));
    char buf[65536];
    size_t n;
    // The size is checked again while reading: the file may grow meanwhile.
    while (ok && (n = std::fread(buf, 1, sizeof buf, file)) > 0) {
        if (n > maxBytes - data.size()) {
            ok = false;
        } else {
            data.append(buf, n);
        }
    }
    if (std::ferror(file) != 0) ok = false;
    oscall::fclose(file);
    if (ok) out->swap(data);
    return ok;
}

bool IdentityOf(std::FILE* file, FileIdentity* out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (file == nullptr || !oscall::GetFileInformationByHandle(HandleOf(file), &info)) return false;
    out->volume = info.dwVolumeSerialNumber;
    out->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// Opened for its attributes only, which no other opener's sharing refuses.
bool IdentityOfPath(const char* path, FileIdentity* out) {
    std::wstring wide;
    if (!WidePath(path, &wide)) return false;
    HANDLE handle = oscall::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = oscall::GetFileInformationByHandle(handle, &info) != 0;
    oscall::CloseHandle(handle);
    if (!ok) return false;
    out->volume = info.dwVolumeSerialNumber;
    out->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

namespace {

const char kRewritePrefix[] = ".vex-";

// True for a rewrite's temporary name: ".vex-", the writer's process id,
// "-" and six letters or digits.
bool IsRewriteName(const std::string& name) {
    const size_t prefix = sizeof kRewritePrefix - 1;
    if (name.compare(0, prefix, kRewritePrefix) != 0) return false;
    size_t i = prefix;
    if (i < name.size() && name[i] == '0') return false;  // no process has id 0
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
        if (i - prefix >= 10) return false;
    if (i == prefix || i >= name.size() || name[i] != '-') return false;
    const std::string suffix = name.substr(i + 1);
    if (suffix.size() != 6) return false;
    for (char c : suffix)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

// Removes the file when nobody has it open: opened with no sharing at all,
// which fails while any handle is open (a writer's, opened without
// FILE_SHARE_DELETE, among them), then deleted through that handle. Whether
// the process its name gives can be seen says nothing.
void RemoveIfAbandoned(const std::wstring& path) {
    HANDLE handle = oscall::CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    // Not deleted: it stays for a later sweep.
    oscall::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    oscall::CloseHandle(handle);
}

// Removes the plain files in dir whose name starts with prefix and that
// isLeftover accepts, when nobody has them open; a reparse point or folder
// of such a name is left alone.
template <typename IsLeftover>
void SweepFolder(const std::string& dir, const char* prefix, IsLeftover isLeftover) {
    std::wstring pattern;
    if (!WidePath((dir + "\\" + prefix + "*").c_str(), &pattern)) return;
    WIN32_FIND_DATAW found;
    HANDLE find = oscall::FindFirstFileW(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        std::string name;
        if (!Narrow(found.cFileName, std::wcslen(found.cFileName), &name)) continue;
        if (!isLeftover(name) || !IsPlainFile(found.dwFileAttributes)) continue;
        std::wstring path;
        if (WidePath((dir + "\\" + name).c_str(), &path)) RemoveIfAbandoned(path);
    } while (oscall::FindNextFileW(find, &found));
    oscall::FindClose(find);
}

// The rewrite temporaries a process that ended mid-rewrite left.
void SweepLeftovers(const std::string& dir) { SweepFolder(dir, kRewritePrefix, IsRewriteName); }

}  // namespace

void SweepAbandonedFiles(const char* dir, const char* prefix, size_t suffixLength) {
    if (dir == nullptr || dir[0] == '\0' || prefix == nullptr) return;
    const std::string start = prefix;
    SweepFolder(dir, prefix, [&](const std::string& name) {
        if (name.size() != start.size() + suffixLength || name.compare(0, start.size(), start) != 0)
            return false;
        for (size_t i = start.size(); i < name.size(); ++i) {
            const char c = name[i];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
        }
        return true;
    });
}

bool RemoveHeldFile(std::FILE* file, const char* path) {
    (void)path;  // the handle names the file
    if (file == nullptr) return false;
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    const bool removed = oscall::fflush(file) == 0 &&
                         oscall::SetFileInformationByHandle(HandleOf(file), FileDispositionInfo, &disposition,
                                                            sizeof disposition) != 0;
    oscall::fclose(file);
    return removed;
}

namespace {

// A security descriptor whose protected list lets only the caller in.
struct PrivateDescriptor {
    SECURITY_DESCRIPTOR descriptor;
    std::vector<unsigned char> caller;
    PACL acl = nullptr;
    ~PrivateDescriptor() {
        if (acl != nullptr) LocalFree(acl);
    }
    bool Make() {
        DWORD error = ERROR_SUCCESS;
        return CallerSid(&caller) && (acl = MakePrivateAcl(caller.data(), &error)) != nullptr &&
               InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
               SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
};

}  // namespace

namespace {

// SyncFile, saying why it failed: the stream's flush reports in errno, the
// system's in its last error.
bool SyncStream(std::FILE* file, Error* error) {
    if (oscall::fflush(file) != 0) {
        *error = errno == ENOSPC ? Error::kNoSpace : errno == EACCES ? Error::kAccessDenied : Error::kIo;
        return false;
    }
    if (oscall::FlushFileBuffers(HandleOf(file)) != 0) return true;
    *error = ErrorOf(GetLastError());
    return false;
}

}  // namespace

// A new file's rights come from its folder, but in a shared folder, where
// it is the caller's alone; the mode is kept for the record.
AtomicRewrite::AtomicRewrite() : mStream(nullptr), mRefuseLinks(true), mNewFileMode(0600) {}

AtomicRewrite::~AtomicRewrite() { Abandon(); }

bool AtomicRewrite::Begin(const char* target, bool refuseLinks, Error* error) {
    Abandon();
    if (target == nullptr || target[0] == '\0') return Refused(error, Error::kNotFound);
    std::string resolved;
    if (refuseLinks) {
        if (IsSymbolicLink(target)) return Refused(error, Error::kNotRegular);
        resolved = target;
    } else if (!ResolveFinalLinks(target, &resolved)) {
        return Refused(error, Error::kNotRegular);
    }
    // Both names in full, with "\\" between folders: the replacement takes
    // no relative or "/"-separated name on every system (Wine's refuses a
    // name without a folder), and a later change of the working directory
    // cannot move the commit elsewhere.
    std::string full;
    if (!AbsolutePath(resolved.c_str(), &full)) return Refused(error, Error::kOther);
    resolved = full;
    // In the target's own folder, so that the final move stays on one
    // volume; the name does not grow with the target's.
    const size_t slash = resolved.find_last_of("\\/");
    const std::string dir = slash == std::string::npos ? "." : resolved.substr(0, slash);
    SweepLeftovers(dir);
    const std::string stem = dir + "\\" + kRewritePrefix + std::to_string(ProcessId()) + "-";
    // In a shared folder the temporary file is the caller's alone until it
    // takes its name (its final rights, where it gets any, come just before):
    // what the folder passes on would let everyone write into it first.
    PrivateDescriptor privateRights;
    if (refuseLinks && !privateRights.Make()) return FailedWithLastError(error);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &privateRights.descriptor, FALSE};
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = stem + TemporarySuffix(attempt);
        std::wstring wide;
        if (!WidePath(temp.c_str(), &wide)) return Refused(error, Error::kNotFound);
        // Shared for reading only: while this process holds it, nobody can
        // write into it or remove it, and a sweep sees it is alive.
        HANDLE handle = oscall::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                            refuseLinks ? &attributes : nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
            return Refused(error, ErrorOf(code));
        }
        mStream = StreamOf(handle, _O_RDWR, "w+b");
        if (mStream == nullptr) {
            const Error why = ErrorOf(GetLastError());
            oscall::DeleteFileW(wide.c_str());
            return Refused(error, why);
        }
        mTarget = resolved;
        mTempPath = temp;
        mRefuseLinks = refuseLinks;
        mNewFileMode = refuseLinks ? 0600 : 0644;
        return true;
    }
    return Refused(error, Error::kExists);
}

bool AtomicRewrite::Commit(const BeforeRename& beforeRename, Error* error) {
    if (mStream == nullptr) return Refused(error, Error::kOther);
    // The temporary's name first: a failed sync must still remove it.
    std::wstring target;
    std::wstring temp;
    bool ok = WidePath(mTempPath.c_str(), &temp) && WidePath(mTarget.c_str(), &target);
    // The first failure, for the caller; the close below runs whatever came before.
    Error failure = ok ? Error::kNone : Error::kNotFound;
    ok = SyncStream(mStream, &failure) && ok;
    const DWORD attributes = ok ? oscall::GetFileAttributesW(target.c_str()) : INVALID_FILE_ATTRIBUTES;
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (ok && exists && mRefuseLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ok = false;  // a link planted since Begin
        failure = Error::kNotRegular;
    }
    if (ok && beforeRename) beforeRename(mStream);
    if (oscall::fclose(mStream) != 0 && ok) {
        ok = false;
        failure = Error::kIo;
    }
    mStream = nullptr;
    if (ok) {
        if (exists && IsPlainFile(attributes) && !beforeRename) {
            // The replacement takes over the original's security descriptor
            // and attributes.
            ok = oscall::ReplaceFileW(target.c_str(), temp.c_str(), nullptr, 0, nullptr, nullptr) != 0;
        } else {
            // A new file, or one whose rights beforeRename has given: it
            // keeps its own.
            ok = oscall::MoveFileExW(temp.c_str(), target.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        }
        if (!ok) failure = ErrorOf(GetLastError());
    }
    if (!ok) oscall::DeleteFileW(temp.c_str());
    mTempPath.clear();
    return ok || Refused(error, failure);
}

void AtomicRewrite::Abandon() {
    if (mStream != nullptr) {
        oscall::fclose(mStream);
        mStream = nullptr;
    }
    if (!mTempPath.empty()) {
        std::wstring temp;
        if (WidePath(mTempPath.c_str(), &temp)) oscall::DeleteFileW(temp.c_str());
        mTempPath.clear();
    }
}

// ---- Append files --------------------------------------------------------------

namespace {

// The lock the appenders share is on one byte far past any data: Windows
// locks are mandatory, and one on the file's bytes would fail the appends
// of those that do not take it.
constexpr DWORD kLockOffsetHigh = 0x40000000;

HANDLE HandleOf(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::unique_ptr<AppendFile> AppendFile::Open(const char* path) {
    std::wstring wide;
    if (!WidePath(path, &wide)) return nullptr;
    // Append-only access: every write lands at the end, also when another
    // process appends at the same time. Read as well: a restart reads back
    // the first line. A link is opened as itself, and refused below.
    // READ_CONTROL lets IsOwn read the open file's owner and rights.
    const DWORD access =
        FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool created = false;
    for (int attempt = 0; attempt < 8; ++attempt) {
        handle = oscall::CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) break;
        handle = oscall::CreateFileW(wide.c_str(), access, kShareAll, nullptr, CREATE_NEW, flags, nullptr);
        created = handle != INVALID_HANDLE_VALUE;
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) break;
        // Someone created it between the two calls: open what is there now.
    }
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    if (!IsDiskFile(handle)) {
        oscall::CloseHandle(handle);
        return nullptr;
    }
    return std::unique_ptr<AppendFile>(new AppendFile(reinterpret_cast<intptr_t>(handle), created));
}

AppendFile::~AppendFile() { oscall::CloseHandle(HandleOf(mHandle)); }

bool AppendFile::Append(const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
        DWORD written = 0;
        if (!oscall::WriteFile(HandleOf(mHandle), data + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

bool AppendFile::Sync() { return oscall::FlushFileBuffers(HandleOf(mHandle)) != 0; }

int64_t AppendFile::Size() {
    LARGE_INTEGER size;
    return oscall::GetFileSizeEx(HandleOf(mHandle), &size) ? static_cast<int64_t>(size.QuadPart) : -1;
}

int64_t AppendFile::ReadAt(uint64_t offset, char* buffer, size_t size) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (oscall::ReadFile(HandleOf(mHandle), buffer, want, &got, &at)) return got;
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

bool AppendFile::Truncate(uint64_t size) {
    // The append-only handle may not move the end; one opened again on the
    // same file, for writing, may.
    HANDLE writer =
        oscall::ReOpenFile(HandleOf(mHandle), GENERIC_WRITE, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT);
    if (writer == INVALID_HANDLE_VALUE) return false;
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    const bool ok = oscall::SetFileInformationByHandle(writer, FileEndOfFileInfo, &end, sizeof end) != 0;
    oscall::CloseHandle(writer);
    return ok;
}

void AppendFile::Lock() {
    OVERLAPPED at = {};
    at.OffsetHigh = kLockOffsetHigh;
    oscall::LockFileEx(HandleOf(mHandle), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
}

void AppendFile::Unlock() {
    OVERLAPPED at = {};
    at.OffsetHigh = kLockOffsetHigh;
    oscall::UnlockFileEx(HandleOf(mHandle), 0, 1, 0, &at);
}

// ---- Modules -----------------------------------------------------------------

namespace {

// A file that is no library fails the call; no message box may stop the
// installer.
HMODULE LoadQuietly(const std::wstring& path) {
    DWORD oldMode = 0;
    const BOOL quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    HMODULE module = oscall::LoadLibraryW(path.c_str());
    const DWORD error = GetLastError();
    if (quiet) SetThreadErrorMode(oldMode, nullptr);
    SetLastError(error);
    return module;
}

}  // namespace

void* LoadModule(const char* path) {
    std::wstring wide;
    if (!WidePath(path, &wide) || !IsAbsolute(wide)) return nullptr;
    return LoadQuietly(wide);
}

void* ModuleSymbol(void* module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(oscall::GetProcAddress(static_cast<HMODULE>(module), name));
}

namespace {

// The file of a module; null names the program's own.
bool ModuleFileName(HMODULE module, std::string* out) {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = oscall::GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return false;
        if (n < buf.size()) return Narrow(buf.data(), n, out);
        if (buf.size() >= 32768) return false;
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

bool ModulePathOf(const void* address, std::string* out) {
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    return oscall::GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module) &&
           ModuleFileName(module, out);
}

namespace {

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != 0; }

// A SID as text ("S-1-5-..."), for saying whose a folder is.
std::string SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "(unknown)";
    std::string out;
    Narrow(text, std::wcslen(text), &out);
    LocalFree(text);
    return out;
}

// The path without separators at its end (a drive's root aside).
std::wstring WithoutTrailingSeparators(std::wstring path) {
    while (path.size() > 3 && IsSeparator(path.back())) path.pop_back();
    return path;
}

}  // namespace

namespace {

// The accounts a rule trusts besides the caller: the administrators, the
// system, and the service that holds the system's own program folders.
bool IsTrustedAccount(PSID sid, PSID caller) {
    if (EqualSid(sid, caller) || IsWellKnown(sid, WinBuiltinAdministratorsSid) ||
        IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinCreatorOwnerSid) ||
        IsWellKnown(sid, WinCreatorOwnerRightsSid))
        return true;
    // NT SERVICE\TrustedInstaller, kept for the life of the process.
    static const PSID installer = [] {
        PSID sid = nullptr;
        return ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &sid)
                   ? sid
                   : nullptr;
    }();
    return installer != nullptr && EqualSid(sid, installer);
}

// The rights no other account may hold under the rule, and how a refusal
// names them.
ACCESS_MASK GuardedRights(DescriptorRule rule, const char** what) {
    const ACCESS_MASK kRightsAndOwner = WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
    switch (rule) {
        case DescriptorRule::kOwnFile:
            *what = "write, append to or delete it, or change its rights or owner";
            return FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | GENERIC_WRITE | kRightsAndOwner;
        case DescriptorRule::kLibraryFolder:
        case DescriptorRule::kStoreFolder:
            *what = "add, delete or replace files in it, or change its rights or owner";
            return FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | GENERIC_WRITE |
                   kRightsAndOwner;
        case DescriptorRule::kFolderOnTheWay:
            *what = "delete it or its children, or change its rights or owner";
            return FILE_DELETE_CHILD | DELETE | kRightsAndOwner;
        case DescriptorRule::kSharedFolder: break;
    }
    *what = "";
    return 0;
}

// Why the open entry breaks the rule; empty when it keeps it.
std::string HandleDistrust(HANDLE handle, DescriptorRule rule) {
    std::vector<unsigned char> caller;
    if (!CallerSid(&caller)) return "the calling account cannot be read: " + SystemMessage(GetLastError());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = oscall::GetSecurityInfo(handle, SE_FILE_OBJECT,
                                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return "its owner and access list cannot be read: " + SystemMessage(error);
    const std::string why = DescriptorDistrust(descriptor, caller.data(), rule);
    LocalFree(descriptor);
    return why;
}

// The entry at the path opened for its rights only, never through a link.
HANDLE OpenForRights(const std::wstring& path, DWORD share) {
    return oscall::CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, share, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                               nullptr);
}

// True when the open entry is a folder on disk, no reparse point.
bool IsPlainFolder(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(handle) == FILE_TYPE_DISK && oscall::GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Why the open folder may not hold a service's data; empty when it may.
std::string FolderDistrust(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!oscall::GetFileInformationByHandle(handle, &info)) return SystemMessage(GetLastError());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return "it is a reparse point (a link or junction)";
    if (GetFileType(handle) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return "it is not a folder";
    return HandleDistrust(handle, DescriptorRule::kStoreFolder);
}

}  // namespace

std::string DescriptorDistrust(PSECURITY_DESCRIPTOR descriptor, PSID caller, DescriptorRule rule) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr)
        return "it has no owner";
    if (!(EqualSid(owner, caller) || IsWellKnown(owner, WinBuiltinAdministratorsSid) ||
          IsWellKnown(owner, WinLocalSystemSid)))
        return "its owner " + SidText(owner) + " is neither Administrators, SYSTEM nor this user";
    const char* what = "";
    const ACCESS_MASK guarded = GuardedRights(rule, &what);
    if (guarded == 0) return "";
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return "its access list cannot be read";
    if (!present || dacl == nullptr) return "it has no access list, so everyone may change it";
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return "its access list cannot be read";
        const ACE_HEADER* header = static_cast<ACE_HEADER*>(ace);
        // Entries that only pass rights on grant nothing here; denying ones
        // are not relied on.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            continue;
        // The callback form keeps the mask and SID where the plain one does.
        const ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & guarded) != 0 && !IsTrustedAccount(sid, caller))
            return "its access list lets " + SidText(sid) + " " + what;
    }
    return "";
}

PACL MakePrivateAcl(PSID caller, DWORD* error) {
    EXPLICIT_ACCESSW entry = EXPLICIT_ACCESSW();
    entry.grfAccessPermissions = FILE_ALL_ACCESS;
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(caller);
    PACL acl = nullptr;
    *error = SetEntriesInAclW(1, &entry, nullptr, &acl);
    if (*error != ERROR_SUCCESS) {
        if (acl != nullptr) LocalFree(acl);
        return nullptr;
    }
    return acl;
}

bool IsOwnFile(const char* path) {
    std::wstring wide;
    if (!WidePath(path, &wide)) return false;
    HANDLE handle = OpenForRights(wide, kShareAll);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool own = IsDiskFile(handle) && HandleDistrust(handle, DescriptorRule::kOwnFile).empty();
    oscall::CloseHandle(handle);
    return own;
}

bool AppendFile::IsOwn() {
    const HANDLE handle = HandleOf(mHandle);
    return IsDiskFile(handle) && HandleDistrust(handle, DescriptorRule::kOwnFile).empty();
}

std::unique_ptr<HeldFolder> HeldFolder::Hold(const char* path, Rule rule, std::string* why) {
    why->clear();
    std::wstring wide;
    if (!WidePath(path, &wide)) {
        *why = SystemMessage(ERROR_INVALID_NAME);
        return nullptr;
    }
    // Without delete sharing: while held, the folder cannot be renamed,
    // removed or replaced by a junction.
    HANDLE handle = OpenForRights(WithoutTrailingSeparators(wide), FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (handle == INVALID_HANDLE_VALUE) {
        *why = SystemMessage(GetLastError());
        return nullptr;
    }
    if (!IsPlainFolder(handle)) {
        *why = "it is not a folder, or a reparse point (a link or junction)";
    } else {
        *why = HandleDistrust(handle, rule == Rule::kOnTheWay ? DescriptorRule::kFolderOnTheWay
                                                              : DescriptorRule::kSharedFolder);
    }
    if (!why->empty()) {
        oscall::CloseHandle(handle);
        return nullptr;
    }
    return std::unique_ptr<HeldFolder>(new HeldFolder(reinterpret_cast<intptr_t>(handle)));
}

HeldFolder::~HeldFolder() { oscall::CloseHandle(reinterpret_cast<HANDLE>(mHandle)); }

void GrantInherited(EXPLICIT_ACCESSW* entry, PSID sid, DWORD rights) {
    *entry = EXPLICIT_ACCESSW();
    entry->grfAccessPermissions = rights;
    entry->grfAccessMode = GRANT_ACCESS;
    entry->grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entry->Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
    entry->Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry->Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry->Trustee.ptstrName = static_cast<LPWSTR>(sid);
}

PACL MakeServiceAcl(DWORD* error) {
    // Rights named in full rather than generic ones, which the system would
    // split into two entries on the folder.
    const WELL_KNOWN_SID_TYPE groups[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinBuiltinUsersSid};
    const DWORD rights[] = {FILE_ALL_ACCESS, FILE_ALL_ACCESS, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE};
    constexpr int kEntries = 3;
    BYTE sids[kEntries][SECURITY_MAX_SID_SIZE];
    EXPLICIT_ACCESSW entries[kEntries];
    for (int i = 0; i < kEntries; ++i) {
        DWORD size = SECURITY_MAX_SID_SIZE;
        if (!CreateWellKnownSid(groups[i], nullptr, sids[i], &size)) {
            *error = GetLastError();
            return nullptr;
        }
        GrantInherited(&entries[i], sids[i], rights[i]);
    }
    PACL acl = nullptr;
    // No existing list: the new one holds exactly these entries.
    *error = SetEntriesInAclW(kEntries, entries, nullptr, &acl);
    if (*error != ERROR_SUCCESS) {
        if (acl != nullptr) LocalFree(acl);
        return nullptr;
    }
    return acl;
}

bool MakeServiceDirectory(const char* path, std::string* why) {
    why->clear();
    std::wstring wide;
    if (!WidePath(path, &wide)) {
        *why = std::string(path != nullptr ? path : "") + ": " + SystemMessage(ERROR_INVALID_NAME);
        return false;
    }
    wide = WithoutTrailingSeparators(wide);
    if (oscall::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    std::string name;
    Narrow(wide, &name);
    const std::string parent = DirectoryPart(name);
    if (!MakeDirectoryTree(parent.c_str(), why)) {
        if (why->empty()) *why = parent + ": " + SystemMessage(ERROR_DIRECTORY);
        return false;
    }
    // The list comes with the folder, protected from its parent's entries
    // (the common application data folder lets Users add files below it).
    DWORD error = ERROR_SUCCESS;
    PACL acl = MakeServiceAcl(&error);
    if (acl != nullptr) {
        SECURITY_DESCRIPTOR descriptor;
        if (InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
            SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
            SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
            error = oscall::CreateDirectoryW(wide.c_str(), &attributes) ? ERROR_SUCCESS : GetLastError();
        } else {
            error = GetLastError();
        }
        LocalFree(acl);
    }
    // Made by another process meanwhile: judged, never changed.
    if (error == ERROR_SUCCESS || error == ERROR_ALREADY_EXISTS) return true;
    *why = name + ": " + SystemMessage(error);
    return false;
}

bool TrustedServiceDirectory(const char* path, std::string* why) {
    std::wstring wide;
    if (!WidePath(path, &wide)) {
        *why = SystemMessage(ERROR_INVALID_NAME);
        return false;
    }
    HANDLE handle = OpenForRights(WithoutTrailingSeparators(wide), kShareAll);
    if (handle == INVALID_HANDLE_VALUE) {
        *why = SystemMessage(GetLastError());
        return false;
    }
    *why = FolderDistrust(handle);
    oscall::CloseHandle(handle);
    return why->empty();
}

bool LinkCount(const char* path, uint64_t* count) {
    std::wstring wide;
    if (!WidePath(path, &wide)) return false;
    HANDLE handle = oscall::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = oscall::GetFileInformationByHandle(handle, &info) != 0;
    if (ok) *count = info.nNumberOfLinks;
    oscall::CloseHandle(handle);
    return ok;
}

bool IsTrustedLibraryFile(const char* path) {
    std::wstring wide;
    std::wstring folder;
    if (!WidePath(path, &wide) || !WidePath(DirectoryPart(path).c_str(), &folder)) return false;
    HANDLE file = OpenForRights(wide, kShareAll);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool trusted = IsDiskFile(file) && HandleDistrust(file, DescriptorRule::kOwnFile).empty();
    oscall::CloseHandle(file);
    // Whoever may add or remove files in the folder could swap the library
    // after this check, or plant the libraries it loads beside it.
    HANDLE dir = trusted ? OpenForRights(WithoutTrailingSeparators(folder), kShareAll) : INVALID_HANDLE_VALUE;
    trusted = dir != INVALID_HANDLE_VALUE && IsPlainFolder(dir) &&
              HandleDistrust(dir, DescriptorRule::kLibraryFolder).empty();
    if (dir != INVALID_HANDLE_VALUE) oscall::CloseHandle(dir);
    return trusted;
}

// ---- Programs and tools -------------------------------------------------------

bool ListDirectory(const char* path, std::vector<std::string>* names) {
    DWORD attributes;
    if (!Attributes(path, &attributes) || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    std::wstring pattern;
    if (!WidePath((std::string(path) + "\\*").c_str(), &pattern)) return false;
    WIN32_FIND_DATAW found;
    HANDLE find = oscall::FindFirstFileW(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    std::vector<std::string> listed;
    bool ok = true;
    do {
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
        std::string name;
        // A name that has no UTF-8 form could not be named back: the listing fails.
        if (!Narrow(found.cFileName, std::wcslen(found.cFileName), &name)) ok = false;
        listed.push_back(name);
    } while (ok && oscall::FindNextFileW(find, &found));
    if (ok && GetLastError() != ERROR_NO_MORE_FILES) ok = false;
    oscall::FindClose(find);
    if (ok) names->swap(listed);
    return ok;
}

bool ProgramPath(std::string* out) { return ModuleFileName(nullptr, out); }

void* LoadModuleReportingError(const char* path, std::string* error) {
    std::wstring wide;
    if (!WidePath(path, &wide) || !IsAbsolute(wide)) {
        *error = "not an absolute path";
        return nullptr;
    }
    HMODULE module = LoadQuietly(wide);
    if (module == nullptr) *error = SystemMessage(GetLastError());
    return module;
}

bool ChangeDirectory(const char* path) {
    std::wstring wide;
    return WidePath(path, &wide) && oscall::SetCurrentDirectoryW(wide.c_str()) != 0;
}

namespace {

// A local time as the C library's broken-down form, for strftime.
struct tm TmOf(const SYSTEMTIME& time) {
    static const int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int year = time.wYear;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = time.wMonth - 1;
    local.tm_mday = time.wDay;
    local.tm_hour = time.wHour;
    local.tm_min = time.wMinute;
    local.tm_sec = time.wSecond;
    local.tm_wday = time.wDayOfWeek;
    local.tm_yday = kDaysBefore[local.tm_mon] + time.wDay - 1 + (leap && time.wMonth > 2 ? 1 : 0);
    local.tm_isdst = -1;
    return local;
}

// The C library's %z names the zone; the offset from UTC ("+hhmm", as on
// POSIX) is put in its place from the two clock readings.
std::string WithUtcOffset(const char* format, const SYSTEMTIME& local, const SYSTEMTIME& utc) {
    std::string out;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] != '%' || p[1] == '\0') {
            out += *p;
            continue;
        }
        if (p[1] != 'z') {
            out += p[0];
            out += p[1];
            ++p;
            continue;
        }
        FILETIME l;
        FILETIME u;
        SystemTimeToFileTime(&local, &l);
        SystemTimeToFileTime(&utc, &u);
        const int64_t minutes = (TicksOf(l) - TicksOf(u)) / (60 * 10000000LL);
        const int64_t size = minutes < 0 ? -minutes : minutes;
        char offset[16];
        std::snprintf(offset, sizeof offset, "%c%02d%02d", minutes < 0 ? '-' : '+',
                      static_cast<int>(size / 60), static_cast<int>(size % 60));
        out += offset;
        ++p;
    }
    return out;
}

std::string Format(const SYSTEMTIME& local, const SYSTEMTIME& utc, const char* format) {
    const struct tm broken = TmOf(local);
    char buf[256];
    const size_t n = std::strftime(buf, sizeof buf, WithUtcOffset(format, local, utc).c_str(), &broken);
    return std::string(buf, n);
}

}  // namespace

std::string FormatLocalTimeOf(int64_t seconds, const char* format) {
    if (seconds < 0) return "";
    const uint64_t ticks = static_cast<uint64_t>(seconds) * 10000000ULL + kUnixEpochTicks;
    FILETIME when;
    when.dwLowDateTime = static_cast<DWORD>(ticks);
    when.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    SYSTEMTIME utc;
    SYSTEMTIME local;
    if (!FileTimeToSystemTime(&when, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return "";
    return Format(local, utc, format);
}

// ---- Process, environment, time ---------------------------------------------

// Cheap to ask: the system keeps it in the thread's own block.
unsigned long ProcessId() { return GetCurrentProcessId(); }

unsigned long ThreadId() { return GetCurrentThreadId(); }

// The process environment as the system keeps it; the C runtime's copy
// does not see what SetEnvironmentVariable sets.
bool GetEnvironment(const char* name, std::string* value) {
    std::wstring wideName;
    if (!WidePath(name, &wideName)) return false;
    std::vector<wchar_t> buf(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wideName.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
            value->clear();
            return true;
        }
        if (n < buf.size()) return Narrow(buf.data(), n, value);
        buf.resize(n);
    }
}

bool SetEnvironment(const char* name, const char* value) {
    std::wstring wideName;
    std::wstring wideValue;
    return WidePath(name, &wideName) && Widen(value, &wideValue) &&
           SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str()) != 0;
}

int64_t UnixTimeSeconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (TicksOf(now) - kUnixEpochTicks) / 10000000;
}

int64_t UnixTimeMilliseconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (TicksOf(now) - kUnixEpochTicks) / 10000;
}

std::string FormatLocalTime(const char* format) {
    SYSTEMTIME utc;
    GetSystemTime(&utc);
    SYSTEMTIME local;
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return "";
    return Format(local, utc, format);
}

void WriteDebugOutput(const char* text) {
    if (text != nullptr) OutputDebugStringA(text);
}

void WriteStandardError(const char* text) {
    if (text == nullptr) return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// ---- Reading the start of a file ---------------------------------------------

FileStart ReadFileStart(const char* path, size_t maxBytes, std::string* out) {
    std::wstring wide;
    if (out == nullptr || !WidePath(path, &wide)) return FileStart::kRefused;
    // A file held under another account's oplock is refused, never waited on.
    HANDLE handle = OpenForReadingNow(wide, GENERIC_READ, true);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileStart::kMissing
                                                                              : FileStart::kRefused;
    }
    FileStart result = FileStart::kRefused;
    if (IsDiskFile(handle)) {
        std::string data(maxBytes, '\0');
        size_t got = 0;
        DWORD n = 0;
        bool ok = true;
        while (got < maxBytes) {
            const DWORD want = static_cast<DWORD>(std::min<size_t>(maxBytes - got, 1u << 30));
            if (!oscall::ReadFile(handle, &data[got], want, &n, nullptr)) {
                ok = false;
                break;
            }
            if (n == 0) break;
            got += n;
        }
        if (ok) {
            data.resize(got);
            out->swap(data);
            result = FileStart::kRead;
        }
    }
    oscall::CloseHandle(handle);
    return result;
}

// ---- Who holds a file lock ---------------------------------------------------

// Windows names no holder of a byte-range lock.
LockHolder WriteLockHolder(const char*, uint64_t, unsigned long*) { return LockHolder::kCannotTell; }

}  // namespace platform
