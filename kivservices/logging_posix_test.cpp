// The file logger on what POSIX alone has: the new file's mode, links and
// FIFOs where the file belongs, and forked processes writing one file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "kivservices_test_util.h"
#include "logging_test_util.h"
#include "support/test_support.h"

namespace {

using kivservicestest::Get;
using kivservicestest::Kiv;
using kivservicestest::Log;
using testsupport::LogRecords;
using testsupport::ReadFile;
using testsupport::ReadLines;

using kivservicestest::LoggingTest;

// Creating the logger must itself make the file, empty and for the owner alone, before anything is
// logged. The second half starts from a file that already has a line, which must survive.
TEST_F(LoggingTest, TheFileExistsOnReturnAndAnExistingFileIsAppendedTo) {
    auto& kiv = Kiv();
    KIVHandle logger = kiv.fileLoggerCreate(Path("new.log").c_str(), 100);
    ASSERT_NE(nullptr, logger);
    struct stat st;
    // lstat does not follow links, so this sees what stands at the path itself.
    ASSERT_EQ(0, ::lstat(Path("new.log").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(0, st.st_size);
    kiv.release(logger);

    testsupport::WriteFile(Path("old.log"), "first line\n");
    KIVHandle service = ServiceWithFile("old.log");
    ASSERT_EQ(0, Log(service, "C", 4, "appended"));
    std::vector<std::string> lines = ReadLines(Path("old.log"));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("first line", lines[0]);
    // Index 1 because the line written beforehand still holds index 0.
    EXPECT_EQ("C informational: appended", LogRecords(Path("old.log"))[1]);
}

// Each name is refused for its own reason, and the refusal must leave no trace: what the good link
// points to keeps its text, and the target of the dangling one is not created.
TEST_F(LoggingTest, ALinkOrAnythingButARegularFileGivesNoLogger) {
    auto& kiv = Kiv();
    testsupport::WriteFile(Path("target"), "keep\n");
    ASSERT_EQ(0, ::symlink(Path("target").c_str(), Path("link.log").c_str()));
    ASSERT_EQ(0, ::symlink(Path("absent").c_str(), Path("dangling.log").c_str()));
    ASSERT_EQ(0, ::mkdir(Path("dir.log").c_str(), 0700));
    // A plain open of a FIFO for writing blocks until a reader comes, so a logger that opened it
    // that way would hang here rather than fail.
    ASSERT_EQ(0, ::mkfifo(Path("fifo.log").c_str(), 0600));
    // The last name lies in a directory that does not exist, which the logger must not make up
    // for.
    for (const char* name : {"link.log", "dangling.log", "dir.log", "fifo.log", "missing/x.log"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(nullptr, kiv.fileLoggerCreate(Path(name).c_str(), 1000));
    }
    EXPECT_EQ(nullptr, kiv.fileLoggerCreate(nullptr, 1000));
    EXPECT_EQ(nullptr, kiv.fileLoggerCreate("", 1000));
    EXPECT_EQ("keep\n", ReadFile(Path("target")));
    EXPECT_FALSE(testsupport::FileExists(Path("absent")));
}

// The marked logger keeps only a regular file of ours whose first line holds
// the marker; anything else is removed (never what a link points to) and
// the log started anew, with the marker still to be written.
TEST_F(LoggingTest, TheMarkedLoggerKeepsOnlyAMarkedLogOfOurs) {
    const std::string longLine = std::string(123, 'x') + "__M__\n";
    struct Case {
        const char* name;
        const char* content;  // null: nothing is made beforehand
        mode_t mode;
        bool link;  // a link to a file of that content
        bool kept;
    };
    const Case cases[] = {
        {"missing", nullptr, 0600, false, false},
        {"marked", "a __M__ b\nrest\n", 0600, false, true},
        {"without the marker", "other\n", 0600, false, false},
        {"marker on the second line", "first\n__M__\n", 0600, false, false},
        {"marker past 127 characters", longLine.c_str(), 0600, false, false},
        {"group may write", "a __M__ b\n", 0620, false, false},
        {"others may write", "a __M__ b\n", 0602, false, false},
        {"link to a marked file", "a __M__ b\n", 0600, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = Path("marked.log");
        const std::string kept = Path("kept");
        ::unlink(log.c_str());
        ::unlink(kept.c_str());
        if (c.content != nullptr) {
            testsupport::WriteFile(kept, c.content);
            ASSERT_EQ(0, ::chmod(kept.c_str(), c.mode));
            ASSERT_EQ(0, c.link ? ::symlink(kept.c_str(), log.c_str()) : ::link(kept.c_str(), log.c_str()));
        }
        int started = -1;
        KIVHandle logger = Kiv().markedLoggerCreate(log.c_str(), 1000, "__M__", &started);
        ASSERT_NE(nullptr, logger);
        Kiv().release(logger);
        EXPECT_EQ(c.kept ? 0 : 1, started);
        struct stat st;
        ASSERT_EQ(0, ::lstat(log.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(c.kept ? std::string(c.content) : "", ReadFile(log));
        if (!c.kept) {
            EXPECT_EQ(0600u, st.st_mode & 07777);
        }
        if (c.content != nullptr) {
            EXPECT_EQ(c.content, ReadFile(kept));
        }
    }
    ASSERT_EQ(0, ::mkfifo(Path("fifo.log").c_str(), 0600));
    int started = -1;
    KIVHandle logger = Kiv().markedLoggerCreate(Path("fifo.log").c_str(), 1000, "__M__", &started);
    ASSERT_NE(nullptr, logger);
    Kiv().release(logger);
    EXPECT_EQ(1, started);
    EXPECT_EQ(nullptr, Kiv().markedLoggerCreate(Path("missing/x.log").c_str(), 1000, "__M__", &started));
    EXPECT_EQ(nullptr, Kiv().markedLoggerCreate(nullptr, 1000, "__M__", &started));
}

// Each child has its own logger on the same path, so only what the logger does between processes,
// and no mutex of one process, can keep the records apart.
TEST_F(LoggingTest, ProcessesWritingOneFileKeepEveryLineWhole) {
    auto& kiv = Kiv();
    const std::string path = Path("shared.log");
    constexpr int kChildren = 4, kLines = 150;
    std::vector<pid_t> pids;
    // Output still buffered would be copied into each child and could appear twice.
    std::fflush(nullptr);
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // With a limit of 0 the file has to keep all the lines, which the count below relies
            // on.
            KIVHandle logger = kiv.fileLoggerCreate(path.c_str(), 0);
            KIVHandle service = kiv.loggingServiceCreate(0);
            kiv.addLogger(service, logger);
            // A failed expectation in a child would not reach the parent's test result, so
            // failures are counted and passed on as the exit status. _exit also keeps the child
            // from running the rest of the test program and its exit handlers.
            int failures = 0;
            for (int i = 0; i < kLines; ++i)
                failures += Log(service, "C", 5, "child %d line %d\npart two %s", c, i,
                                std::string(200, 'z').c_str()) != 0;
            ::_exit(failures == 0 ? 0 : 1);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> records = LogRecords(path);
    // Each message holds one inner line feed and so gives two lines: 2 * 4 * 150 = 1200.
    ASSERT_EQ(static_cast<size_t>(2 * kChildren * kLines), records.size());
    const std::regex first(R"(C debug: child \d line \d+)");
    // Stepping by two checks that both lines of a record are neighbours: another process's line
    // between them would break the pairing, even if every line were whole.
    for (size_t i = 0; i < records.size(); i += 2) {
        ASSERT_TRUE(std::regex_match(records[i], first)) << records[i];
        ASSERT_EQ("C debug: part two " + std::string(200, 'z'), records[i + 1]);
    }
}

// Four processes write one file with a limit: it never grows past the limit,
// the first line stays first through the restarts, every line is one whole
// record, and each record names the process that wrote it, also in a child
// forked after the parent had logged.
TEST_F(LoggingTest, ProcessesSharingALimitedFileKeepTheLimitAndTheFirstLine) {
    auto& kiv = Kiv();
    // The limit is 3145728 bytes. The children write 24000 lines of at least 250 bytes, about 6
    // MB, so the file has to start again at least once.
    constexpr int kLimit = 3 << 20;
    constexpr int kChildren = 4, kLines = 6000;
    const std::string path = Path("shared-limited.log");
    KIVHandle parent = ServiceWithFile("shared-limited.log", kLimit);
    ASSERT_EQ(0, Log(parent, "VEX", 4, "__VEX_LOG_FILE__"));
    // Read before the first fork, while the parent's line is still the only one in the file.
    const std::string firstLine = ReadFile(path);
    const std::string filler(200, 'z');
    std::vector<pid_t> pids;
    std::fflush(nullptr);
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // The child opens the path anew instead of using the parent's service, so every child
            // has a descriptor of its own.
            KIVHandle logger = kiv.fileLoggerCreate(path.c_str(), kLimit);
            KIVHandle service = kiv.loggingServiceCreate(0);
            kiv.addLogger(service, logger);
            int failures = 0;
            for (int i = 0; i < kLines; ++i)
                failures += Log(service, "C", 5, "child %d line %d %s", c, i, filler.c_str()) != 0;
            ::_exit(failures == 0 ? 0 : 1);
        }
        pids.push_back(pid);
    }
    // Watch the size while they write.
    off_t largest = 0;
    // WNOHANG returns 0 while children still run, so the loop goes round without waiting and takes
    // a size each time. It ends when every child has been reaped.
    for (size_t running = pids.size(); running > 0;) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && st.st_size > largest) largest = st.st_size;
        int status = 0;
        pid_t done = ::waitpid(-1, &status, WNOHANG);
        if (done > 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            --running;
        }
    }
    // Samples can miss a short peak between two looks, so the final size is checked separately
    // below.
    EXPECT_LE(largest, kLimit);
    const std::string text = ReadFile(path);
    ASSERT_LE(text.size(), static_cast<size_t>(kLimit));
    ASSERT_EQ(0u, text.find(firstLine));
    // Far fewer lines than were written: the file was started again.
    std::vector<std::string> lines = ReadLines(path);
    ASSERT_GT(lines.size(), 1u);
    // 24000 lines were written; had the file never been restarted, all of them would be here.
    EXPECT_LT(lines.size(), static_cast<size_t>(kChildren * kLines));
    const std::regex record(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (\d+) C debug: child (\d) line \d+ z{200})");
    for (size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, record)) << lines[i];
        // The second group is the child's number, which indexes pids; the first is the process id
        // in the prefix. A process id remembered from before the fork would show the parent's
        // here. The single \d for the child holds as long as kChildren is at most 10.
        EXPECT_EQ(std::to_string(pids[std::stoi(m[2])]), m[1].str()) << lines[i];
    }
}

}  // namespace
