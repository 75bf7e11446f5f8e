// The logging service and its file logger: the exact line form, one record
// per line, the null service, safe creation of the file and its size limit.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "kivservices_test_util.h"
#include "logging_test_util.h"
#include "platform/platform.h"
#include "platform/test_process.h"
#include "support/test_support.h"

namespace {

using kivservicestest::Get;
using kivservicestest::Kiv;
using kivservicestest::Log;
using testsupport::LogRecords;
using testsupport::ReadFile;
using testsupport::ReadLines;

using kivservicestest::LoggingTest;

// Runs through every named level and one beyond them, and takes each line apart with one
// expression.
TEST_F(LoggingTest, EachLineHasTheExactFormWithTheLevelsName) {
    platform::SetEnvironment("KIVLogFormat", "obscured");  // clear text whatever it says
    KIVHandle service = ServiceWithFile("form.log");
    const char* names[] = {"off", "critical", "error", "warning", "informational", "debug"};
    // Level 6 has no name and must appear as the number itself.
    for (int level = 0; level <= 6; ++level)
        EXPECT_EQ(0, Log(service, "VEX", level, "vex_getversion %s=%d", "STARTED", level));
    // Unset before the first ASSERT, which can leave the test early and would let the setting
    // reach later tests.
    platform::UnsetEnvironment("KIVLogFormat");

    std::vector<std::string> lines = ReadLines(Path("form.log"));
    ASSERT_EQ(7u, lines.size());
    const std::regex form(R"(^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3}) (\d+) (.*)$)");
    // Each call wrote one line, so the line's index is also its level.
    for (int level = 0; level <= 6; ++level) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[level], m, form)) << lines[level];
        // Group 8 is the process id and group 9 everything after it; groups 2 and 4 are the month
        // and the hour.
        EXPECT_EQ(std::to_string(platform::ProcessId()), m[8].str());
        EXPECT_LE(std::stoi(m[2].str()), 12);
        EXPECT_LE(std::stoi(m[4].str()), 23);
        std::string name = level <= 5 ? names[level] : "6";
        EXPECT_EQ("VEX " + name + ": vex_getversion STARTED=" + std::to_string(level), m[9].str());
    }
}

// The time stamp follows the clock across a change of second.
TEST_F(LoggingTest, EachRecordCarriesTheTimeItWasWritten) {
    // The formatted second is cached per thread, so a stale cache would show only once the second
    // changes. The test therefore logs until it has crossed into a new one.
    KIVHandle service = ServiceWithFile("clock.log");
    auto localNow = [] {
        // The logger's clock: time() may lag it by a tick.
        char text[32];
        const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
        return std::string(text);
    };
    std::vector<std::pair<std::string, std::string>> brackets;  // the clock before and after each record
    const std::string first = localNow();
    // Ends after a record whose clock reading beforehand is no longer the first second. At 20 ms a
    // turn that takes about a second, some fifty records at most.
    while (brackets.empty() || brackets.back().first == first) {
        std::string before = localNow();
        ASSERT_EQ(0, Log(service, "VEX", 4, "tick"));
        brackets.emplace_back(before, localNow());
        platform::SleepMilliseconds(20);
    }
    std::vector<std::string> lines = ReadLines(Path("clock.log"));
    ASSERT_EQ(brackets.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // The first 19 characters are the date and time without the milliseconds. Fields of fixed
        // width, largest unit first, make the order of the strings the order of the times.
        const std::string stamp = lines[i].substr(0, 19);
        EXPECT_LE(brackets[i].first, stamp) << lines[i];
        EXPECT_LE(stamp, brackets[i].second) << lines[i];
    }
}

// Each case lists the exact lines expected. Only line feeds at the very end fold: an empty line in
// the middle stays as a bare prefix, an empty message still gives one line, and a carriage return
// is kept as text.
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
        // The loop variable is a reference into the array, so the pointer difference is the case's
        // index and gives every case its own file.
        const std::string name = "split" + std::to_string(&c - cases) + ".log";
        KIVHandle service = ServiceWithFile(name);
        // Passed through "%s" so that the message is never read as a format.
        ASSERT_EQ(0, Log(service, "C", 3, "%s", c.message));
        EXPECT_EQ(c.records, LogRecords(Path(name)));
        std::string text = ReadFile(Path(name));
        EXPECT_EQ('\n', text.back());
    }
}

// Follows the choice of service as the newer one and then the older one is released. The first
// check needs a process without any live service, so earlier tests must have released theirs.
TEST_F(LoggingTest, ANullServiceMeansTheNewestServiceNotReleased) {
    auto& kiv = Kiv();
    EXPECT_NE(0, Log(nullptr, "C", 4, "no service yet")) << "nothing to write to";
    KIVHandle first = ServiceWithFile("first.log");
    KIVHandle second = ServiceWithFile("second.log");
    ASSERT_EQ(0, Log(nullptr, "C", 4, "to the newest"));
    ASSERT_EQ(0, kiv.release(second));
    // With the second service gone, null falls back to the first, which is older but still held.
    ASSERT_EQ(0, Log(nullptr, "C", 4, "to the older"));
    ASSERT_EQ(0, kiv.release(first));
    // Both were released by hand above; left in the list, TearDown would release them a second
    // time.
    mServices.clear();
    EXPECT_NE(0, Log(nullptr, "C", 4, "lost"));
    // A released handle has to be refused, not taken for null or for some other service.
    EXPECT_NE(0, Log(first, "C", 4, "released"));

    EXPECT_EQ(std::vector<std::string>{"C informational: to the older"}, LogRecords(Path("first.log")));
    EXPECT_EQ(std::vector<std::string>{"C informational: to the newest"}, LogRecords(Path("second.log")));
}

// Checks that adding a logger twice does not double its lines, and that the service's hold on a
// logger outlasts the caller's handle.
TEST_F(LoggingTest, OneLinePerLoggerAndTheServiceKeepsItsLoggers) {
    auto& kiv = Kiv();
    KIVHandle a = kiv.fileLoggerCreate(Path("a.log").c_str(), 0);
    KIVHandle b = kiv.fileLoggerCreate(Path("b.log").c_str(), 0);
    KIVHandle service = kiv.loggingServiceCreate(0);
    mServices.push_back(service);
    // A service without loggers reports failure, since the line went nowhere.
    EXPECT_NE(0, Log(service, "C", 4, "no logger yet"));
    kiv.addLogger(service, a);
    // AddLogger looks for the logger in its list first, so this second call changes nothing;
    // otherwise a.log would end with two lines.
    kiv.addLogger(service, a);
    kiv.addLogger(service, b);
    kiv.addLogger(service, service);  // not a logger: ignored
    kiv.addLogger(nullptr, a);
    // Only the caller's handles go here. The service shares ownership of the loggers, so the next
    // call still reaches both files.
    EXPECT_EQ(0, kiv.release(a));
    EXPECT_EQ(0, kiv.release(b));
    EXPECT_EQ(0, Log(service, "C", 4, "once each"));
    // A null format must fail without leaving a line, which the single record expected in each
    // file confirms.
    EXPECT_NE(0, Log(service, "C", 4, nullptr));
    for (const char* name : {"a.log", "b.log"})
        EXPECT_EQ(std::vector<std::string>{"C informational: once each"}, LogRecords(Path(name)));
}

// A record cut by a power cut is ended before the next one, which then
// starts a line of its own; a file that ends with a whole record gets
// nothing more.
TEST_F(LoggingTest, ARecordCutShortIsEndedBeforeTheNextOne) {
    for (const std::string cut : {"", "2026-01-01 00:00:00.000 1 VEX inform"}) {
        SCOPED_TRACE(cut);
        const std::string whole = "2026-01-01 00:00:00.000 1 VEX informational: first\n";
        testsupport::WriteFile(Path("cut.log"), whole + cut);
        KIVHandle service = ServiceWithFile("cut.log");
        ASSERT_EQ(0, Log(service, "VEX", 4, "next"));
        const std::vector<std::string> lines = ReadLines(Path("cut.log"));
        ASSERT_EQ(cut.empty() ? 2u : 3u, lines.size()) << ReadFile(Path("cut.log"));
        EXPECT_EQ(cut.empty() ? lines[1] : cut, lines[1]);
        EXPECT_EQ("VEX informational: next", LogRecords(Path("cut.log")).back());
    }
}

// Reads the file back after every write, so the limit and the marker are checked at each step and
// not just at the end.
TEST_F(LoggingTest, AtTheSizeLimitTheFileStartsAgainFromItsFirstLine) {
    constexpr int kLimit = 1000;
    KIVHandle service = ServiceWithFile("limited.log", kLimit);
    ASSERT_EQ(0, Log(service, "VEX", 4, "__VEX_LOG_FILE__"));
    // The whole first line with its time stamp and line end, so a marker written anew at a restart
    // would not match.
    const std::string marker = ReadFile(Path("limited.log"));
    bool restarted = false;
    size_t previous = marker.size();
    // Each line takes at least 85 bytes, so 60 of them come to over 5000, several times the limit.
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(0, Log(service, "VEX", 4, "line %03d %s", i, std::string(30, 'x').c_str()));
        std::string text = ReadFile(Path("limited.log"));
        ASSERT_LE(text.size(), static_cast<size_t>(kLimit));
        ASSERT_EQ(0u, text.find(marker)) << "the marker line stays first\n" << text;
        // The file otherwise only grows, so a size below the previous one means it was started
        // again.
        restarted = restarted || text.size() < previous;
        previous = text.size();
    }
    EXPECT_TRUE(restarted);
    std::vector<std::string> records = LogRecords(Path("limited.log"));
    // The newest line is always kept: the record that causes a restart is written after it, not
    // lost with the old ones.
    EXPECT_EQ("VEX informational: line 059 " + std::string(30, 'x'), records.back());

    // A record that cannot fit even after the first line is dropped whole.
    const std::string before = ReadFile(Path("limited.log"));
    // The 1000 characters of the message fill the limit by themselves, before the prefix and the
    // marker are counted.
    EXPECT_NE(0, Log(service, "VEX", 4, "%s", std::string(kLimit, 'y').c_str()));
    // The unchanged text shows that the file was not restarted in a vain attempt to make room.
    EXPECT_EQ(before, ReadFile(Path("limited.log")));
}

}  // namespace
