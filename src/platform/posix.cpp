// POSIX implementation of the operating-system layer.
#include "platform/platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace platform {

const char kPathSeparator[] = "/";
const char kServiceLibraryFileName[] = "libkivservices.so";

namespace {

bool LStat(const char* path, struct stat* st) {
    return path != nullptr && path[0] != '\0' && ::lstat(path, st) == 0;
}

std::string DirectoryPart(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool SyncDirectory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Resolves a chain of symbolic links at the last component only, so that a
// rewrite lands where the link points. Relative link texts are taken from
// the link's own directory.
bool ResolveFinalLinks(const std::string& path, std::string* out) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *out = current;
            return true;
        }
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1);
        ssize_t n = ::readlink(current.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return false;
        std::string target(buf.data(), static_cast<size_t>(n));
        if (target.empty()) return false;
        current = target[0] == '/' ? target : DirectoryPart(current) + "/" + target;
    }
    return false;
}

}  // namespace

// ---- Files and directories -------------------------------------------------

bool EntryExists(const char* path) {
    struct stat st;
    return LStat(path, &st);
}

bool IsDirectory(const char* path) {
    struct stat st;
    return LStat(path, &st) && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const char* path) {
    struct stat st;
    return LStat(path, &st) && S_ISREG(st.st_mode);
}

bool IsSymbolicLink(const char* path) {
    struct stat st;
    return LStat(path, &st) && S_ISLNK(st.st_mode);
}

bool FileSize(const char* path, uint64_t* size) {
    struct stat st;
    if (!LStat(path, &st) || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool ModificationTime(const char* path, int64_t* nanoseconds) {
    struct stat st;
    if (!LStat(path, &st)) return false;
    *nanoseconds = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

bool RemoveFile(const char* path) {
    return path != nullptr && path[0] != '\0' && ::unlink(path) == 0;
}

bool MakeDirectory(const char* path) {
    return path != nullptr && path[0] != '\0' && ::mkdir(path, 0777) == 0;
}

bool RenameFile(const char* from, const char* to) {
    return from != nullptr && to != nullptr && ::rename(from, to) == 0;
}

bool CurrentDirectory(std::string* out) {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE || buf.size() > (1u << 20)) return false;
        buf.resize(buf.size() * 2);
    }
    *out = buf.data();
    return true;
}

bool AbsolutePath(const char* path, std::string* out) {
    if (path == nullptr || path[0] == '\0') return false;
    std::string full;
    if (path[0] == '/') {
        full = path;
    } else {
        if (!CurrentDirectory(&full)) return false;
        full += "/";
        full += path;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < full.size()) {
        size_t j = full.find('/', i);
        if (j == std::string::npos) j = full.size();
        std::string part = full.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    *out = result.empty() ? "/" : result;
    return true;
}

bool TempDirectory(std::string* out) {
    const char* dir = ::getenv("TMPDIR");
    *out = (dir != nullptr && dir[0] != '\0') ? dir : "/tmp";
    return true;
}

bool CommonAppDataDirectory(std::string* out) {
    const char* dir = ::getenv("VEX_COMMON_APPDATA");
    std::string path = (dir != nullptr && dir[0] != '\0') ? dir : "/var/lib";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (::stat(path.c_str(), &st) != 0) return false;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    *out = path;
    return true;
}

// ---- Opening files -----------------------------------------------------------

std::FILE* OpenFile(const char* path, OpenMode mode) {
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        return nullptr;
    }
    int flags = O_CLOEXEC;
    const char* stdioMode = "rb";
    mode_t perms = 0666;
    bool mustBeRegular = false;
    switch (mode) {
        case OpenMode::kRead:
            flags |= O_RDONLY;
            break;
        case OpenMode::kReadNoFollow:
            flags |= O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
            mustBeRegular = true;
            break;
        case OpenMode::kWriteTruncate:
            flags |= O_WRONLY | O_CREAT | O_TRUNC;
            stdioMode = "wb";
            break;
        case OpenMode::kCreateExclusive:
            flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
            stdioMode = "w+b";
            perms = 0600;
            break;
        case OpenMode::kAppendNoFollow:
            flags |= O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK;
            stdioMode = "ab";
            perms = 0600;
            mustBeRegular = true;
            break;
        case OpenMode::kEmptyNoFollow:
            flags |= O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK;
            stdioMode = "wb";
            mustBeRegular = true;
            break;
    }
    int fd = ::open(path, flags, perms);
    if (fd < 0) return nullptr;
    if (mustBeRegular) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            errno = EINVAL;
            return nullptr;
        }
        // The non-blocking flag only kept the open from hanging on a FIFO.
        int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    std::FILE* file = ::fdopen(fd, stdioMode);
    if (file == nullptr) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

bool SyncFile(std::FILE* file) {
    if (file == nullptr) return false;
    if (std::fflush(file) != 0) return false;
    return ::fsync(::fileno(file)) == 0;
}

bool ReadWholeFile(const char* path, bool followLinks, std::string* out) {
    std::FILE* file = OpenFile(path, followLinks ? OpenMode::kRead : OpenMode::kReadNoFollow);
    if (file == nullptr) return false;
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) data.append(buf, n);
    bool ok = std::ferror(file) == 0;
    std::fclose(file);
    if (ok) out->swap(data);
    return ok;
}

AtomicRewrite::AtomicRewrite() : mStream(nullptr), mRefuseLinks(true) {}

AtomicRewrite::~AtomicRewrite() { Abandon(); }

bool AtomicRewrite::Begin(const char* target, bool refuseLinks) {
    Abandon();
    if (target == nullptr || target[0] == '\0') return false;
    std::string resolved;
    if (refuseLinks) {
        if (IsSymbolicLink(target)) return false;
        resolved = target;
    } else if (!ResolveFinalLinks(target, &resolved)) {
        return false;
    }
    std::string dir = DirectoryPart(resolved);
    size_t slash = resolved.find_last_of('/');
    std::string base = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
    std::string templ = dir + "/." + base + ".XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);  // O_EXCL, mode 0600
    if (fd < 0) return false;
    mStream = ::fdopen(fd, "w+b");
    if (mStream == nullptr) {
        ::close(fd);
        ::unlink(name.data());
        return false;
    }
    mTarget = resolved;
    mTempPath = name.data();
    mRefuseLinks = refuseLinks;
    return true;
}

bool AtomicRewrite::Commit() {
    if (mStream == nullptr) return false;
    int fd = ::fileno(mStream);
    bool ok = std::fflush(mStream) == 0 && ::fsync(fd) == 0;
    if (ok) {
        struct stat st;
        if (::lstat(mTarget.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            // Take over the original's owner, mode and access control list.
            if (::fchown(fd, st.st_uid, st.st_gid) != 0 && geteuid() == 0) ok = false;
            if (ok && ::fchmod(fd, st.st_mode & 07777) != 0) ok = false;
            if (ok) {
                acl_t acl = ::acl_get_file(mTarget.c_str(), ACL_TYPE_ACCESS);
                if (acl != nullptr) {
                    if (::acl_set_fd(fd, acl) != 0 && errno != ENOTSUP) ok = false;
                    ::acl_free(acl);
                }
            }
        } else if (!mRefuseLinks && ::fchmod(fd, 0644) != 0) {
            // A new file outside the shared directories is readable like any other.
            ok = false;
        }
    }
    if (std::fclose(mStream) != 0) ok = false;
    mStream = nullptr;
    if (ok && ::rename(mTempPath.c_str(), mTarget.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(mTempPath.c_str());
        mTempPath.clear();
        return false;
    }
    mTempPath.clear();
    SyncDirectory(DirectoryPart(mTarget));
    return true;
}

void AtomicRewrite::Abandon() {
    if (mStream != nullptr) {
        std::fclose(mStream);
        mStream = nullptr;
    }
    if (!mTempPath.empty()) {
        ::unlink(mTempPath.c_str());
        mTempPath.clear();
    }
}

// ---- Modules -----------------------------------------------------------------

void* LoadModule(const char* path) {
    if (path == nullptr || path[0] != '/') return nullptr;
    return ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* ModuleSymbol(void* module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return ::dlsym(module, name);
}

namespace {

// The absolute path of the file mapped at the address, as the kernel reports
// it in /proc/self/maps.
bool MappedFilePath(const void* address, std::string* out) {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return false;
    const unsigned long where = reinterpret_cast<unsigned long>(address);
    char* line = nullptr;
    size_t capacity = 0;
    bool found = false;
    while (!found && ::getline(&line, &capacity, maps) > 0) {
        unsigned long start = 0;
        unsigned long end = 0;
        if (std::sscanf(line, "%lx-%lx", &start, &end) != 2 || where < start || where >= end) continue;
        const char* path = ::strchr(line, '/');
        if (path == nullptr) break;
        out->assign(path, ::strcspn(path, "\n"));
        found = true;
    }
    ::free(line);
    std::fclose(maps);
    return found;
}

}  // namespace

bool ModulePathOf(const void* address, std::string* out) {
    Dl_info info;
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        return false;
    // The loader keeps the name a module was opened by; a relative one would
    // be read against whatever the working directory is now.
    if (info.dli_fname[0] != '/') return MappedFilePath(address, out);
    *out = info.dli_fname;
    return true;
}

bool IsTrustedLibraryFile(const char* path) {
    struct stat st;
    if (!LStat(path, &st) || !S_ISREG(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// ---- Process, environment, time ---------------------------------------------

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

unsigned long ThreadId() { return static_cast<unsigned long>(::syscall(SYS_gettid)); }

bool GetEnvironment(const char* name, std::string* value) {
    const char* v = name != nullptr ? ::getenv(name) : nullptr;
    if (v == nullptr) return false;
    *value = v;
    return true;
}

bool SetEnvironment(const char* name, const char* value) {
    return name != nullptr && value != nullptr && ::setenv(name, value, 1) == 0;
}

int64_t UnixTimeSeconds() { return static_cast<int64_t>(::time(nullptr)); }

std::string FormatLocalTime(const char* format) {
    time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    char buf[256];
    size_t n = ::strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

void WriteDebugOutput(const char* text) {
    if (text == nullptr) return;
    size_t len = ::strlen(text);
    while (len > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
}

void WriteStandardError(const char* text) {
    if (text == nullptr) return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}

}  // namespace platform
