#include "kivservices_test_util.h"

#include <cstdarg>
#include <filesystem>
#include <functional>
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

std::string RefusedWrite(const std::string& dir) {
    if (!platform::SetEnvironment("KIV_PCD_DIR", dir.c_str())) return "<KIV_PCD_DIR not set>";
    ServiceLog log(platform::JoinPath(testsupport::MakeTempDir("log"), "service.log"));
    KIVHandle pcd = Kiv().create();
    if (pcd == nullptr) return "<no handle>";
    const int rc = Kiv().set(pcd, "v", "K", "P", kMasterPCD);
    Kiv().release(pcd);
    if (rc == 0) return "";
    std::string lines;
    const std::string text = log.Text();
    for (size_t at = text.find("PCDService error: "); at != std::string::npos;
         at = text.find("PCDService error: ", at + 1))
        lines += text.substr(at, text.find('\n', at) - at) + "\n";
    return lines.empty() ? "<failed without a line>" : lines;
}

std::string TreeState(const std::vector<std::string>& roots) {
    namespace fs = std::filesystem;
    std::string state;
    auto describe = [&state](const fs::path& path) {
        std::error_code ignored;
        const fs::file_status status = fs::symlink_status(path, ignored);
        state += path.string() + " type " + std::to_string(static_cast<int>(status.type())) + " perms " +
                 std::to_string(static_cast<int>(status.permissions()));
        if (fs::is_regular_file(status)) {
            state += " size " + std::to_string(fs::file_size(path, ignored)) + " links " +
                     std::to_string(fs::hard_link_count(path, ignored)) + " time " +
                     std::to_string(fs::last_write_time(path, ignored).time_since_epoch().count()) +
                     " content hash " +
                     std::to_string(std::hash<std::string>()(testsupport::ReadFile(path.string())));
        }
        state += "\n";
    };
    for (const std::string& root : roots) {
        describe(root);
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(root, error))) continue;
        for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
            describe(it->path());
    }
    return state;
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
