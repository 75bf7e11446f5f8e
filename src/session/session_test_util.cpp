/*
 * Prepares a session test through the platform layer and lets it check the product log and the PCD
 * store afterwards. SetUp fills in the scratch path and the log mark that the directory and log
 * helpers depend on, so these work only after it. Log reading is left to the test support code,
 * which receives the mark. PcdGet and PcdSet each open a handle of their own, apart from the one
 * the session uses.
 */
#include "session/session_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

#include "log/product_log.h"
#include "platform/platform.h"
#include "services/pcd_handle.h"
#include "services/pcd_layout.h"
#include "services/pcd_value.h"
#include "services/service_wrappers.h"
#include "support/log_messages.h"
#include "support/store.h"
#include "support/test_support.h"

using productlog::CloseProductLog;
using productlog::OpenProductLog;
using services::PcdHandle;
using services::ReadPcdValue;

namespace sessiontest {

void SessionTest::SetUp() {
    // The service loader looks beside the test binary and then in the
    // working directory, which is where the built stand-in is.
    ASSERT_TRUE(platform::ChangeDirectory(testsupport::BuiltLibrary("").c_str()));
    mScratch = testsupport::MakeTempDir("session");
    ASSERT_TRUE(platform::SetEnvironment("KIV_PCD_DIR", testsupport::MakeTempDir("pcd").c_str()));
    OpenProductLog();
    // Taken once the log is open, so LogMessages leaves out what opening it wrote.
    mLogStart = testsupport::LogSize();
}

void SessionTest::TearDown() { CloseProductLog(); }

std::string SessionTest::NewDir(const std::string& name) {
    std::string dir = platform::JoinPath(mScratch, name);
    std::string why;
    // EXPECT, since ASSERT cannot be used in a function returning a value. On failure the path is
    // still returned and the reason appears in the test output.
    EXPECT_TRUE(platform::MakeDirectoryTree(dir.c_str(), &why)) << why;
    return dir;
}

std::string SessionTest::WriteAppXml(const std::string& name, const std::string& text) {
    std::string path = platform::JoinPath(NewDir(name), "application.xml");
    testsupport::WriteFile(path, text);
    return path;
}

std::vector<std::string> SessionTest::LogMessages() const { return testsupport::VexMessages(mLogStart); }

bool SessionTest::Logged(const std::string& message) const {
    for (const std::string& line : LogMessages()) {
        // Equality, not a search: the caller has to give the complete message.
        if (line == message) return true;
    }
    return false;
}

bool PcdGet(const char* key, const char* subdomain, PCDDatabase database, std::string* value) {
    PcdHandle pcd(PcdHandle::IfNull::kEndAndRelease);
    pcd.Open();
    int rc = 0;
    std::string stored = ReadPcdValue(pcd.get(), key, subdomain, database, &rc);
    // A failed read returns before *value is touched, which keeps a missing key apart from one
    // stored with an empty value.
    if (rc != 0) return false;
    *value = stored;
    return true;
}

void PcdSet(const char* value, const char* key, const char* subdomain, PCDDatabase database) {
    PcdHandle pcd(PcdHandle::IfNull::kEndAndRelease);
    pcd.Open();
    // A failure here is recorded but does not stop the calling test.
    ASSERT_EQ(0, C_KIVPCDServiceSetValueForKeyInSubDomain(pcd.get(), value, key, subdomain, database));
}

KeyMap PcdKeys(const char* subdomain, PCDDatabase database) {
    // Listing is the stand-in's own extra entry point, not one the system
    // wraps, so it is taken from the library directly.
    return testsupport::ListSubdomain(subdomain, database);
}

std::string AppXml(const std::string& payloadData, const std::string& others) {
    // Nothing is escaped, so callers can pass whole elements, each with its own line end, as
    // kPayloadWithCle does.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Configuration>\n  <Payload>\n" + payloadData +
           "  </Payload>\n" + others + "</Configuration>\n";
}

}  // namespace sessiontest
