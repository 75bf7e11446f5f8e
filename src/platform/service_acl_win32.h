// The Windows access list of a service's data folder, apart from where it is
// set, so that its entries can be checked on their own.
#ifndef VEX_PLATFORM_SERVICE_ACL_WIN32_H
#define VEX_PLATFORM_SERVICE_ACL_WIN32_H

#include <windows.h>

namespace platform {

// SYSTEM and Administrators with full control, then Users with read and
// execute, each inherited by every folder and file created below. Null on
// failure, with the error in *error; the caller frees the list with
// LocalFree.
PACL MakeServiceAcl(DWORD* error);

// Fills the entry with rights granted to the well-known group sid and
// inherited by every folder and file below: the form of every entry of the
// system's own access lists.
void GrantInherited(EXPLICIT_ACCESSW* entry, PSID sid, DWORD rights);

}  // namespace platform

#endif  // VEX_PLATFORM_SERVICE_ACL_WIN32_H
