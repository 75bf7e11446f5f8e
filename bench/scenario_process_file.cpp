// kivconfig_process_file at growing sizes, against the same required steps
// done directly: a fresh store connection per call, the stamp with its
// atomic save, the second reading, the driver file round trip and one
// transaction of prepared upserts. Each size also reports how its time grew
// from the size before and the peak memory of one call in a fresh process.
#include <cstdio>
#include <stdexcept>

#include "fixture.h"
#include "floor.h"
#include "scenarios.h"

namespace bench {

namespace {

const int kSizes[] = {1000, 10000, 100000, 1000000};

std::string Keys(int n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
    return digits;
}

void FloorProcessFile(const Dirs& dirs, const Product& product, const std::vector<std::string>& messages) {
    FloorLog log(FloorLog::Style::kProduct);
    log.Open(dirs.ProductLog());
    {
        FloorStore store(dirs.Store());
        store.Begin();
        FloorRecordConfiguration(store, dirs.Config(), product.payload, product.payload, dirs.tmp);
        store.Commit();
    }
    log.WriteAll(messages);
    log.Close();
}

void OursProcessFile(const Vex& vex, const Dirs& dirs, const Product& product) {
    const int status =
        vex.processFile(dirs.Config().c_str(), product.payload.c_str(), product.payload.c_str(), nullptr);
    Check(status == 0, "kivconfig_process_file answered " + std::to_string(status));
}

struct SizeResult {
    double ours = 0;
    double floor = 0;
    Row row;
};

long PeakMiB(const Options& options, const char* side, const std::string& root, int keys) {
    long peak = 0;
    const int status =
        RunProgram({options.self, "--child", "process-file", side, root, std::to_string(keys)}, &peak);
    Check(status == 0, std::string("the ") + side + " memory child failed");
    return (peak + 512) / 1024;
}

// One size, in a process of its own: the store's connections of one size
// never serve the next.
SizeResult MeasureSize(const Options& options, const std::string& scratch, int keys, int reps) {
    const Product product = BenchProduct();
    const Dirs ours = MakeDirs(scratch + "/ours-" + std::to_string(keys));
    const Dirs floor = MakeDirs(scratch + "/floor-" + std::to_string(keys));
    const std::string text = ApplicationXml(product, keys);
    WriteFile(ours.Config(), text);
    WriteFile(floor.Config(), text);

    // Peak memory first, before this process has loaded anything.
    const long oursPeak = PeakMiB(options, "ours", ours.root, keys);
    const long floorPeak = PeakMiB(options, "floor", floor.root, keys);

    UseDirs(ours);
    const Vex vex = Vex::Load(options.libDir);
    // A first call of each fills its store; the second is what every later
    // call looks like, and its lines are what the floor writes.
    OursProcessFile(vex, ours, product);
    ::remove(ours.ProductLog().c_str());
    OursProcessFile(vex, ours, product);
    const std::vector<std::string> messages = ProductLogMessages(ours.ProductLog());
    FloorProcessFile(floor, product, messages);

    const Pair pair = Alternate(
        reps, [&] { return Time([&] { OursProcessFile(vex, ours, product); }); },
        [&] { return Time([&] { FloorProcessFile(floor, product, messages); }); });
    SizeResult result;
    result.ours = pair.ours.Median();
    result.floor = pair.floor.Median();
    result.row = CompareRow(
        "kivconfig_process_file, " + Keys(keys) + " keys", pair, 1, 1.3, "≤ 1.3×",
        "peak RSS " + std::to_string(oursPeak) + " MiB / floor " + std::to_string(floorPeak) + " MiB");
    return result;
}

}  // namespace

void ProcessFileGroup(const Options& options, const std::string& scratch, std::vector<Row>* rows) {
    SizeResult previous;
    bool havePrevious = false;
    for (int keys : kSizes) {
        if (keys == 1000000 && !options.full) {
            rows->push_back(Row{"kivconfig_process_file, 1,000,000 keys", "-", "-", "-", "-", "≤ 1.3×", "-",
                                "run with --full"});
            continue;
        }
        const int reps = keys <= 1000     ? options.Reps(11, 21)
                         : keys <= 10000  ? options.Reps(7, 15)
                         : keys <= 100000 ? options.Reps(5, 9)
                                          : options.Reps(3, 3);
        std::string answer;
        ChildWithPipe child([&](int, int out) {
            SizeResult result = MeasureSize(options, scratch, keys, reps);
            char medians[64];
            std::snprintf(medians, sizeof medians, "%.9g %.9g\n", result.ours, result.floor);
            WriteAll(out, medians + SerializeRow(result.row));
        });
        Check(child.Finish(&answer) == 0, "the " + Keys(keys) + " keys run failed");
        SizeResult result;
        const size_t lf = answer.find('\n');
        Check(lf != std::string::npos &&
                  std::sscanf(answer.c_str(), "%lf %lf", &result.ours, &result.floor) == 2 &&
                  ParseRow(answer.substr(lf + 1, answer.size() - lf - 2), &result.row),
              "the " + Keys(keys) + " keys run answered nothing");
        if (havePrevious) {
            const double growth = result.ours / previous.ours;
            result.row.notes = "growth ×" + FormatNumber(growth, 1) + " (floor ×" +
                               FormatNumber(result.floor / previous.floor, 1) + ", target ≤ ×11); " +
                               result.row.notes;
            if (growth > 11) result.row.verdict = "missed";
        }
        rows->push_back(result.row);
        previous = result;
        havePrevious = true;
    }
}

int ProcessFileChild(const Options& options, const std::vector<std::string>& args) {
    Check(args.size() == 3, "process-file ours|floor ROOT KEYS");
    const Dirs dirs = MakeDirs(args[1]);
    const Product product = BenchProduct();
    if (args[0] == "ours") {
        UseDirs(dirs);
        OursProcessFile(Vex::Load(options.libDir), dirs, product);
    } else {
        FloorProcessFile(dirs, product, {});
    }
    return 0;
}

}  // namespace bench
