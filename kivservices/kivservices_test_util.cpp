/*
 * Gives the service library's tests their shared access to the built library and a fixture with a
 * private store and log. Kiv() loads the exports once, and the helpers and the fixture call
 * through that table. SetUp points the environment at a new directory before it creates the
 * service.
 */
#include "kivservices_test_util.h"

#include <cstdarg>
#include <stdexcept>

#include "platform/platform.h"
#include "platform/test_process.h"

namespace kivservicestest {

// What Get answers when the library returns 2.
const char kAbsent[] = "<2>";

const testsupport::KivExports& Kiv() {
    // A throw leaves the static unset, so a later call tries loading again.
    static const testsupport::KivExports kiv = [] {
        testsupport::KivExports loaded;
        std::string error;
        if (!testsupport::LoadKivExports(testsupport::BuiltLibrary(platform::kServiceLibraryFileName),
                                         &loaded, &error))
            throw std::runtime_error(error);
        return loaded;
    }();
    return kiv;
}

int Log(KIVHandle service, const char* category, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The library ignores the code, here -1.
    int rc = Kiv().logv(service, category, level, -1, format, args);
    va_end(args);
    return rc;
}

std::string Get(KIVHandle pcd, const char* key, const char* subdomain, PCDDatabase db) {
    char buffer[512] = {0};
    int rc = Kiv().value(pcd, buffer, sizeof buffer, key, subdomain, db);
    return rc == 0 ? std::string(buffer) : "<" + std::to_string(rc) + ">";
}

ServiceLog::ServiceLog(const std::string& path, int sizeLimit) : mPath(path) {
    const testsupport::KivExports& kiv = Kiv();
    KIVHandle logger = kiv.fileLoggerCreate(path.c_str(), sizeLimit);
    mService = kiv.loggingServiceCreate(0);
    kiv.addLogger(mService, logger);
    kiv.release(logger);
}

ServiceLog::~ServiceLog() { Kiv().release(mService); }

void PcdTest::SetUp() {
    // Test cases may share a process when the binary is run by hand.
    ASSERT_TRUE(platform::SetEnvironment("KIV_PCD_DIR", testsupport::MakeTempDir("pcd").c_str()));
    ASSERT_TRUE(platform::UnsetEnvironment("KIV_PCD_BUSY_TIMEOUT_MS"));
    // The log precedes the PCD service, so lines from its creation onward have a logger.
    mLog.reset(new ServiceLog(platform::JoinPath(testsupport::MakeTempDir("log"), "service.log")));
    mPcd = Kiv().create();
    ASSERT_NE(nullptr, mPcd);
    ASSERT_EQ(0, Kiv().checkDatabase(mPcd, kMasterPCD));
}

void PcdTest::TearDown() {
    // Released before the log, so its last lines can still be written.
    Kiv().release(mPcd);
    mLog.reset();
}

}  // namespace kivservicestest
