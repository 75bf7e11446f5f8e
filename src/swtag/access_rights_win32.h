// The Windows access control list behind the shared access rights, apart
// from where it is set, so that its entries can be checked on their own.
#ifndef VEX_SWTAG_ACCESS_RIGHTS_WIN32_H
#define VEX_SWTAG_ACCESS_RIGHTS_WIN32_H

#include <windows.h>

namespace swtag {

// Administrators with full control, then Everyone with read, write and
// delete-child, both inherited by every folder and file created below.
// Null on failure, with the error in *error; the caller frees the list with
// LocalFree.
PACL MakeSharedAcl(DWORD* error);

}  // namespace swtag

#endif  // VEX_SWTAG_ACCESS_RIGHTS_WIN32_H
