// An install, its uninstall and the path query with 10,000 (and, in the
// full form, 100,000) other products installed, against the same calls with
// none: the store holds the records of each other product and the tag
// folder a tag file of each. Making 100,000 products takes minutes, so each
// size's store and tags are made once and kept in the fixture directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <stdexcept>

#include "fixture.h"
#include "floor.h"
#include "scenarios.h"

namespace bench {

namespace {

const int kQueryBatch = 1000;
// Changed whenever what a fixture holds changes, so that an old one is
// never taken for a new one.
const char kFixtureVersion[] = "v1";

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return names;
    while (struct dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

void CopyFile(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    Check(in >= 0, "cannot open " + from);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(out >= 0, "cannot create " + to);
    static char buffer[1 << 20];
    ssize_t n;
    while ((n = ::read(in, buffer, sizeof buffer)) > 0)
        Check(::write(out, buffer, n) == n, "cannot write " + to);
    Check(n == 0, "cannot read " + from);
    ::close(in);
    Check(::close(out) == 0, "cannot write " + to);
}

// The fixture of `count` other products: pcd.sqlite and tags/, made below a
// name of its own and renamed into place whole, so that an interrupted
// making is never used.
std::string Fixture(const Options& options, const std::string& scratch, int count) {
    const std::string dir = options.fixtures + "/installed-" + std::to_string(count) + "-" + kFixtureVersion;
    if (Exists(dir + "/pcd.sqlite")) return dir;
    MakeDirectory(options.fixtures);
    std::fprintf(stderr, "vex_bench: making the fixture of %d products in %s (once)\n", count, dir.c_str());
    const double start = Now();

    // A store made by the system, and the tag an install of the bench
    // product writes, as the model of every other product's tag.
    const Dirs model = MakeDirs(scratch + "/model-" + std::to_string(count));
    const Product product = BenchProduct();
    WriteFile(model.Config(), ApplicationXml(product, 100));
    Check(RunProgram({options.self, "--child", "install", "ours", model.root}, nullptr) == 0,
          "the fixture's install failed");
    const std::vector<std::string> tags = Names(model.TagDir());
    Check(tags.size() == 1, "expected one tag in " + model.TagDir());
    const std::string tagText = ReadFile(model.TagDir() + "/" + tags[0]);
    Check(RunProgram({options.self, "--child", "uninstall", "ours", model.root}, nullptr) == 0,
          "the fixture's uninstall failed");
    AddOtherProducts(model.Store(), count);

    const std::string partial = dir + ".partial";
    RemoveTree(partial);
    MakeDirectory(partial);
    MakeDirectory(partial + "/tags");
    CopyStore(model.Store(), partial + "/pcd.sqlite");
    for (int i = 0; i < count; ++i) {
        const std::string other = BenchProduct("-OTHER" + std::to_string(i)).name;
        std::string text = tagText;
        for (size_t at = text.find(product.name); at != std::string::npos;
             at = text.find(product.name, at + other.size()))
            text.replace(at, product.name.size(), other);
        WriteFile(partial + "/tags/" + std::to_string(i) + "-" + tags[0], text);
    }
    RemoveTree(model.root);
    Check(::rename(partial.c_str(), dir.c_str()) == 0, "cannot rename " + partial);
    std::fprintf(stderr, "vex_bench: fixture of %d products made in %.0f s\n", count, Now() - start);
    return dir;
}

// Puts the fixture's store and tags into the side's directories: the store
// copied (the calls write to it), the tags linked where the file system
// allows (nothing writes to another product's tag).
void UseFixture(const std::string& fixture, const Dirs& dirs) {
    CopyFile(fixture + "/pcd.sqlite", dirs.Store());
    MakeDirectory(dirs.app + "/Velora");
    MakeDirectory(dirs.TagDir());
    for (const std::string& name : Names(fixture + "/tags")) {
        const std::string from = fixture + "/tags/" + name;
        const std::string to = dirs.TagDir() + "/" + name;
        if (::link(from.c_str(), to.c_str()) != 0) CopyFile(from, to);
    }
}

// A process that installs and uninstalls the bench product on its side's
// store once, then answers each command with the seconds it took:
// "install", "uninstall", "query N". Before each install its tag is removed
// (untimed), so that every install writes it, as a first install does.
void Worker(const Options& options, const Dirs& dirs, int in, int out) {
    const Product product = BenchProduct();
    UseDirs(dirs);
    const Vex vex = Vex::Load(options.libDir);
    const std::vector<std::string> before = Names(dirs.TagDir());
    const std::set<std::string> others(before.begin(), before.end());
    vex.Install(product, dirs.Config());
    std::string tag;
    for (const std::string& name : Names(dirs.TagDir()))
        if (others.count(name) == 0) tag = name;
    Check(!tag.empty(), "the install wrote no tag");
    vex.Uninstall(product);
    WriteAll(out, "ready\n");
    std::string command;
    while (ReadLineFrom(in, &command)) {
        ::remove(dirs.ProductLog().c_str());
        double seconds = 0;
        int count = 0;
        if (command == "install") {
            ::remove((dirs.TagDir() + "/" + tag).c_str());
            seconds = Time([&] { vex.Install(product, dirs.Config()); });
        } else if (command == "uninstall") {
            seconds = Time([&] { vex.Uninstall(product); });
        } else {
            Check(std::sscanf(command.c_str(), "query %d", &count) == 1, "bad command " + command);
            vex.Install(product, dirs.Config());
            seconds = Time([&] {
                for (int i = 0; i < count; ++i) vex.QueryPath(product);
            });
            vex.Uninstall(product);
        }
        char answer[64];
        std::snprintf(answer, sizeof answer, "%.9g\n", seconds);
        WriteAll(out, answer);
    }
}

std::string Thousands(int n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
    return digits;
}

void MeasureSize(const Options& options, const std::string& scratch, int count, std::vector<Row>* rows) {
    const std::string fixture = Fixture(options, scratch, count);
    const Product product = BenchProduct();
    const std::string text = ApplicationXml(product, 100);
    const Dirs many = MakeDirs(scratch + "/many-" + std::to_string(count));
    const Dirs none = MakeDirs(scratch + "/none-" + std::to_string(count));
    WriteFile(many.Config(), text);
    WriteFile(none.Config(), text);
    UseFixture(fixture, many);

    ChildWithPipe manyWorker([&](int in, int out) { Worker(options, many, in, out); });
    ChildWithPipe noneWorker([&](int in, int out) { Worker(options, none, in, out); });
    Check(manyWorker.ReadLine() == "ready" && noneWorker.ReadLine() == "ready", "a worker failed");
    auto run = [](ChildWithPipe& worker, const std::string& command) {
        worker.Send(command);
        return std::stod(worker.ReadLine());
    };
    // One untimed round of each warms the caches.
    for (ChildWithPipe* worker : {&manyWorker, &noneWorker}) {
        run(*worker, "install");
        run(*worker, "uninstall");
        run(*worker, "query 100");
    }
    Pair install, uninstall, query;
    const int reps = options.Reps(21, 41);
    for (int i = 0; i < reps; ++i) {
        install.ours.values.push_back(run(manyWorker, "install"));
        install.floor.values.push_back(run(noneWorker, "install"));
        uninstall.ours.values.push_back(run(manyWorker, "uninstall"));
        uninstall.floor.values.push_back(run(noneWorker, "uninstall"));
    }
    for (int i = 0; i < options.Reps(7, 15); ++i) {
        query.ours.values.push_back(run(manyWorker, "query " + std::to_string(kQueryBatch)));
        query.floor.values.push_back(run(noneWorker, "query " + std::to_string(kQueryBatch)));
    }
    const std::string at = " at " + Thousands(count) + " installed products (floor: none)";
    const std::string notes =
        "the same call in a process of the same kind whose store and tag folder hold no "
        "other product";
    rows->push_back(CompareRow("install" + at, install, 1, 1.2, "≤ 1.2×", notes));
    rows->push_back(CompareRow("uninstall" + at, uninstall, 1, 1.2, "≤ 1.2×", notes));
    rows->push_back(CompareRow("path query" + at, query, kQueryBatch, 1.2, "≤ 1.2×", "per query; " + notes));
}

}  // namespace

void InstalledGroup(const Options& options, const std::string& scratch, std::vector<Row>* rows) {
    MeasureSize(options, scratch, 10000, rows);
    if (options.full) {
        MeasureSize(options, scratch, 100000, rows);
    } else {
        for (const char* call : {"install", "uninstall", "path query"})
            rows->push_back(Row{std::string(call) + " at 100,000 installed products (floor: none)", "-", "-",
                                "-", "-", "≤ 1.2×", "-", "run with --full"});
    }
}

}  // namespace bench
