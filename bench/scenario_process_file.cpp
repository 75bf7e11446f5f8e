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

// The size whose row also sets ours against a floor that parses the file
// once, and whose target is set against the two-parse floor.
const int kOneParseSize = 100000;

void FloorProcessFile(const Dirs& dirs, const Product& product, const std::vector<std::string>& messages,
                      bool onePass = false) {
    FloorLog log(FloorLog::Style::kProduct);
    log.Open(dirs.ProductLog());
    {
        FloorStore store(dirs.Store());
        store.Begin();
        FloorRecordConfiguration(store, dirs.Config(), product.payload, product.payload, dirs.tmp, onePass);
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
    Row onePassRow;  // kOneParseSize only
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

    // Ours, the two-parse floor and (at one size) the one-parse floor in
    // turn, so that all three see the same load.
    const bool onePass = keys == kOneParseSize;
    const Dirs once = MakeDirs(scratch + "/once-" + std::to_string(keys));
    if (onePass) {
        WriteFile(once.Config(), text);
        FloorProcessFile(once, product, messages, true);
    }
    Pair pair;
    Pair onePassPair;
    for (int i = 0; i < reps; ++i) {
        Mark("ours");
        pair.ours.values.push_back(Time([&] { OursProcessFile(vex, ours, product); }));
        Mark("floor");
        pair.floor.values.push_back(Time([&] { FloorProcessFile(floor, product, messages); }));
        if (onePass) {
            Mark("floor-once");
            onePassPair.floor.values.push_back(
                Time([&] { FloorProcessFile(once, product, messages, true); }));
        }
        Mark(kMarkEnd);
    }
    SizeResult result;
    result.ours = pair.ours.Median();
    result.floor = pair.floor.Median();
    const std::string peak =
        "peak RSS " + std::to_string(oursPeak) + " MiB / floor " + std::to_string(floorPeak) + " MiB";
    if (onePass) {
        result.row = CompareRow("kivconfig_process_file, " + Keys(keys) + " keys (floor: two parses)", pair,
                                1, 0.8, "≤ 0.8×", peak);
        onePassPair.ours = pair.ours;
        result.onePassRow = CompareRow("kivconfig_process_file, " + Keys(keys) + " keys (floor: one parse)",
                                       onePassPair, 1, 1.3, "≤ 1.3×",
                                       "the same runs of ours; the floor reads the keys from the stamped "
                                       "document in memory");
    } else {
        result.row =
            CompareRow("kivconfig_process_file, " + Keys(keys) + " keys", pair, 1, 1.3, "≤ 1.3×", peak);
    }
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
            WriteAll(out, medians + SerializeRow(result.row) +
                              (keys == kOneParseSize ? SerializeRow(result.onePassRow) : ""));
        });
        Check(child.Finish(&answer) == 0, "the " + Keys(keys) + " keys run failed");
        SizeResult result;
        const size_t lf = answer.find('\n');
        const size_t rowEnd = answer.find('\n', lf + 1);
        Check(lf != std::string::npos && rowEnd != std::string::npos &&
                  std::sscanf(answer.c_str(), "%lf %lf", &result.ours, &result.floor) == 2 &&
                  ParseRow(answer.substr(lf + 1, rowEnd - lf - 1), &result.row),
              "the " + Keys(keys) + " keys run answered nothing");
        Row onePassRow;
        const bool haveOnePass = rowEnd + 1 < answer.size() &&
                                 ParseRow(answer.substr(rowEnd + 1, answer.size() - rowEnd - 2), &onePassRow);
        if (havePrevious) {
            const double growth = result.ours / previous.ours;
            result.row.notes = "growth ×" + FormatNumber(growth, 1) + " (floor ×" +
                               FormatNumber(result.floor / previous.floor, 1) + ", target ≤ ×11); " +
                               result.row.notes;
            if (growth > 11) result.row.verdict = "missed";
        }
        rows->push_back(result.row);
        if (haveOnePass) rows->push_back(onePassRow);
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
