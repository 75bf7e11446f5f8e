#include "pcd_location.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace kiv {

namespace {

const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

bool PcdDirectory(std::string* directory, std::string* error) {
    if (const char* dir = NonEmptyEnv("KIV_PCD_DIR")) {
        // Made absolute now: kept connections are found again by this name
        // after the process may have changed its working directory.
        *directory = dir;
        if (dir[0] != '/') {
            char cwd[PATH_MAX];
            if (::getcwd(cwd, sizeof cwd) == nullptr) {
                *error = std::string("the PCD directory ") + dir +
                         " is relative and the working directory is unknown: " + std::strerror(errno);
                return false;
            }
            *directory = std::string(cwd) + "/" + dir;
        }
        return true;
    }
    if (::geteuid() == 0) {
        *directory = "/var/lib/kivservices";
        return true;
    }
    // A relative XDG_DATA_HOME is to be ignored.
    const char* xdg = NonEmptyEnv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        *directory = std::string(xdg) + "/kivservices";
        return true;
    }
    if (const char* home = NonEmptyEnv("HOME")) {
        *directory = std::string(home) + "/.local/share/kivservices";
        return true;
    }
    *error = "no PCD directory: KIV_PCD_DIR, XDG_DATA_HOME and HOME are all unset";
    return false;
}

bool EnsureDirectory(const std::string& directory, std::string* error) {
    if (directory.empty()) {
        *error = "the PCD directory name is empty";
        return false;
    }
    // Create each missing component from the top down.
    for (size_t pos = 1; pos <= directory.size(); ++pos) {
        if (pos != directory.size() && directory[pos] != '/') continue;
        std::string part = directory.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "the PCD directory " + directory + " cannot be created (" + part + ": " +
                     std::strerror(errno) + ")";
            return false;
        }
    }
    struct stat st;
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "the PCD directory " + directory + " is not a directory";
        return false;
    }
    return true;
}

int BusyTimeoutMs() {
    constexpr int kDefault = 10000;
    const char* text = NonEmptyEnv("KIV_PCD_BUSY_TIMEOUT_MS");
    if (text == nullptr) return kDefault;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > INT_MAX) return kDefault;
    return static_cast<int>(value);
}

}  // namespace kiv
