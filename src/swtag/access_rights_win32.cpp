// Windows form of the shared access rights. The rights are read and set on
// a handle opened on the entry itself, never by path, so that a link or
// junction planted in the shared directory cannot redirect them. Setting them
// on the handle also leaves what is already inside a directory alone: only
// what is created there later inherits them.
#include "swtag/access_rights.h"

#include <aclapi.h>
#include <io.h>

#include "platform/os_calls_win32.h"
#include "platform/service_acl_win32.h"
#include "swtag/access_rights_win32.h"

namespace swtag {

namespace {

// Paths are converted into a buffer of this many UTF-16 units.
constexpr int kWidePathUnits = 1024;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The entry itself, opened to change its rights when the caller may;
// otherwise only to read them, and setting them then reports the refusal.
HANDLE OpenEntry(const wchar_t* path) {
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
    const DWORD read = READ_CONTROL | FILE_READ_ATTRIBUTES;
    HANDLE handle = platform::oscall::CreateFileW(path, read | WRITE_DAC, kShareAll, nullptr, OPEN_EXISTING,
                                                  flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        handle = platform::oscall::CreateFileW(path, read, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    return handle;
}

// Reads the rights of the open entry, then replaces them. Only folders and
// files on disk are shared; a reparse point, device or pipe is refused.
AccessRightsOutcome SetRightsOf(HANDLE handle) {
    AccessRightsOutcome outcome = {0, false, 0};
    BY_HANDLE_FILE_INFORMATION info;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!platform::oscall::GetFileInformationByHandle(handle, &info)) {
        outcome.getResult = static_cast<int>(GetLastError());
    } else if (GetFileType(handle) != FILE_TYPE_DISK ||
               (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        outcome.getResult = ERROR_INVALID_PARAMETER;
    } else {
        const SECURITY_INFORMATION what =
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        outcome.getResult = static_cast<int>(platform::oscall::GetSecurityInfo(
            handle, SE_FILE_OBJECT, what, nullptr, nullptr, nullptr, nullptr, &descriptor));
        if (descriptor != nullptr) LocalFree(descriptor);
    }
    if (outcome.getResult != 0) return outcome;
    DWORD error = ERROR_SUCCESS;
    PACL acl = MakeSharedAcl(&error);
    if (acl == nullptr) return outcome;  // nothing to set, and nothing is said
    // Protected: the entry no longer takes over its parent's rights.
    const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    outcome.setTried = true;
    outcome.setResult = static_cast<int>(
        platform::oscall::SetSecurityInfo(handle, SE_FILE_OBJECT, what, nullptr, nullptr, acl, nullptr));
    LocalFree(acl);
    return outcome;
}

}  // namespace

PACL MakeSharedAcl(DWORD* error) {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID everyone = nullptr;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone) ||
        !AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &administrators)) {
        *error = GetLastError();
        if (everyone != nullptr) FreeSid(everyone);
        return nullptr;
    }
    EXPLICIT_ACCESSW entries[2];
    platform::GrantInherited(&entries[0], administrators, GENERIC_ALL);
    platform::GrantInherited(&entries[1], everyone, GENERIC_READ | GENERIC_WRITE | FILE_DELETE_CHILD);
    PACL acl = nullptr;
    // No existing list: the new one holds exactly these two entries.
    *error = SetEntriesInAclW(2, entries, nullptr, &acl);
    FreeSid(administrators);
    FreeSid(everyone);
    if (*error != ERROR_SUCCESS) {
        if (acl != nullptr) LocalFree(acl);
        return nullptr;
    }
    return acl;
}

void ApplyAccessRights(const char* path) {
    if (path == nullptr) return;
    wchar_t wide[kWidePathUnits];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, kWidePathUnits) == 0) return;
    HANDLE handle = OpenEntry(wide);
    AccessRightsOutcome outcome = {static_cast<int>(GetLastError()), false, 0};
    if (handle != INVALID_HANDLE_VALUE) {
        outcome = SetRightsOf(handle);
        platform::oscall::CloseHandle(handle);
    }
    LogAccessRights(path, outcome);
}

AccessRightsOutcome SetAccessRights(std::FILE* stream) {
    if (stream == nullptr) return MissingFileOutcome();
    // Whatever stdio holds must reach the file before its rights change.
    platform::oscall::fflush(stream);
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (file == INVALID_HANDLE_VALUE) return MissingFileOutcome();
    // The stream's own access need not include the rights: the same file is
    // opened again through its handle, never through its name.
    const DWORD read = READ_CONTROL | FILE_READ_ATTRIBUTES;
    HANDLE handle = platform::oscall::ReOpenFile(file, read | WRITE_DAC, kShareAll, 0);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        handle = platform::oscall::ReOpenFile(file, read, kShareAll, 0);
    if (handle == INVALID_HANDLE_VALUE) return {static_cast<int>(GetLastError()), false, 0};
    const AccessRightsOutcome outcome = SetRightsOf(handle);
    platform::oscall::CloseHandle(handle);
    return outcome;
}

AccessRightsOutcome MissingFileOutcome() { return AccessRightsOutcome{ERROR_FILE_NOT_FOUND, false, 0}; }

}  // namespace swtag
