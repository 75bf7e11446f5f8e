// The product log and the service wrappers: 100,000 product log lines
// against the same bytes by fprintf and fflush; vex_getversion against
// opening the log, its three lines and closing it; and a wrapper call
// against the resolved entry point called directly. These run the copy of
// the system linked into the driver, which reaches what no entry point
// exposes.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "fixture.h"
#include "floor.h"
#include "kiv/kivservices_api.h"
#include "log/product_log.h"
#include "scenarios.h"

using productlog::CloseProductLog;
using productlog::OpenProductLog;
using productlog::VexLog;

namespace bench {

namespace {

// This count is both the loop length on each side and the divisor given to CompareRow, so the row
// shows the time of one line. The two counts below work the same way for their rows.
const int kLines = 100000;
const int kVersionCalls = 1000;
const int kWrapperCalls = 100000;
// Both sides format with this one string. If only one side changed, the two logs would no longer
// hold the same bytes and the ratio would mean nothing.
const char kLineFormat[] = "product log line %d of the benchmark";

// The directories of one side, and the linked system set up to find the
// service library in the working directory.
void UseLinkedSystem(const Options& options, const Dirs& dirs) {
    // The change of directory below holds for the rest of the process, so a relative scratch or
    // libDir path would resolve against the new directory in everything that runs afterwards.
    UseDirs(dirs);
    Check(::chdir(options.libDir.c_str()) == 0, "cannot change into " + options.libDir);
}

}  // namespace

// Measures two rows in turn on the same directories. One FloorLog object serves both floors,
// opened and closed anew in every timed run.
void LogGroup(const Options& options, const std::string& scratch, std::vector<Row>* rows) {
    const Dirs ours = MakeDirs(scratch + "/ours");
    const Dirs floor = MakeDirs(scratch + "/floor");
    UseLinkedSystem(options, ours);
    FloorLog log(FloorLog::Style::kProduct);

    const Pair lines = Alternate(
        options.Reps(7, 15),
        [&] {
            ::remove(ours.ProductLog().c_str());
            // The old log is removed before the clock starts, so each repetition begins without a
            // file and the removal costs neither side anything.
            return Time([&] {
                OpenProductLog();
                for (int i = 0; i < kLines; ++i) VexLog(kKIVLogInformational, kLineFormat, i);
                CloseProductLog();
            });
        },
        [&] {
            ::remove(floor.ProductLog().c_str());
            return Time([&] {
                log.Open(floor.ProductLog());
                // The prefix is 19 characters, so each snprintf writes from offset 19 and may use
                // 128 - 19 = 109 bytes. The longest text, for i = 99999, has 39 characters and
                // fits with its terminator. The prefix itself is written once and reused by every
                // line.
                char message[128] = "VEX informational: ";
                const size_t prefix = std::strlen(message);
                for (int i = 0; i < kLines; ++i) {
                    std::snprintf(message + prefix, sizeof message - prefix, kLineFormat, i);
                    log.Write(message);
                }
                // Closing the product log adds this line on our side, so the floor has to write it
                // too.
                log.Write("VEX informational: Releasing Logger");
                log.Close();
            });
        });
    rows->push_back(CompareRow("product log line (100,000 between an open and a close)", lines, kLines, 1.3,
                               "≤ 1.3×", "per line; the floor formats the time of each line"));

    ::remove(ours.ProductLog().c_str());
    // The log was just removed, so it holds the lines of these two calls alone. The null outputs
    // are fine here because only the log lines are wanted.
    vex_getversion(nullptr, nullptr, nullptr, nullptr);
    vex_getversion(nullptr, nullptr, nullptr, nullptr);
    const std::vector<std::string> all = ProductLogMessages(ours.ProductLog());
    // Keeps the second call's lines, which relies on both calls logging equally many. With six
    // lines in the log, the copy starts at index 3 and keeps three.
    const std::vector<std::string> messages(all.begin() + static_cast<long>(all.size() / 2), all.end());
    const Pair version = Alternate(
        options.Reps(11, 21),
        [&] {
            ::remove(ours.ProductLog().c_str());
            return Time([&] {
                int major, minor, revision;
                const char* text;
                for (int i = 0; i < kVersionCalls; ++i) vex_getversion(&major, &minor, &revision, &text);
            });
        },
        [&] {
            ::remove(floor.ProductLog().c_str());
            return Time([&] {
                for (int i = 0; i < kVersionCalls; ++i) {
                    log.Open(floor.ProductLog());
                    // The messages recorded from a whole call include what its close wrote, so no
                    // release line is added here as it was in the first measurement.
                    log.WriteAll(messages);
                    log.Close();
                }
            });
        });
    rows->push_back(CompareRow(
        "vex_getversion", version, kVersionCalls, 1.3, "≤ 1.3×",
        "per call; floor: open, marker test, " + std::to_string(messages.size()) + " lines, close"));
}

// Both sides pass the same handle, buffer, key and payload code, so the difference between them is
// the cost of the wrapper alone.
void WrapperGroup(const Options& options, const std::string& scratch, std::vector<Row>* rows) {
    const Product product = BenchProduct();
    const Dirs dirs = MakeDirs(scratch + "/ours");
    WriteFile(dirs.Config(), ApplicationXml(product, 100));
    UseLinkedSystem(options, dirs);
    // The product has to be recorded before the timing, because both sides look up a value stored
    // under its payload code.
    Check(kivconfig_process_file(dirs.Config().c_str(), product.payload.c_str(), nullptr, nullptr) == 0,
          "kivconfig_process_file failed");

    auto direct = ServiceEntries(options.libDir).value;
    KIVHandle pcd = C_KIVPCDServiceCreate();
    char buffer[512];
    const char* payload = product.payload.c_str();
    // Tried once before the runs, since the timed loops ignore the status and would otherwise time
    // failing lookups unnoticed.
    Check(direct(pcd, buffer, sizeof buffer, "KIVConfigPath", payload, kMasterPCD) == 0, "no KIVConfigPath");

    const Pair pair = Alternate(
        options.Reps(11, 21),
        [&] {
            return Time([&] {
                for (int i = 0; i < kWrapperCalls; ++i)
                    C_KIVPCDServiceValueForKeyInSubDomain(pcd, buffer, sizeof buffer, "KIVConfigPath",
                                                          payload, kMasterPCD);
            });
        },
        [&] {
            return Time([&] {
                for (int i = 0; i < kWrapperCalls; ++i)
                    direct(pcd, buffer, sizeof buffer, "KIVConfigPath", payload, kMasterPCD);
            });
        });
    // Both lambdas use this handle by reference, so it may be released only after the last
    // repetition.
    C_KIVRelease(pcd);
    rows->push_back(CompareRow("wrapper call (C_KIVPCDServiceValueForKeyInSubDomain)", pair, kWrapperCalls,
                               1.2, "≤ 1.2×", "per call; floor: the resolved entry point called directly"));
}

}  // namespace bench
