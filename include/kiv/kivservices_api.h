// The entry points of the service library (libkivservices), with C linkage:
// the contract between the system and the service library, kept beside the
// system's public headers but never installed with them.
//
// One declaration for both sides: the system's wrappers (src/services) define
// functions of these exact names and types, and the stand-in library
// (kivservices/) defines the exported entry points. Both include this header,
// so the compiler checks that they agree.
#ifndef KIV_KIVSERVICES_API_H
#define KIV_KIVSERVICES_API_H

#include <stdarg.h>
#include <stdint.h>

#include "vex/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opaque handle made by the library: logging service, file logger or PCD
// service. Every handle from a create call is released once, by the release
// entry point.
typedef void* KIVHandle;

// Database selector, 8 bits, passed last to every PCD read, write and removal.
typedef uint8_t PCDDatabase;
enum { kMasterPCD = 0, kCachePCD = 1 };

// The key of a payload's Master subdomain that the licensing-code query
// reads.
#define KIV_KEY_LICENSING_CODE "LicensingCode"

// Log levels of the logging service.
enum {
    kKIVLogOff = 0,
    kKIVLogCritical = 1,
    kKIVLogError = 2,
    kKIVLogWarning = 3,
    kKIVLogInformational = 4,
    kKIVLogDebug = 5
};

// An entry point's presence in the list (kiv/kivservices_entry_points.h):
// in every library, or newer than the rest and lacking from older ones.
enum { kKIVEveryLibrary = 0, kKIVNewer = 1 };

// The callback of the store's listing, once per key.
typedef int (*KIVPCDListCallback)(void* context, const char* subdomain, const char* key, const char* value);

// The entry points, declared from their list (which says what each does).
#define KIV_ENTRY_POINT(name, type, parameters, arguments, member, category, presence) \
    KIV_EXPORT type name parameters;
#include "kiv/kivservices_entry_points.h"
#undef KIV_ENTRY_POINT

#ifdef __cplusplus
}
#endif

#endif  // KIV_KIVSERVICES_API_H
