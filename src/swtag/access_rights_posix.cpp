// POSIX form of the shared access rights, with libacl. The rights are read
// and set on a descriptor opened without following links, never by path, so
// that a link planted in the shared directory cannot redirect them.
#include "swtag/access_rights.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_calls_posix.h"

namespace swtag {

namespace {

// user, group and other with the given permission bits: the minimal ACL,
// which no longer carries anything inherited from the parent's default ACL.
acl_t MakeAcl(bool traverse) {
    acl_t acl = acl_init(3);
    if (acl == nullptr) return nullptr;
    const acl_tag_t tags[] = {ACL_USER_OBJ, ACL_GROUP_OBJ, ACL_OTHER};
    for (acl_tag_t tag : tags) {
        acl_entry_t entry;
        acl_permset_t perms;
        if (acl_create_entry(&acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0 ||
            acl_get_permset(entry, &perms) != 0 || acl_clear_perms(perms) != 0 ||
            acl_add_perm(perms, ACL_READ) != 0 || acl_add_perm(perms, ACL_WRITE) != 0 ||
            (traverse && acl_add_perm(perms, ACL_EXECUTE) != 0) || acl_set_permset(entry, perms) != 0) {
            acl_free(acl);
            return nullptr;
        }
    }
    return acl;
}

bool Unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }

// 0, or the errno of the first failing step.
int SetRights(int fd, bool directory) {
    const mode_t bits = directory ? 0777 : 0666;
    acl_t acl = MakeAcl(directory);
    if (acl == nullptr) return errno != 0 ? errno : ENOMEM;
    int result = 0;
    if (platform::oscall::acl_set_fd(fd, acl) != 0) {
        result = errno;
        // A file system without ACLs still takes the same permission bits.
        if (Unsupported(result)) result = platform::oscall::fchmod(fd, bits) == 0 ? 0 : errno;
    } else if (directory) {
        // libacl has no descriptor call for the default ACL; the descriptor's
        // own /proc entry names exactly the directory opened, never a link.
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (platform::oscall::acl_set_file(self, ACL_TYPE_DEFAULT, acl) != 0) result = errno;
    }
    acl_free(acl);
    return result;
}

}  // namespace

namespace {

// Reads the descriptor's rights, then replaces them.
AccessRightsOutcome SetRightsOf(int fd) {
    AccessRightsOutcome outcome = {0, false, 0};
    struct stat st;
    if (platform::oscall::fstat(fd, &st) != 0) {
        outcome.getResult = errno;
    } else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        outcome.getResult = EINVAL;  // only directories and regular files are shared
    } else {
        acl_t current = platform::oscall::acl_get_fd(fd);
        if (current != nullptr) {
            acl_free(current);
        } else if (!Unsupported(errno)) {
            outcome.getResult = errno;
        }
    }
    if (outcome.getResult == 0) {
        outcome.setTried = true;
        outcome.setResult = SetRights(fd, S_ISDIR(st.st_mode));
    }
    return outcome;
}

}  // namespace

void ApplyAccessRights(const char* path) {
    if (path == nullptr) return;
    int fd = platform::oscall::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    AccessRightsOutcome outcome = {errno, false, 0};
    if (fd >= 0) {
        outcome = SetRightsOf(fd);
        platform::oscall::close(fd);
    }
    LogAccessRights(path, outcome);
}

AccessRightsOutcome SetAccessRights(std::FILE* stream) {
    if (stream == nullptr) return MissingFileOutcome();
    // Whatever stdio holds must reach the file before its rights change.
    platform::oscall::fflush(stream);
    return SetRightsOf(fileno(stream));
}

AccessRightsOutcome MissingFileOutcome() { return AccessRightsOutcome{ENOENT, false, 0}; }

}  // namespace swtag
