// kivconfig_process_file on generated application.xml files, next to the
// floor of the same required work done directly: TinyXML loading, stamping
// and atomically saving the file, TinyXML parsing it again, and a prepared
// SQLite upsert of the same rows in one transaction with the store's settings.
//
// Run: build/bin/process_file_bench --benchmark_counters_tabular=true
// Peak memory is the process's; run one size alone to read it for that size:
//   build/bin/process_file_bench --benchmark_filter='/100000'
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <tinyxml.h>

namespace {

// Called by nftw for each entry. Zero continues the walk even if a removal failed, so one stubborn
// file does not keep the rest.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

// One directory for the whole process, made on the first call. MakeDir puts everything below it,
// so main can remove it all in one walk.
std::string ScratchRoot() {
    static std::string root = [] {
        const char* base = ::getenv("VEX_TEST_SCRATCH");
        std::string templ = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                            "/vex-bench-XXXXXX";
        // mkdtemp fills in the name in place and needs a writable, NUL-terminated buffer.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp");
        return std::string(buf.data());
    }();
    return root;
}

// Makes one level only. A directory that is already there is fine, and usual: the library calls a
// benchmark function several times for one size, and BM_Floor asks for its directory again through
// WriteConfig.
std::string MakeDir(const std::string& name) {
    std::string dir = ScratchRoot() + "/" + name;
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

// An application.xml of n keys: most in "Payload", some in "Other"
// elements, every other key unprotected.
std::string GenerateConfig(int n) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Configuration>\n";
    text += "  <Payload defaultVeloraCode=\"DEF\">\n";
    // A tenth of the keys go to "Other": for n = 1000, keys 0 to 899 are in "Payload" and 900 to
    // 999 in "Other". Below 10 the division gives 0 and there is no "Other" element.
    int inPayload = n - n / 10;
    for (int i = 0; i < n; ++i) {
        if (i == inPayload) text += "  </Payload>\n  <Other veloraCode=\"OTHER\">\n";
        text += "    <Data key=\"key" + std::to_string(i) + "\"" +
                (i % 2 == 0 ? " protected=\"0\"" : "") + ">value of key " + std::to_string(i) +
                "</Data>\n";
    }
    // Closes whichever element is still open; "Other" was opened only if the loop reached
    // inPayload.
    text += inPayload < n ? "  </Other>\n" : "  </Payload>\n";
    return text + "</Configuration>\n";
}

std::string WriteConfig(const std::string& name, int n) {
    std::string path = MakeDir(name) + "/application.xml";
    // "wb" empties an existing file, so each call of a benchmark function starts from a
    // configuration without the stamp.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::string text = GenerateConfig(n);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
}

void SetPeakMemory(benchmark::State& state) {
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so 204800 becomes 200 MiB. It is a high-water mark that does
    // not fall, so a later benchmark reports at least the peak of the earlier ones.
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

using ProcessFileFn = int (*)(const char*, const char*, const char*, const char*);

ProcessFileFn LoadProcessFile() {
    // Loaded once and not closed, so the pointer stays valid for every size.
    static ProcessFileFn fn = [] {
        std::string path = std::string(VEX_BUILD_LIB_DIR) + "/libvex.so";
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) throw std::runtime_error(::dlerror());
        return reinterpret_cast<ProcessFileFn>(::dlsym(module, "kivconfig_process_file"));
    }();
    return fn;
}

void BM_ProcessFile(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    // Each size gets its own directories, so no run meets the rows of another size. The
    // environment is set before the first call into the library.
    std::string tag = "system-" + std::to_string(n);
    ::setenv("TMPDIR", MakeDir(tag + "-tmp").c_str(), 1);
    ::setenv("KIV_PCD_DIR", MakeDir(tag + "-pcd").c_str(), 1);
    std::string config = WriteConfig(tag, n);
    ProcessFileFn processFile = LoadProcessFile();
    // The file and the store directory stay the same from one iteration to the next.
    for (auto _ : state) {
        if (processFile(config.c_str(), "PAY", "DRV", nullptr) != 0) {
            state.SkipWithError("kivconfig_process_file failed");
            // SkipWithError does not leave a range-based loop by itself.
            break;
        }
    }
    state.counters["keys"] = n;
    SetPeakMemory(state);
}

// ---- The floor -------------------------------------------------------------------

struct Row {
    // The veloraCode of the enclosing element, bound as the subdomain by UpsertDirectly.
    std::string code;
    std::string key;
    std::string value;
    // 1 for a key with protected="0", otherwise 0.
    int db;
};

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// Load, stamp and save through a synced temporary file renamed over the original.
void StampDirectly(const std::string& path, const std::string& dir) {
    TiXmlDocument doc;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    Check(in != nullptr && doc.LoadFile(in), "load");
    std::fclose(in);
    // Relies on the generated file, which has a root and a "Payload" element; neither pointer is
    // tested.
    TiXmlElement* payload = doc.RootElement()->FirstChildElement("Payload");
    payload->SetAttribute("veloraCode", "PAY");
    // Beside the original, hence on the same file system, where rename replaces the file in one
    // step.
    std::string temp = path + ".new";
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    Check(out != nullptr && doc.SaveFile(out), "save");
    // fflush hands the stdio buffer to the kernel and fsync sends it on to the disk, so the order
    // matters. Both come before the rename, or a crash could leave the final name on incomplete
    // data.
    Check(std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0, "sync");
    std::fclose(out);
    Check(::rename(temp.c_str(), path.c_str()) == 0, "rename");
    // Syncing the file does not cover its directory entry; the directory's own sync makes the
    // rename last. dir must therefore be the one that holds path.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dfd);
    ::close(dfd);
}

void ReadDirectly(const std::string& path, std::vector<Row>* rows) {
    TiXmlDocument doc;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    Check(in != nullptr && doc.LoadFile(in), "reload");
    std::fclose(in);
    // Drops the rows of the previous iteration but keeps the memory for them.
    rows->clear();
    // Goes through every child of the root, so the keys in "Other" are read as well.
    for (TiXmlElement* e = doc.RootElement()->FirstChildElement(); e != nullptr;
         e = e->NextSiblingElement()) {
        // Read from the stamped file, so keys in "Payload" get "PAY" and those in "Other" get
        // "OTHER". This is why StampDirectly has to come first.
        const char* code = e->Attribute("veloraCode");
        for (TiXmlElement* d = e->FirstChildElement("Data"); d != nullptr;
             d = d->NextSiblingElement("Data")) {
            const char* prot = d->Attribute("protected");
            const TiXmlNode* first = d->FirstChild();
            // An element without content has no child node and gives an empty value.
            const TiXmlText* text = first != nullptr ? first->ToText() : nullptr;
            // With n = 1000, key0 becomes {"PAY", "key0", "value of key 0", 1}, key1 gets db 0,
            // and key900 gets "OTHER" and db 1. The key attribute must exist, because a
            // std::string cannot be built from null.
            rows->push_back({code != nullptr ? code : "", d->Attribute("key"),
                             text != nullptr ? text->Value() : "",
                             prot != nullptr && std::strcmp(prot, "0") == 0 ? 1 : 0});
        }
    }
}

sqlite3* OpenStore(const std::string& path) {
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
              SQLITE_OK,
          "open");
    // IF NOT EXISTS matters because the benchmark function may run again on the same file; rows
    // from the earlier call are then updated in place.
    Check(sqlite3_exec(db,
                       "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
                       "CREATE TABLE IF NOT EXISTS entries ("
                       " db INTEGER NOT NULL, named INTEGER NOT NULL, subdomain TEXT NOT NULL,"
                       " key TEXT NOT NULL, value TEXT NOT NULL,"
                       " PRIMARY KEY (db, named, subdomain, key)) WITHOUT ROWID;",
                       nullptr, nullptr, nullptr) == SQLITE_OK,
          "schema");
    return db;
}

void UpsertDirectly(sqlite3* db, sqlite3_stmt* upsert, const std::vector<Row>& rows) {
    // One transaction around all rows means one commit to sync instead of one for each row.
    Check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
    for (const Row& row : rows) {
        sqlite3_bind_int(upsert, 1, row.db);
        sqlite3_bind_int(upsert, 2, 1);
        // Bound without a copy; rows is not changed during the loop, so the pointers hold until
        // the step is done.
        sqlite3_bind_text(upsert, 3, row.code.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(upsert, 4, row.key.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(upsert, 5, row.value.c_str(), -1, SQLITE_STATIC);
        Check(sqlite3_step(upsert) == SQLITE_DONE, "upsert");
        // A statement that has been stepped must be reset before it can be bound again.
        sqlite3_reset(upsert);
    }
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
}

void BM_Floor(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    std::string tag = "floor-" + std::to_string(n);
    std::string dir = MakeDir(tag);
    std::string config = WriteConfig(tag, n);
    sqlite3* db = OpenStore(MakeDir(tag + "-pcd") + "/pcd.sqlite");
    sqlite3_stmt* upsert = nullptr;
    // Prepared once outside the loop, so that compiling the SQL is not part of an iteration.
    Check(sqlite3_prepare_v2(db,
                             "INSERT INTO entries (db, named, subdomain, key, value) "
                             "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (db, named, subdomain, key) "
                             "DO UPDATE SET value = excluded.value",
                             -1, &upsert, nullptr) == SQLITE_OK,
          "prepare");
    std::vector<Row> rows;
    for (auto _ : state) {
        // The three steps depend on each other: the stamp changes the file, the reading picks the
        // stamp up as the code, and the upsert stores what was read.
        StampDirectly(config, dir);
        ReadDirectly(config, &rows);
        UpsertDirectly(db, upsert, rows);
    }
    // Must come before the close, which fails while a statement is still open.
    sqlite3_finalize(upsert);
    sqlite3_close(db);
    state.counters["keys"] = n;
    SetPeakMemory(state);
}

// The floor is registered first and so runs before libvex.so is loaded; its peak memory does not
// include the library's.
BENCHMARK(BM_Floor)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessFile)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Nothing needs removing on this path, because the scratch directory is made only when
    // ScratchRoot is first called.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    // The removal comes after all benchmarks, since they share the scratch root. FTW_DEPTH visits
    // a directory after its contents, when it can be removed, and FTW_PHYS does not follow
    // symbolic links out of the tree.
    benchmark::Shutdown();
    ::nftw(ScratchRoot().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
