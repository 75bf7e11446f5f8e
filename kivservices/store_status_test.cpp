// The store report entry points: the path the store lies at.
#include <gtest/gtest.h>

#include "kivservices_test_util.h"
#include "platform/platform.h"

namespace {

using kivservicestest::Kiv;

// Returns the function pointer itself, so a test can check it for null first and then call it with
// a second pair of parentheses.
decltype(&C_KIVPCDServiceStorePath) StorePath() { return Kiv().storePath; }

TEST(StoreStatus, PathIsNamedWithoutCreatingTheStore) {
    ASSERT_NE(nullptr, StorePath());
    char buffer[1024];
    ASSERT_EQ(0, StorePath()(buffer, sizeof buffer));
    const std::string path = platform::JoinPath(testsupport::PcdDir(), "pcd.sqlite");
    EXPECT_EQ(path, buffer);
    EXPECT_FALSE(testsupport::FileExists(path));
    // Too small for any path ending in pcd.sqlite, which alone has 10 characters; a refused call
    // must not leave part of it.
    char small[8] = "keep";
    EXPECT_NE(0, StorePath()(small, sizeof small));
    EXPECT_STREQ("keep", small);
    EXPECT_NE(0, StorePath()(nullptr, 10));
}

}  // namespace
