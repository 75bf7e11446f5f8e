// The rules the Windows layer judges a file's or folder's security
// descriptor by, apart from where the descriptor is read, so that each rule
// can be checked on descriptors built for the purpose.
#ifndef VEX_PLATFORM_DESCRIPTOR_RULES_WIN32_H
#define VEX_PLATFORM_DESCRIPTOR_RULES_WIN32_H

#include <windows.h>

#include <string>

namespace platform {

// What a descriptor guards, and so what no account but the caller,
// Administrators, SYSTEM (and the TrustedInstaller service, which holds the
// system's own program folders) may be allowed. Each needs an owner among
// Administrators, SYSTEM and the caller.
enum class DescriptorRule {
    // A library, a log or a private temporary file: writing or appending
    // to it, deleting it, or changing its rights or owner.
    kOwnFile,
    // The folder a library is loaded from: adding files or folders to it,
    // deleting its children, deleting it, or changing its rights or owner.
    kLibraryFolder,
    // A service's store folder: the same. Whoever may add, remove or
    // replace its entries could put a store (or its journal) of their own,
    // or a link, in the store's place; whoever may delete the folder could
    // rename it away and make another.
    kStoreFolder,
    // A folder above one every user shares: deleting it or its children, or
    // changing its rights or owner. Adding entries (the common application
    // data folder lets Users) is no threat to those already there.
    kFolderOnTheWay,
    // The shared folder itself: its rights are the shared ones, so only its
    // owner is judged.
    kSharedFolder
};

// Why the descriptor breaks the rule, naming the owner or the entry at
// fault; empty when it keeps it. caller is the calling account's SID. An
// entry that only passes rights on (inherit-only) grants nothing here; a
// descriptor without an access list grants everyone everything.
std::string DescriptorDistrust(PSECURITY_DESCRIPTOR descriptor, PSID caller, DescriptorRule rule);

// The access list of a file private to the caller: one entry, full control
// for the caller's SID. Null on failure, with the error in *error; the
// caller frees it with LocalFree.
PACL MakePrivateAcl(PSID caller, DWORD* error);

}  // namespace platform

#endif  // VEX_PLATFORM_DESCRIPTOR_RULES_WIN32_H
