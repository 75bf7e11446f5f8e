// A logger that appends records to one file.
#ifndef KIVSERVICES_FILE_LOGGER_H
#define KIVSERVICES_FILE_LOGGER_H

#include <memory>
#include <mutex>
#include <string>

#include "handle_registry.h"
#include "platform/platform.h"

namespace kiv {

class FileLogger : public ServiceObject {
public:
    // Opens the file for appending, creating it (exclusively, mode 0600) when
    // it is missing, so that it exists when this returns. Never goes through a
    // symbolic link and takes only a regular file. A size limit of 0 or less
    // means no limit. Null on failure.
    static std::shared_ptr<FileLogger> Open(const char* path, int sizeLimit);
    // The same for a log that must be ours and begin with a marker: a file
    // whose first line (its first 127 characters) lacks the marker, or that
    // is not ours (see platform::IsOwnFile), or that cannot be opened (a
    // link, a FIFO) is removed and the log started anew. Both tests are made
    // on the open file. *started tells whether the marker is still to be
    // written. Null when no log of ours could be had.
    static std::shared_ptr<FileLogger> OpenMarked(const char* path, int sizeLimit, const char* marker,
                                                  bool* started);

    ~FileLogger() override;

    // Appends a whole record in one write on the append-only descriptor, so
    // that records of processes sharing the file never mix. When the record
    // would take the file past its limit, the file is started again holding
    // only its first line (so whatever that line says, such as a marker,
    // stays first); a record that would not fit even then is dropped and the
    // file left as it is. False when nothing was written.
    bool Write(const std::string& record);

private:
    FileLogger(std::unique_ptr<platform::AppendFile> file, long long sizeLimit);
    // Length of the file's first line, its LF included, when it is short
    // enough to keep; else 0.
    long long KeptFirstLineLength();
    // The size test, the restart and the append under the advisory lock.
    bool WriteNearLimit(const std::string& record);
    bool Append(const std::string& record);

    std::unique_ptr<platform::AppendFile> mFile;
    long long mSizeLimit;
    long long mCountedSize;   // the file's size as last read plus our records since; -1 to read it
    long long mCountedSince;  // bytes we appended since the size was read
    std::mutex mMutex;
};

}  // namespace kiv

#endif  // KIVSERVICES_FILE_LOGGER_H
