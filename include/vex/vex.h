/* vex: the configuration library an installer loads while it installs or
 * removes a product. This is its whole public interface: fifteen exported
 * entry points with C linkage (listed in vex/entry_points.h) and the two
 * families of status values.
 *
 * Threads: the entry points are called from one thread at a time, as an
 * installer calls them. The library keeps one install session, one product
 * record and one product log per process, and nothing guards them against a
 * second thread. */
#ifndef VEX_VEX_H
#define VEX_VEX_H

#include "vex/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entry status, returned by every vex_ entry point. */
enum VexStatus {
    kVexOK = 0,               /* success */
    kVexSameSessionOpen = 1,  /* a begin met an open session with the same parameters; it was ended */
    kVexOtherSessionOpen = 2, /* a begin met an open session with other parameters; it was ended */
    kVexNotBegun = 4,         /* no session or product record for the call, or the session refuses it */
    kVexFileNotFound = 6,     /* application.xml or the override directory does not exist */
    kVexSyntaxError = 8,      /* at an uninstall begin, the payload's application.xml could not be read */
    kVexBadParameter = 9,     /* a required argument is null or empty */
    kVexDatabaseError = 10,   /* a PCD read or write failed */
    kVexOverrideError = 11,   /* at commit, application.xml.override could not be read */
    kVexLegacyEntry = 28, /* always returned by vex_load_from_config_file / vex_sa_get_licensable_entity */
    kVexFailure = 257     /* an exception was caught, or a commit step failed otherwise */
};

/* Status of the two kivconfig_ entry points. */
enum KivStatus {
    kKivOK = 0,
    kKivFileNotFound = 3,  /* the configuration file does not exist */
    kKivBadArgument = 4,   /* a required argument is null or empty */
    kKivDatabaseError = 5, /* the Master PCD could not be checked or created, or a key write failed */
    kKivOverrideError = 6, /* the override file could not be read; everything else was stored */
    kKivFailure = 257      /* a file could not be written, read or parsed, or an exception was caught */
};

/* The legacy function's parameters. Under the C calling convention a caller
 * may pass it any arguments: C++ and C23 say so with a lone "...". Earlier C
 * has no prototype for that (a lone "..." is an error there, and "()"
 * declares no prototype at all), so it is told what the function reads:
 * nothing. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 202311L)
#define VEX_ANY_ARGUMENTS ...
#else
#define VEX_ANY_ARGUMENTS void
#endif

/* The entry points, declared from their list: vex/entry_points.h gives each
 * one's parameters and what it does. */
#define VEX_ENTRY_POINT(name, type, parameters, member) VEX_EXPORT type VEX_CALL name parameters;
#include "vex/entry_points.h"
#undef VEX_ENTRY_POINT

#ifdef __cplusplus
}
#endif

#endif /* VEX_VEX_H */
