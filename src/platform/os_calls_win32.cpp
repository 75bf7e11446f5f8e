// The Windows call table's rows, and what the fault hook needs of Windows.
#include "platform/os_calls_win32.h"

#include <cerrno>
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

}  // namespace detail
}  // namespace faults

#endif

}  // namespace platform
