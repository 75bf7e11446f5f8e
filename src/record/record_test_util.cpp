#include "record/record_test_util.h"

#include "platform/platform.h"
#include "services/pcd_value.h"

using productlog::CloseProductLog;
using productlog::OpenProductLog;
using services::PcdHandle;
using services::ReadPcdValue;

namespace recordtest {

void RecordTest::SetUp() {
    // The loader looks beside the module (here the test binary) and in
    // the working directory; the stand-in is built into the lib folder.
    std::string lib = testsupport::BuiltLibrary(platform::kServiceLibraryFileName);
    ASSERT_TRUE(testsupport::FileExists(lib)) << lib;
    ASSERT_TRUE(platform::ChangeDirectory(testsupport::BuiltLibrary("").c_str()));
    // A store of its own for every test, also when one process runs them all.
    if (UseFreshStore()) {
        ASSERT_TRUE(platform::SetEnvironment("KIV_PCD_DIR", testsupport::MakeTempDir("pcd").c_str()));
    }
    if (OpenLogInSetUp()) OpenProductLog();
    mLogStart = AllRecords().size();
}

void RecordTest::TearDown() {
    if (OpenLogInSetUp()) CloseProductLog();
}

void RecordTest::Seed(const std::string& subdomain, const std::string& key, const std::string& value,
                      PCDDatabase database) {
    PcdHandle pcd(PcdHandle::IfNull::kEndAndRelease);
    pcd.Open();
    ASSERT_EQ(0, C_KIVPCDServiceSetValueForKeyInSubDomain(pcd.get(), value.c_str(), key.c_str(),
                                                          subdomain.c_str(), database));
}

bool RecordTest::Stored(const std::string& subdomain, const std::string& key, std::string* value,
                        PCDDatabase database) {
    PcdHandle pcd(PcdHandle::IfNull::kEndAndRelease);
    pcd.Open();
    int rc = 0;
    std::string stored = ReadPcdValue(pcd.get(), key.c_str(), subdomain.c_str(), database, &rc);
    if (value != nullptr) *value = stored;
    return rc == 0;
}

std::vector<std::string> RecordTest::Log() const {
    std::vector<std::string> all = AllRecords();
    return std::vector<std::string>(all.begin() + std::min(mLogStart, all.size()), all.end());
}

std::vector<std::string> RecordTest::AllRecords() {
    return testsupport::LogRecords(testsupport::TempDir() + "/vex.log");
}

}  // namespace recordtest
