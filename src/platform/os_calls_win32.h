// The Windows call table: every system function the platform layer (and
// the access-rights code of src/swtag) calls for files, folders, syncs,
// renames, removals, links, locks, modules and rights, one row each. Code
// calls oscall::<name>(...), never the function itself, so that a test
// build's fault hook (fault_hook.h) can count each call and fail or stop at
// any of them. Without the hook a call is one indirect jump.
#ifndef VEX_PLATFORM_OS_CALLS_WIN32_H
#define VEX_PLATFORM_OS_CALLS_WIN32_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>
#include <shlobj.h>

#include <cstdio>

#ifdef VEX_FAULT_HOOK
#include "platform/fault_hook.h"
#endif

namespace platform {
namespace oscall {

// ntdll's native open, for reads that must not wait on another account's
// oplock (FILE_COMPLETE_IF_OPLOCKED, which CreateFileW cannot ask for). The
// SDK declares it only in winternl.h with types of its own; these are the
// few it needs, and os_calls_win32.cpp finds the function by name.
struct NativeName {
    USHORT length;  // in bytes
    USHORT maximumLength;
    PWSTR buffer;
};

struct NativeObject {
    ULONG length;
    HANDLE rootDirectory;
    NativeName* objectName;
    ULONG attributes;
    PVOID securityDescriptor;
    PVOID securityQualityOfService;
};

struct NativeIoStatus {
    union {
        LONG status;
        PVOID pointer;
    };
    ULONG_PTR information;
};

// ROW(name, calling convention, result, parameters, arguments, failure value, errors, releases)
// The failure value may use code, the system error the row fails with (for
// the calls that answer it rather than set it). "releases": the call gives
// something back (a handle, a stream), which a failed call still does, as
// the real one does when it reports an error.
#define VEX_WIN32_CALLS(ROW)                                                                                 \
    ROW(CreateFileW, WINAPI, HANDLE,                                                                         \
        (LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,         \
         DWORD flags, HANDLE templ),                                                                         \
        (path, access, share, security, disposition, flags, templ), INVALID_HANDLE_VALUE, All, false)        \
    ROW(NtCreateFile, NTAPI, LONG,                                                                           \
        (PHANDLE handle, ACCESS_MASK access, NativeObject * object, NativeIoStatus * io,                     \
         PLARGE_INTEGER size, ULONG attributes, ULONG share, ULONG disposition, ULONG options,               \
         PVOID extended, ULONG extendedSize),                                                                \
        (handle, access, object, io, size, attributes, share, disposition, options, extended, extendedSize), \
        NativeStatusOf(code), Io | Ac | Nf, false)                                                           \
    ROW(ReOpenFile, WINAPI, HANDLE, (HANDLE file, DWORD access, DWORD share, DWORD flags),                   \
        (file, access, share, flags), INVALID_HANDLE_VALUE, Io | Ac | Nf, false)                             \
    ROW(CloseHandle, WINAPI, BOOL, (HANDLE handle), (handle), FALSE, Io, true)                               \
    ROW(GetFileAttributesW, WINAPI, DWORD, (LPCWSTR path), (path), INVALID_FILE_ATTRIBUTES, Io | Ac | Nf,    \
        false)                                                                                               \
    ROW(GetFileAttributesExW, WINAPI, BOOL, (LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID data),       \
        (path, level, data), FALSE, Io | Ac | Nf, false)                                                     \
    ROW(GetFileInformationByHandle, WINAPI, BOOL, (HANDLE file, LPBY_HANDLE_FILE_INFORMATION info),          \
        (file, info), FALSE, Io, false)                                                                      \
    ROW(GetFileSizeEx, WINAPI, BOOL, (HANDLE file, PLARGE_INTEGER size), (file, size), FALSE, Io, false)     \
    ROW(GetFinalPathNameByHandleW, WINAPI, DWORD, (HANDLE file, LPWSTR path, DWORD units, DWORD flags),      \
        (file, path, units, flags), 0, Io | Nf, false)                                                       \
    ROW(DeleteFileW, WINAPI, BOOL, (LPCWSTR path), (path), FALSE, Io | Ac | Nf, false)                       \
    ROW(RemoveDirectoryW, WINAPI, BOOL, (LPCWSTR path), (path), FALSE, Io | Ac | Nf, false)                  \
    ROW(CreateDirectoryW, WINAPI, BOOL, (LPCWSTR path, LPSECURITY_ATTRIBUTES security), (path, security),    \
        FALSE, All, false)                                                                                   \
    ROW(MoveFileExW, WINAPI, BOOL, (LPCWSTR from, LPCWSTR to, DWORD flags), (from, to, flags), FALSE, All,   \
        false)                                                                                               \
    ROW(ReplaceFileW, WINAPI, BOOL,                                                                          \
        (LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,                 \
         LPVOID reserved),                                                                                   \
        (replaced, replacement, backup, flags, exclude, reserved), FALSE, Ns | Io | Ac | Nf, false)          \
    ROW(FlushFileBuffers, WINAPI, BOOL, (HANDLE file), (file), FALSE, Ns | Io, false)                        \
    ROW(SetEndOfFile, WINAPI, BOOL, (HANDLE file), (file), FALSE, Ns | Io | Ac, false)                       \
    ROW(SetFileInformationByHandle, WINAPI, BOOL,                                                            \
        (HANDLE file, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info, DWORD size), (file, what, info, size),    \
        FALSE, Ns | Io | Ac, false)                                                                          \
    ROW(WriteFile, WINAPI, BOOL, (HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED at),  \
        (file, data, size, written, at), FALSE, Ns | Io, false)                                              \
    ROW(ReadFile, WINAPI, BOOL, (HANDLE file, LPVOID data, DWORD size, LPDWORD got, LPOVERLAPPED at),        \
        (file, data, size, got, at), FALSE, Io, false)                                                       \
    ROW(LockFileEx, WINAPI, BOOL,                                                                            \
        (HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at),                  \
        (file, flags, reserved, low, high, at), FALSE, 0, false)                                             \
    ROW(UnlockFileEx, WINAPI, BOOL, (HANDLE file, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at),   \
        (file, reserved, low, high, at), FALSE, 0, false)                                                    \
    ROW(FindFirstFileW, WINAPI, HANDLE, (LPCWSTR pattern, LPWIN32_FIND_DATAW found), (pattern, found),       \
        INVALID_HANDLE_VALUE, Io | Ac | Nf, false)                                                           \
    ROW(FindNextFileW, WINAPI, BOOL, (HANDLE find, LPWIN32_FIND_DATAW found), (find, found), FALSE, Io,      \
        false)                                                                                               \
    ROW(FindClose, WINAPI, BOOL, (HANDLE find), (find), FALSE, Io, true)                                     \
    ROW(GetCurrentDirectoryW, WINAPI, DWORD, (DWORD units, LPWSTR path), (units, path), 0, Ac | Nf, false)   \
    ROW(SetCurrentDirectoryW, WINAPI, BOOL, (LPCWSTR path), (path), FALSE, Io | Ac | Nf, false)              \
    ROW(SHGetFolderPathW, WINAPI, HRESULT, (HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path), \
        (owner, folder, token, flags, path), HRESULT_FROM_WIN32(code), Ac | Nf, false)                       \
    ROW(LoadLibraryW, WINAPI, HMODULE, (LPCWSTR path), (path), nullptr, Io | Ac | Nf, false)                 \
    ROW(GetProcAddress, WINAPI, FARPROC, (HMODULE module, LPCSTR name), (module, name), nullptr, Nf, false)  \
    ROW(GetModuleFileNameW, WINAPI, DWORD, (HMODULE module, LPWSTR path, DWORD units),                       \
        (module, path, units), 0, Nf, false)                                                                 \
    ROW(GetModuleHandleExW, WINAPI, BOOL, (DWORD flags, LPCWSTR name, HMODULE * module),                     \
        (flags, name, module), FALSE, Nf, false)                                                             \
    ROW(GetSecurityInfo, WINAPI, DWORD,                                                                      \
        (HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID * owner, PSID * group,          \
         PACL * dacl, PACL * sacl, PSECURITY_DESCRIPTOR * descriptor),                                       \
        (object, type, what, owner, group, dacl, sacl, descriptor), code, Io | Ac, false)                    \
    ROW(SetSecurityInfo, WINAPI, DWORD,                                                                      \
        (HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner, PSID group, PACL dacl,   \
         PACL sacl),                                                                                         \
        (object, type, what, owner, group, dacl, sacl), code, Ns | Io | Ac, false)                           \
    ROW(fflush, __cdecl, int, (FILE * file), (file), EOF, Ns | Io, false)                                    \
    ROW(fclose, __cdecl, int, (FILE * file), (file), EOF, Ns | Io, true)

// One row: its name, the function in use and the original.
struct Table {
#define VEX_OSCALL_FIELD(name, convention, result, params, args, failure, errors, releases) \
    struct {                                                                                \
        const char* rowName;                                                                \
        result(convention* current) params;                                                 \
        result(convention* real) params;                                                    \
    } name;
    VEX_WIN32_CALLS(VEX_OSCALL_FIELD)
#undef VEX_OSCALL_FIELD
};

extern Table gTable;

#ifdef VEX_FAULT_HOOK
// The native status the system error stands for, for the native open's row.
LONG NativeStatusOf(DWORD code);
#endif

}  // namespace oscall
}  // namespace platform

// The rows' indexes, error bits and calls, as every table has them
// (VEX_OS_CALLS names this table's list for them and the hook's view).
#define VEX_OS_CALLS VEX_WIN32_CALLS
#include "platform/os_call_table.h"

#endif  // VEX_PLATFORM_OS_CALLS_WIN32_H
