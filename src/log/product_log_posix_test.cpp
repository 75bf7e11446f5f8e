// The product log on what POSIX alone has: links and FIFOs where the log
// belongs, and a temporary directory longer than the log's buffer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "log/log_test_util.h"
#include "log/product_log.h"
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
using testsupport::LogRecords;

// HasLogMarker first accepts the plain file by its own name, so the later false for a link to that
// same file can only come from the link itself.
TEST(ProductLog, MarkerIsNeverReadThroughALink) {
    const std::string dir = testsupport::MakeTempDir("marker");
    testsupport::WriteFile(dir + "/log0", "__VEX_LOG_FILE__\n");
    ASSERT_TRUE(HasLogMarker((dir + "/log0").c_str()));
    // A link is never read through, even to a marked file.
    ASSERT_EQ(0, ::symlink((dir + "/log0").c_str(), (dir + "/link").c_str()));
    EXPECT_FALSE(HasLogMarker((dir + "/link").c_str()));
    // A missing path counts as marked, so a dangling link would answer true if it were looked
    // through. False shows that the link itself is what gets judged.
    ASSERT_EQ(0, ::symlink((dir + "/absent").c_str(), (dir + "/dangling").c_str()));
    EXPECT_FALSE(HasLogMarker((dir + "/dangling").c_str()));
}

// The victim lies in a directory of its own and is read back after both cases, so a write or a
// truncation that went through the planted link would show up as changed content.
TEST(ProductLog, OpenReplacesAPlantedLinkOrFifo) {
    const std::string victim = testsupport::MakeTempDir("victim") + "/precious";
    testsupport::WriteFile(victim, "precious\n");
    const OpenGuardCase cases[] = {
        {"planted link", [&] { ASSERT_EQ(0, ::symlink(victim.c_str(), LogPath().c_str())); }, {}},
        {"planted FIFO", [] { ASSERT_EQ(0, ::mkfifo(LogPath().c_str(), 0600)); }, {}},
    };
    for (const OpenGuardCase& c : cases) logtest::CheckOpenGuard(c);
    EXPECT_EQ("precious\n", testsupport::ReadFile(victim));
}

// In a shared temporary folder another user plants a marked vex.log that
// everyone may write, or one of their own that only they may: neither is
// adopted. The planted file is never written (a second name keeps it to
// compare), and the log is made anew, ours and private.
TEST(ProductLog, AMarkedLogOfAnotherUserOrThatOthersMayWriteIsNeverAppendedTo) {
    const std::string planted = "__VEX_LOG_FILE__\nVEX informational: planted\n";
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
    } cases[] = {{"another user's, mode 0600", 12345, 0600},
                 {"another user's, mode 0666", 12345, 0666},
                 {"ours, but others may write it", ::geteuid(), 0666}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kept = testsupport::MakeTempDir("kept") + "/planted";
        const OpenGuardCase guard = {c.name,
                                     [&] {
                                         testsupport::WriteFile(LogPath(), planted);
                                         ASSERT_EQ(0, ::chown(LogPath().c_str(), c.owner, ::getegid()));
                                         ASSERT_EQ(0, ::chmod(LogPath().c_str(), c.mode));
                                         ASSERT_EQ(0, ::link(LogPath().c_str(), kept.c_str()));
                                     },
                                     {}};
        logtest::CheckOpenGuard(guard);
        EXPECT_EQ(planted, testsupport::ReadFile(kept));
        struct stat st;
        ASSERT_EQ(0, ::lstat(LogPath().c_str(), &st));
        EXPECT_EQ(::geteuid(), st.st_uid);
        EXPECT_EQ(0600u, st.st_mode & 07777);
    }
}

// A directory whose path is exactly length bytes long, made of real
// directories below base.
std::string DirectoryOfLength(const std::string& base, size_t length) {
    std::string dir = base;
    while (dir.size() < length) {
        // A component gets at most 200 characters, below the usual 255-byte limit on names, and
        // the 1 taken off pays for the separator. From a base of 30 bytes to a length of 1015,
        // four rounds add 201 each and reach 834, then a part of 180 ends at exactly 1015.
        const size_t part = std::min<size_t>(200, length - dir.size() - 1);
        dir += "/" + std::string(part, 'd');
        ::mkdir(dir.c_str(), 0700);
    }
    return dir;
}

// A path of 1023 characters and its terminator fill 1024 bytes; one more character has to leave
// the log without a service rather than with a shortened name.
TEST(ProductLog, ALogPathThatDoesNotFitItsBufferIsNeverCut) {
    struct Case {
        const char* name;
        size_t pathLength;  // of <dir>/vex.log
        bool logged;
    } cases[] = {{"fits exactly", 1023, true}, {"one byte too long", 1024, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // sizeof counts the terminator, so "/vex.log" gives 9 and the 1 is added back: 1023 - 9 +
        // 1 = 1015 for the directory, plus 8 for the name.
        const std::string dir =
            DirectoryOfLength(testsupport::MakeTempDir("long"), c.pathLength - sizeof "/vex.log" + 1);
        const std::string path = dir + "/vex.log";
        ASSERT_EQ(c.pathLength, path.size());
        EXPECT_EQ(0, InChild(true, [&] {
                      ::setenv("TMPDIR", dir.c_str(), 1);
                      OpenProductLog();
                      // Setup counts as done even when the path does not fit; only the service
                      // tells the two cases apart.
                      EXPECT_TRUE(logtest::Initialized());
                      EXPECT_EQ(c.logged, logtest::Service() != nullptr);
                      VexLog(4, "kept");
                      CloseProductLog();
                  }));
        EXPECT_EQ(c.logged, testsupport::FileExists(path));
        if (!c.logged) {
            // Cutting the 1024-character path to 1023 would drop the last letter and leave a file
            // named "vex.lo".
            EXPECT_FALSE(testsupport::FileExists(path.substr(0, 1023)));
        }
        if (c.logged) {
            EXPECT_EQ((std::vector<std::string>{kMarkerRecord, "VEX informational: kept", kReleaseRecord}),
                      LogRecords(path));
        }
    }
}

}  // namespace
