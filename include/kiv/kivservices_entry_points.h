// Every entry point of the service library, one row each, in the order the
// tables list them:
//
//   KIV_ENTRY_POINT(name, return type, (parameters), (arguments), member,
//                   category, presence)
//
// arguments names the parameters in order, for the code that forwards a
// call; member is the entry point's name in the tables of its addresses
// (tests/support/exports.h, vexctl's libraries.h). category is the debug
// output category of the system's wrapper (Logging, PCDService or
// ServiceLoader), or Tools for the stand-in's own extras, which the system
// never calls and has no wrapper for. presence is kKIVEveryLibrary, or
// kKIVNewer for an entry point an older library lacks (asked for by name
// before it is used).
//
// No include guard: a user defines KIV_ENTRY_POINT, includes this file and
// undefines it again; kiv/kivservices_api.h declares the entry points so,
// and cmake/check-exports.sh reads the names of the export lists from here.

// Logging service.
KIV_ENTRY_POINT(C_KIVLoggingServiceCreateWithID, KIVHandle, (int id), (id), loggingServiceCreate, Logging,
                kKIVEveryLibrary)
// The file exists when this returns a logger.
KIV_ENTRY_POINT(C_KIVLoggerCreateFileLoggerWithPathAndSize, KIVHandle, (const char* path, int sizeLimit),
                (path, sizeLimit), fileLoggerCreate, Logging, kKIVEveryLibrary)
// A file logger for a log that must be the caller's and begin with a marker:
// the file is opened once, and one that is not the caller's (owned by the
// administrator or the calling user, writable by no one else), cannot be
// opened as a regular file, or whose first line (its first 127 characters)
// lacks the marker is removed and the log started anew. *started is 1 when
// the marker is still to be written (the log is new), else 0. The file
// exists when this returns a logger. Newer than the rest: a library without
// it is asked for the plain file logger above.
KIV_ENTRY_POINT(C_KIVLoggerCreateMarkedFileLogger, KIVHandle,
                (const char* path, int sizeLimit, const char* marker, int* started),
                (path, sizeLimit, marker, started), markedLoggerCreate, Logging, kKIVNewer)
KIV_ENTRY_POINT(C_KIVLoggingServiceAddLogger, void, (KIVHandle service, KIVHandle logger), (service, logger),
                addLogger, Logging, kKIVEveryLibrary)
// One line per logger. A null service means the most recently created
// service of the process that has not been released.
KIV_ENTRY_POINT(C_KIVLogv, int,
                (KIVHandle service, const char* category, int level, int code, const char* format,
                 va_list args),
                (service, category, level, code, format, args), logv, Logging, kKIVEveryLibrary)

// PCD service.
KIV_ENTRY_POINT(C_KIVPCDServiceCreate, KIVHandle, (void), (), create, PCDService, kKIVEveryLibrary)
// 0 when the database is ready; creates the store when it is missing.
KIV_ENTRY_POINT(C_KIVPCDServiceCheckDatabase, int, (KIVHandle service, PCDDatabase database),
                (service, database), checkDatabase, PCDService, kKIVEveryLibrary)
KIV_ENTRY_POINT(C_KIVPCDServiceBeginTransaction, int, (KIVHandle service), (service), begin, PCDService,
                kKIVEveryLibrary)
KIV_ENTRY_POINT(C_KIVPCDServiceEndTransaction, int, (KIVHandle service), (service), end, PCDService,
                kKIVEveryLibrary)
// 0: found, buffer holds the value. Non-zero: absent, too long for the
// buffer, or an error; the buffer is left untouched.
KIV_ENTRY_POINT(C_KIVPCDServiceValueForKeyInSubDomain, int,
                (KIVHandle service, char* buffer, int bufferSize, const char* key, const char* subdomain,
                 PCDDatabase database),
                (service, buffer, bufferSize, key, subdomain, database), value, PCDService, kKIVEveryLibrary)
KIV_ENTRY_POINT(C_KIVPCDServiceSetValueForKeyInSubDomain, int,
                (KIVHandle service, const char* value, const char* key, const char* subdomain,
                 PCDDatabase database),
                (service, value, key, subdomain, database), set, PCDService, kKIVEveryLibrary)
KIV_ENTRY_POINT(C_KIVPCDServiceRemoveKeyInSubDomain, int,
                (KIVHandle service, const char* key, const char* subdomain, PCDDatabase database),
                (service, key, subdomain, database), remove, PCDService, kKIVEveryLibrary)
KIV_ENTRY_POINT(C_KIVPCDServiceRemoveAllKeysInSubDomain, int,
                (KIVHandle service, const char* subdomain, PCDDatabase database),
                (service, subdomain, database), removeAll, PCDService, kKIVEveryLibrary)
// The KIV_KEY_LICENSING_CODE value of the payload's Master subdomain; buffer
// untouched when absent.
KIV_ENTRY_POINT(C_KIVPCDServiceLicensingCodeForVeloraCode, int,
                (KIVHandle service, char* buffer, int bufferSize, const char* payloadCode),
                (service, buffer, bufferSize, payloadCode), licensingCode, PCDService, kKIVEveryLibrary)

KIV_ENTRY_POINT(C_KIVRelease, int, (KIVHandle handle), (handle), release, ServiceLoader, kKIVEveryLibrary)

// Extra entry point of the stand-in, for tools that list the store. Calls
// back once per key of one database, ordered by subdomain and key. With
// allSubDomains non-zero every subdomain is listed, otherwise only
// `subdomain` (which may be null: the null subdomain is a name of its own).
// The callback's subdomain is null for the null subdomain; a non-zero answer
// from it stops the listing. Answers 0, or non-zero when the store cannot be
// read.
KIV_ENTRY_POINT(C_KIVPCDServiceListKeys, int,
                (KIVHandle service, PCDDatabase database, int allSubDomains, const char* subdomain,
                 KIVPCDListCallback callback, void* context),
                (service, database, allSubDomains, subdomain, callback, context), listKeys, Tools,
                kKIVEveryLibrary)

// Extra entry points of the stand-in, for tools and benchmarks.
// Reads the whole store (every page and index). 0 when it is whole; non-zero
// otherwise, with the first problem copied into message when it fits
// (message may be null).
KIV_ENTRY_POINT(C_KIVPCDServiceCheckIntegrity, int, (KIVHandle service, char* message, int messageSize),
                (service, message, messageSize), checkIntegrity, Tools, kKIVEveryLibrary)
// The store's write lock in this process since the library was loaded: the
// longest time a write waited for it, the longest time a write transaction
// held it (from BEGIN IMMEDIATE to its commit or rollback), and the number of
// write transactions. Any pointer may be null. Answers 0.
KIV_ENTRY_POINT(C_KIVPCDServiceLockStatistics, int,
                (int64_t * longestWaitMicroseconds, int64_t* longestHoldMicroseconds,
                 int64_t* writeTransactions),
                (longestWaitMicroseconds, longestHoldMicroseconds, writeTransactions), lockStatistics, Tools,
                kKIVNewer)
// StorePath gives the store file's path (0; non-zero when no directory can be
// named or the path does not fit) without creating anything. StoreLocked
// answers 1 while another process's connection holds the store's write lock,
// 2 while a write transaction of this process holds it, 0 when none does or
// there is no store yet, -1 when it cannot tell; it never waits. A process
// with the store open asks through no new connection: a write of its own
// waiting for the lock answers 1, otherwise it asks through a connection it
// keeps for its next handle, and without one (or when the store's file was
// replaced since) it cannot tell.
KIV_ENTRY_POINT(C_KIVPCDServiceStorePath, int, (char* buffer, int bufferSize), (buffer, bufferSize),
                storePath, Tools, kKIVNewer)
KIV_ENTRY_POINT(C_KIVPCDServiceStoreLocked, int, (void), (), storeLocked, Tools, kKIVNewer)
