/*
 * Checks which files pass as a product log, what an open does with a file already at the log's
 * path, and how the open count decides when the service is set up and released. HasLogMarker is
 * called directly on files written for it. The opens and closes run in callbacks handed to
 * InChild, and the records are read back from the log once it has returned. The count and the
 * service are state of the whole process, and the callbacks expect exact counts, so each one has
 * to start from a count of 0 with nothing set up.
 */
#include "log/product_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "log/log_test_util.h"
#include "platform/platform.h"
#include "support/test_support.h"

using productlog::CloseProductLog;
using productlog::HasLogMarker;
using productlog::OpenProductLog;
using productlog::VexLog;

namespace {

using logtest::InChild;
using logtest::kMarkerRecord;
using logtest::kReleaseRecord;
using logtest::LogPath;
using logtest::OpenGuardCase;
using testsupport::DebugOutputCapture;
using testsupport::LogRecords;

TEST(ProductLog, MarkerTest) {
    const std::string dir = testsupport::MakeTempDir("marker");
    const std::string marker = "__VEX_LOG_FILE__";
    struct Case {
        const char* name;
        std::string content;  // first line of the file
        bool expected;
    };
    // The marker is 16 characters long. After 111 others it ends at 127 and is kept whole; after
    // 112 its last underscore falls outside the part that is kept, and the match fails. The lone
    // CR case shows that a CR ends the first line even without an LF.
    const Case cases[] = {
        {"marker alone", marker + "\n", true},
        {"marker inside the first line", "2026-01-01 00:00:00.000 1 VEX informational: " + marker + "\r\nx\n",
         true},
        {"marker ends at character 127", std::string(111, 'a') + marker + "\n", true},
        {"marker ends at character 128", std::string(112, 'a') + marker + "\n", false},
        {"marker on the second line", "first\n" + marker + "\n", false},
        {"marker after a lone CR", "first\r" + marker + "\n", false},
        {"cut marker", "__VEX_LOG_FIL\n", false},
        {"empty file", "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = platform::JoinPath(dir, "log" + std::to_string(n++));
        testsupport::WriteFile(path, c.content);
        EXPECT_EQ(c.expected, HasLogMarker(path.c_str())) << c.name;
    }

    // Null is refused, unlike a path where nothing exists, which counts as free to use.
    EXPECT_FALSE(HasLogMarker(nullptr));
    EXPECT_TRUE(HasLogMarker(platform::JoinPath(dir, "absent").c_str()));  // nothing to guard against
    // A directory is no log (nor, see the POSIX tests, is a link).
    const std::string directory = platform::JoinPath(dir, "directory");
    ASSERT_TRUE(platform::MakeDirectory(directory.c_str()));
    EXPECT_FALSE(HasLogMarker(directory.c_str()));
}

TEST(ProductLog, OpenGuardsAgainstAForeignFile) {
    // The marker is in the first line, so this file is taken for an earlier log and its second
    // record has to survive the open. The expected records leave out the leading time and number.
    const std::string oldMarked =
        "2026-01-01 00:00:00.000 1 VEX informational: __VEX_LOG_FILE__\n"
        "2026-01-01 00:00:00.001 1 VEX informational: earlier run\n";
    // Only the marked file lists records that outlive the open; the foreign contents leave none.
    // The 200 spaces push the marker wholly past the 127 characters kept of the first line.
    const OpenGuardCase cases[] = {
        {"no file", [] {}, {}},
        {"foreign file", [] { testsupport::WriteFile(LogPath(), "someone else's\n"); }, {}},
        {"marker past character 127",
         [] { testsupport::WriteFile(LogPath(), std::string(200, ' ') + "__VEX_LOG_FILE__\n"); },
         {}},
        {"marked file",
         [&] { testsupport::WriteFile(LogPath(), oldMarked); },
         {kMarkerRecord, "VEX informational: earlier run"}},
    };
    for (const OpenGuardCase& c : cases) logtest::CheckOpenGuard(c);
}

// The count runs 1, 2, 1, 0. The handle has to stay the same until the last step, since the outer
// user goes on logging after the inner close.
TEST(ProductLog, NestedOpensShareOneServiceAndTheLastCloseReleasesIt) {
    EXPECT_EQ(0, InChild(true, [] {
                  OpenProductLog();
                  KIVHandle service = logtest::Service();
                  ASSERT_NE(nullptr, service);
                  OpenProductLog();
                  EXPECT_EQ(service, logtest::Service());
                  EXPECT_EQ(2, logtest::OpenCount());
                  VexLog(4, "inner");
                  CloseProductLog();
                  EXPECT_EQ(service, logtest::Service());
                  VexLog(2, "outer");
                  CloseProductLog();
                  EXPECT_EQ(0, logtest::OpenCount());
                  EXPECT_EQ(nullptr, logtest::Service());
                  // The release also clears this flag; if it stayed set, the next open would not
                  // set up a service.
                  EXPECT_FALSE(logtest::Initialized());
                  // A later open sets the log up again, in the same file.
                  OpenProductLog();
                  EXPECT_NE(nullptr, logtest::Service());
                  CloseProductLog();
              }));
    // There is one marker for two sessions, because the second open finds the file already marked,
    // but one release record for each session.
    EXPECT_EQ((std::vector<std::string>{kMarkerRecord, "VEX informational: inner", "VEX error: outer",
                                        kReleaseRecord, kReleaseRecord}),
              LogRecords(LogPath()));
}

// The release depends on a close landing on exactly 0, not on the count being 0 or less. The count
// runs -1, 0, -1, 0, 1, 0, and only the last close lands there.
TEST(ProductLog, ACloseBelowZeroReleasesOnlyWhenTheCountIsBackAtZero) {
    EXPECT_EQ(0, InChild(true, [] {
                  CloseProductLog();
                  EXPECT_EQ(-1, logtest::OpenCount());
                  // Setup depends on the initialized flag and not on the count reaching 1, so this
                  // open creates the service although it only brings the count back to 0.
                  OpenProductLog();  // count 0: the service is set up
                  ASSERT_NE(nullptr, logtest::Service());
                  CloseProductLog();  // -1: kept
                  EXPECT_EQ(-1, logtest::OpenCount());
                  EXPECT_NE(nullptr, logtest::Service());
                  OpenProductLog();
                  OpenProductLog();
                  CloseProductLog();  // back at exactly 0: released
                  EXPECT_EQ(0, logtest::OpenCount());
                  EXPECT_EQ(nullptr, logtest::Service());
              }));
    // A single marker and a single release show that the two later opens re-entered the service
    // that the unbalanced close had kept.
    EXPECT_EQ((std::vector<std::string>{kMarkerRecord, kReleaseRecord}), LogRecords(LogPath()));
}

TEST(ProductLog, AMissingLibraryAtTheFirstOpenIsNotTriedAgain) {
    EXPECT_EQ(0, InChild(false, [] {
                  DebugOutputCapture first;
                  OpenProductLog();
                  const std::string output = first.Finish();
                  // The message is searched for within the output, so other debug text around it
                  // does not matter.
                  EXPECT_NE(std::string::npos,
                            output.find(
                                "Logging: failed to find C_KIVLoggerCreateFileLoggerWithPathAndSize\n\r\n"));
                  EXPECT_TRUE(logtest::Initialized());
                  EXPECT_EQ(nullptr, logtest::Service());
                  CloseProductLog();
                  // With no service to release, the close leaves the flag set even at count 0.
                  // That is what keeps the next open from trying again.
                  EXPECT_TRUE(logtest::Initialized());

                  DebugOutputCapture second;
                  OpenProductLog();
                  CloseProductLog();
                  // Empty output is the evidence that there was no second attempt, since a failed
                  // lookup would have reported itself again.
                  EXPECT_EQ("", second.Finish());
              }));
    EXPECT_FALSE(testsupport::FileExists(LogPath()));
}

}  // namespace
