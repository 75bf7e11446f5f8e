/*
 * Times two sides of a scenario, reduces the times to printed table rows, and runs work in child
 * processes. Alternate gathers a Pair of samples, CompareRow turns it into a Row through Median,
 * Spread and the Format functions, and SerializeRow and ParseRow carry a row through a pipe as one
 * line. The functions that wait for a child share one convention: its exit status, 128 plus the
 * signal number, or -1. Each fork is preceded by a flush of stdio, and each child leaves through
 * _exit. A ChildWithPipe is used in the order Send, ReadLine, then Finish, which its destructor
 * calls if nobody else has.
 */
#include "harness.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace bench {

const char kMarkPrefix[] = "/vex-bench-mark/";
const char kMarkEnd[] = "end";

void Mark(const std::string& name) { ::access((kMarkPrefix + name).c_str(), F_OK); }

double Now() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Time(const std::function<void()>& fn) {
    const double start = Now();
    fn();
    return Now() - start;
}

namespace {

// Linear interpolation between the closest ranks.
double Quantile(std::vector<double> values, double q) {
    // Also keeps size() - 1 below from wrapping around on an empty vector.
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // For 1, 2, 3, 10 and q = 0.75 the position is 2.25, so the result lies a quarter of the way
    // from 3 to 10: 4.75.
    const double position = q * static_cast<double>(values.size() - 1);
    const size_t below = static_cast<size_t>(std::floor(position));
    // At the last rank, as with a single value, there is no higher neighbour; the clamp keeps the
    // index in range.
    const size_t above = std::min(below + 1, values.size() - 1);
    const double weight = position - static_cast<double>(below);
    return values[below] * (1 - weight) + values[above] * weight;
}

}  // namespace

double Samples::Median() const { return Quantile(values, 0.5); }

double Samples::Spread() const {
    const double median = Median();
    // A median of zero has no meaningful share and would divide by zero.
    if (median <= 0) return 0;
    return (Quantile(values, 0.75) - Quantile(values, 0.25)) / median;
}

Pair Alternate(int reps, const std::function<double()>& ours, const std::function<double()>& floor) {
    Pair pair;
    for (int i = 0; i < reps; ++i) {
        // The marks stand outside the callbacks, which time themselves, so their cost is not in
        // the samples. Taking the sides in turn lets slow drift of the machine fall on both.
        Mark("ours");
        pair.ours.values.push_back(ours());
        Mark("floor");
        pair.floor.values.push_back(floor());
        Mark(kMarkEnd);
    }
    return pair;
}

std::string FormatDuration(double seconds) {
    struct Unit {
        double scale;
        const char* name;
    };
    // Must run from the largest unit to the smallest, because the first one that fits is taken:
    // 0.0123 s fails "s", fits "ms" and prints as "12.3 ms".
    const Unit units[] = {{1, "s"}, {1e-3, "ms"}, {1e-6, "µs"}, {1e-9, "ns"}};
    for (const Unit& unit : units) {
        // Nanoseconds accept whatever is left, so a zero duration prints as "0.00 ns" and the loop
        // always returns.
        if (seconds >= unit.scale || unit.scale == 1e-9) {
            const double value = seconds / unit.scale;
            char text[32];
            std::snprintf(text, sizeof text,
                          value >= 100  ? "%.0f %s"
                          : value >= 10 ? "%.1f %s"
                                        : "%.2f %s",
                          value, unit.name);
            return text;
        }
    }
    return "";
}

std::string FormatRatio(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f×", ratio);
    return text;
}

std::string FormatNumber(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string FormatPercent(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f%%", share * 100);
    return text;
}

Row CompareRow(const std::string& scenario, const Pair& pair, double perUnit, double maxRatio,
               const std::string& target, const std::string& notes) {
    Row row;
    row.scenario = scenario;
    // perUnit cancels out of the ratio and changes only the printed durations: a median of 2 s
    // over 1000 units prints as "2.00 ms".
    const double ours = pair.ours.Median() / perUnit;
    const double floor = pair.floor.Median() / perUnit;
    row.ours = FormatDuration(ours);
    row.floor = FormatDuration(floor);
    const double ratio = floor > 0 ? ours / floor : 0;
    row.ratio = FormatRatio(ratio);
    // Half the interquartile range on each side of the median: quartiles 9 and 11 around 10 give a
    // spread of 0.2, printed as ±10%.
    row.spread =
        "±" + FormatPercent(pair.ours.Spread() / 2) + " / ±" + FormatPercent(pair.floor.Spread() / 2);
    row.target = target;
    row.verdict = ratio <= maxRatio ? "met" : "missed";
    row.notes = notes;
    return row;
}

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

int RunInChild(const std::function<int()>& fn) {
    // Text still buffered at the fork would exist in both processes and be written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int code = 1;
        try {
            code = fn();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vex_bench: %s\n", e.what());
        }
        // _exit skips the stdio flush as well as the parent's exit handlers, so the child's output
        // has to be flushed by hand.
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by signal 9 answers 137, as a shell would report it.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

bool ReadLineFrom(int fd, std::string* line) {
    line->clear();
    char c;
    for (;;) {
        // One byte at a time, so that nothing after the LF is taken from the descriptor and lost
        // to the next call.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // A last line without LF still counts: "a\nb" yields "a", then "b", then false. An empty
        // line answers true with an empty string.
        if (n <= 0) return !line->empty();
        if (c == '\n') return true;
        line->push_back(c);
    }
}

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // A pipe may take only part of the text; the next round goes on from done.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        Check(n > 0, "write to a pipe failed");
        done += static_cast<size_t>(n);
    }
}

ChildWithPipe::ChildWithPipe(const std::function<void(int in, int out)>& fn) {
    int toChild[2];
    int fromChild[2];
    // Close-on-exec keeps these ends out of programs started later, such as those of RunProgram.
    Check(::pipe2(toChild, O_CLOEXEC) == 0 && ::pipe2(fromChild, O_CLOEXEC) == 0, "pipe");
    std::fflush(nullptr);
    mPid = ::fork();
    Check(mPid >= 0, "fork");
    if (mPid == 0) {
        // Only its own two ends: a worker that kept another worker's command
        // end would keep that worker from ever seeing the end of its input.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != toChild[0] && fd != fromChild[1]) ::close(fd);
        int code = 0;
        try {
            fn(toChild[0], fromChild[1]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vex_bench worker: %s\n", e.what());
            code = 1;
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The parent's copies of the child's ends are closed by now. A write end kept here would stop
    // ReadLine and Finish from seeing end of input when the child exits.
    mToChild = toChild[1];
    mFromChild = fromChild[0];
}

ChildWithPipe::~ChildWithPipe() {
    if (mPid > 0) Finish(nullptr);
}

// The line must hold no LF of its own, or the child would read two commands.
void ChildWithPipe::Send(const std::string& line) { WriteAll(mToChild, line + "\n"); }

std::string ChildWithPipe::ReadLine() {
    std::string line;
    Check(ReadLineFrom(mFromChild, &line), "a worker ended early");
    return line;
}

int ChildWithPipe::Finish(std::string* rest) {
    if (mPid <= 0) return -1;
    // The closed command end is what tells a child reading commands that there are no more.
    if (mToChild >= 0) ::close(mToChild);
    mToChild = -1;
    std::string line;
    // Drained before the wait: a child blocked on a full pipe could not exit, and waitpid would
    // not return.
    while (ReadLineFrom(mFromChild, &line)) {
        if (rest != nullptr) *rest += line + "\n";
    }
    ::close(mFromChild);
    mFromChild = -1;
    int status = 0;
    while (::waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
    // Marks the child as reaped, so a second Finish answers -1 and the destructor does nothing.
    mPid = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int RunProgram(const std::vector<std::string>& argv, long* peakKiB) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        // The pointers refer to argv's own strings, and execv needs the closing null. If execv
        // returns, it has failed, and the child exits with 127.
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    // wait4 reports the resource usage of this one child, where getrusage would combine all
    // children waited for.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (peakKiB != nullptr) *peakKiB = usage.ru_maxrss;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::string SerializeRow(const Row& row) {
    // The order of the fields must match the one in ParseRow.
    const std::string* fields[] = {&row.scenario, &row.ours,   &row.floor,   &row.ratio,
                                   &row.spread,   &row.target, &row.verdict, &row.notes};
    std::string line;
    for (const std::string* field : fields) {
        if (!line.empty()) line += '\t';
        // A tab or LF inside a field would break the framing, so it becomes a space and is not
        // restored on reading.
        for (char c : *field) line += (c == '\t' || c == '\n') ? ' ' : c;
    }
    return line + "\n";
}

bool ParseRow(const std::string& line, Row* row) {
    std::string* fields[] = {&row->scenario, &row->ours,   &row->floor,   &row->ratio,
                             &row->spread,   &row->target, &row->verdict, &row->notes};
    size_t start = 0;
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        const size_t tab = line.find('\t', start);
        // Every field but the last needs a tab after it. The last takes the rest of the line, so
        // the caller passes the line without its LF, as ReadLineFrom gives it. On false, the
        // earlier fields are already overwritten.
        if (tab == std::string::npos && i + 1 < sizeof fields / sizeof fields[0]) return false;
        *fields[i] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        start = tab + 1;
    }
    return true;
}

}  // namespace bench
