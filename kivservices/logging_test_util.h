// The logging tests' fixture: file loggers in a directory of the test's own,
// each in a service released at the end.
#ifndef VEX_KIVSERVICES_LOGGING_TEST_UTIL_H
#define VEX_KIVSERVICES_LOGGING_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivservices_test_util.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace kivservicestest {

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { mDir = testsupport::MakeTempDir("log"); }
    void TearDown() override {
        for (KIVHandle service : mServices) Kiv().release(service);
    }
    // A service with one file logger at dir/name (the caller's logger handle
    // given back, as the product log does).
    KIVHandle ServiceWithFile(const std::string& name, int sizeLimit = 102400000) {
        KIVHandle logger = Kiv().fileLoggerCreate(platform::JoinPath(mDir, name).c_str(), sizeLimit);
        EXPECT_NE(nullptr, logger);
        KIVHandle service = Kiv().loggingServiceCreate(0);
        EXPECT_NE(nullptr, service);
        Kiv().addLogger(service, logger);
        Kiv().release(logger);
        mServices.push_back(service);
        return service;
    }
    std::string Path(const std::string& name) const { return platform::JoinPath(mDir, name); }

    std::string mDir;
    std::vector<KIVHandle> mServices;
};

}  // namespace kivservicestest

#endif  // VEX_KIVSERVICES_LOGGING_TEST_UTIL_H
