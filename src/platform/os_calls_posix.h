// The POSIX call table: every operating-system function the platform layer
// (and the access-rights code of src/swtag) calls for files, folders,
// syncs, renames, removals, links, locks, modules and rights, one row each.
// Code calls oscall::<name>(...), never the function itself, so that a test
// build's fault hook (fault_hook.h) can count each call and fail or stop at
// any of them. Without the hook a call is one indirect jump.
#ifndef VEX_PLATFORM_OS_CALLS_POSIX_H
#define VEX_PLATFORM_OS_CALLS_POSIX_H

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef VEX_FAULT_HOOK
#include "platform/fault_hook.h"
#endif

namespace platform {
namespace oscall {

using StatBuffer = struct ::stat;

// ROW(name, original, result, parameters, arguments, failure value, errors, releases)
// "releases": the call gives something back (a descriptor, a stream), which
// a failed call still does, as the real one does when it reports an error.
#define VEX_POSIX_CALLS(ROW)                                                                                 \
    ROW(open, OpenWithMode, int, (const char* path, int flags, mode_t mode), (path, flags, mode), -1, All,   \
        false)                                                                                               \
    ROW(close, ::close, int, (int fd), (fd), -1, Ns | Io, true)                                              \
    ROW(fsync, ::fsync, int, (int fd), (fd), -1, Ns | Io, false)                                             \
    ROW(rename, ::rename, int, (const char* from, const char* to), (from, to), -1, All, false)               \
    ROW(renameat2, ::renameat2, int,                                                                         \
        (int fromDir, const char* from, int toDir, const char* to, unsigned flags),                          \
        (fromDir, from, toDir, to, flags), -1, All, false)                                                   \
    ROW(link, ::link, int, (const char* from, const char* to), (from, to), -1, All, false)                   \
    ROW(unlink, ::unlink, int, (const char* path), (path), -1, Io | Ac | Nf, false)                          \
    ROW(unlinkat, ::unlinkat, int, (int dir, const char* name, int flags), (dir, name, flags), -1,           \
        Io | Ac | Nf, false)                                                                                 \
    ROW(mkdir, ::mkdir, int, (const char* path, mode_t mode), (path, mode), -1, All, false)                  \
    ROW(mkostemp, ::mkostemp, int, (char* templ, int flags), (templ, flags), -1, All, false)                 \
    ROW(lstat, ::lstat, int, (const char* path, StatBuffer* st), (path, st), -1, Io | Ac | Nf, false)        \
    ROW(stat, ::stat, int, (const char* path, StatBuffer* st), (path, st), -1, Io | Ac | Nf, false)          \
    ROW(fstat, ::fstat, int, (int fd, StatBuffer* st), (fd, st), -1, Io, false)                              \
    ROW(fstatat, ::fstatat, int, (int dir, const char* name, StatBuffer* st, int flags),                     \
        (dir, name, st, flags), -1, Io | Ac | Nf, false)                                                     \
    ROW(fchmod, ::fchmod, int, (int fd, mode_t mode), (fd, mode), -1, Io | Ac, false)                        \
    ROW(fchown, ::fchown, int, (int fd, uid_t uid, gid_t gid), (fd, uid, gid), -1, Io | Ac, false)           \
    ROW(readlink, ::readlink, ssize_t, (const char* path, char* buf, size_t size), (path, buf, size), -1,    \
        Io | Ac | Nf, false)                                                                                 \
    ROW(realpath, ::realpath, char*, (const char* path, char* resolved), (path, resolved), nullptr,          \
        Io | Ac | Nf, false)                                                                                 \
    ROW(getcwd, ::getcwd, char*, (char* buf, size_t size), (buf, size), nullptr, Ac | Nf, false)             \
    ROW(chdir, ::chdir, int, (const char* path), (path), -1, Io | Ac | Nf, false)                            \
    ROW(fopen, ::fopen, FILE*, (const char* path, const char* mode), (path, mode), nullptr, Io | Ac | Nf,    \
        false)                                                                                               \
    ROW(fflush, ::fflush, int, (FILE * file), (file), EOF, Ns | Io, false)                                   \
    ROW(fclose, ::fclose, int, (FILE * file), (file), EOF, Ns | Io, true)                                    \
    ROW(write, ::write, ssize_t, (int fd, const void* data, size_t size), (fd, data, size), -1, Ns | Io,     \
        false)                                                                                               \
    ROW(pread, ::pread, ssize_t, (int fd, void* buf, size_t size, off_t at), (fd, buf, size, at), -1, Io,    \
        false)                                                                                               \
    ROW(ftruncate, ::ftruncate, int, (int fd, off_t size), (fd, size), -1, Io | Ac, false)                   \
    ROW(flock, ::flock, int, (int fd, int operation), (fd, operation), -1, 0, false)                         \
    ROW(lock_fcntl, LockWithFcntl, int, (int fd, int command, struct flock* lock), (fd, command, lock), -1,  \
        Ac, false)                                                                                           \
    ROW(openat, OpenAtWithMode, int, (int dir, const char* name, int flags, mode_t mode),                    \
        (dir, name, flags, mode), -1, All, false)                                                            \
    ROW(dlopen, ::dlopen, void*, (const char* path, int flags), (path, flags), nullptr, Io | Ac | Nf, false) \
    ROW(dlsym, ::dlsym, void*, (void* module, const char* name), (module, name), nullptr, Nf, false)         \
    ROW(dladdr, ::dladdr, int, (const void* address, Dl_info* info), (address, info), 0, Nf, false)          \
    ROW(acl_get_file, ::acl_get_file, acl_t, (const char* path, acl_type_t type), (path, type), nullptr,     \
        Io | Ac | Nf, false)                                                                                 \
    ROW(acl_get_fd, ::acl_get_fd, acl_t, (int fd), (fd), nullptr, Io, false)                                 \
    ROW(acl_set_fd, ::acl_set_fd, int, (int fd, acl_t acl), (fd, acl), -1, Ns | Io | Ac, false)              \
    ROW(acl_set_file, ::acl_set_file, int, (const char* path, acl_type_t type, acl_t acl),                   \
        (path, type, acl), -1, Ns | Io | Ac | Nf, false)

// open takes its mode as a variadic argument; the row's original passes it on.
int OpenWithMode(const char* path, int flags, mode_t mode);
// fcntl's lock commands (F_OFD_SETLK and the like), with their one argument.
int LockWithFcntl(int fd, int command, struct flock* lock);
int OpenAtWithMode(int dir, const char* name, int flags, mode_t mode);

// One row: its name, the function in use and the original.
struct Table {
#define VEX_OSCALL_FIELD(name, original, result, params, args, failure, errors, releases) \
    struct {                                                                              \
        const char* rowName;                                                              \
        result(*current) params;                                                          \
        result(*real) params;                                                             \
    } name;
    VEX_POSIX_CALLS(VEX_OSCALL_FIELD)
#undef VEX_OSCALL_FIELD
};

extern Table gTable;

}  // namespace oscall
}  // namespace platform

// The rows' indexes, error bits and calls, as every table has them
// (VEX_OS_CALLS names this table's list for them and the hook's view).
#define VEX_OS_CALLS VEX_POSIX_CALLS
#include "platform/os_call_table.h"

#endif  // VEX_PLATFORM_OS_CALLS_POSIX_H
