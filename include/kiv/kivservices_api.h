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
// service. Every handle from a create call goes back through C_KIVRelease.
typedef void* KIVHandle;

// Database selector, 8 bits, passed last to every PCD read, write and removal.
typedef uint8_t PCDDatabase;
enum { kMasterPCD = 0, kCachePCD = 1 };

// The key of a payload's Master subdomain that
// C_KIVPCDServiceLicensingCodeForVeloraCode reads.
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

// Logging service.
KIV_EXPORT KIVHandle C_KIVLoggingServiceCreateWithID(int id);
// The file exists when this returns a logger.
KIV_EXPORT KIVHandle C_KIVLoggerCreateFileLoggerWithPathAndSize(const char* path, int sizeLimit);
// A file logger for a log that must be the caller's and begin with a marker:
// the file is opened once, and one that is not the caller's (owned by the
// administrator or the calling user, writable by no one else), cannot be
// opened as a regular file, or whose first line (its first 127 characters)
// lacks the marker is removed and the log started anew. *started is 1 when
// the marker is still to be written (the log is new), else 0. The file
// exists when this returns a logger. Newer than the rest: a library without
// it is asked through C_KIVLoggerCreateFileLoggerWithPathAndSize.
KIV_EXPORT KIVHandle C_KIVLoggerCreateMarkedFileLogger(const char* path, int sizeLimit, const char* marker,
                                                       int* started);
KIV_EXPORT void C_KIVLoggingServiceAddLogger(KIVHandle service, KIVHandle logger);
// One line per logger. A null service means the most recently created
// service of the process that has not been released.
KIV_EXPORT int C_KIVLogv(KIVHandle service, const char* category, int level, int code, const char* format,
                         va_list args);

// PCD service.
KIV_EXPORT KIVHandle C_KIVPCDServiceCreate(void);
// 0 when the database is ready; creates the store when it is missing.
KIV_EXPORT int C_KIVPCDServiceCheckDatabase(KIVHandle service, PCDDatabase database);
KIV_EXPORT int C_KIVPCDServiceBeginTransaction(KIVHandle service);
KIV_EXPORT int C_KIVPCDServiceEndTransaction(KIVHandle service);
// 0: found, buffer holds the value. Non-zero: absent, too long for the
// buffer, or an error; the buffer is left untouched.
KIV_EXPORT int C_KIVPCDServiceValueForKeyInSubDomain(KIVHandle service, char* buffer, int bufferSize,
                                                     const char* key, const char* subdomain,
                                                     PCDDatabase database);
KIV_EXPORT int C_KIVPCDServiceSetValueForKeyInSubDomain(KIVHandle service, const char* value, const char* key,
                                                        const char* subdomain, PCDDatabase database);
KIV_EXPORT int C_KIVPCDServiceRemoveKeyInSubDomain(KIVHandle service, const char* key, const char* subdomain,
                                                   PCDDatabase database);
KIV_EXPORT int C_KIVPCDServiceRemoveAllKeysInSubDomain(KIVHandle service, const char* subdomain,
                                                       PCDDatabase database);
// The "LicensingCode" of the payload's Master subdomain; buffer untouched when absent.
KIV_EXPORT int C_KIVPCDServiceLicensingCodeForVeloraCode(KIVHandle service, char* buffer, int bufferSize,
                                                         const char* payloadCode);

KIV_EXPORT int C_KIVRelease(KIVHandle handle);

// Extra entry point of the stand-in, for tools that list the store; the system
// itself never calls it. Calls back once per key of one database, ordered by
// subdomain and key. With allSubDomains non-zero every subdomain is listed,
// otherwise only `subdomain` (which may be null: the null subdomain is a name
// of its own). The callback's subdomain is null for the null subdomain; a
// non-zero answer from it stops the listing. Answers 0, or non-zero when the
// store cannot be read.
typedef int (*KIVPCDListCallback)(void* context, const char* subdomain, const char* key, const char* value);
KIV_EXPORT int C_KIVPCDServiceListKeys(KIVHandle service, PCDDatabase database, int allSubDomains,
                                       const char* subdomain, KIVPCDListCallback callback, void* context);

// Extra entry points of the stand-in, for tools and benchmarks; the system
// itself never calls them.
// Reads the whole store (every page and index). 0 when it is whole; non-zero
// otherwise, with the first problem copied into message when it fits
// (message may be null).
KIV_EXPORT int C_KIVPCDServiceCheckIntegrity(KIVHandle service, char* message, int messageSize);
// The store's write lock in this process since the library was loaded: the
// longest time a write waited for it, the longest time a write transaction
// held it (from BEGIN IMMEDIATE to its commit or rollback), and the number of
// write transactions. Any pointer may be null. Answers 0.
KIV_EXPORT int C_KIVPCDServiceLockStatistics(int64_t* longestWaitMicroseconds,
                                             int64_t* longestHoldMicroseconds, int64_t* writeTransactions);
// StorePath gives the store file's path (0; non-zero when no directory can be
// named or the path does not fit) without creating anything. StoreLocked
// answers 1 while another process's connection holds the store's write lock,
// 2 while a write transaction of this process holds it, 0 when none does or
// there is no store yet, -1 when it cannot tell; it never waits. A process
// with the store open asks through no new connection: a write of its own
// waiting for the lock answers 1, otherwise it asks through a connection it
// keeps for its next handle, and without one (or when the store's file was
// replaced since) it cannot tell.
KIV_EXPORT int C_KIVPCDServiceStorePath(char* buffer, int bufferSize);
KIV_EXPORT int C_KIVPCDServiceStoreLocked(void);

#ifdef __cplusplus
}
#endif

#endif  // KIV_KIVSERVICES_API_H
