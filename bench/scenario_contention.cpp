// Installers at once: 4 processes installing a product each, in a loop, on
// one store, against 1 process alone. Reports the throughput of both and the
// longest wait for the store's write lock against the longest hold, as the
// service library counts them.
#include <cstdio>
#include <stdexcept>

#include "fixture.h"
#include "scenarios.h"

namespace bench {

namespace {

// One worker's tally, passed between processes as a line of text: InstallWorker prints it and
// RunInstallers parses it in the same order, so a new field has to go into both formats and into
// the expected count of 7.
struct WorkerResult {
    long installs = 0;
    double seconds = 0;
    double longestInstall = 0;
    LockStatistics locks;
};

// A worker installs its own product: "warm" makes a first install and
// answers "ready"; "go SECONDS" installs in a loop for that long and answers
// with what it counted.
void InstallWorker(const Options& options, const Dirs& dirs, int index, int in, int out) {
    // The index keeps the products apart: worker 2 installs the product with suffix "-W2". The
    // path must name the file that RunInstallers writes before it starts this worker.
    const Product product = BenchProduct("-W" + std::to_string(index));
    const std::string config = dirs.root + "/product-W" + std::to_string(index) + "/KIV/application.xml";
    UseDirs(dirs);
    const Vex vex = Vex::Load(options.libDir);
    std::string command;
    // A worker waits between commands and returns once no further line can be read.
    while (ReadLineFrom(in, &command)) {
        if (command == "warm") {
            vex.Install(product, config);
            WriteAll(out, "ready\n");
            continue;
        }
        double duration = 0;
        Check(std::sscanf(command.c_str(), "go %lf", &duration) == 1, "bad command " + command);
        WorkerResult result;
        const double start = Now();
        // The clock is checked before an install, not during one, so the last install may end
        // after the deadline. With a duration of 10 s, one begun at 9.9 s that takes 0.3 s still
        // counts, and the run lasted 10.2 s. This is why the elapsed time is measured afterwards
        // and sent along instead of the requested duration.
        while (Now() - start < duration) {
            const double seconds = Time([&] { vex.Install(product, config); });
            ++result.installs;
            if (seconds > result.longestInstall) result.longestInstall = seconds;
        }
        result.seconds = Now() - start;
        // Read after the elapsed time is taken, so that reading the counts does not lower the
        // throughput.
        result.locks = ReadLockStatistics(options.libDir);
        // Four integers of at most 20 characters, two %.9g values of at most 16, the flag, the
        // blanks and the newline stay well below 256. The newline ends the answer for the parent's
        // ReadLine.
        char answer[256];
        std::snprintf(answer, sizeof answer, "%ld %.9g %.9g %d %lld %lld %lld\n", result.installs,
                      result.seconds, result.longestInstall, result.locks.available ? 1 : 0,
                      result.locks.longestWaitMicros, result.locks.longestHoldMicros,
                      result.locks.writeTransactions);
        WriteAll(out, answer);
    }
}

struct RunResult {
    double installsPerSecond = 0;
    double longestInstall = 0;
    LockStatistics locks;  // longest wait and hold over the workers, writes summed
};

// Starts the workers, warms them up in turn, releases them together and then merges their answers.
// The warm installs lie outside the timed loops, so the throughput leaves out the cost of creating
// the store.
RunResult RunInstallers(const Options& options, const std::string& root, int processes, double duration) {
    const Dirs dirs = MakeDirs(root);
    std::vector<ChildWithPipe*> workers;
    for (int i = 0; i < processes; ++i) {
        const std::string productDir = root + "/product-W" + std::to_string(i);
        MakeDirectory(productDir);
        MakeDirectory(productDir + "/KIV");
        WriteFile(productDir + "/KIV/application.xml",
                  ApplicationXml(BenchProduct("-W" + std::to_string(i)), 100));
        // The index is copied because the loop goes on to change it. The options and directories
        // are captured by reference and stay in scope until the workers have finished below.
        workers.push_back(
            new ChildWithPipe([&, i](int in, int out) { InstallWorker(options, dirs, i, in, out); }));
    }
    // One after the other, so that no first install waits for another.
    for (ChildWithPipe* worker : workers) {
        worker->Send("warm");
        Check(worker->ReadLine() == "ready", "an installer failed its first install");
    }
    // All are told to go before any answer is read; reading in this loop would make the installers
    // run one after the other. A duration of 10 is sent as "go 10.000000", which the worker reads
    // back with %lf.
    for (ChildWithPipe* worker : workers) worker->Send("go " + std::to_string(duration));
    RunResult run;
    // Starts as true because it is combined with "and" below: one worker without statistics makes
    // the merged ones unavailable.
    run.locks.available = true;
    for (ChildWithPipe* worker : workers) {
        const std::string line = worker->ReadLine();
        WorkerResult result;
        int available = 0;
        Check(std::sscanf(line.c_str(), "%ld %lf %lf %d %lld %lld %lld", &result.installs, &result.seconds,
                          &result.longestInstall, &available, &result.locks.longestWaitMicros,
                          &result.locks.longestHoldMicros, &result.locks.writeTransactions) == 7,
              "an installer answered " + line);
        // Rates are added, each over its worker's own elapsed time: 40 installs in 10 s and 51 in
        // 10.2 s give 4 + 5 = 9 installs per second.
        run.installsPerSecond += static_cast<double>(result.installs) / result.seconds;
        if (result.longestInstall > run.longestInstall) run.longestInstall = result.longestInstall;
        run.locks.available = run.locks.available && available != 0;
        if (result.locks.longestWaitMicros > run.locks.longestWaitMicros)
            run.locks.longestWaitMicros = result.locks.longestWaitMicros;
        if (result.locks.longestHoldMicros > run.locks.longestHoldMicros)
            run.locks.longestHoldMicros = result.locks.longestHoldMicros;
        run.locks.writeTransactions += result.locks.writeTransactions;
    }
    // The workers are owned here. An exit status other than 0 fails the scenario even when the
    // answer was complete.
    for (ChildWithPipe* worker : workers) {
        Check(worker->Finish(nullptr) == 0, "an installer failed");
        delete worker;
    }
    return run;
}

std::string Throughput(const RunResult& run) {
    return FormatNumber(run.installsPerSecond, 1) + " installs/s (longest install " +
           FormatDuration(run.longestInstall) + ")";
}

}  // namespace

// Runs one installer and then four, each time under a root of its own, so the second run does not
// start with the first one's store. The single installer appears in the notes for comparison; the
// verdict rests on the four alone.
void ContentionGroup(const Options& options, const std::string& scratch, std::vector<Row>* rows) {
    const double duration = options.full ? 30 : 10;
    const RunResult alone = RunInstallers(options, scratch + "/one", 1, duration);
    const RunResult together = RunInstallers(options, scratch + "/four", 4, duration);

    Row row;
    row.scenario = "4 processes installing for " + FormatNumber(duration, 0) + " s, against 1";
    row.floor = "-";
    row.ratio = "-";
    row.spread = "-";
    row.target = "longest lock wait ≤ 50 ms and ≤ 10× longest hold";
    row.notes = "4 processes: " + Throughput(together) + "; 1 process: " + Throughput(alone);
    if (together.locks.available) {
        // The library counts microseconds, while FormatDuration and the limits below work in
        // seconds.
        const double wait = static_cast<double>(together.locks.longestWaitMicros) * 1e-6;
        const double hold = static_cast<double>(together.locks.longestHoldMicros) * 1e-6;
        row.ours = "wait " + FormatDuration(wait);
        row.notes += "; longest hold " + FormatDuration(hold) + ", " +
                     std::to_string(together.locks.writeTransactions) + " write transactions";
        // Both limits must hold. A wait of 30 ms with a longest hold of 2 ms is below 50 ms but
        // above 10 × 2 = 20 ms, so it is missed; with a hold of 4 ms it is met.
        row.verdict = wait <= 0.050 && wait <= 10 * hold ? "met" : "missed";
    } else {
        row.ours = "n/a";
        row.verdict = "-";
        row.notes += "; the service library reports no lock statistics";
    }
    rows->push_back(row);
}

}  // namespace bench
