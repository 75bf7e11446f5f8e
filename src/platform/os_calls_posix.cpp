// The POSIX call table's rows, and what the fault hook needs of POSIX.
#include "platform/os_calls_posix.h"

#include <string>
#include <vector>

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

intptr_t OpenRecordFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    return fd < 0 ? -1 : fd;
}

void WriteRecordLine(intptr_t file, const std::string& line) {
    // One write: O_APPEND puts the whole line at the end, after the other copies'.
    // A line the recording file will not take is lost; the call it records goes on.
    const ssize_t written = ::write(static_cast<int>(file), line.data(), line.size());
    (void)written;
}

bool EntryExistsRaw(const std::string& path) {
    struct ::stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// SQLite's unix layer syncs the folder of a journal or WAL it opened with
// create at that file's first sync (unixSync's UNIXFILE_DIRSYNC).
bool StoreSyncsFolderOfNewJournal() { return true; }

namespace {

// The recording rows: each calls the system's function and records what a
// successful call changed. Their own look-ups (the current folder, a
// file's size or position, its bytes) go to the system directly.

std::string CurrentFolder() {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

// The name a descriptor has, when it was opened before the recording began
// or somewhere the table does not see.
std::string NameOfDescriptor(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buf[4096];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "/?fd" + std::to_string(fd);
}

std::string FolderPathOf(int dir) {
    if (dir == AT_FDCWD) return CurrentFolder();
    OpenEntry entry;
    return FindOpen(dir, &entry) ? entry.path : NameOfDescriptor(dir);
}

std::string Absolute(int dir, const char* path) {
    if (path[0] == '/') return path;
    std::string base = FolderPathOf(dir);
    if (base.empty() || base.back() != '/') base += '/';
    return base + path;
}

bool ExistsAt(int dir, const char* path) {
    struct ::stat st;
    return ::fstatat(dir, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void NoteOpened(int fd, int flags, const std::string& path, bool existed) {
    OpenEntry entry;
    entry.path = path;
    entry.folder = (flags & O_DIRECTORY) != 0;
    entry.append = (flags & O_APPEND) != 0;
    entry.writable = (flags & O_ACCMODE) != O_RDONLY;
    struct ::stat st;
    if (::fstat(fd, &st) == 0) {
        entry.folder = entry.folder || S_ISDIR(st.st_mode);
        entry.device = static_cast<uint64_t>(st.st_dev);
        entry.index = static_cast<uint64_t>(st.st_ino);
    }
    NoteOpen(fd, entry);
    if (!existed) Record("create", path);
    else if ((flags & O_TRUNC) != 0 && entry.writable && !entry.folder) RecordTruncate(path, 0);
}

int RecordedOpenAt(int dir, const char* path, int flags, mode_t mode) {
    const bool existed = (flags & O_CREAT) == 0 || ((flags & O_EXCL) == 0 && ExistsAt(dir, path));
    const int fd = dir == AT_FDCWD ? ::open(path, flags, mode) : ::openat(dir, path, flags, mode);
    if (fd >= 0) {
        const int saved = errno;
        NoteOpened(fd, flags, Absolute(dir, path), existed);
        errno = saved;
    }
    return fd;
}

int RecordedOpen(const char* path, int flags, mode_t mode) {
    return RecordedOpenAt(AT_FDCWD, path, flags, mode);
}

int RecordedMkostemp(char* templ, int flags) {
    const int fd = ::mkostemp(templ, flags);
    if (fd >= 0) NoteOpened(fd, O_RDWR, Absolute(AT_FDCWD, templ), false);
    return fd;
}

// The bytes of [from, to) of the open file, recorded as written.
void RecordWritten(int fd, const OpenEntry& entry, uint64_t from, uint64_t to) {
    if (to <= from) return;
    std::string data(static_cast<size_t>(to - from), '\0');
    ssize_t got = ::pread(fd, &data[0], data.size(), static_cast<off_t>(from));
    if (got < 0) {
        // Opened for writing only: read it by its name.
        const int reader = ::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC);
        got = reader < 0 ? 0 : ::pread(reader, &data[0], data.size(), static_cast<off_t>(from));
        if (reader >= 0) ::close(reader);
    }
    if (got > 0) RecordWrite(entry.path, from, data.data(), static_cast<size_t>(got));
}

int64_t SizeOf(int fd) {
    struct ::stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Where a stream's next bytes land: its position, or an append's end.
int64_t StreamEnd(int fd, const OpenEntry& entry) {
    return entry.append ? SizeOf(fd) : static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR));
}

// The bytes a stream wrote since they were last recorded: the C library
// writes them itself, past the table (at its flushes, or at once for a
// large write).
void CatchUp(int fd) {
    CatchingUp catchingUp;
    OpenEntry entry;
    if (!FindOpen(fd, &entry) || !entry.writable || entry.folder) return;
    struct ::stat st;
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_dev) != entry.device ||
        static_cast<uint64_t>(st.st_ino) != entry.index) {
        NoteClose(fd);  // closed past the table
        return;
    }
    const int64_t end = StreamEnd(fd, entry);
    if (end < 0) return;
    RecordWritten(fd, entry, entry.mark, static_cast<uint64_t>(end));
    entry.mark = static_cast<uint64_t>(end);
    UpdateOpen(fd, entry);
}

int RecordedClose(int fd) {
    NoteClose(fd);
    return ::close(fd);
}

int RecordedFsync(int fd) {
    CatchUp(fd);
    const int rc = ::fsync(fd);
    OpenEntry entry;
    if (rc == 0) {
        const bool known = FindOpen(fd, &entry);
        Record(known && entry.folder ? "syncdir" : "sync", known ? entry.path : NameOfDescriptor(fd));
    }
    return rc;
}

ssize_t RecordedWrite(int fd, const void* data, size_t size) {
    const ssize_t n = ::write(fd, data, size);
    OpenEntry entry;
    if (n > 0 && FindOpen(fd, &entry)) {
        const int saved = errno;
        // Where the bytes landed, also for an append: the position after them.
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= n) {
            RecordWrite(entry.path, static_cast<uint64_t>(at - n), data, static_cast<size_t>(n));
            entry.mark = static_cast<uint64_t>(at);
            UpdateOpen(fd, entry);
        }
        errno = saved;
    }
    return n;
}

int RecordedFtruncate(int fd, off_t size) {
    const int rc = ::ftruncate(fd, size);
    OpenEntry entry;
    if (rc == 0) {
        RecordTruncate(FindOpen(fd, &entry) ? entry.path : NameOfDescriptor(fd), static_cast<uint64_t>(size));
    }
    return rc;
}

int RecordedFflush(FILE* file) {
    const int rc = ::fflush(file);
    const int saved = errno;
    if (file != nullptr) CatchUp(::fileno(file));
    errno = saved;
    return rc;
}

int RecordedFclose(FILE* file) {
    OpenEntry entry;
    // The close's own flush, made first so that its bytes can be read.
    if (FindOpen(::fileno(file), &entry) && entry.writable) RecordedFflush(file);
    NoteClose(::fileno(file));
    return ::fclose(file);
}

void Moved(const char* op, const std::string& from, const std::string& to) {
    Record(op, from, to);
    if (op[0] == 'r') NoteRename(from, to);
}

int RecordedRename(const char* from, const char* to) {
    const int rc = ::rename(from, to);
    if (rc == 0) Moved("rename", Absolute(AT_FDCWD, from), Absolute(AT_FDCWD, to));
    return rc;
}

int RecordedRenameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    const int rc = ::renameat2(fromDir, from, toDir, to, flags);
    if (rc == 0) Moved("rename", Absolute(fromDir, from), Absolute(toDir, to));
    return rc;
}

int RecordedLink(const char* from, const char* to) {
    const int rc = ::link(from, to);
    if (rc == 0) Moved("link", Absolute(AT_FDCWD, from), Absolute(AT_FDCWD, to));
    return rc;
}

int RecordedUnlink(const char* path) {
    const int rc = ::unlink(path);
    if (rc == 0) Record("remove", Absolute(AT_FDCWD, path));
    return rc;
}

int RecordedUnlinkat(int dir, const char* name, int flags) {
    const int rc = ::unlinkat(dir, name, flags);
    if (rc == 0) Record((flags & AT_REMOVEDIR) != 0 ? "rmdir" : "remove", Absolute(dir, name));
    return rc;
}

int RecordedMkdir(const char* path, mode_t mode) {
    const int rc = ::mkdir(path, mode);
    if (rc == 0) Record("mkdir", Absolute(AT_FDCWD, path));
    return rc;
}

int RecordedOpenAtRow(int dir, const char* name, int flags, mode_t mode) {
    return RecordedOpenAt(dir, name, flags, mode);
}

}  // namespace

void CatchUpStreams() {
    const int saved = errno;
    for (intptr_t fd : OpenStreams()) CatchUp(static_cast<int>(fd));
    errno = saved;
}

void StartRecording() {
    using oscall::gTable;
#define VEX_RECORDED(row, function) gTable.row.real = gTable.row.current = function
    VEX_RECORDED(open, RecordedOpen);
    VEX_RECORDED(openat, RecordedOpenAtRow);
    VEX_RECORDED(mkostemp, RecordedMkostemp);
    VEX_RECORDED(close, RecordedClose);
    VEX_RECORDED(fsync, RecordedFsync);
    VEX_RECORDED(write, RecordedWrite);
    VEX_RECORDED(ftruncate, RecordedFtruncate);
    VEX_RECORDED(fflush, RecordedFflush);
    VEX_RECORDED(fclose, RecordedFclose);
    VEX_RECORDED(rename, RecordedRename);
    VEX_RECORDED(renameat2, RecordedRenameat2);
    VEX_RECORDED(link, RecordedLink);
    VEX_RECORDED(unlink, RecordedUnlink);
    VEX_RECORDED(unlinkat, RecordedUnlinkat);
    VEX_RECORDED(mkdir, RecordedMkdir);
#undef VEX_RECORDED
}

}  // namespace detail

void NoteStream(intptr_t handle) {
    const int fd = static_cast<int>(handle);
    OpenEntry entry;
    if (!FindOpen(fd, &entry)) return;
    entry.stream = true;
    const int64_t end = detail::StreamEnd(fd, entry);
    entry.mark = end < 0 ? 0 : static_cast<uint64_t>(end);
    UpdateOpen(fd, entry);
}

}  // namespace faults

#endif

}  // namespace platform
