#include "kivservices_test_util.h"

#include <dirent.h>
#include <stdarg.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace kivservicestest {

const testsupport::KivExports& Kiv() {
    static const testsupport::KivExports kiv = [] {
        testsupport::KivExports loaded;
        std::string error;
        if (!testsupport::LoadKivExports(testsupport::BuiltLibrary("libkivservices.so"), &loaded, &error))
            throw std::runtime_error(error);
        return loaded;
    }();
    return kiv;
}

int Log(KIVHandle service, const char* category, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int rc = Kiv().logv(service, category, level, -1, format, args);
    va_end(args);
    return rc;
}

std::string Get(KIVHandle pcd, const char* key, const char* subdomain, PCDDatabase db) {
    char buffer[512] = {0};
    int rc = Kiv().value(pcd, buffer, sizeof buffer, key, subdomain, db);
    return rc == 0 ? std::string(buffer) : "<" + std::to_string(rc) + ">";
}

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
        ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        count += length > 0 && std::string(target, static_cast<size_t>(length)) == store;
    }
    ::closedir(fds);
    return count;
}

ServiceLog::ServiceLog(const std::string& path, int sizeLimit) : mPath(path) {
    const testsupport::KivExports& kiv = Kiv();
    KIVHandle logger = kiv.fileLoggerCreate(path.c_str(), sizeLimit);
    mService = kiv.loggingServiceCreate(0);
    kiv.addLogger(mService, logger);
    kiv.release(logger);
}

ServiceLog::~ServiceLog() { Kiv().release(mService); }

}  // namespace kivservicestest
