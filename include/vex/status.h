/* The names of the status values of vex/vex.h, for a caller's messages and
 * logs: vex_status_name(10) is "kVexDatabaseError". Header-only on purpose:
 * the library exports exactly its fifteen entry points, so the table is
 * compiled into whoever includes this file, and it always matches the
 * header it was built with. C89 and later, and C++. */
#ifndef VEX_STATUS_H
#define VEX_STATUS_H

#include <stddef.h>

#include "vex/vex.h"

/* C89 has no inline; GCC and Clang take __inline__ there even with
 * -pedantic, which keeps an unused copy from being warned about. */
#if defined(__cplusplus)
#define VEX_STATUS_INLINE inline
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L
#define VEX_STATUS_INLINE static inline
#elif defined(__GNUC__)
#define VEX_STATUS_INLINE static __inline__
#else
#define VEX_STATUS_INLINE static
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The name of an entry status (enum VexStatus), or a null pointer for a
 * value that is none of them. */
VEX_STATUS_INLINE const char* vex_status_name(int status) {
    switch (status) {
        case kVexOK: return "kVexOK";
        case kVexSameSessionOpen: return "kVexSameSessionOpen";
        case kVexOtherSessionOpen: return "kVexOtherSessionOpen";
        case kVexNotBegun: return "kVexNotBegun";
        case kVexFileNotFound: return "kVexFileNotFound";
        case kVexSyntaxError: return "kVexSyntaxError";
        case kVexBadParameter: return "kVexBadParameter";
        case kVexDatabaseError: return "kVexDatabaseError";
        case kVexOverrideError: return "kVexOverrideError";
        case kVexLegacyEntry: return "kVexLegacyEntry";
        case kVexFailure: return "kVexFailure";
        default: return NULL;
    }
}

/* The name of a kivconfig_ status (enum KivStatus), or a null pointer for a
 * value that is none of them. */
VEX_STATUS_INLINE const char* vex_kiv_status_name(int status) {
    switch (status) {
        case kKivOK: return "kKivOK";
        case kKivFileNotFound: return "kKivFileNotFound";
        case kKivBadArgument: return "kKivBadArgument";
        case kKivDatabaseError: return "kKivDatabaseError";
        case kKivOverrideError: return "kKivOverrideError";
        case kKivFailure: return "kKivFailure";
        default: return NULL;
    }
}

#ifdef __cplusplus
}
#endif

#undef VEX_STATUS_INLINE

#endif /* VEX_STATUS_H */
