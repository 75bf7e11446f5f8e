#include "log/product_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "log/log_test_util.h"
#include "support/test_support.h"

using productlog::CloseProductLog;
using productlog::HasLogMarker;
using productlog::OpenProductLog;
using productlog::VexLog;

namespace {

using testsupport::LogRecords;
using testsupport::RunInForkedChild;
using testsupport::StderrCapture;

const char kMarkerRecord[] = "VEX informational: __VEX_LOG_FILE__";
const char kReleaseRecord[] = "VEX informational: Releasing Logger";

std::string LogPath() { return testsupport::TempDir() + "/vex.log"; }

// The log state and the service loader are process-wide: each scenario runs
// in a child. With withService, the child's working directory holds a copy
// of the real service library, which the loader finds there.
int InChild(bool withService, const std::function<void()>& body) {
    const std::string work = testsupport::MakeTempDir("work");
    if (withService) {
        const std::string copy = work + "/libkivservices.so";
        testsupport::WriteFile(copy, testsupport::ReadFile(testsupport::BuiltLibrary("libkivservices.so")));
        ::chmod(copy.c_str(), 0755);
    }
    ::unlink(LogPath().c_str());
    return RunInForkedChild([&] {
        if (::chdir(work.c_str()) != 0) return 2;
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

TEST(ProductLog, MarkerTest) {
    const std::string dir = testsupport::MakeTempDir("marker");
    const std::string marker = "__VEX_LOG_FILE__";
    struct Case {
        const char* name;
        std::string content;  // first line of the file
        bool expected;
    };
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
        const std::string path = dir + "/log" + std::to_string(n++);
        testsupport::WriteFile(path, c.content);
        EXPECT_EQ(c.expected, HasLogMarker(path.c_str())) << c.name;
    }

    EXPECT_FALSE(HasLogMarker(nullptr));
    EXPECT_TRUE(HasLogMarker((dir + "/absent").c_str()));  // nothing to guard against
    // A link is never read through, even to a marked file; nor is a directory a log.
    ASSERT_EQ(0, ::symlink((dir + "/log0").c_str(), (dir + "/link").c_str()));
    EXPECT_FALSE(HasLogMarker((dir + "/link").c_str()));
    ASSERT_EQ(0, ::symlink((dir + "/absent").c_str(), (dir + "/dangling").c_str()));
    EXPECT_FALSE(HasLogMarker((dir + "/dangling").c_str()));
    ASSERT_EQ(0, ::mkdir((dir + "/directory").c_str(), 0700));
    EXPECT_FALSE(HasLogMarker((dir + "/directory").c_str()));
}

TEST(ProductLog, OpenGuardsAgainstAForeignFile) {
    const std::string victim = testsupport::MakeTempDir("victim") + "/precious";
    testsupport::WriteFile(victim, "precious\n");
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::vector<std::string> kept;  // records of the old file that survive
    };
    const std::string oldMarked =
        "2026-01-01 00:00:00.000 1 VEX informational: __VEX_LOG_FILE__\n"
        "2026-01-01 00:00:00.001 1 VEX informational: earlier run\n";
    const Case cases[] = {
        {"no file", [] {}, {}},
        {"foreign file", [] { testsupport::WriteFile(LogPath(), "someone else's\n"); }, {}},
        {"marker past character 127",
         [] { testsupport::WriteFile(LogPath(), std::string(200, ' ') + "__VEX_LOG_FILE__\n"); },
         {}},
        {"marked file",
         [&] { testsupport::WriteFile(LogPath(), oldMarked); },
         {kMarkerRecord, "VEX informational: earlier run"}},
        {"planted link", [&] { ASSERT_EQ(0, ::symlink(victim.c_str(), LogPath().c_str())); }, {}},
        {"planted FIFO", [] { ASSERT_EQ(0, ::mkfifo(LogPath().c_str(), 0600)); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, InChild(true, [&] {
                      c.plant();
                      OpenProductLog();
                      EXPECT_STREQ("clear", std::getenv("KIVLogFormat"));
                      VexLog(4, "line %d", 1);
                      CloseProductLog();
                  }));
        std::vector<std::string> expected = c.kept;
        if (expected.empty()) expected.push_back(kMarkerRecord);  // a new file starts with the marker
        expected.push_back("VEX informational: line 1");
        expected.push_back(kReleaseRecord);
        EXPECT_EQ(expected, LogRecords(LogPath()));
        struct stat st;
        ASSERT_EQ(0, ::lstat(LogPath().c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    EXPECT_EQ("precious\n", testsupport::ReadFile(victim));
}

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
                  EXPECT_FALSE(logtest::Initialized());
                  // A later open sets the log up again, in the same file.
                  OpenProductLog();
                  EXPECT_NE(nullptr, logtest::Service());
                  CloseProductLog();
              }));
    EXPECT_EQ((std::vector<std::string>{kMarkerRecord, "VEX informational: inner", "VEX error: outer",
                                        kReleaseRecord, kReleaseRecord}),
              LogRecords(LogPath()));
}

TEST(ProductLog, ACloseBelowZeroReleasesOnlyWhenTheCountIsBackAtZero) {
    EXPECT_EQ(0, InChild(true, [] {
                  CloseProductLog();
                  EXPECT_EQ(-1, logtest::OpenCount());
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
    EXPECT_EQ((std::vector<std::string>{kMarkerRecord, kReleaseRecord}), LogRecords(LogPath()));
}

TEST(ProductLog, AMissingLibraryAtTheFirstOpenIsNotTriedAgain) {
    EXPECT_EQ(0, InChild(false, [] {
                  StderrCapture first;
                  OpenProductLog();
                  const std::string output = first.Finish();
                  EXPECT_NE(std::string::npos,
                            output.find(
                                "Logging: failed to find C_KIVLoggerCreateFileLoggerWithPathAndSize\n\r\n"));
                  EXPECT_TRUE(logtest::Initialized());
                  EXPECT_EQ(nullptr, logtest::Service());
                  CloseProductLog();
                  EXPECT_TRUE(logtest::Initialized());

                  StderrCapture second;
                  OpenProductLog();
                  CloseProductLog();
                  EXPECT_EQ("", second.Finish());
              }));
    EXPECT_FALSE(testsupport::FileExists(LogPath()));
}

}  // namespace

namespace {

// A directory whose path is exactly length bytes long, made of real
// directories below base.
std::string DirectoryOfLength(const std::string& base, size_t length) {
    std::string dir = base;
    while (dir.size() < length) {
        const size_t part = std::min<size_t>(200, length - dir.size() - 1);
        dir += "/" + std::string(part, 'd');
        ::mkdir(dir.c_str(), 0700);
    }
    return dir;
}

TEST(ProductLog, ALogPathThatDoesNotFitItsBufferIsNeverCut) {
    struct Case {
        const char* name;
        size_t pathLength;  // of <dir>/vex.log
        bool logged;
    } cases[] = {{"fits exactly", 1023, true}, {"one byte too long", 1024, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir =
            DirectoryOfLength(testsupport::MakeTempDir("long"), c.pathLength - sizeof "/vex.log" + 1);
        const std::string path = dir + "/vex.log";
        ASSERT_EQ(c.pathLength, path.size());
        EXPECT_EQ(0, InChild(true, [&] {
                      ::setenv("TMPDIR", dir.c_str(), 1);
                      OpenProductLog();
                      EXPECT_TRUE(logtest::Initialized());
                      EXPECT_EQ(c.logged, logtest::Service() != nullptr);
                      VexLog(4, "kept");
                      CloseProductLog();
                  }));
        EXPECT_EQ(c.logged, testsupport::FileExists(path));
        if (!c.logged) {
            EXPECT_FALSE(testsupport::FileExists(path.substr(0, 1023)));
        }
        if (c.logged) {
            EXPECT_EQ((std::vector<std::string>{kMarkerRecord, "VEX informational: kept", kReleaseRecord}),
                      LogRecords(path));
        }
    }
}

}  // namespace
