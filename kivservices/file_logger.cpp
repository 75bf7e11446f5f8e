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
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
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

bool FileLogger::Write(const std::string& record) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Other processes may log to the same file: the size test, the restart
    // and the append happen under one advisory lock.
    while (::flock(mFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    bool ok = true;
    const long long length = static_cast<long long>(record.size());
    if (mSizeLimit > 0) {
        struct stat st;
        ok = ::fstat(mFd, &st) == 0;
        if (ok && st.st_size + length > mSizeLimit) {
            // A record too long even for a fresh file is dropped rather than
            // giving up the first line.
            long long kept = KeptFirstLineLength();
            ok = kept + length <= mSizeLimit && ::ftruncate(mFd, kept) == 0;
        }
    }
    size_t done = 0;
    while (ok && done < record.size()) {
        ssize_t n = ::write(mFd, record.data() + done, record.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::flock(mFd, LOCK_UN);
    return ok && done == record.size();
}

}  // namespace kiv
