#include "file_logger.h"

#include <cstring>

namespace kiv {

namespace {

// The marker counts only within the first 127 characters of the first line.
constexpr size_t kMarkerLineSize = 127;

bool FirstLineHasMarker(platform::AppendFile& file, const char* marker) {
    char start[kMarkerLineSize + 1];
    const int64_t got = file.ReadAt(0, start, kMarkerLineSize);
    if (got < 0) return false;
    start[got] = '\0';
    start[std::strcspn(start, "\r\n")] = '\0';
    return std::strstr(start, marker) != nullptr;
}

// The first line is kept across a restart only when it is at most this long.
constexpr long long kMaxKeptLine = 4096;

// A record is appended without the advisory lock only while the file stays
// this far below its limit after it: records of other processes that land
// between the size test and the append would have to add up to this much to
// take the file past the limit. Longer records always take the lock.
constexpr long long kNearLimit = 1 << 20;
constexpr long long kMaxUnlockedRecord = 64 << 10;
// Records of other processes appended since the size was last read are not
// counted: reading it again after this many bytes of our own keeps what we
// miss to what they append while we write this much.
constexpr long long kRecountAfter = 256 << 10;

// A record cut by a power cut is ended before anything is appended, so
// that the next record starts a line of its own. Every record is one write
// ending in a line end, so an open file ends mid-line only after a crash.
bool EndCutRecord(platform::AppendFile& file) {
    const int64_t size = file.Size();
    char last = '\n';
    if (size > 0 && file.ReadAt(static_cast<uint64_t>(size - 1), &last, 1) != 1) return false;
    return last == '\n' || (file.Append("\n", 1) && file.Sync());
}

}  // namespace

std::shared_ptr<FileLogger> FileLogger::Open(const char* path, int sizeLimit) {
    std::unique_ptr<platform::AppendFile> file = platform::AppendFile::Open(path);
    if (!file || !EndCutRecord(*file)) return nullptr;
    return std::shared_ptr<FileLogger>(new FileLogger(std::move(file), sizeLimit > 0 ? sizeLimit : 0));
}

std::shared_ptr<FileLogger> FileLogger::OpenMarked(const char* path, int sizeLimit, const char* marker,
                                                   bool* started) {
    if (path == nullptr || marker == nullptr || started == nullptr) return nullptr;
    // The first look decides; what is found wanting is removed and the file
    // opened once more. A file that is there again then was made by another
    // process starting the log at the same time: if it is ours it is taken,
    // and the marker written again (the first line holds it either way).
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool last = attempt == 1;
        std::unique_ptr<platform::AppendFile> file = platform::AppendFile::Open(path);
        bool take = false;
        if (file) {
            *started = file->Created() || last;
            take = file->IsOwn() && (*started || FirstLineHasMarker(*file, marker));
        }
        if (take && EndCutRecord(*file))
            return std::shared_ptr<FileLogger>(
                new FileLogger(std::move(file), sizeLimit > 0 ? sizeLimit : 0));
        if (last) return nullptr;
        file.reset();
        // A foreign file that cannot be removed fails the second look.
        platform::RemoveFile(path);
    }
    return nullptr;
}

FileLogger::FileLogger(std::unique_ptr<platform::AppendFile> file, long long sizeLimit)
    : mFile(std::move(file)), mSizeLimit(sizeLimit), mCountedSize(-1), mCountedSince(0) {}

FileLogger::~FileLogger() = default;

long long FileLogger::KeptFirstLineLength() {
    char head[kMaxKeptLine];
    const int64_t got = mFile->ReadAt(0, head, sizeof head);
    if (got <= 0) return 0;
    const void* lf = std::memchr(head, '\n', static_cast<size_t>(got));
    if (lf == nullptr) return 0;
    return static_cast<const char*>(lf) - head + 1;
}

bool FileLogger::Append(const std::string& record) { return mFile->Append(record.data(), record.size()); }

bool FileLogger::WriteNearLimit(const std::string& record) {
    mFile->Lock();
    const long long length = static_cast<long long>(record.size());
    const long long size = mFile->Size();
    bool ok = size >= 0;
    if (ok && size + length > mSizeLimit) {
        // A record too long even for a fresh file is dropped rather than
        // giving up the first line.
        long long kept = KeptFirstLineLength();
        ok = kept + length <= mSizeLimit && mFile->Truncate(static_cast<uint64_t>(kept));
    }
    ok = ok && Append(record);
    mFile->Unlock();
    return ok;
}

bool FileLogger::Write(const std::string& record) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mSizeLimit == 0) return Append(record);
    // The size is read from the file at the open and counted on from there,
    // so a record costs one write; it is read again after each
    // kRecountAfter bytes of ours, so that other processes' records count
    // too, and under the lock near the limit.
    const long long length = static_cast<long long>(record.size());
    if (mCountedSize < 0 || mCountedSince >= kRecountAfter) {
        mCountedSize = mFile->Size();
        mCountedSince = 0;
    }
    if (mCountedSize >= 0 && length <= kMaxUnlockedRecord &&
        mCountedSize + length + kNearLimit <= mSizeLimit) {
        if (!Append(record)) return false;
        mCountedSize += length;
        mCountedSince += length;
        return true;
    }
    // The size is asked again after a write near the limit, which may have
    // started the file again.
    mCountedSize = -1;
    return WriteNearLimit(record);
}

}  // namespace kiv
