// The store connections of this process, counted among its open files.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kivservices_test_util.h"

namespace kivservicestest {

// Compares whole link targets, so SQLite's WAL and shared-memory files, named with a suffix, are
// not counted. Returns -1 when the directory is not set or the descriptors cannot be listed.
int OpenStoreConnections() {
    const char* dir = std::getenv("KIV_PCD_DIR");
    if (dir == nullptr) return -1;
    const std::string store = std::string(dir) + "/pcd.sqlite";
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    while (const dirent* entry = ::readdir(fds)) {
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no NUL, hence the explicit length; entries that are no links, such as ".",
        // give -1.
        ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        count += length > 0 && std::string(target, static_cast<size_t>(length)) == store;
    }
    ::closedir(fds);
    return count;
}

}  // namespace kivservicestest
