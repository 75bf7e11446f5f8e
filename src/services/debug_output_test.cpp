/*
 * Checks the exact text WriteDebugLine sends to the debug-output channel: the line layout, the cut
 * at the limit, formatted arguments and a null category. Each test starts a capture, writes, then
 * compares what Finish returns.
 */
#include "services/debug_output.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

using services::WriteDebugLine;

namespace {

// The message is passed as an argument to "%s", so a percent sign in it would be printed as it
// stands.
std::string Captured(const char* category, const std::string& message) {
    testsupport::DebugOutputCapture capture;
    WriteDebugLine(category, "%s", message.c_str());
    return capture.Finish();
}

TEST(DebugOutput, LineIsCategoryMessageAndCrLf) {
    struct Case {
        const char* name;
        const char* category;
        std::string message;
        std::string expected;
    };
    const std::string fill(4093 - 3, 'x');  // "C: " plus this is exactly 4093
    // With fill + "y" the text before CR LF would be 3 + 4091 = 4094 characters, so the y is
    // dropped while CR LF is still written.
    const Case cases[] = {
        {"plain", "ServiceLoader", "Failed to find libkivservices.so",
         "ServiceLoader: Failed to find libkivservices.so\r\n"},
        {"message ending in LF", "PCDService", "failed to find C_KIVPCDServiceCreate\n",
         "PCDService: failed to find C_KIVPCDServiceCreate\n\r\n"},
        {"empty message", "Logging", "", "Logging: \r\n"},
        {"exactly the limit", "C", fill, "C: " + fill + "\r\n"},
        {"one past the limit is cut", "C", fill + "y", "C: " + fill + "\r\n"},
        {"far past the limit is cut", "C", std::string(10000, 'z'), "C: " + std::string(4090, 'z') + "\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, Captured(c.category, c.message)) << c.name;
    }
}

TEST(DebugOutput, ArgumentsAreFormatted) {
    testsupport::DebugOutputCapture capture;
    WriteDebugLine("ServiceLoader", "Unable to locate symbol %s in %s", "C_KIVLogv", "libkivservices.so");
    // Both lines land in one capture, so the expected text is the two joined in call order.
    WriteDebugLine("X", "%d%%", 42);
    EXPECT_EQ("ServiceLoader: Unable to locate symbol C_KIVLogv in libkivservices.so\r\nX: 42%\r\n",
              capture.Finish());
}

TEST(DebugOutput, NullCategoryWritesNothing) {
    testsupport::DebugOutputCapture capture;
    WriteDebugLine(nullptr, "%s", "x");
    EXPECT_EQ("", capture.Finish());
}

}  // namespace
