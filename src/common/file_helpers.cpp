/*
 * Turns platform paths and file input into NUL-terminated text in buffers the caller owns.
 * TempDirectory and DirectoryOf work out which stretch of a path to keep and leave the length
 * check and the terminator to BoundedCopy. BoundedAppend makes the same check on top of what the
 * buffer already holds. ReadLine stands apart: it reads through stdio and cuts an overlong line
 * where the others fail.
 */
#include "common/file_helpers.h"

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace common {

bool TempDirectory(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return false;
    // Emptied up front because a failing BoundedCopy leaves the buffer as it was.
    buffer[0] = '\0';
    std::string dir;
    if (!platform::TempDirectory(&dir) || dir.empty()) return false;
    const char sep = platform::kPathSeparator[0];
    if (dir.back() == sep) dir.pop_back();
    return BoundedCopy(buffer, dir.c_str(), dir.size(), size);
}

int ReadLine(char* buffer, std::FILE* file, size_t size) {
    if (buffer == nullptr || file == nullptr || size == 0) return -1;
    size_t kept = 0;
    bool readAny = false;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        readAny = true;
        if (c == '\n') break;
        if (c == '\r') {
            // Only an LF belongs to this line end. In "a\rb" the b is pushed back for the next
            // call.
            int next = std::fgetc(file);
            if (next != '\n' && next != EOF) std::ungetc(next, file);
            break;
        }
        if (kept + 1 < size) buffer[kept++] = static_cast<char>(c);
    }
    buffer[kept] = '\0';
    // A bare line end sets readAny, so an empty line returns 0 and stays distinct from end of
    // file.
    if (!readAny) return -1;
    return static_cast<int>(kept);
}

bool BoundedCopy(char* buffer, const char* src, size_t count, size_t size) {
    if (buffer == nullptr || src == nullptr || size == 0) return false;
    size_t len = strnlen(src, count);
    if (len + 1 > size) return false;
    std::memmove(buffer, src, len);
    buffer[len] = '\0';
    return true;
}

bool BoundedAppend(char* buffer, const char* src, size_t count, size_t size) {
    if (buffer == nullptr || src == nullptr || size == 0) return false;
    size_t have = strnlen(buffer, size);
    if (have == size) return false;  // not terminated within the buffer
    size_t len = strnlen(src, count);
    if (have + len + 1 > size) return false;
    std::memmove(buffer + have, src, len);
    buffer[have + len] = '\0';
    return true;
}

bool DirectoryOf(const char* path, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return false;
    const char sep = platform::kPathSeparator[0];
    if (path == nullptr || path[0] == '\0') return BoundedCopy(buffer, ".", 1, size);
    const char* last = std::strrchr(path, sep);
    if (last == nullptr) return BoundedCopy(buffer, ".", 1, size);
    size_t len = static_cast<size_t>(last - path);
    if (len == 0) return BoundedCopy(buffer, path, 1, size);  // the root itself
    return BoundedCopy(buffer, path, len, size);
}

}  // namespace common
