// A debug line whose formatting fails, on POSIX: there the C library's print
// fails on a wide character the "C" locale cannot convert (the Windows C
// runtime prints it as nothing instead).
#include "services/debug_output.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

using services::WriteDebugLine;

namespace {

TEST(DebugOutput, FormattingFailureDropsTheLine) {
    const wchar_t unconvertible[] = {0x20AC, 0};
    testsupport::DebugOutputCapture capture;
    WriteDebugLine("X", "before %ls after", unconvertible);
    WriteDebugLine("X", "next");
    EXPECT_EQ("X: next\r\n", capture.Finish());
}

}  // namespace
