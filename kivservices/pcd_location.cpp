#include "pcd_location.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/platform.h"

namespace kiv {

namespace {

bool NonEmptyEnv(const char* name, std::string* value) {
    return platform::GetEnvironment(name, value) && !value->empty();
}

}  // namespace

// With a working directory of /srv, "pcd" becomes /srv/pcd. On false only the error counts, as
// directory may already hold the relative name.
bool PcdDirectory(std::string* directory, std::string* error) {
    std::string dir;
    if (NonEmptyEnv("KIV_PCD_DIR", &dir)) {
        // Made absolute now: kept connections are found again by this name
        // after the process may have changed its working directory.
        *directory = dir;
        if (!platform::IsAbsolutePath(dir.c_str())) {
            std::string cwd;
            std::string why;
            if (!platform::CurrentDirectory(&cwd, &why)) {
                *error =
                    "the PCD directory " + dir + " is relative and the working directory is unknown: " + why;
                return false;
            }
            *directory = cwd + platform::kPathSeparator + dir;
        }
        return true;
    }
    std::string base;
    if (!platform::ServiceDataDirectory(&base)) {
        *error = "no PCD directory: KIV_PCD_DIR, XDG_DATA_HOME and HOME are all unset";
        return false;
    }
    *directory = base + platform::kPathSeparator + "kivservices";
    return true;
}

std::string PcdStorePath(const std::string& directory) {
    return directory + platform::kPathSeparator + kPcdFileName;
}

bool EnsureDirectory(const std::string& directory, std::string* error) {
    if (directory.empty()) {
        *error = "the PCD directory name is empty";
        return false;
    }
    std::string why;
    if (!platform::MakeServiceDirectory(directory.c_str(), &why)) {
        *error = "the PCD directory " + directory + " cannot be created (" + why + ")";
        return false;
    }
    // Another account that may change what the folder holds could plant
    // links there and have the store written through them.
    if (!platform::TrustedServiceDirectory(directory.c_str(), &why)) {
        *error = "the PCD directory " + directory + " is refused: " + why;
        return false;
    }
    return true;
}

bool CheckStoreFiles(const std::string& store, std::string* error) {
    // SQLite opens the shared-memory file itself, past the file layer, so
    // all three names are looked at here; in a trusted folder nobody else
    // can put something there between this look and the open.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string path = store + suffix;
        if (!platform::EntryExists(path.c_str())) continue;
        std::string why;
        uint64_t links = 0;
        if (platform::IsSymbolicLink(path.c_str())) {
            why = "it is a symbolic link";
        } else if (!platform::IsRegularFile(path.c_str())) {
            why = "it is not a regular file";
        } else if (!platform::LinkCount(path.c_str(), &links)) {
            why = "its link count cannot be read";
        } else if (links > 1) {
            why = "it has " + std::to_string(links) + " hard links, so it may be a file outside the folder";
        }
        if (!why.empty()) {
            *error = "the PCD store file " + path + " is refused: " + why;
            return false;
        }
    }
    return true;
}

int BusyTimeoutMs() {
    constexpr int kDefault = 10000;
    std::string text;
    if (!NonEmptyEnv("KIV_PCD_BUSY_TIMEOUT_MS", &text)) return kDefault;
    char* end = nullptr;
    // strtol reports overflow through errno and never clears it.
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number from 0 to INT_MAX: "200" gives 200, while "200ms" and "-1"
    // give 10000.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < 0 || value > INT_MAX) return kDefault;
    return static_cast<int>(value);
}

}  // namespace kiv
