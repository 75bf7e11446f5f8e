// The logging service and its file logger: the exact line form, one record
// per line, the null service, safe creation of the file and its size limit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "kivservices_test_util.h"
#include "support/test_support.h"

namespace {

using kivservicestest::Get;
using kivservicestest::Kiv;
using kivservicestest::Log;
using testsupport::LogRecords;
using testsupport::ReadFile;
using testsupport::ReadLines;

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { mDir = testsupport::MakeTempDir("log"); }
    void TearDown() override {
        for (KIVHandle service : mServices) Kiv().release(service);
    }
    // A service with one file logger at dir/name (the caller's logger handle
    // given back, as the product log does).
    KIVHandle ServiceWithFile(const std::string& name, int sizeLimit = 102400000) {
        KIVHandle logger = Kiv().fileLoggerCreate((mDir + "/" + name).c_str(), sizeLimit);
        EXPECT_NE(nullptr, logger);
        KIVHandle service = Kiv().loggingServiceCreate(0);
        EXPECT_NE(nullptr, service);
        Kiv().addLogger(service, logger);
        Kiv().release(logger);
        mServices.push_back(service);
        return service;
    }
    std::string Path(const std::string& name) const { return mDir + "/" + name; }

    std::string mDir;
    std::vector<KIVHandle> mServices;
};

TEST_F(LoggingTest, EachLineHasTheExactFormWithTheLevelsName) {
    ::setenv("KIVLogFormat", "obscured", 1);  // clear text whatever it says
    KIVHandle service = ServiceWithFile("form.log");
    const char* names[] = {"off", "critical", "error", "warning", "informational", "debug"};
    for (int level = 0; level <= 6; ++level)
        EXPECT_EQ(0, Log(service, "VEX", level, "vex_getversion %s=%d", "STARTED", level));
    ::unsetenv("KIVLogFormat");

    std::vector<std::string> lines = ReadLines(Path("form.log"));
    ASSERT_EQ(7u, lines.size());
    const std::regex form(R"(^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3}) (\d+) (.*)$)");
    for (int level = 0; level <= 6; ++level) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[level], m, form)) << lines[level];
        EXPECT_EQ(std::to_string(::getpid()), m[8].str());
        EXPECT_LE(std::stoi(m[2].str()), 12);
        EXPECT_LE(std::stoi(m[4].str()), 23);
        std::string name = level <= 5 ? names[level] : "6";
        EXPECT_EQ("VEX " + name + ": vex_getversion STARTED=" + std::to_string(level), m[9].str());
    }
}

// The time stamp follows the clock across a change of second.
TEST_F(LoggingTest, EachRecordCarriesTheTimeItWasWritten) {
    KIVHandle service = ServiceWithFile("clock.log");
    auto localNow = [] {
        // The logger's clock: time() may lag it by a tick.
        struct timeval precise;
        ::gettimeofday(&precise, nullptr);
        char text[32];
        time_t now = precise.tv_sec;
        struct tm local;
        ::localtime_r(&now, &local);
        ::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
        return std::string(text);
    };
    std::vector<std::pair<std::string, std::string>> brackets;  // the clock before and after each record
    const std::string first = localNow();
    while (brackets.empty() || brackets.back().first == first) {
        std::string before = localNow();
        ASSERT_EQ(0, Log(service, "VEX", 4, "tick"));
        brackets.emplace_back(before, localNow());
        ::usleep(20000);
    }
    std::vector<std::string> lines = ReadLines(Path("clock.log"));
    ASSERT_EQ(brackets.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string stamp = lines[i].substr(0, 19);
        EXPECT_LE(brackets[i].first, stamp) << lines[i];
        EXPECT_LE(stamp, brackets[i].second) << lines[i];
    }
}

TEST_F(LoggingTest, LineFeedsAtTheEndFoldAndInnerOnesStartPrefixedLines) {
    struct Case {
        const char* message;
        std::vector<std::string> records;
    } cases[] = {
        {"plain", {"C warning: plain"}},
        {"ends\n", {"C warning: ends"}},
        {"ends twice\n\n", {"C warning: ends twice"}},
        {"one\ntwo", {"C warning: one", "C warning: two"}},
        {"a\n\nb\n", {"C warning: a", "C warning: ", "C warning: b"}},
        {"", {"C warning: "}},
        {"\n", {"C warning: "}},
        {"cr\r\nkept", {"C warning: cr\r", "C warning: kept"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string name = "split" + std::to_string(&c - cases) + ".log";
        KIVHandle service = ServiceWithFile(name);
        ASSERT_EQ(0, Log(service, "C", 3, "%s", c.message));
        EXPECT_EQ(c.records, LogRecords(Path(name)));
        std::string text = ReadFile(Path(name));
        EXPECT_EQ('\n', text.back());
    }
}

TEST_F(LoggingTest, ANullServiceMeansTheNewestServiceNotReleased) {
    auto& kiv = Kiv();
    EXPECT_NE(0, Log(nullptr, "C", 4, "no service yet")) << "nothing to write to";
    KIVHandle first = ServiceWithFile("first.log");
    KIVHandle second = ServiceWithFile("second.log");
    ASSERT_EQ(0, Log(nullptr, "C", 4, "to the newest"));
    ASSERT_EQ(0, kiv.release(second));
    ASSERT_EQ(0, Log(nullptr, "C", 4, "to the older"));
    ASSERT_EQ(0, kiv.release(first));
    mServices.clear();
    EXPECT_NE(0, Log(nullptr, "C", 4, "lost"));
    EXPECT_NE(0, Log(first, "C", 4, "released"));

    EXPECT_EQ(std::vector<std::string>{"C informational: to the older"}, LogRecords(Path("first.log")));
    EXPECT_EQ(std::vector<std::string>{"C informational: to the newest"}, LogRecords(Path("second.log")));
}

TEST_F(LoggingTest, OneLinePerLoggerAndTheServiceKeepsItsLoggers) {
    auto& kiv = Kiv();
    KIVHandle a = kiv.fileLoggerCreate(Path("a.log").c_str(), 0);
    KIVHandle b = kiv.fileLoggerCreate(Path("b.log").c_str(), 0);
    KIVHandle service = kiv.loggingServiceCreate(0);
    mServices.push_back(service);
    EXPECT_NE(0, Log(service, "C", 4, "no logger yet"));
    kiv.addLogger(service, a);
    kiv.addLogger(service, a);
    kiv.addLogger(service, b);
    kiv.addLogger(service, service);  // not a logger: ignored
    kiv.addLogger(nullptr, a);
    EXPECT_EQ(0, kiv.release(a));
    EXPECT_EQ(0, kiv.release(b));
    EXPECT_EQ(0, Log(service, "C", 4, "once each"));
    EXPECT_NE(0, Log(service, "C", 4, nullptr));
    for (const char* name : {"a.log", "b.log"})
        EXPECT_EQ(std::vector<std::string>{"C informational: once each"}, LogRecords(Path(name)));
}

TEST_F(LoggingTest, TheFileExistsOnReturnAndAnExistingFileIsAppendedTo) {
    auto& kiv = Kiv();
    KIVHandle logger = kiv.fileLoggerCreate(Path("new.log").c_str(), 100);
    ASSERT_NE(nullptr, logger);
    struct stat st;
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
    EXPECT_EQ("C informational: appended", LogRecords(Path("old.log"))[1]);
}

TEST_F(LoggingTest, ALinkOrAnythingButARegularFileGivesNoLogger) {
    auto& kiv = Kiv();
    testsupport::WriteFile(Path("target"), "keep\n");
    ASSERT_EQ(0, ::symlink(Path("target").c_str(), Path("link.log").c_str()));
    ASSERT_EQ(0, ::symlink(Path("absent").c_str(), Path("dangling.log").c_str()));
    ASSERT_EQ(0, ::mkdir(Path("dir.log").c_str(), 0700));
    ASSERT_EQ(0, ::mkfifo(Path("fifo.log").c_str(), 0600));
    for (const char* name : {"link.log", "dangling.log", "dir.log", "fifo.log", "missing/x.log"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(nullptr, kiv.fileLoggerCreate(Path(name).c_str(), 1000));
    }
    EXPECT_EQ(nullptr, kiv.fileLoggerCreate(nullptr, 1000));
    EXPECT_EQ(nullptr, kiv.fileLoggerCreate("", 1000));
    EXPECT_EQ("keep\n", ReadFile(Path("target")));
    EXPECT_FALSE(testsupport::FileExists(Path("absent")));
}

TEST_F(LoggingTest, AtTheSizeLimitTheFileStartsAgainFromItsFirstLine) {
    constexpr int kLimit = 1000;
    KIVHandle service = ServiceWithFile("limited.log", kLimit);
    ASSERT_EQ(0, Log(service, "VEX", 4, "__VEX_LOG_FILE__"));
    const std::string marker = ReadFile(Path("limited.log"));
    bool restarted = false;
    size_t previous = marker.size();
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(0, Log(service, "VEX", 4, "line %03d %s", i, std::string(30, 'x').c_str()));
        std::string text = ReadFile(Path("limited.log"));
        ASSERT_LE(text.size(), static_cast<size_t>(kLimit));
        ASSERT_EQ(0u, text.find(marker)) << "the marker line stays first\n" << text;
        restarted = restarted || text.size() < previous;
        previous = text.size();
    }
    EXPECT_TRUE(restarted);
    std::vector<std::string> records = LogRecords(Path("limited.log"));
    EXPECT_EQ("VEX informational: line 059 " + std::string(30, 'x'), records.back());

    // A record that cannot fit even after the first line is dropped whole.
    const std::string before = ReadFile(Path("limited.log"));
    EXPECT_NE(0, Log(service, "VEX", 4, "%s", std::string(kLimit, 'y').c_str()));
    EXPECT_EQ(before, ReadFile(Path("limited.log")));
}

TEST_F(LoggingTest, ProcessesWritingOneFileKeepEveryLineWhole) {
    auto& kiv = Kiv();
    const std::string path = Path("shared.log");
    constexpr int kChildren = 4, kLines = 150;
    std::vector<pid_t> pids;
    std::fflush(nullptr);
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = ::fork();
        if (pid == 0) {
            KIVHandle logger = kiv.fileLoggerCreate(path.c_str(), 0);
            KIVHandle service = kiv.loggingServiceCreate(0);
            kiv.addLogger(service, logger);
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
    ASSERT_EQ(static_cast<size_t>(2 * kChildren * kLines), records.size());
    const std::regex first(R"(C debug: child \d line \d+)");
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
    constexpr int kLimit = 3 << 20;
    constexpr int kChildren = 4, kLines = 6000;
    const std::string path = Path("shared-limited.log");
    KIVHandle parent = ServiceWithFile("shared-limited.log", kLimit);
    ASSERT_EQ(0, Log(parent, "VEX", 4, "__VEX_LOG_FILE__"));
    const std::string firstLine = ReadFile(path);
    const std::string filler(200, 'z');
    std::vector<pid_t> pids;
    std::fflush(nullptr);
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = ::fork();
        if (pid == 0) {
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
    EXPECT_LE(largest, kLimit);
    const std::string text = ReadFile(path);
    ASSERT_LE(text.size(), static_cast<size_t>(kLimit));
    ASSERT_EQ(0u, text.find(firstLine));
    // Far fewer lines than were written: the file was started again.
    std::vector<std::string> lines = ReadLines(path);
    ASSERT_GT(lines.size(), 1u);
    EXPECT_LT(lines.size(), static_cast<size_t>(kChildren * kLines));
    const std::regex record(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (\d+) C debug: child (\d) line \d+ z{200})");
    for (size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, record)) << lines[i];
        EXPECT_EQ(std::to_string(pids[std::stoi(m[2])]), m[1].str()) << lines[i];
    }
}

}  // namespace
