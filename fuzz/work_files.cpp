/*
 * Whole-file reads and writes over C stdio in binary mode, with a working directory taken from the
 * environment.
 */
#include "fuzz/work_files.h"

#include <cstdio>
#include <cstdlib>

namespace fuzzcheck {

std::string WorkDir() {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset and gives the current directory.
    return dir != nullptr && dir[0] != '\0' ? dir : ".";
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing comes first so that it happens even after a short write; its result counts because
    // buffered bytes may fail only here.
    return std::fclose(file) == 0 && written;
}

bool ReadFileBytes(const std::string& path, std::string* bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    bytes->clear();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, n);
    // fread gives 0 at the end of the file and on an error alike; ferror tells them apart.
    const bool read = std::ferror(file) == 0;
    std::fclose(file);
    return read;
}

}  // namespace fuzzcheck
