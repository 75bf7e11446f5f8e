// Setting N keys in one transaction through the service library's entry
// points, against a plain prepared-statement SQLite upsert loop writing the
// same rows with the same settings (WAL, synchronous=FULL, same table). Both
// run on a fresh store for every iteration; the ratio is printed at the end.
//
//   build/bin/pcd_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/kivservices_api.h"

namespace {

// The pointer types come from the API header's declarations, so a changed signature there shows up
// at compile time in the calls below.
struct Library {
    decltype(&C_KIVPCDServiceCreate) create;
    decltype(&C_KIVPCDServiceCheckDatabase) check;
    decltype(&C_KIVPCDServiceBeginTransaction) begin;
    decltype(&C_KIVPCDServiceEndTransaction) end;
    decltype(&C_KIVPCDServiceSetValueForKeyInSubDomain) set;
    decltype(&C_KIVRelease) release;
};

template <typename T>
void Resolve(void* module, T* slot, const char* name) {
    *slot = reinterpret_cast<T>(::dlsym(module, name));
    // Stops at load time with the missing name, instead of later with a call through a null
    // pointer.
    if (*slot == nullptr) throw std::runtime_error(std::string("missing ") + name);
}

const Library& Kiv() {
    // Loaded on the first call and kept for the process: the module is not closed, so the pointers
    // stay valid. If loading throws, the static stays unset and the next call tries again.
    static Library lib = [] {
        std::string path = std::string(VEX_BUILD_LIB_DIR) + "/libkivservices.so";
        // RTLD_NOW binds the library's functions at load, which keeps lazy binding out of the
        // timed loop; RTLD_LOCAL keeps its symbols from serving later lookups by other modules.
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) throw std::runtime_error(::dlerror());
        Library l;
        Resolve(module, &l.create, "C_KIVPCDServiceCreate");
        Resolve(module, &l.check, "C_KIVPCDServiceCheckDatabase");
        Resolve(module, &l.begin, "C_KIVPCDServiceBeginTransaction");
        Resolve(module, &l.end, "C_KIVPCDServiceEndTransaction");
        Resolve(module, &l.set, "C_KIVPCDServiceSetValueForKeyInSubDomain");
        Resolve(module, &l.release, "C_KIVRelease");
        return l;
    }();
    return lib;
}

// keys[i] and values[i] belong together: index 7 holds "Key7" and
// "/opt/product/payload-7/KIV/application.xml".
struct Rows {
    std::vector<std::string> keys, values;
    explicit Rows(int n) {
        for (int i = 0; i < n; ++i) {
            keys.push_back("Key" + std::to_string(i));
            values.push_back("/opt/product/payload-" + std::to_string(i) + "/KIV/application.xml");
        }
    }
};

// Both benchmarks get the same strings for a given n, built once and outside their loops.
// References stay valid while other sizes are added, since a std::map does not move its elements.
const Rows& RowsOf(int n) {
    static std::map<int, Rows> all;
    auto it = all.find(n);
    if (it == all.end()) it = all.emplace(n, Rows(n)).first;
    return it->second;
}

// A fresh, empty store directory per iteration.
class FreshStore {
public:
    FreshStore() {
        // An empty TMPDIR counts as unset.
        const char* tmp = ::getenv("TMPDIR");
        std::string templ = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                            "/pcd-bench-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so it needs a writable copy that ends in
        // NUL.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp");
        // The path is also exported as KIV_PCD_DIR, so a store must exist before the library's
        // handle is created. The destructor leaves the variable set; the next store replaces it.
        mDir = buf.data();
        ::setenv("KIV_PCD_DIR", mDir.c_str(), 1);
    }
    ~FreshStore() {
        // rmdir removes only an empty directory, so the WAL and shared-memory files that SQLite
        // keeps beside the database have to go first. A file that does not exist is passed over.
        for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((File() + suffix).c_str());
        ::rmdir(mDir.c_str());
    }
    std::string File() const { return mDir + "/pcd.sqlite"; }

private:
    std::string mDir;
};

void BM_EntryPoints(benchmark::State& state) {
    const Library& kiv = Kiv();
    const Rows& rows = RowsOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        FreshStore store;
        KIVHandle pcd = kiv.create();
        if (kiv.check(pcd, kMasterPCD) != 0) state.SkipWithError("store unusable");
        kiv.begin(pcd);
        state.ResumeTiming();
        // Adds 0 or 1 for each call and is looked at once the timer is paused, so that building an
        // error message stays out of the measurement.
        int failures = 0;
        for (size_t i = 0; i < rows.keys.size(); ++i)
            failures += kiv.set(pcd, rows.values[i].c_str(), rows.keys[i].c_str(), "BENCH",
                                kMasterPCD) != 0;
        // Ending the transaction can fail too, and a run whose rows were not stored must not count
        // as a time.
        failures += kiv.end(pcd) != 0;
        state.PauseTiming();
        if (failures != 0) state.SkipWithError("a write failed");
        // The handle goes before the store directory, which is deleted when store leaves scope at
        // the end of the iteration.
        kiv.release(pcd);
        state.ResumeTiming();
    }
    // Counts keys, not transactions, so the report shows keys per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void BM_PlainSqlite(benchmark::State& state) {
    const Rows& rows = RowsOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        FreshStore store;
        sqlite3* db = nullptr;
        // The connection stays on one thread, so SQLite's own mutex on it is not needed.
        sqlite3_open_v2(store.File().c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_busy_timeout(db, 10000);
        // The chain stops at the first failure, and the settings are in place before the table is
        // made. WITHOUT ROWID keeps each row in the primary key's tree, so an upsert maintains one
        // tree instead of a table and an index.
        bool ok = Exec(db, "PRAGMA journal_mode = WAL") && Exec(db, "PRAGMA synchronous = FULL") &&
                  Exec(db,
                       "CREATE TABLE entries (db INTEGER NOT NULL CHECK (db IN (0, 1)),"
                       " named INTEGER NOT NULL CHECK (named IN (0, 1)),"
                       " subdomain TEXT NOT NULL CHECK (named = 1 OR subdomain = ''),"
                       " key TEXT NOT NULL, value TEXT NOT NULL,"
                       " PRIMARY KEY (db, named, subdomain, key)) WITHOUT ROWID");
        // Stays null if the setup fails before the prepare; finalizing a null statement does
        // nothing.
        sqlite3_stmt* upsert = nullptr;
        ok = ok && sqlite3_prepare_v3(db,
                                      "INSERT INTO entries (db, named, subdomain, key, value) "
                                      "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (db, named, "
                                      "subdomain, key) DO UPDATE SET value = excluded.value",
                                      -1, SQLITE_PREPARE_PERSISTENT, &upsert, nullptr) == SQLITE_OK;
        if (!ok) state.SkipWithError("plain setup failed");
        state.ResumeTiming();
        // IMMEDIATE takes the write lock here instead of at the first insert.
        int failures = !Exec(db, "BEGIN IMMEDIATE");
        for (size_t i = 0; i < rows.keys.size(); ++i) {
            sqlite3_bind_int(upsert, 1, kMasterPCD);
            sqlite3_bind_int(upsert, 2, 1);
            // SQLITE_STATIC makes no copy, so the text must outlive the step; the literal does,
            // and RowsOf keeps the other strings.
            sqlite3_bind_text(upsert, 3, "BENCH", -1, SQLITE_STATIC);
            sqlite3_bind_text(upsert, 4, rows.keys[i].c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(upsert, 5, rows.values[i].c_str(), -1, SQLITE_STATIC);
            failures += sqlite3_step(upsert) != SQLITE_DONE;
            // Without the reset, binding the next row would be refused as misuse.
            sqlite3_reset(upsert);
        }
        // With WAL and synchronous=FULL the log is synced at the commit, so the cost of durability
        // falls here once for all N rows.
        failures += !Exec(db, "COMMIT");
        state.PauseTiming();
        if (failures != 0) state.SkipWithError("a plain write failed");
        // The statement goes first, because sqlite3_close refuses to close a connection that still
        // has one.
        sqlite3_finalize(upsert);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Keeps each run's real time per iteration so that the ratio can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Aggregates and failed runs are left out. The key is put together from the function name
        // and the argument, as in "BM_EntryPoints/1000", without the time settings that the full
        // run name carries. With repetitions the last one stays.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                mSeconds[run.run_name.function_name + "/" + run.run_name.args] =
                    run.real_accumulated_time / run.iterations;
    }
    void PrintRatios() const {
        // These sizes must match the ones registered in main.
        for (int n : {1000, 10000, 100000}) {
            auto a = mSeconds.find("BM_EntryPoints/" + std::to_string(n));
            auto b = mSeconds.find("BM_PlainSqlite/" + std::to_string(n));
            // A size is missing when a filter left it out or its run failed; a ratio needs both
            // sides.
            if (a == mSeconds.end() || b == mSeconds.end()) continue;
            // Above 1 the entry points are slower: 12 ms against 10 ms prints 1.200.
            std::printf("N=%-6d entry points %9.3f ms  plain loop %9.3f ms  ratio %.3f\n", n,
                        a->second * 1e3, b->second * 1e3, a->second / b->second);
        }
    }

private:
    std::map<std::string, double> mSeconds;
};

}  // namespace

int main(int argc, char** argv) {
    for (int n : {1000, 10000, 100000}) {
        // Interleaved, so that both sides of a ratio run under the same conditions.
        // Long enough for several commits of the largest size: one is noise.
        benchmark::RegisterBenchmark("BM_EntryPoints", BM_EntryPoints)
            ->Arg(n)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_PlainSqlite", BM_PlainSqlite)
            ->Arg(n)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the flags it knows, so whatever remains is a mistake on the command
    // line.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios exist only after the runs, since ReportRuns fills them in.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
