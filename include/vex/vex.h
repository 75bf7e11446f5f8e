/* vex: the configuration library an installer loads while it installs or
 * removes a product. This is its whole public interface: fifteen exported
 * entry points with C linkage and the two families of status values.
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

/* Install transaction. licensingCodes is a null-terminated array and may be
 * null; a null mediaTag stands for "RET". */
VEX_EXPORT int VEX_CALL vex_beginInstall(const char* driverCode, const char* payloadCode,
                                         const char* configPath, const char* overridePath,
                                         const char* productText, const char** licensingCodes,
                                         const char* mediaTag);
VEX_EXPORT int VEX_CALL vex_eula_accepted(const char* language);
VEX_EXPORT int VEX_CALL vex_set_payload_override(const char* code, const char* key, const char* value,
                                                 int isProtected);
VEX_EXPORT int VEX_CALL vex_commitInstall(void);
VEX_EXPORT int VEX_CALL vex_abortInstall(void);

/* Uninstall transaction. */
VEX_EXPORT int VEX_CALL vex_beginUninstall(const char* payloadCode);
VEX_EXPORT int VEX_CALL vex_commitUninstall(void);
VEX_EXPORT int VEX_CALL vex_abortUninstall(void);

/* Version: 2, 0, 1 and a static text; any pointer may be null. The result has
 * no defined value. */
VEX_EXPORT int VEX_CALL vex_getversion(int* major, int* minor, int* revision, const char** text);

/* Standalone install path query. The path stays owned by the library until
 * the next successful query or vex_sa_cleanup. */
VEX_EXPORT int VEX_CALL vex_sa_get_payload_installpath(const char* payloadCode, char** path);
VEX_EXPORT int VEX_CALL vex_sa_cleanup(void);

/* Two names of one function that reads no argument and always answers 28.
 * Under the C calling convention a caller may pass any arguments: C++ and C23
 * say so with a lone "...". Earlier C has no prototype for that (a lone "..."
 * is an error there, and "()" declares no prototype at all), so it is told
 * what the function reads: nothing. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 202311L)
VEX_EXPORT int VEX_CALL vex_load_from_config_file(...);
VEX_EXPORT int VEX_CALL vex_sa_get_licensable_entity(...);
#else
VEX_EXPORT int VEX_CALL vex_load_from_config_file(void);
VEX_EXPORT int VEX_CALL vex_sa_get_licensable_entity(void);
#endif

/* Configuration files into and out of the PCD, without a transaction. */
VEX_EXPORT int VEX_CALL kivconfig_process_file(const char* configPath, const char* payloadCode,
                                               const char* driverCode, const char* overridePath);
VEX_EXPORT int VEX_CALL kivconfig_remove_payload(const char* payloadCode);

#ifdef __cplusplus
}
#endif

#endif /* VEX_VEX_H */
