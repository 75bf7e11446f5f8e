#include "file_logger.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace kiv {

namespace {

// The first line is kept across a restart only when it is at most this long.
constexpr long long kMaxKeptLine = 4096;

// A record is appended without the advisory lock only while the file stays
// this far below its limit after it: records of other processes that land
// between the size test and the append would have to add up to this much to
// take the file past the limit. Longer records always take the lock.
constexpr long long kNearLimit = 1 << 20;
constexpr long long kMaxUnlockedRecord = 64 << 10;

int OpenForAppend(const char* path) {
    // Read as well as written: a restart reads back the first line.
    // O_NONBLOCK keeps a planted FIFO from blocking the open; it is cleared
    // once the entry is known to be a regular file.
    const int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(path, flags);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = ::open(path, flags | O_CREAT | O_EXCL, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
        // Someone created it between the two calls: open what is there now.
    }
    return -1;
}

}  // namespace

std::shared_ptr<FileLogger> FileLogger::Open(const char* path, int sizeLimit) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    int fd = OpenForAppend(path);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Clears O_NONBLOCK; O_APPEND is the only other status flag it was opened with.
    if (::fcntl(fd, F_SETFL, O_APPEND) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<FileLogger>(new FileLogger(fd, sizeLimit > 0 ? sizeLimit : 0));
}

FileLogger::FileLogger(int fd, long long sizeLimit) : mFd(fd), mSizeLimit(sizeLimit) {}

FileLogger::~FileLogger() { ::close(mFd); }

long long FileLogger::KeptFirstLineLength() {
    char head[kMaxKeptLine];
    ssize_t got = ::pread(mFd, head, sizeof head, 0);
    if (got <= 0) return 0;
    const void* lf = std::memchr(head, '\n', static_cast<size_t>(got));
    if (lf == nullptr) return 0;
    return static_cast<const char*>(lf) - head + 1;
}

bool FileLogger::Append(const std::string& record) {
    size_t done = 0;
    while (done < record.size()) {
        ssize_t n = ::write(mFd, record.data() + done, record.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool FileLogger::WriteNearLimit(const std::string& record) {
    while (::flock(mFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    const long long length = static_cast<long long>(record.size());
    const long long size = ::lseek(mFd, 0, SEEK_END);
    bool ok = size >= 0;
    if (ok && size + length > mSizeLimit) {
        // A record too long even for a fresh file is dropped rather than
        // giving up the first line.
        long long kept = KeptFirstLineLength();
        ok = kept + length <= mSizeLimit && ::ftruncate(mFd, kept) == 0;
    }
    ok = ok && Append(record);
    ::flock(mFd, LOCK_UN);
    return ok;
}

bool FileLogger::Write(const std::string& record) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mSizeLimit == 0) return Append(record);
    // The size is asked of the file for every record, as other processes may
    // append to it too; a seek to its end is the cheapest way to learn it.
    const long long length = static_cast<long long>(record.size());
    const long long size = ::lseek(mFd, 0, SEEK_END);
    if (size >= 0 && length <= kMaxUnlockedRecord && size + length + kNearLimit <= mSizeLimit)
        return Append(record);
    return WriteNearLimit(record);
}

}  // namespace kiv
