// What the product log's tests read of the log's process-wide state, and
// what they share: the log of the test's temporary directory, a child
// process per scenario, and the open of a log that something else may
// already occupy.
#ifndef VEX_LOG_LOG_TEST_UTIL_H
#define VEX_LOG_LOG_TEST_UTIL_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "log/product_log.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace logtest {

inline KIVHandle Service() { return productlog::CurrentProductLogState().service; }
inline int32_t OpenCount() { return productlog::CurrentProductLogState().openCount; }
inline bool Initialized() { return productlog::CurrentProductLogState().initialized; }

inline constexpr char kMarkerRecord[] = "VEX informational: __VEX_LOG_FILE__";
inline constexpr char kReleaseRecord[] = "VEX informational: Releasing Logger";

inline std::string LogPath() { return platform::JoinPath(testsupport::TempDir(), "vex.log"); }

// The log state and the service loader are process-wide: each scenario runs
// in a child. With withService, the child's working directory holds a copy
// of the real service library, which the loader finds there.
inline int InChild(bool withService, const std::function<void()>& body) {
    const std::string work = testsupport::MakeTempDir("work");
    if (withService) {
        const std::string copy = platform::JoinPath(work, platform::kServiceLibraryFileName);
        testsupport::WriteFile(
            copy, testsupport::ReadFile(testsupport::BuiltLibrary(platform::kServiceLibraryFileName)));
        std::error_code ignored;
        std::filesystem::permissions(std::filesystem::u8path(copy), std::filesystem::perms(0755), ignored);
    }
    platform::RemoveFile(LogPath().c_str());
    return testsupport::RunInChild([&] {
        if (!platform::ChangeDirectory(work.c_str())) return 2;
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

// What is at the log's path before the first open, and the records of it
// that survive the open.
struct OpenGuardCase {
    const char* name;
    std::function<void()> plant;
    std::vector<std::string> kept;
};

// One line written through a log opened over what the case planted: a file
// of ours is appended to, anything else is replaced by a new marked file.
inline void CheckOpenGuard(const OpenGuardCase& c) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0, InChild(true, [&] {
                  c.plant();
                  productlog::OpenProductLog();
                  std::string format;
                  EXPECT_TRUE(platform::GetEnvironment("KIVLogFormat", &format));
                  EXPECT_EQ("clear", format);
                  productlog::VexLog(4, "line %d", 1);
                  productlog::CloseProductLog();
              }));
    std::vector<std::string> expected = c.kept;
    if (expected.empty()) expected.push_back(kMarkerRecord);  // a new file starts with the marker
    expected.push_back("VEX informational: line 1");
    expected.push_back(kReleaseRecord);
    EXPECT_EQ(expected, testsupport::LogRecords(LogPath()));
    EXPECT_TRUE(platform::IsRegularFile(LogPath().c_str()));
}

}  // namespace logtest

#endif  // VEX_LOG_LOG_TEST_UTIL_H
