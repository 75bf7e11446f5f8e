// The POSIX call table's rows, and what the fault hook needs of POSIX.
#include "platform/os_calls_posix.h"

#include <string>

namespace platform {
namespace oscall {

int OpenWithMode(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int LockWithFcntl(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
int OpenAtWithMode(int dir, const char* name, int flags, mode_t mode) {
    return ::openat(dir, name, flags, mode);
}

Table gTable = {
#define VEX_OSCALL_ROW(name, original, result, params, args, failure, errors, releases) \
    {#name, original, original},
    VEX_POSIX_CALLS(VEX_OSCALL_ROW)
#undef VEX_OSCALL_ROW
};

#ifdef VEX_FAULT_HOOK

unsigned long FailWith(size_t, faults::FaultError error) {
    static const int kErrno[] = {ENOSPC, EIO, EACCES, EEXIST, ENOENT};
    errno = kErrno[static_cast<int>(error)];
    return errno;
}

#endif

}  // namespace oscall

#ifdef VEX_FAULT_HOOK

namespace faults {
namespace detail {

// The hook's view of this table, made from its list.
#include "platform/os_call_hook.inc"

bool OwnModuleFileName(std::string* out) {
    Dl_info info;
    if (::dladdr(reinterpret_cast<const void*>(&OwnModuleFileName), &info) == 0 || info.dli_fname == nullptr)
        return false;
    *out = info.dli_fname;
    return true;
}

void AppendLines(const std::string& path, const std::string* lines, size_t count) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    for (size_t i = 0; i < count; ++i) {
        // One write a line: the copies of several processes append to one file.
        if (::write(fd, lines[i].data(), lines[i].size()) < 0) break;
    }
    ::close(fd);
}

void KillProcess() { ::_exit(kFaultExitStatus); }

}  // namespace detail
}  // namespace faults

#endif

}  // namespace platform
