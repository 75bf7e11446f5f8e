// The built service library, loaded at run time as the system loads it, with
// its entry points resolved by name.
#ifndef KIVSERVICES_KIV_TEST_LIBRARY_H
#define KIVSERVICES_KIV_TEST_LIBRARY_H

#include <dirent.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "services/kivservices_api.h"
#include "support/test_support.h"

namespace kivtest {

// A table of function pointers that Kiv() fills. Taking each type from the API header with
// decltype means that a changed declaration changes the pointer too, and calls that no longer
// match fail to compile.
struct KivLibrary {
    void* module = nullptr;
    decltype(&C_KIVLoggingServiceCreateWithID) LoggingServiceCreateWithID = nullptr;
    decltype(&C_KIVLoggerCreateFileLoggerWithPathAndSize) LoggerCreateFileLogger = nullptr;
    decltype(&C_KIVLoggingServiceAddLogger) LoggingServiceAddLogger = nullptr;
    decltype(&C_KIVLogv) Logv = nullptr;
    decltype(&C_KIVPCDServiceCreate) PCDServiceCreate = nullptr;
    decltype(&C_KIVPCDServiceCheckDatabase) CheckDatabase = nullptr;
    decltype(&C_KIVPCDServiceBeginTransaction) BeginTransaction = nullptr;
    decltype(&C_KIVPCDServiceEndTransaction) EndTransaction = nullptr;
    decltype(&C_KIVPCDServiceValueForKeyInSubDomain) ValueForKey = nullptr;
    decltype(&C_KIVPCDServiceSetValueForKeyInSubDomain) SetValue = nullptr;
    decltype(&C_KIVPCDServiceRemoveKeyInSubDomain) RemoveKey = nullptr;
    decltype(&C_KIVPCDServiceRemoveAllKeysInSubDomain) RemoveAllKeys = nullptr;
    decltype(&C_KIVPCDServiceLicensingCodeForVeloraCode) LicensingCodeForVeloraCode = nullptr;
    decltype(&C_KIVRelease) Release = nullptr;
    decltype(&C_KIVPCDServiceListKeys) ListKeys = nullptr;
    decltype(&C_KIVPCDServiceCheckIntegrity) CheckIntegrity = nullptr;
    decltype(&C_KIVPCDServiceLockStatistics) LockStatistics = nullptr;

    // The variadic front, as the system's C_KIVLog is.
    int Log(KIVHandle service, const char* category, int level, const char* format, ...)
        __attribute__((format(printf, 5, 6))) {
        // Logv takes a va_list, so the arguments are packed here; -1 fills the code parameter,
        // which the library ignores.
        va_list args;
        va_start(args, format);
        int rc = Logv(service, category, level, -1, format, args);
        va_end(args);
        return rc;
    }

    // A value read into a 512-byte buffer; "<rc>" on failure.
    std::string Get(KIVHandle pcd, const char* key, const char* subdomain, PCDDatabase db) {
        // Zeroed so that the text is terminated even if the call succeeds without writing
        // anything.
        char buffer[512] = {0};
        int rc = ValueForKey(pcd, buffer, sizeof buffer, key, subdomain, db);
        // A result of 2 reads as "<2>", so a test can compare values and failures with the same
        // string assertion. A stored value of that very form would look the same.
        return rc == 0 ? std::string(buffer) : "<" + std::to_string(rc) + ">";
    }
};

// T is deduced from the slot, so the symbol is cast to the type declared for that entry point.
// dlsym checks only the name, not the signature.
template <typename T>
void Resolve(void* module, T* slot, const char* name) {
    *slot = reinterpret_cast<T>(::dlsym(module, name));
    // Failing here names the missing export at once, instead of leaving a null pointer to crash in
    // some later test.
    if (*slot == nullptr) throw std::runtime_error(std::string("missing entry point ") + name);
}

// Loaded once per test process and never unloaded, as the system does.
inline KivLibrary& Kiv() {
    // The lambda runs on the first call only. If it throws, the static stays uninitialised and the
    // next call tries again.
    static KivLibrary* lib = [] {
        auto* l = new KivLibrary;
        std::string path = testsupport::BuiltLibrary("libkivservices.so");
        // RTLD_NOW makes unresolved symbols fail at this point rather than at a first call, and
        // RTLD_LOCAL keeps the library's symbols from satisfying references of libraries loaded
        // later.
        l->module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (l->module == nullptr) throw std::runtime_error(::dlerror());
        Resolve(l->module, &l->LoggingServiceCreateWithID, "C_KIVLoggingServiceCreateWithID");
        Resolve(l->module, &l->LoggerCreateFileLogger, "C_KIVLoggerCreateFileLoggerWithPathAndSize");
        Resolve(l->module, &l->LoggingServiceAddLogger, "C_KIVLoggingServiceAddLogger");
        Resolve(l->module, &l->Logv, "C_KIVLogv");
        Resolve(l->module, &l->PCDServiceCreate, "C_KIVPCDServiceCreate");
        Resolve(l->module, &l->CheckDatabase, "C_KIVPCDServiceCheckDatabase");
        Resolve(l->module, &l->BeginTransaction, "C_KIVPCDServiceBeginTransaction");
        Resolve(l->module, &l->EndTransaction, "C_KIVPCDServiceEndTransaction");
        Resolve(l->module, &l->ValueForKey, "C_KIVPCDServiceValueForKeyInSubDomain");
        Resolve(l->module, &l->SetValue, "C_KIVPCDServiceSetValueForKeyInSubDomain");
        Resolve(l->module, &l->RemoveKey, "C_KIVPCDServiceRemoveKeyInSubDomain");
        Resolve(l->module, &l->RemoveAllKeys, "C_KIVPCDServiceRemoveAllKeysInSubDomain");
        Resolve(l->module, &l->LicensingCodeForVeloraCode, "C_KIVPCDServiceLicensingCodeForVeloraCode");
        Resolve(l->module, &l->Release, "C_KIVRelease");
        Resolve(l->module, &l->ListKeys, "C_KIVPCDServiceListKeys");
        Resolve(l->module, &l->CheckIntegrity, "C_KIVPCDServiceCheckIntegrity");
        Resolve(l->module, &l->LockStatistics, "C_KIVPCDServiceLockStatistics");
        return l;
    }();
    return *lib;
}

// How many descriptors of this process have the store file of $KIV_PCD_DIR
// open: one per connection to it.
inline int OpenStoreConnections() {
    // A result of -1 means that the count could not be taken, which differs from 0, no open
    // connection.
    const char* dir = std::getenv("KIV_PCD_DIR");
    if (dir == nullptr) return -1;
    const std::string store = std::string(dir) + "/pcd.sqlite";
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    // The "." and ".." entries are directories, not links, so readlink fails on them and they add
    // nothing.
    while (const dirent* entry = ::readdir(fds)) {
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink does not terminate the text, so the string is built from the returned length.
        ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        // The kernel reports the resolved absolute path. The comparison is exact, so KIV_PCD_DIR
        // has to be absolute, without symbolic links or a trailing slash, or nothing matches.
        // Files beside the store with longer names, such as SQLite's journals, are not counted.
        count += length > 0 && std::string(target, static_cast<size_t>(length)) == store;
    }
    ::closedir(fds);
    return count;
}

// A logging service with one file logger on the path, for reading the
// library's own lines; released with the object.
class ServiceLog {
public:
    // The logger's handle can be released at once because the service holds its own reference. If
    // the file cannot be opened, the logger is null, adding it does nothing, and the service
    // remains without a logger.
    explicit ServiceLog(const std::string& path, int sizeLimit = 102400000) : mPath(path) {
        KivLibrary& kiv = Kiv();
        KIVHandle logger = kiv.LoggerCreateFileLogger(path.c_str(), sizeLimit);
        mService = kiv.LoggingServiceCreateWithID(0);
        kiv.LoggingServiceAddLogger(mService, logger);
        kiv.Release(logger);
    }
    ~ServiceLog() { Kiv().Release(mService); }
    // A copy would release the same handle a second time.
    ServiceLog(const ServiceLog&) = delete;
    ServiceLog& operator=(const ServiceLog&) = delete;
    KIVHandle service() const { return mService; }
    // Reads the file anew on each call, so it includes lines written since the last one.
    std::string Text() const { return testsupport::ReadFile(mPath); }

private:
    std::string mPath;
    KIVHandle mService;
};

}  // namespace kivtest

#endif  // KIVSERVICES_KIV_TEST_LIBRARY_H
