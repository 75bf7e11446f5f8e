// The permission bits the POSIX-only tagging tests check.
#include <sys/stat.h>

#include "swtag/swtag_test_util.h"

namespace swtagtest {

int ModeOf(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

}  // namespace swtagtest
