// The measuring side of the benchmark driver: options, timing, medians,
// child processes and the rows of the one table it prints.
#ifndef VEX_BENCH_HARNESS_H
#define VEX_BENCH_HARNESS_H

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Options {
    bool full = false;     // --full: every size, longer runs, more repetitions
    std::string only;      // --only WORD: the groups whose name holds WORD
    std::string scratch;   // where every group makes its directories
    std::string self;      // this executable, for the children it runs
    std::string libDir;    // libvex.so and libkivservices.so
    std::string fixtures;  // --fixtures DIR: the large fixtures, made once and kept
    int reps = 0;          // --reps N: every scenario N times (for a profile), else its own count
    int Reps(int quick, int full) const { return reps > 0 ? reps : this->full ? full : quick; }
};

// One line of the table, already in its printed form.
struct Row {
    std::string scenario;
    std::string ours;
    std::string floor;
    std::string ratio;
    std::string spread;
    std::string target;
    std::string verdict;  // "met", "missed" or "-"
    std::string notes;
};

// A point in the run that a system-call trace shows: an access() of
// "/vex-bench-mark/<name>", a path that cannot exist. Alternate marks each
// side's run ("ours", "floor") and its end ("end"), so that
// bench/syscalls.sh can count each side's calls in `strace -f` output.
void Mark(const std::string& name);
extern const char kMarkPrefix[];  // "/vex-bench-mark/"
extern const char kMarkEnd[];

// Monotonic seconds.
double Now();

// Runs fn and answers how long it took.
double Time(const std::function<void()>& fn);

// The timed values of one side of a scenario.
struct Samples {
    std::vector<double> values;
    double Median() const;
    // The interquartile range as a share of the median.
    double Spread() const;
};

struct Pair {
    Samples ours;
    Samples floor;
};

// reps rounds of ours then the floor, each answering its own timed seconds
// (so that either can leave its untimed setup out).
Pair Alternate(int reps, const std::function<double()>& ours, const std::function<double()>& floor);

// "12.3 ms", "850 ns": three significant digits in a fitting unit.
std::string FormatDuration(double seconds);
std::string FormatRatio(double ratio);
std::string FormatNumber(double value, int decimals);
std::string FormatPercent(double share);

// A row comparing ours with the floor; perUnit divides both medians (1 for a
// whole batch). A ratio at or below maxRatio meets the target.
Row CompareRow(const std::string& scenario, const Pair& pair, double perUnit, double maxRatio,
               const std::string& target, const std::string& notes);

// Throws std::runtime_error with the text when ok is false.
void Check(bool ok, const std::string& what);

// Runs fn in a forked child; answers its exit status, or 128 + the signal.
int RunInChild(const std::function<int()>& fn);

// A forked child that runs fn(in, out): it reads commands from in and
// answers on out, one line each.
class ChildWithPipe {
public:
    explicit ChildWithPipe(const std::function<void(int in, int out)>& fn);
    ~ChildWithPipe();
    ChildWithPipe(const ChildWithPipe&) = delete;
    ChildWithPipe& operator=(const ChildWithPipe&) = delete;
    // Writes one command line to the child.
    void Send(const std::string& line);
    // Reads one line of the child's answer (without the LF); throws when the
    // child has ended.
    std::string ReadLine();
    // Closes the command end, reads what the child still writes into *rest
    // (may be null) and waits for it; answers its exit status.
    int Finish(std::string* rest);

private:
    int mPid = -1;
    int mToChild = -1;
    int mFromChild = -1;
    std::string mPending;
};

// Reads one LF-terminated line from fd into *line; false at end of input.
bool ReadLineFrom(int fd, std::string* line);
void WriteAll(int fd, const std::string& text);

// Runs argv (argv[0] a path) with its standard output sent to /dev/null;
// answers the exit status and the child's peak resident set in KiB.
int RunProgram(const std::vector<std::string>& argv, long* peakKiB);

// Rows through a pipe: one line per row, fields separated by tabs.
std::string SerializeRow(const Row& row);
bool ParseRow(const std::string& line, Row* row);

}  // namespace bench

#endif  // VEX_BENCH_HARNESS_H
