// Where the PCD store lives: one database file in $KIV_PCD_DIR, by default
// "kivservices" in the platform's service data folder (/var/lib for root,
// else $XDG_DATA_HOME or ~/.local/share; on Windows the common application
// data folder).
#ifndef KIVSERVICES_PCD_LOCATION_H
#define KIVSERVICES_PCD_LOCATION_H

#include <string>

namespace kiv {

constexpr char kPcdFileName[] = "pcd.sqlite";

// The store's directory; false (and why) when none can be named.
bool PcdDirectory(std::string* directory, std::string* error);

// The store file's path in the directory.
std::string PcdStorePath(const std::string& directory);

// Creates the directory when missing (its missing parents mode 0700, the
// directory itself open to readers, changed only by its owner and the
// administrators) and checks that it may hold the store: a folder itself,
// owned by the administrator or this user, where nobody else may create or
// change files. False with why, naming the directory, otherwise; a refused
// directory is left as it is.
bool EnsureDirectory(const std::string& directory, std::string* error);

// The store file at the path, its WAL and its shared-memory file, where they
// exist, are regular files of one name each: no link, nothing else, no
// second hard link. False with why, naming the file, otherwise.
bool CheckStoreFiles(const std::string& store, std::string* error);

// $KIV_PCD_BUSY_TIMEOUT_MS, a decimal count of milliseconds; 10000 when unset
// or not a count.
int BusyTimeoutMs();

}  // namespace kiv

#endif  // KIVSERVICES_PCD_LOCATION_H
