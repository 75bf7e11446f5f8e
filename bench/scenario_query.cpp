// The install path query: 10,000 queries (each with its cleanup) against
// the log's open, the same lines and its close with stdio plus a prepared
// SELECT of the two keys on an open connection; and one query's cost with
// 10 other products in the store against 10,000.
#include <cstdio>
#include <stdexcept>

#include "fixture.h"
#include "floor.h"
#include "scenarios.h"

namespace bench {

namespace {

const int kQueries = 10000;
const int kInstallKeys = 100;

// One floor query: open the log, read both paths, derive the install directory, write the recorded
// lines, close the log. The store connection belongs to the caller and stays open across queries,
// while the log is opened anew each time.
void FloorQuery(FloorStore& store, const Dirs& dirs, const Product& product,
                const std::vector<std::string>& messages) {
    FloorLog log(FloorLog::Style::kProduct);
    log.Open(dirs.ProductLog());
    std::string config;
    std::string relative;
    store.Get(kMaster, product.payload.c_str(), "KIVConfigPath", &config);
    store.Get(kMaster, product.payload.c_str(), "KIVConfigRelativePath", &relative);
    size_t matched = 0;
    while (matched < config.size() && matched < relative.size() &&
           config[config.size() - 1 - matched] == relative[relative.size() - 1 - matched])
        ++matched;
    // The extra 1 drops the slash before the relative part: 26 - 19 - 1 = 6 leaves /opt/p. When
    // the whole configuration path matched, that subtraction would wrap around, so the path is
    // kept as it is. An empty configuration path stays empty and fails the check below.
    const std::string path = matched < config.size() ? config.substr(0, config.size() - matched - 1) : config;
    Check(!path.empty(), "the floor found no path");
    log.WriteAll(messages);
    log.Close();
}

}  // namespace

// The records an install leaves, for `count` products other than the bench
// product, written straight into a store file.
void AddOtherProducts(const std::string& storeFile, int count) {
    const Product model = BenchProduct("-MODEL");
    // The keys are read from a real application.xml through the floor's own reader, once, and then
    // recoded for each product. The temporary file lies beside the store and is gone before the
    // store is opened.
    const std::vector<FloorKey> keys = [&] {
        const std::string path = storeFile + ".model.xml";
        WriteFile(path, ApplicationXml(model, kInstallKeys));
        std::vector<FloorKey> read = FloorReadKeys(path);
        ::remove(path.c_str());
        return read;
    }();
    FloorStore store(storeFile);
    // One transaction covers all products, so the cost of a commit is paid once and not for each
    // of up to 10,000 products.
    store.Begin();
    for (int i = 0; i < count; ++i) {
        const Product other = BenchProduct("-OTHER" + std::to_string(i));
        // Maps each code of the model to one of this product's own. A code that is neither the
        // payload nor the licensing code becomes the payload code with -SHARED, so every product
        // gets separate records and the store really grows with count.
        auto codeOf = [&](const FloorKey& k) -> std::string {
            if (k.code == model.payload) return other.payload;
            if (k.code == model.licensingCode) return other.licensingCode;
            return other.payload + "-SHARED";
        };
        for (const FloorKey& k : keys) {
            // The value of LicensingCode is itself a code, so it has to follow the product. The
            // other values are copied unchanged.
            const std::string value = k.key == "LicensingCode" ? other.licensingCode : k.value;
            store.Set(k.isProtected ? kMaster : kCache, codeOf(k).c_str(), k.key.c_str(), value.c_str());
        }
        const char* payload = other.payload.c_str();
        const std::string config = "/opt/products/" + other.payload + "/KIV/application.xml";
        // These records do not come from the keys read above. They are written directly, some
        // under the payload code and some under the licensing code.
        store.Set(kMaster, payload, "DefaultDriverPayload", payload);
        store.Set(kMaster, payload, "InstallDate", "1767225600");
        store.Set(kMaster, payload, "KIVConfigPath", config.c_str());
        store.Set(kMaster, payload, "MediaTag", "RET");
        const char* code = other.licensingCode.c_str();
        store.Set(kCache, code, "EULA_ACCEPTED", "1");
        store.Set(kCache, code, "EULA_LANGUAGE", "en_US");
        // Leads from the licensing code back to the payload code, the reverse of the LicensingCode
        // value.
        store.Set(kMaster, code, "PayloadCode", payload);
        for (const Override& o : InstallOverrides())
            store.Set(o.isProtected != 0 ? kMaster : kCache, payload, o.key.c_str(), o.value.c_str());
    }
    store.Commit();
}

// Installs the product, records the log lines of one query, and only then copies the store, so
// that the floor reads the same records and writes the same lines as the queries it is compared
// with.
void PathQueryGroup(const Options& options, const std::string& scratch, std::vector<Row>* rows) {
    const Product product = BenchProduct();
    const Dirs ours = MakeDirs(scratch + "/ours");
    const Dirs floor = MakeDirs(scratch + "/floor");
    WriteFile(ours.Config(), ApplicationXml(product, kInstallKeys));
    UseDirs(ours);
    const Vex vex = Vex::Load(options.libDir);
    vex.Install(product, ours.Config());
    ::remove(ours.ProductLog().c_str());
    // The install's lines were removed just before, so the log holds two queries only. Splitting
    // it in the middle needs both to log the same number of lines.
    vex.QueryPath(product);
    vex.QueryPath(product);
    const std::vector<std::string> all = ProductLogMessages(ours.ProductLog());
    // The second query's lines: one query's worth.
    const std::vector<std::string> messages(all.begin() + static_cast<long>(all.size() / 2), all.end());
    // The copy has to be complete before the floor opens its connection on the file.
    CopyStore(ours.Store(), floor.Store());
    FloorStore store(floor.Store());

    const Pair pair = Alternate(
        options.Reps(5, 11),
        [&] {
            ::remove(ours.ProductLog().c_str());
            return Time([&] {
                for (int i = 0; i < kQueries; ++i) vex.QueryPath(product);
            });
        },
        [&] {
            ::remove(floor.ProductLog().c_str());
            return Time([&] {
                for (int i = 0; i < kQueries; ++i) FloorQuery(store, floor, product, messages);
            });
        });
    // The divisor is 1, so this row gives the time of the whole batch of 10,000 and not of one
    // query.
    rows->push_back(CompareRow("10,000 install path queries (query + cleanup)", pair, 1, 1.5, "≤ 1.5×",
                               std::to_string(messages.size()) + " log lines per query"));
}

namespace {

// A process that installs the bench product on its own store, then answers
// "go N" with the seconds N path queries took.
void QueryWorker(const Options& options, const Dirs& dirs, int in, int out) {
    const Product product = BenchProduct();
    UseDirs(dirs);
    const Vex vex = Vex::Load(options.libDir);
    vex.Install(product, dirs.Config());
    // Sent only after the install is done. The parent waits for it before it writes to this store
    // from its own process.
    WriteAll(out, "ready\n");
    std::string command;
    // The worker lives until no further line can be read from the pipe.
    while (ReadLineFrom(in, &command)) {
        int count = 0;
        Check(std::sscanf(command.c_str(), "go %d", &count) == 1, "bad command " + command);
        ::remove(dirs.ProductLog().c_str());
        // Only the queries are timed; removing the log and talking over the pipe stay outside.
        const double seconds = Time([&] {
            for (int i = 0; i < count; ++i) vex.QueryPath(product);
        });
        char answer[64];
        std::snprintf(answer, sizeof answer, "%.9g\n", seconds);
        WriteAll(out, answer);
    }
}

}  // namespace

void StoreGrowthGroup(const Options& options, const std::string& scratch, std::vector<Row>* rows) {
    const Product product = BenchProduct();
    const Dirs few = MakeDirs(scratch + "/few");
    const Dirs many = MakeDirs(scratch + "/many");
    const std::string text = ApplicationXml(product, kInstallKeys);
    WriteFile(few.Config(), text);
    WriteFile(many.Config(), text);

    // Each worker installs from a configuration file that must already be written, and keeps its
    // own store open while the parent adds records to it.
    ChildWithPipe fewWorker([&](int in, int out) { QueryWorker(options, few, in, out); });
    ChildWithPipe manyWorker([&](int in, int out) { QueryWorker(options, many, in, out); });
    // Both installs must be finished before the other products are added below.
    Check(fewWorker.ReadLine() == "ready" && manyWorker.ReadLine() == "ready", "a query worker failed");
    AddOtherProducts(few.Store(), 10);
    AddOtherProducts(many.Store(), 10000);

    const int batch = 1000;
    // Sends one batch and blocks until its time comes back, so the two workers never run queries
    // at the same moment. std::stod throws if the answer is not a number.
    auto run = [&](ChildWithPipe& worker) {
        worker.Send("go " + std::to_string(batch));
        return std::stod(worker.ReadLine());
    };
    // The first batch of each warms the caches of the store that grew.
    run(fewWorker);
    run(manyWorker);
    // The large store takes the place of ours and the small one that of the floor, so the ratio is
    // the slowdown caused by the additional products.
    const Pair pair = Alternate(
        options.Reps(7, 15), [&] { return run(manyWorker); }, [&] { return run(fewWorker); });
    rows->push_back(CompareRow("path query, 10,000 other products installed (floor: 10)", pair, batch, 1.2,
                               "≤ 1.2×",
                               "per query; the other products' records written straight into the store"));
}

}  // namespace bench
