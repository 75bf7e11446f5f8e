// File and text helpers shared by several subsystems. Paths are built in
// fixed buffers; nothing here writes past a buffer, whatever the input.
#ifndef VEX_COMMON_FILE_HELPERS_H
#define VEX_COMMON_FILE_HELPERS_H

#include <cstddef>
#include <cstdio>

namespace common {

// Size of the path buffers the system builds paths in.
constexpr size_t kPathBufferSize = 1024;

// The temporary directory the platform reports, one trailing separator
// removed, copied into buffer. False (buffer emptied) when the platform
// reports none or it does not fit.
bool TempDirectory(char* buffer, size_t size);

// Reads one line ended by LF, CR or CR LF into buffer, keeping at most
// size - 1 characters and dropping the rest of the line. Returns the number
// of characters kept, or -1 at end of file when nothing was read.
int ReadLine(char* buffer, std::FILE* file, size_t size);

// Copies (or appends) at most count characters of src into the buffer of
// the given size, NUL-terminated. When the text does not fit, nothing is
// changed and the call fails.
bool BoundedCopy(char* buffer, const char* src, size_t count, size_t size);
bool BoundedAppend(char* buffer, const char* src, size_t count, size_t size);

// The directory part of a path, without a trailing separator; "." for an
// empty path or one without a directory part. False when it does not fit.
bool DirectoryOf(const char* path, char* buffer, size_t size);

}  // namespace common

#endif  // VEX_COMMON_FILE_HELPERS_H
