// POSIX implementation of the operating-system layer.
#include "platform/os_calls_posix.h"
#include "platform/platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace platform {

const char kPathSeparator[] = "/";
const char kServiceLibraryFileName[] = "libkivservices.so";
const char kSystemLibraryFileName[] = VEX_SYSTEM_LIBRARY_FILE_NAME;
const char kLibraryDirectoryFromPrograms[] = VEX_LIBRARY_DIR_FROM_PROGRAMS;
// TempDirectory spells the same name out in its getenv call, so the two have to be changed
// together.
const char kTempDirectoryVariable[] = "TMPDIR";

namespace {

bool LStat(const char* path, struct stat* st) {
    return path != nullptr && path[0] != '\0' && oscall::lstat(path, st) == 0;
}

bool SyncDirectory(const std::string& dir) {
    int fd = oscall::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = oscall::fsync(fd) == 0;
    oscall::close(fd);
    return ok;
}

Error ErrorOf(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return Error::kNotFound;
        case EEXIST: return Error::kExists;
        case ELOOP:  // a link where O_NOFOLLOW refuses one
            return Error::kNotRegular;
        case EACCES:
        case EPERM:
        case EROFS: return Error::kAccessDenied;
        case ENOSPC:
        case EDQUOT: return Error::kNoSpace;
        case EBUSY:
        case ETXTBSY: return Error::kInUse;
        case EIO: return Error::kIo;
        default: return Error::kOther;
    }
}

// Stores what went wrong for a caller that asked, and answers null.
std::FILE* Failed(Error* error, Error what) {
    // A caller that passed no error pointer still gets the null.
    if (error != nullptr) *error = what;
    return nullptr;
}

// Stores what went wrong for a caller that asked, and answers false.
bool Refused(Error* error, Error what) {
    if (error != nullptr) *error = what;
    return false;
}

// The same with errno's meaning.
bool FailedWithErrno(Error* error) { return Refused(error, ErrorOf(errno)); }

// Resolves a chain of symbolic links at the last component only, so that a
// rewrite lands where the link points. Relative link texts are taken from
// the link's own directory.
bool ResolveFinalLinks(const std::string& path, std::string* out) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (oscall::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *out = current;
            return true;
        }
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1);
        ssize_t n = oscall::readlink(current.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return false;
        std::string target(buf.data(), static_cast<size_t>(n));
        if (target.empty()) return false;
        current = target[0] == '/' ? target : DirectoryPart(current) + "/" + target;
    }
    return false;
}

}  // namespace

// ---- Files and directories -------------------------------------------------

std::string DirectoryPart(const std::string& path) {
    // "/a/b" gives "/a", "/a" gives "/", and "a" gives ".". The result is never empty for such a
    // path, so it can be opened or joined with a name.
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string JoinPath(const std::string& dir, const std::string& name) { return dir + "/" + name; }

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
    // A link or directory is refused rather than measured, and size is then left unset.
    if (!LStat(path, &st) || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool ModificationTime(const char* path, int64_t* nanoseconds) {
    struct stat st;
    // For a link this is the time of the link itself. The seconds are widened to 64 bits before
    // the multiplication: 2 s and 5 ns give 2000000005.
    if (!LStat(path, &st)) return false;
    *nanoseconds = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

bool RemoveFile(const char* path, Error* error) {
    if (path == nullptr || path[0] == '\0') return Refused(error, Error::kNotFound);
    return oscall::unlink(path) == 0 || FailedWithErrno(error);
}

namespace {

// mkdir, then the new name synced into its parent, so that what is put in
// the folder later is not lost with the folder itself. False with errno
// set when the folder was not made; a failed sync is a failure too (errno
// is then not EEXIST).
bool MadeDirectory(const char* path, mode_t mode) {
    if (oscall::mkdir(path, mode) != 0) return false;
    if (SyncParentDirectory(path)) return true;
    if (errno == EEXIST) errno = EIO;
    return false;
}

}  // namespace

bool MakeDirectory(const char* path, Error* error) {
    if (path == nullptr || path[0] == '\0') return Refused(error, Error::kNotFound);
    return MadeDirectory(path, 0777) || FailedWithErrno(error);
}

bool RenameFile(const char* from, const char* to, Error* error) {
    if (from == nullptr || to == nullptr) return Refused(error, Error::kNotFound);
    return oscall::rename(from, to) == 0 || FailedWithErrno(error);
}

// One atomic step where the file system offers it; elsewhere a second name
// and then the first dropped (link fails where the name is taken).
bool RenameNoReplace(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return false;
    if (oscall::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (oscall::link(from, to) != 0) return false;
    oscall::unlink(from);  // a name left over only costs space: the file is in place
    return true;
}

bool CurrentDirectory(std::string* out, std::string* why) {
    std::vector<char> buf(4096);
    while (oscall::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE || buf.size() > (1u << 20)) {
            if (why != nullptr) *why = ::strerror(errno);
            return false;
        }
        buf.resize(buf.size() * 2);
    }
    *out = buf.data();
    return true;
}

bool IsAbsolutePath(const char* path) { return path != nullptr && path[0] == '/'; }

bool MakeDirectoryTree(const char* path, std::string* why) {
    why->clear();
    if (path == nullptr || path[0] == '\0') {
        *why = std::string(": ") + ::strerror(ENOENT);
        return false;
    }
    const std::string directory = path;
    for (size_t pos = 1; pos <= directory.size(); ++pos) {
        if (pos != directory.size() && directory[pos] != '/') continue;
        const std::string part = directory.substr(0, pos);
        if (!MadeDirectory(part.c_str(), 0700) && errno != EEXIST) {
            *why = part + ": " + ::strerror(errno);
            return false;
        }
    }
    struct stat st;
    return oscall::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The path without separators at its end (the root aside): "dir/" would be
// resolved like "dir/." and so look through a link at "dir".
std::string WithoutTrailingSeparators(const char* path) {
    std::string dir = path;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string OctalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

bool MakeServiceDirectory(const char* path, std::string* why) {
    why->clear();
    if (path == nullptr || path[0] == '\0') {
        *why = std::string(": ") + ::strerror(ENOENT);
        return false;
    }
    const std::string dir = WithoutTrailingSeparators(path);
    struct stat st;
    if (oscall::lstat(dir.c_str(), &st) == 0) return true;
    const std::string parent = DirectoryPart(dir);
    if (!MakeDirectoryTree(parent.c_str(), why)) {
        if (why->empty()) *why = parent + ": " + ::strerror(ENOTDIR);
        return false;
    }
    if (!MadeDirectory(dir.c_str(), 0700)) {
        if (errno == EEXIST) return true;  // made by another process meanwhile: judged, not changed
        *why = dir + ": " + ::strerror(errno);
        return false;
    }
    // Set on the folder just made, through a descriptor: the umask has no
    // say, and a name swapped meanwhile is not followed.
    int fd = oscall::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0 || oscall::fchmod(fd, 0755) != 0) {
        *why = dir + ": " + ::strerror(errno);
        if (fd >= 0) oscall::close(fd);
        return false;
    }
    oscall::close(fd);
    return true;
}

namespace {

// Why a folder or file with this status may be changed by another account;
// empty when it may not. The sticky bit counts for a folder when sticky.
std::string OwnerAndModeDistrust(const struct stat& st, bool stickyCounts) {
    const uid_t self = ::geteuid();
    if (st.st_uid != 0 && st.st_uid != self)
        return "it is owned by uid " + std::to_string(st.st_uid) + ", neither root nor this user (uid " +
               std::to_string(self) + ")";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(stickyCounts && (st.st_mode & S_ISVTX) != 0))
        return "its group or others may write to it (mode " + OctalMode(st.st_mode) + ")";
    return "";
}

}  // namespace

bool TrustedServiceDirectory(const char* path, std::string* why) {
    if (path == nullptr || path[0] == '\0') {
        *why = ::strerror(ENOENT);
        return false;
    }
    const std::string dir = WithoutTrailingSeparators(path);
    struct stat st;
    if (oscall::lstat(dir.c_str(), &st) != 0) {
        *why = ::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        *why = "it is a symbolic link";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = "it is not a directory";
        return false;
    }
    *why = OwnerAndModeDistrust(st, false);
    return why->empty();
}

std::unique_ptr<HeldFolder> HeldFolder::Hold(const char* path, Rule rule, std::string* why) {
    why->clear();
    if (path == nullptr || path[0] == '\0') {
        *why = ::strerror(ENOENT);
        return nullptr;
    }
    const std::string dir = WithoutTrailingSeparators(path);
    const int fd = oscall::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        *why = errno == ELOOP     ? "it is a symbolic link"
               : errno == ENOTDIR ? "it is not a directory"
                                  : ::strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (oscall::fstat(fd, &st) != 0) {
        *why = ::strerror(errno);
    } else if (rule == Rule::kOnTheWay) {
        *why = OwnerAndModeDistrust(st, true);
    } else {
        // The shared folder's mode is the shared one: only its owner counts.
        struct stat owner = st;
        owner.st_mode &= ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
        *why = OwnerAndModeDistrust(owner, false);
    }
    if (!why->empty()) {
        oscall::close(fd);
        return nullptr;
    }
    return std::unique_ptr<HeldFolder>(new HeldFolder(fd));
}

HeldFolder::~HeldFolder() { oscall::close(static_cast<int>(mHandle)); }

bool IsOwnFile(const char* path) {
    struct stat st;
    return LStat(path, &st) && S_ISREG(st.st_mode) && OwnerAndModeDistrust(st, false).empty();
}

bool LinkCount(const char* path, uint64_t* count) {
    struct stat st;
    if (!LStat(path, &st)) return false;
    *count = static_cast<uint64_t>(st.st_nlink);
    return true;
}

// Meant to follow a creation, rename or removal at path, so that the changed entry itself reaches
// the disk.
bool SyncParentDirectory(const char* path) {
    return path != nullptr && path[0] != '\0' && SyncDirectory(DirectoryPart(path));
}

bool ServiceDataDirectory(std::string* out) {
    // The effective user decides, so root gets the system directory whatever the environment says.
    if (::geteuid() == 0) {
        *out = "/var/lib";
        return true;
    }
    // A relative XDG_DATA_HOME is to be ignored.
    const char* xdg = ::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        *out = xdg;
        return true;
    }
    const char* home = ::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        *out = std::string(home) + "/.local/share";
        return true;
    }
    // With neither variable usable there is no fallback; the caller is told and out stays as it
    // was.
    return false;
}

namespace {

// Removes ".", ".." and repeated separators from an absolute path as text.
std::string NormalizeAsText(const std::string& full) {
    // The components kept so far work as a stack on which ".." removes the last: "/a/./b//../c"
    // becomes "/a/c". At the root ".." has nothing to remove, so "/../a" becomes "/a".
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
        // Steps over the separator; after the last component this goes past the end and stops the
        // loop.
        i = j + 1;
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    return result.empty() ? "/" : result;
}

// An absolute directory as the kernel resolves it: the longest leading part
// that exists goes through realpath, the rest (which no open could pass
// anyway) is normalized as text.
std::string ResolveDirectory(const std::string& dir) {
    std::string head = dir;
    std::string tail;
    for (;;) {
        char* real = oscall::realpath(head.c_str(), nullptr);
        if (real != nullptr) {
            std::string resolved = real;
            ::free(real);
            return tail.empty() ? resolved : NormalizeAsText(resolved + "/" + tail);
        }
        size_t slash = head.find_last_of('/');
        if (slash == std::string::npos || head == "/") return NormalizeAsText(head + "/" + tail);
        std::string part = head.substr(slash + 1);
        tail = tail.empty() ? part : part + "/" + tail;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

}  // namespace

// Resolves the directory part and puts the last component back unresolved, so a link named by the
// path stays the link. The path need not exist.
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
    // Trailing slashes are left out of what follows; a path made of slashes alone is the root.
    const size_t end = full.find_last_not_of('/');
    if (end == std::string::npos) {
        *out = "/";
        return true;
    }
    // For "/x/y//" end is 3 and slash is 2, so last is "y". A slash is always found, as full is
    // absolute.
    const size_t slash = full.rfind('/', end);
    const std::string last = full.substr(slash + 1, end - slash);
    // These name a directory reached through the part before them and not an entry of their own,
    // so the whole path has to be resolved.
    if (last == "." || last == "..") {
        *out = ResolveDirectory(full.substr(0, end + 1));
        return true;
    }
    // A slash at 0 would leave an empty directory, hence "/". The join below drops a root
    // directory's slash again, so the result is "/y" and not "//y".
    const std::string dir = ResolveDirectory(slash == 0 ? "/" : full.substr(0, slash));
    *out = (dir == "/" ? "" : dir) + "/" + last;
    return true;
}

// The value is neither checked for existence nor put in order; empty counts as unset.
bool TempDirectory(std::string* out) {
    const char* dir = ::getenv("TMPDIR");
    *out = (dir != nullptr && dir[0] != '\0') ? dir : "/tmp";
    return true;
}

bool CommonAppDataDirectory(std::string* out, bool create) {
    const char* dir = ::getenv("VEX_COMMON_APPDATA");
    std::string path = (dir != nullptr && dir[0] != '\0') ? dir : "/var/lib";
    if (!create) {
        *out = path;
        return true;
    }
    struct stat st;
    if (oscall::stat(path.c_str(), &st) != 0) {
        if (!MadeDirectory(path.c_str(), 0755) && errno != EEXIST) return false;
        if (oscall::stat(path.c_str(), &st) != 0) return false;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    *out = path;
    return true;
}

// ---- Opening files -----------------------------------------------------------

namespace {

// The lock a writer holds on its temporary file for as long as it may still
// use it: an open-file-description lock, held by the open file itself, so
// it goes only when the writer closes the file or ends, and it is seen from
// any process, in any PID namespace, that can open the file.
bool TakeWriterLock(int fd) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;  // from 0 to the end, however far it grows
    return oscall::lock_fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class HeldCheck {
    kHeld,      // locked, and the name leads to it
    kSwept,     // a sweep took the file first (it holds the lock, or the name is gone): try another
    kReplaced,  // swept, and the name already leads to another file: try another
    kFailed,    // the lock or a look failed
};

// Takes the writer's lock on fd, just made exclusively at path, and tells
// whether the name still leads to it.
HeldCheck CheckHeld(int fd, const char* path) {
    struct stat held, named;
    // A sweep holding the lock is about to remove the file.
    if (!TakeWriterLock(fd))
        return errno == EAGAIN || errno == EACCES ? HeldCheck::kSwept : HeldCheck::kFailed;
    if (oscall::fstat(fd, &held) != 0) return HeldCheck::kFailed;
    if (oscall::lstat(path, &named) != 0) return errno == ENOENT ? HeldCheck::kSwept : HeldCheck::kFailed;
    return SameFile(held, named) ? HeldCheck::kHeld : HeldCheck::kReplaced;
}

}  // namespace

std::FILE* OpenFile(const char* path, OpenMode mode, Error* error) {
    if (path == nullptr || path[0] == '\0') return Failed(error, Error::kNotFound);
    int flags = O_CLOEXEC;
    const char* stdioMode = "rb";
    mode_t perms = 0666;
    bool mustBeRegular = false;
    switch (mode) {
        case OpenMode::kRead:
            flags |= O_RDONLY | O_NONBLOCK;
            mustBeRegular = true;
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
        case OpenMode::kAppendNoFollow: {
            flags |= O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK;
            // What is there is opened as it is; only a missing name is
            // created, and then exclusively, so a file or link that appears
            // meanwhile is refused rather than taken over.
            struct stat st;
            if (oscall::lstat(path, &st) != 0) {
                if (errno != ENOENT) return Failed(error, ErrorOf(errno));
                flags |= O_CREAT | O_EXCL;
            }
            stdioMode = "ab";
            perms = 0600;
            mustBeRegular = true;
            break;
        }
        case OpenMode::kEmptyNoFollow:
            flags |= O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK;
            stdioMode = "wb";
            mustBeRegular = true;
            break;
        case OpenMode::kCreateHeld:
            flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
            stdioMode = "w+b";
            perms = 0600;
            break;
    }
    int fd = oscall::open(path, flags, perms);
    if (fd < 0) return Failed(error, ErrorOf(errno));
    if (mode == OpenMode::kCreateHeld) {
        // A sweep that took the file between its making and the lock has
        // removed it: the name counts as taken, so that another is tried.
        const HeldCheck check = CheckHeld(fd, path);
        if (check != HeldCheck::kHeld) {
            oscall::close(fd);
            if (check != HeldCheck::kReplaced) oscall::unlink(path);
            return Failed(error, check == HeldCheck::kFailed ? Error::kOther : Error::kExists);
        }
    }
    if (mustBeRegular) {
        struct stat st;
        if (oscall::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            oscall::close(fd);
            return Failed(error, Error::kNotRegular);
        }
        // The non-blocking flag only kept the open from hanging on a FIFO.
        int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    std::FILE* file = ::fdopen(fd, stdioMode);
    if (file == nullptr) {
        oscall::close(fd);
        return Failed(error, Error::kOther);
    }
    oscall::StreamOpened(fd);
    return file;
}

bool FlushFile(std::FILE* file) { return file != nullptr && oscall::fflush(file) == 0; }

bool SyncFile(std::FILE* file) {
    if (file == nullptr) return false;
    if (oscall::fflush(file) != 0) return false;
    return oscall::fsync(::fileno(file)) == 0;
}

bool ReadWholeFile(const char* path, bool followLinks, std::string* out, uint64_t maxBytes) {
    std::FILE* file = OpenFile(path, followLinks ? OpenMode::kRead : OpenMode::kReadNoFollow);
    if (file == nullptr) return false;
    struct stat st;
    bool ok = oscall::fstat(::fileno(file), &st) == 0 && static_cast<uint64_t>(st.st_size) <= maxBytes;
    std::string data;
    if (ok) data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    size_t n;
    // The size is checked again while reading: the file may grow meanwhile.
    while (ok && (n = std::fread(buf, 1, sizeof buf, file)) > 0) {
        if (n > maxBytes - data.size()) ok = false;
        else data.append(buf, n);
    }
    if (std::ferror(file) != 0) ok = false;
    oscall::fclose(file);
    if (ok) out->swap(data);
    return ok;
}

bool IdentityOf(std::FILE* file, FileIdentity* out) {
    struct stat st;
    if (file == nullptr || oscall::fstat(::fileno(file), &st) != 0) return false;
    out->volume = static_cast<uint64_t>(st.st_dev);
    out->index = static_cast<uint64_t>(st.st_ino);
    return true;
}

// A stat, never an open: closing a descriptor of a file drops every lock the
// process holds on it (SQLite's among them).
bool IdentityOfPath(const char* path, FileIdentity* out) {
    struct stat st;
    if (path == nullptr || oscall::stat(path, &st) != 0) return false;
    out->volume = static_cast<uint64_t>(st.st_dev);
    out->index = static_cast<uint64_t>(st.st_ino);
    return true;
}

namespace {

// Begin writes this prefix and RewriteOwner looks for it. Changing it leaves files with the old
// prefix outside the sweep.
const char kRewritePrefix[] = ".vex-";

// True for a rewrite's temporary name: ".vex-", the writer's process id,
// "-" and six letters or digits.
bool IsRewriteName(const char* name) {
    const size_t prefix = sizeof kRewritePrefix - 1;
    if (::strncmp(name, kRewritePrefix, prefix) != 0) return false;
    const char* p = name + prefix;
    if (*p == '0') return false;  // no process has id 0
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (++digits > 10) return false;
    if (digits == 0 || *p != '-') return false;
    ++p;
    int suffix = 0;
    for (; *p != '\0'; ++p, ++suffix) {
        const bool alnum = (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
        if (!alnum) return false;
    }
    return suffix == 6;
}

// Removes the name in dirFd when it is a regular file no writer holds: the
// lock is taken, and the name still leads to the file locked. A file that
// cannot be opened for writing is left: nothing proves it abandoned.
bool RemoveIfAbandoned(int dirFd, const char* name) {
    const int fd = oscall::openat(dirFd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat held, named;
    bool removed = oscall::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && TakeWriterLock(fd) &&
                   oscall::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named) &&
                   oscall::unlinkat(dirFd, name, 0) == 0;
    oscall::close(fd);
    return removed;
}

// A folder is listed for leftovers on a rewrite with a chance that falls as
// the folder grows: always while its entries take at most this much, else
// this much in the folder's size. The listing's cost spread over the
// rewrites then stays that of listing a small folder, however many files the
// folder holds, and a leftover goes after about size / kSweptBytes rewrites
// in the folder (at most a few hundred for 100,000 tag files).
constexpr uint64_t kSweptBytes = 32 << 10;

bool SweepDue(int dirFd) {
    struct stat st;
    if (oscall::fstat(dirFd, &st) != 0) return false;
    const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (size <= kSweptBytes) return true;
    // Any spread of values will do: the clock's low bits, mixed with the pid.
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t x =
        static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^ static_cast<uint64_t>(::getpid());
    x ^= x >> 29;
    return x % size < kSweptBytes;
}

// True for prefix and then suffixLength letters or digits.
bool HasNameForm(const char* name, const char* prefix, size_t suffixLength) {
    const size_t length = ::strlen(prefix);
    if (::strncmp(name, prefix, length) != 0 || ::strlen(name) != length + suffixLength) return false;
    for (const char* p = name + length; *p != '\0'; ++p) {
        const bool alnum = (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

// Removes the files in dir whose name isLeftover accepts and that no writer
// holds, now and then (SweepDue). Entries are looked at and removed through
// the folder's own descriptor, without following a link.
template <typename IsLeftover>
void SweepFolder(const char* dir, IsLeftover isLeftover) {
    int dirFd = oscall::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dirFd < 0) return;
    if (!SweepDue(dirFd)) {
        oscall::close(dirFd);
        return;
    }
    DIR* listing = ::fdopendir(dirFd);
    if (listing == nullptr) {
        oscall::close(dirFd);
        return;
    }
    while (struct dirent* entry = ::readdir(listing))
        if (isLeftover(entry->d_name)) RemoveIfAbandoned(dirFd, entry->d_name);
    ::closedir(listing);
}

// The rewrite temporaries a process that ended mid-rewrite left.
void SweepLeftovers(const std::string& dir) { SweepFolder(dir.c_str(), IsRewriteName); }

}  // namespace

void SweepAbandonedFiles(const char* dir, const char* prefix, size_t suffixLength) {
    if (dir == nullptr || dir[0] == '\0' || prefix == nullptr) return;
    SweepFolder(dir, [&](const char* name) { return HasNameForm(name, prefix, suffixLength); });
}

bool RemoveHeldFile(std::FILE* file, const char* path) {
    if (file == nullptr) return false;
    // Removed before the close, so that the lock covers the file until its
    // name is gone; a name that leads elsewhere now is not this file's.
    struct stat held, named;
    const bool removed = path != nullptr && path[0] != '\0' && oscall::fstat(::fileno(file), &held) == 0 &&
                         oscall::lstat(path, &named) == 0 && SameFile(held, named) &&
                         oscall::unlink(path) == 0;
    oscall::fclose(file);
    return removed;
}

// A file made by mkostemp, and so a rewrite's new file until Commit says otherwise.
constexpr unsigned kPrivateFileMode = 0600;

AtomicRewrite::AtomicRewrite() : mStream(nullptr), mRefuseLinks(true), mNewFileMode(kPrivateFileMode) {}

// A rewrite that was not committed leaves no temporary file behind and the target as it was.
AtomicRewrite::~AtomicRewrite() { Abandon(); }

bool AtomicRewrite::Begin(const char* target, bool refuseLinks, Error* error) {
    Abandon();
    if (target == nullptr || target[0] == '\0') return Refused(error, Error::kNotFound);
    std::string resolved;
    if (refuseLinks) {
        if (IsSymbolicLink(target)) return Refused(error, Error::kNotRegular);
        resolved = target;
    } else if (!ResolveFinalLinks(target, &resolved)) {
        return Refused(error, Error::kNotRegular);
    }
    std::string dir = DirectoryPart(resolved);
    SweepLeftovers(dir);
    // The name does not grow with the target's, so it fits wherever the target does.
    std::string templ = dir + "/" + kRewritePrefix + std::to_string(::getpid()) + "-XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        std::copy(templ.begin(), templ.end(), name.begin());
        fd = oscall::mkostemp(name.data(), O_CLOEXEC);  // O_EXCL, mode 0600
        if (fd < 0) return FailedWithErrno(error);
        // Held from here to the rename: a sweep that took the file between
        // its making and the lock has removed it, and another is made.
        const HeldCheck check = CheckHeld(fd, name.data());
        if (check == HeldCheck::kHeld) break;
        oscall::close(fd);
        fd = -1;
        // Not left behind, whatever took it.
        if (check != HeldCheck::kReplaced) oscall::unlink(name.data());
        if (check == HeldCheck::kFailed) return Refused(error, Error::kOther);
    }
    if (fd < 0) return Refused(error, Error::kOther);
    mStream = ::fdopen(fd, "w+b");
    if (mStream == nullptr) {
        const Error why = ErrorOf(errno);
        oscall::close(fd);
        oscall::unlink(name.data());
        return Refused(error, why);
    }
    mTarget = resolved;
    mTempPath = name.data();
    mRefuseLinks = refuseLinks;
    // A new file outside the shared directories is readable like any other.
    mNewFileMode = refuseLinks ? kPrivateFileMode : 0644;
    return true;
}

bool AtomicRewrite::Commit(const BeforeRename& beforeRename, Error* error) {
    if (mStream == nullptr) return Refused(error, Error::kOther);
    int fd = ::fileno(mStream);
    bool ok = oscall::fflush(mStream) == 0 && oscall::fsync(fd) == 0;
    if (ok) {
        struct stat st;
        if (oscall::lstat(mTarget.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            // Take over the original's owner, mode and access control list.
            if (oscall::fchown(fd, st.st_uid, st.st_gid) != 0 && geteuid() == 0) ok = false;
            if (ok && oscall::fchmod(fd, st.st_mode & 07777) != 0) ok = false;
            if (ok) {
                acl_t acl = oscall::acl_get_file(mTarget.c_str(), ACL_TYPE_ACCESS);
                if (acl != nullptr) {
                    if (oscall::acl_set_fd(fd, acl) != 0 && errno != ENOTSUP) ok = false;
                    ::acl_free(acl);
                }
            }
        } else if (mNewFileMode != kPrivateFileMode && oscall::fchmod(fd, mNewFileMode) != 0) {
            ok = false;
        }
    }
    if (ok && beforeRename) beforeRename(mStream);
    // Renamed while still open, so that the writer's lock covers the
    // temporary until it has its final name: a sweep never takes it.
    if (ok && oscall::fflush(mStream) != 0) ok = false;
    if (ok && oscall::rename(mTempPath.c_str(), mTarget.c_str()) != 0) ok = false;
    // Every step after a failed one is skipped: errno is still that step's.
    const Error failure = ok ? Error::kNone : ErrorOf(errno);
    if (!ok) oscall::unlink(mTempPath.c_str());
    mTempPath.clear();
    // Its data was synced before the rename, so a close that fails after it
    // loses nothing: its answer does not change the outcome.
    oscall::fclose(mStream);
    mStream = nullptr;
    if (!ok) return Refused(error, failure);
    SyncDirectory(DirectoryPart(mTarget));
    return true;
}

void AtomicRewrite::Abandon() {
    if (mStream != nullptr) {
        oscall::fclose(mStream);
        mStream = nullptr;
    }
    if (!mTempPath.empty()) {
        oscall::unlink(mTempPath.c_str());
        mTempPath.clear();
    }
}

// ---- Append files --------------------------------------------------------------

std::unique_ptr<AppendFile> AppendFile::Open(const char* path) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    // Read as well as written: a restart reads back the first line.
    // O_NONBLOCK keeps a planted FIFO from blocking the open; it is cleared
    // once the entry is known to be a regular file.
    const int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = -1;
    bool created = false;
    for (int attempt = 0; attempt < 8; ++attempt) {
        fd = oscall::open(path, flags, 0);
        if (fd >= 0 || errno != ENOENT) break;
        fd = oscall::open(path, flags | O_CREAT | O_EXCL, 0600);
        created = fd >= 0;
        if (fd >= 0 || errno != EEXIST) break;
        // Someone created it between the two calls: open what is there now.
    }
    if (fd < 0) return nullptr;
    struct stat st;
    // Clearing O_NONBLOCK leaves O_APPEND, the only other status flag it was opened with.
    if (oscall::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
        oscall::close(fd);
        return nullptr;
    }
    return std::unique_ptr<AppendFile>(new AppendFile(fd, created));
}

AppendFile::~AppendFile() { oscall::close(static_cast<int>(mHandle)); }

bool AppendFile::IsOwn() {
    struct stat st;
    return oscall::fstat(static_cast<int>(mHandle), &st) == 0 && S_ISREG(st.st_mode) &&
           OwnerAndModeDistrust(st, false).empty();
}

bool AppendFile::Append(const char* data, size_t size) {
    const int fd = static_cast<int>(mHandle);
    size_t done = 0;
    while (done < size) {
        ssize_t n = oscall::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool AppendFile::Sync() { return oscall::fsync(static_cast<int>(mHandle)) == 0; }

// A seek to the end is the cheapest way to ask: the offset does not matter
// to an append-only descriptor.
int64_t AppendFile::Size() { return static_cast<int64_t>(::lseek(static_cast<int>(mHandle), 0, SEEK_END)); }

int64_t AppendFile::ReadAt(uint64_t offset, char* buffer, size_t size) {
    ssize_t n;
    do {
        n = oscall::pread(static_cast<int>(mHandle), buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return static_cast<int64_t>(n);
}

bool AppendFile::Truncate(uint64_t size) {
    return oscall::ftruncate(static_cast<int>(mHandle), static_cast<off_t>(size)) == 0;
}

void AppendFile::Lock() {
    while (oscall::flock(static_cast<int>(mHandle), LOCK_EX) != 0 && errno == EINTR) {
    }
}

void AppendFile::Unlock() { oscall::flock(static_cast<int>(mHandle), LOCK_UN); }

// ---- Modules -----------------------------------------------------------------

void* LoadModule(const char* path) {
    if (path == nullptr || path[0] != '/') return nullptr;
    return oscall::dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* ModuleSymbol(void* module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return oscall::dlsym(module, name);
}

namespace {

// The absolute path of the file mapped at the address, as the kernel reports
// it in /proc/self/maps.
bool MappedFilePath(const void* address, std::string* out) {
    std::FILE* maps = oscall::fopen("/proc/self/maps", "re");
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
    oscall::fclose(maps);
    return found;
}

}  // namespace

bool ModulePathOf(const void* address, std::string* out) {
    Dl_info info;
    if (oscall::dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        return false;
    // The loader keeps the name a module was opened by; a relative one would
    // be read against whatever the working directory is now.
    if (info.dli_fname[0] != '/') return MappedFilePath(address, out);
    *out = info.dli_fname;
    return true;
}

bool IsTrustedLibraryFile(const char* path) {
    // A folder others may write to lets them swap the file after the check
    // or plant what it loads beside it: the sticky bit does not stop that.
    struct stat folder;
    return IsOwnFile(path) && oscall::stat(DirectoryPart(path).c_str(), &folder) == 0 &&
           S_ISDIR(folder.st_mode) && OwnerAndModeDistrust(folder, false).empty();
}

// ---- Programs and tools -------------------------------------------------------

bool ListDirectory(const char* path, std::vector<std::string>* names) {
    if (path == nullptr || path[0] == '\0') return false;
    int fd = oscall::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        oscall::close(fd);
        return false;
    }
    std::vector<std::string> found;
    errno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        if (::strcmp(entry->d_name, ".") != 0 && ::strcmp(entry->d_name, "..") != 0)
            found.push_back(entry->d_name);
        errno = 0;
    }
    bool ok = errno == 0;
    ::closedir(dir);
    if (ok) names->swap(found);
    return ok;
}

bool ProgramPath(std::string* out) {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = oscall::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n <= 0) return false;
        if (static_cast<size_t>(n) < buf.size()) {
            out->assign(buf.data(), static_cast<size_t>(n));
            return true;
        }
        if (buf.size() > (1u << 20)) return false;
        buf.resize(buf.size() * 2);
    }
}

void* LoadModuleReportingError(const char* path, std::string* error) {
    if (path == nullptr || path[0] != '/') {
        *error = "not an absolute path";
        return nullptr;
    }
    void* module = oscall::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = ::dlerror();
        *error = why != nullptr ? why : "unknown error";
    }
    return module;
}

bool ChangeDirectory(const char* path) {
    return path != nullptr && path[0] != '\0' && oscall::chdir(path) == 0;
}

std::string FormatLocalTimeOf(int64_t seconds, const char* format) {
    time_t when = static_cast<time_t>(seconds);
    // Where time_t is narrower than 64 bits, a value that does not survive the conversion gives an
    // empty text and not a wrong date.
    if (static_cast<int64_t>(when) != seconds) return "";
    struct tm local;
    if (::localtime_r(&when, &local) == nullptr) return "";
    char buf[256];
    // strftime returns 0 when the result does not fit into the buffer, which makes the returned
    // text empty.
    size_t n = ::strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

// ---- Process, environment, time ---------------------------------------------

namespace {

// 0 until read; a forked child forgets its parent's.
std::atomic<unsigned long> gProcessId{0};

// Runs in the child after a fork, so the next ProcessId there asks the kernel again.
void ForgetProcessId() { gProcessId.store(0, std::memory_order_relaxed); }

}  // namespace

unsigned long ProcessId() {
    // A static is initialized once even when threads arrive together, so the handler is registered
    // a single time.
    static const bool forgottenOnFork = ::pthread_atfork(nullptr, nullptr, ForgetProcessId) == 0;
    // Relaxed order is enough: the number stands alone, and threads that race here store the same
    // value.
    unsigned long pid = gProcessId.load(std::memory_order_relaxed);
    if (pid != 0) return pid;
    pid = static_cast<unsigned long>(::getpid());
    // If the handler could not be registered, a stored id would be wrong in a forked child, so
    // every call then asks the kernel.
    if (forgottenOnFork) gProcessId.store(pid, std::memory_order_relaxed);
    return pid;
}

// The kernel's thread number, which in the main thread equals the process id; pthread_self would
// give an unrelated value.
unsigned long ThreadId() { return static_cast<unsigned long>(::syscall(SYS_gettid)); }

// A variable set to nothing counts as present, with an empty value; value is written only when the
// variable exists.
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

int64_t UnixTimeMilliseconds() {
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    // 12 s and 345678 µs give 12345; the rest of the millisecond is cut off, not rounded.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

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
        ssize_t n = oscall::write(STDERR_FILENO, text, len);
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
    // Goes through the stdio stream, so the text keeps its order with other output to stderr; the
    // flush sends it out at once should the stream be buffered.
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// ---- Reading the start of a file ---------------------------------------------

FileStart ReadFileStart(const char* path, size_t maxBytes, std::string* out) {
    if (path == nullptr || out == nullptr) return FileStart::kRefused;
    int fd = oscall::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileStart::kMissing : FileStart::kRefused;
    struct stat st;
    FileStart result = FileStart::kRefused;
    if (oscall::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // O_NONBLOCK has no effect on a regular file: the read waits for the data.
        std::string data(maxBytes, '\0');
        ssize_t n;
        do {
            n = oscall::pread(fd, &data[0], maxBytes, 0);
        } while (n < 0 && errno == EINTR);
        if (n >= 0) {
            data.resize(static_cast<size_t>(n));
            out->swap(data);
            result = FileStart::kRead;
        }
    }
    oscall::close(fd);
    return result;
}

// ---- Who holds a file lock ---------------------------------------------------

// /proc/locks: "1: POSIX  ADVISORY  WRITE 1234 fe:00:10971603 120 120", a
// waiter's line with "->" after the number; the end may be "EOF".
LockHolder WriteLockHolder(const char* path, uint64_t offset, unsigned long* pid) {
    struct stat st;
    std::string table;
    if (path == nullptr || oscall::stat(path, &st) != 0 || !ReadWholeFile("/proc/locks", true, &table))
        return LockHolder::kCannotTell;
    const unsigned long self = static_cast<unsigned long>(::getpid());
    size_t start = 0;
    while (start < table.size()) {
        size_t end = table.find('\n', start);
        if (end == std::string::npos) end = table.size();
        const std::string line = table.substr(start, end - start);
        start = end + 1;
        char kind[16], mode[16], access[16], last[32];
        unsigned long holder = 0;
        unsigned int devMajor = 0, devMinor = 0;
        unsigned long long inode = 0, first = 0;
        if (line.find("->") != std::string::npos ||
            std::sscanf(line.c_str(), "%*[^:]: %15s %15s %15s %lu %x:%x:%llu %llu %31s", kind, mode, access,
                        &holder, &devMajor, &devMinor, &inode, &first, last) != 9)
            continue;
        if (::strcmp(kind, "POSIX") != 0 || ::strcmp(access, "WRITE") != 0 || holder == self) continue;
        if (devMajor != major(st.st_dev) || devMinor != minor(st.st_dev) ||
            inode != static_cast<unsigned long long>(st.st_ino))
            continue;
        const bool toEnd = ::strcmp(last, "EOF") == 0;
        if (offset < first || (!toEnd && offset > std::strtoull(last, nullptr, 10))) continue;
        *pid = holder;
        return LockHolder::kHeld;
    }
    return LockHolder::kFree;
}

}  // namespace platform
