// A whole install of a 100-key payload (begin, EULA, ten overrides, commit
// with tagging) and its uninstall, against the same durable work done
// directly: one commit per writing handle, the stamp and tag rewrites, with
// the same reads, parsing and log lines. The syncs of one install and one
// uninstall are counted with strace, each in a fresh program.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include "fixture.h"
#include "floor.h"
#include "scenarios.h"

namespace bench {

namespace {

// The row title and the file's heading spell out 100 as text, so they have to change along with
// this.
const int kInstallKeys = 100;

// What one recorded install of ours leaves for the floor to repeat.
struct Recording {
    // Filled from the logs and the tag directory after a real install and uninstall. The floor
    // replays these lines and this text, so both sides write the same content without the floor
    // having to work it out.
    std::vector<std::string> installLines;
    std::vector<std::string> installTagLines;
    std::vector<std::string> uninstallLines;
    std::string tagName;
    std::string tagText;
};

std::string TagPath(const Dirs& dirs, const Recording& recording) {
    return dirs.TagDir() + "/" + recording.tagName;
}

// Repeats the durable steps of an install in three transactions: the configuration, the EULA with
// the overrides, and the media tag with the payload code. The tag file and the log lines follow.
// The tag directory must hold no tag of that name on entry.
void FloorInstall(FloorStore& store, const Dirs& dirs, const Product& product, const Recording& recording,
                  const SharedRights& rights) {
    FloorLog log(FloorLog::Style::kProduct);
    log.Open(dirs.ProductLog());
    const char* payload = product.payload.c_str();

    store.Begin();
    FloorRecordConfiguration(store, dirs.Config(), product.payload, product.payload, dirs.tmp);
    store.Commit();

    std::string cle;
    // This code is the subdomain under which the EULA answers are stored, so it has to be read
    // before they can be written.
    store.Get(kMaster, payload, "LicensingCode", &cle);
    store.Begin();
    store.Set(kCache, cle.c_str(), "EULA_ACCEPTED", "1");
    store.Set(kCache, cle.c_str(), "EULA_LANGUAGE", "en_US");
    std::vector<Override> overrides = InstallOverrides();
    // The overrides are written last to first. Protected ones go to the master store and the
    // others to the cache.
    std::reverse(overrides.begin(), overrides.end());
    for (const Override& o : overrides)
        store.Set(o.isProtected != 0 ? kMaster : kCache, payload, o.key.c_str(), o.value.c_str());
    store.Commit();

    store.Begin();
    store.Set(kMaster, payload, "MediaTag", "RET");
    // The code is read a second time although it is already known, because the floor is meant to
    // pay for the same reads.
    store.Get(kMaster, payload, "LicensingCode", &cle);
    store.Set(kMaster, cle.c_str(), "PayloadCode", payload);
    store.Commit();

    FloorTaggingReads(store, product);
    FloorLog tagLog(FloorLog::Style::kTagging);
    tagLog.Open(dirs.TaggingLog());
    rights.Apply(tagLog.Descriptor(), false);
    rights.Apply(dirs.TagDir(), true);
    const std::string tagPath = TagPath(dirs, recording);
    struct stat st;
    // FloorUninstall leaves the tag in place, so callers empty the directory before an install.
    // Without that, the rewrite would replace a file where a first install creates one. lstat also
    // notices a symbolic link whose target is gone.
    Check(::lstat(tagPath.c_str(), &st) != 0, "the floor's tag is still there");
    AtomicRewrite(
        tagPath,
        [&](std::FILE* file) { std::fwrite(recording.tagText.data(), 1, recording.tagText.size(), file); },
        &rights);
    tagLog.WriteAll(recording.installTagLines);
    tagLog.Close();

    log.WriteAll(recording.installLines);
    log.Close();
}

// Undoes FloorInstall in the store and replays the uninstall's log lines. The configuration has to
// be read first, because its path is stored in the very subdomain that the transaction removes.
void FloorUninstall(FloorStore& store, const Dirs& dirs, const Product& product, const Recording& recording) {
    FloorLog log(FloorLog::Style::kProduct);
    log.Open(dirs.ProductLog());
    const char* payload = product.payload.c_str();

    std::string value;
    store.Get(kMaster, payload, "KIVConfigPath", &value);
    std::vector<FloorKey> keys = FloorReadKeys(value);
    store.Get(kMaster, payload, "LicensingCode", &value);
    store.Begin();
    // Keys are removed in the reverse of the order they were read, from the store their protection
    // selects. A key without a code passes a null subdomain. Removing them one by one is needed
    // because keys under other subdomains are not covered by the two removals of the payload's
    // subdomain.
    for (auto k = keys.rbegin(); k != keys.rend(); ++k)
        store.Remove(k->isProtected ? kMaster : kCache, k->hasCode ? k->code.c_str() : nullptr,
                     k->key.c_str());
    store.RemoveSubdomain(kCache, payload);
    store.RemoveSubdomain(kMaster, payload);
    store.Commit();

    // The tagging run finds no driver code any more and stops.
    store.Get(kMaster, payload, "DefaultDriverPayload", &value);
    store.Get(kMaster, payload, "LicensingCode", &value);
    store.Begin();
    store.Remove(kMaster, payload, "MediaTag");
    store.Remove(kMaster, payload, "LicensingCode");
    store.Commit();

    log.WriteAll(recording.uninstallLines);
    log.Close();
}

// The syncs of a traced program, by the file each synced. A sync of the
// store file itself only happens in a checkpoint, which also syncs the WAL
// just before it; both are counted apart from the rest.
struct SyncCount {
    // Stays false when nothing was traced, which tells "not measured" from a measured count of 0.
    // Once counted, total is the sum of the four fields below it.
    bool available = false;
    int total = 0;
    int checkpoint = 0;
    int wal = 0;
    int storeDirectory = 0;
    int other = 0;

    // The number held against the target. Checkpoints are left out because they depend on how far
    // the WAL has grown, not on the install being looked at.
    int WithoutCheckpoints() const { return total - checkpoint; }
    std::string Text() const {
        if (!available) return "n/a";
        // With a total of 9, of which 2 in checkpoints, 3 of the WAL and 4 of other files, the
        // text begins "7 + 2 in checkpoints (WAL 3, store dir 0".
        return std::to_string(WithoutCheckpoints()) + " + " + std::to_string(checkpoint) +
               " in checkpoints (WAL " + std::to_string(wal) + ", store dir " +
               std::to_string(storeDirectory) + ", files and dirs " + std::to_string(other) + ")";
    }
};

// These names must agree with the trace= list in Trace: a call missing there never reaches the
// output, and one missing here is ignored.
const char* const kSyncCalls[] = {"fsync", "fdatasync", "sync_file_range", "syncfs", "msync"};

// Counts the syncs in the output of `strace -f -y`; with a mark, only those
// between that mark and the next end mark.
SyncCount CountSyncs(const std::string& trace, const std::string& store, const std::string& mark) {
    enum Kind { kDb, kWal, kWalInCheckpoint, kOther, kStoreDir };
    std::vector<Kind> events;
    const std::string storeDir = store.substr(0, store.rfind('/'));
    // Without a mark the whole trace counts, as for a program that does a single install.
    bool counting = mark.empty();
    size_t start = 0;
    while (start < trace.size()) {
        size_t end = trace.find('\n', start);
        if (end == std::string::npos) end = trace.size();
        const std::string line = trace.substr(start, end - start);
        start = end + 1;
        if (!mark.empty() && line.find(kMarkPrefix) != std::string::npos) {
            // The closing quote makes the whole mark match, not just the beginning of a longer
            // one. A mark that is neither the wanted one nor the end mark leaves the counting as
            // it was.
            if (line.find(kMarkPrefix + mark + "\"") != std::string::npos) counting = true;
            if (line.find(std::string(kMarkPrefix) + kMarkEnd + "\"") != std::string::npos) counting = false;
            continue;
        }
        if (!counting) continue;
        // "<pid> call(fd<path>, ...)" with -f; the pid may be missing.
        size_t from = 0;
        while (from < line.size() && line[from] >= '0' && line[from] <= '9') ++from;
        while (from < line.size() && line[from] == ' ') ++from;
        // From "1234 fsync(5</a/b>) = 0" this leaves "fsync(5</a/b>) = 0".
        const std::string call = line.substr(from);
        bool isSync = false;
        // The name must stand at the very start and be followed by its parenthesis. When strace
        // splits a call in two, the "<... fsync resumed>" half therefore does not match, and the
        // call counts once, by its first half.
        for (const char* name : kSyncCalls)
            isSync = isSync || call.compare(0, std::string(name).size() + 1, std::string(name) + "(") == 0;
        if (!isSync) continue;
        // strace -y prints the path in angle brackets after the descriptor. msync has no
        // descriptor, so no path is found for it and it falls under the other files.
        const size_t open = call.find('<');
        const size_t close = call.find('>', open);
        const std::string path = open != std::string::npos && close != std::string::npos
                                     ? call.substr(open + 1, close - open - 1)
                                     : "";
        events.push_back(path == store            ? kDb
                         : path == store + "-wal" ? kWal
                         : path == storeDir       ? kStoreDir
                                                  : kOther);
    }
    SyncCount count;
    count.available = true;
    count.total = static_cast<int>(events.size());
    // Each store sync claims the nearest earlier WAL sync that is not yet claimed. For WAL, WAL,
    // store, the second WAL sync and the store sync form the checkpoint, which leaves 1 of 3
    // outside it. Relabelling the event keeps a later checkpoint from claiming it again and keeps
    // it out of the WAL count below.
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i] != kDb) continue;
        ++count.checkpoint;
        // The index is unsigned, so it is tested before it is lowered; for i = 0 the body does not
        // run.
        for (size_t j = i; j-- > 0;) {
            if (events[j] == kWal) {
                events[j] = kWalInCheckpoint;
                ++count.checkpoint;
                break;
            }
        }
    }
    for (Kind kind : events) {
        count.wal += kind == kWal;
        count.storeDirectory += kind == kStoreDir;
        count.other += kind == kOther;
    }
    return count;
}

// True when this process runs under a tracer already (a profile of the
// driver): strace cannot trace what is traced.
bool BeingTraced() {
    const std::string status = ReadFile("/proc/self/status");
    const size_t at = status.find("TracerPid:");
    // atoi skips the tab after the label and stops at the end of the line. A tracer pid of 0 means
    // that nobody is tracing.
    return at != std::string::npos && std::atoi(status.c_str() + at + std::strlen("TracerPid:")) != 0;
}

// Runs `vex_bench --child WHAT SIDE ROOT` under strace; empty when there is
// no strace or this process is traced itself.
std::string Trace(const Options& options, const std::string& scratch, const std::string& what,
                  const std::string& side, const Dirs& dirs) {
    const std::string output = scratch + "/strace-" + what + "-" + side + ".txt";
    // CountSyncs relies on these options: -f follows children and puts the pid in front, and -y
    // adds the path of a descriptor. The access calls are traced as well because the marks have to
    // show up between the syncs.
    const std::vector<std::string> argv = {
        "/usr/bin/strace",
        "-f",
        "-qq",
        "-y",
        "-e",
        "signal=none",
        "-e",
        "trace=fsync,fdatasync,sync_file_range,syncfs,msync,access,faccessat,faccessat2",
        "-o",
        output,
        options.self,
        "--child",
        what,
        side,
        dirs.root};
    if (::access(argv[0].c_str(), X_OK) != 0 || BeingTraced()) return "";
    // strace exits with the status of the program it ran, so this also catches a failure of the
    // child itself.
    Check(RunProgram(argv, nullptr) == 0, "the traced " + what + " failed");
    return ReadFile(output);
}

// The syncs of one install and one uninstall: alone in a fresh process, and
// in a process that has installed and uninstalled before.
struct SyncCounts {
    // The fresh counts come from two programs that do one action each, the other two from the
    // marked second round of a single "cycle" program.
    SyncCount freshInstall, freshUninstall, install, uninstall;
};

// The order matters: the traced uninstall removes what the traced install has just put in, and the
// cycle then starts from an uninstalled product. The store must exist beforehand, or its creation
// would be counted too.
SyncCounts CountSideSyncs(const Options& options, const std::string& scratch, const std::string& side,
                          const Dirs& dirs) {
    SyncCounts counts;
    EmptyDirectory(dirs.TagDir());
    std::string trace = Trace(options, scratch, "install", side, dirs);
    // If the first trace gives nothing, the others would not either, so all four counts stay
    // unavailable and show as "n/a".
    if (trace.empty()) return counts;
    counts.freshInstall = CountSyncs(trace, dirs.Store(), "");
    counts.freshUninstall = CountSyncs(Trace(options, scratch, "uninstall", side, dirs), dirs.Store(), "");
    trace = Trace(options, scratch, "cycle", side, dirs);
    counts.install = CountSyncs(trace, dirs.Store(), "install");
    counts.uninstall = CountSyncs(trace, dirs.Store(), "uninstall");
    return counts;
}

// Finds the tag without knowing how its name is formed. That works because InstallGroup empties
// the directory before the install it records; a leftover tag would fail the check.
std::string OnlyFile(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    Check(dir != nullptr, "cannot list " + path);
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    Check(names.size() == 1, "expected one tag file in " + path);
    return names[0];
}

// Adds the sync counts to a finished row. The verdict can only get worse here: a count other than
// the target, lower or higher, makes it "missed", while a match or a missing trace keeps what the
// timing decided. The floor's counts are shown but not judged.
Row SyncVerdict(Row row, const SyncCount& ours, const SyncCount& oursFresh, const SyncCount& floor,
                const SyncCount& floorFresh, int target) {
    row.notes = "syncs (strace -f) in a running installer: " + ours.Text() +
                "; in a fresh process: " + oursFresh.Text() + "; floor: " + floor.Text() + ", fresh " +
                floorFresh.Text();
    if (ours.available && ours.WithoutCheckpoints() != target) row.verdict = "missed";
    return row;
}

}  // namespace

void InstallGroup(const Options& options, const std::string& scratch, std::vector<Row>* rows) {
    const Product product = BenchProduct();
    const Dirs ours = MakeDirs(scratch + "/ours");
    const Dirs floor = MakeDirs(scratch + "/floor");
    const std::string text = ApplicationXml(product, kInstallKeys);
    WriteFile(ours.Config(), text);
    WriteFile(floor.Config(), text);
    MakeDirectory(floor.app + "/Velora");
    MakeDirectory(floor.TagDir());
    UseDirs(ours);
    auto child = [&](const char* what, const char* side, const Dirs& dirs) {
        Check(RunProgram({options.self, "--child", what, side, dirs.root}, nullptr) == 0,
              std::string("the ") + side + " " + what + " failed");
    };

    // A first install and uninstall make the store, its WAL and the tag
    // directory. The next pair is recorded: its lines and its tag are what
    // the floor writes.
    child("install", "ours", ours);
    child("uninstall", "ours", ours);
    EmptyDirectory(ours.TagDir());
    ::remove(ours.ProductLog().c_str());
    ::remove(ours.TaggingLog().c_str());
    child("install", "ours", ours);
    Recording recording;
    recording.installLines = ProductLogMessages(ours.ProductLog());
    recording.installTagLines = TaggingLogMessages(ours.TaggingLog());
    recording.tagName = OnlyFile(ours.TagDir());
    recording.tagText = ReadFile(ours.TagDir() + "/" + recording.tagName);
    ::remove(ours.ProductLog().c_str());
    child("uninstall", "ours", ours);
    recording.uninstallLines = ProductLogMessages(ours.ProductLog());
    WriteFile(floor.root + "/recording-tag", recording.tagText);
    WriteFile(floor.root + "/recording-tag-name", recording.tagName);
    child("install", "floor", floor);
    child("uninstall", "floor", floor);

    const SyncCounts oursSyncs = CountSideSyncs(options, scratch, "ours", ours);
    const SyncCounts floorSyncs = CountSideSyncs(options, scratch, "floor", floor);

    const Vex vex = Vex::Load(options.libDir);
    FloorStore store(floor.Store());
    const SharedRights rights;
    Pair install;
    Pair uninstall;
    const int reps = options.Reps(11, 31);
    for (int i = 0; i < reps; ++i) {
        // Every install writes its tag anew, as a first install does.
        EmptyDirectory(ours.TagDir());
        EmptyDirectory(floor.TagDir());
        Mark("ours");
        install.ours.values.push_back(Time([&] { vex.Install(product, ours.Config()); }));
        Mark("floor");
        install.floor.values.push_back(Time([&] { FloorInstall(store, floor, product, recording, rights); }));
        Mark("ours");
        uninstall.ours.values.push_back(Time([&] { vex.Uninstall(product); }));
        Mark("floor");
        uninstall.floor.values.push_back(Time([&] { FloorUninstall(store, floor, product, recording); }));
        Mark(kMarkEnd);
    }
    rows->push_back(SyncVerdict(CompareRow("install (begin, EULA, 10 overrides, commit), 100 keys", install,
                                           1, 1.3, "≤ 1.3×; 7 syncs", ""),
                                oursSyncs.install, oursSyncs.freshInstall, floorSyncs.install,
                                floorSyncs.freshInstall, 7));
    rows->push_back(SyncVerdict(CompareRow("uninstall of it", uninstall, 1, 1.3, "≤ 1.3×; 1 sync", ""),
                                oursSyncs.uninstall, oursSyncs.freshUninstall, floorSyncs.uninstall,
                                floorSyncs.freshUninstall, 1));
}

// Runs in the programs started by InstallGroup and Trace. It binds install and uninstall to one
// side first, so that the choice of action below is the same for both.
int InstallChild(const Options& options, const std::vector<std::string>& args) {
    Check(args.size() == 3, "install|uninstall|cycle ours|floor ROOT");
    const std::string& action = args[0];
    const Dirs dirs = MakeDirs(args[2]);
    const Product product = BenchProduct();
    std::function<void()> install;
    std::function<void()> uninstall;
    // Declared outside the branches because the functions refer to these objects and run after the
    // branch has ended. The side that is not chosen is neither loaded nor opened.
    Vex vex;
    Recording recording;
    std::unique_ptr<FloorStore> store;
    const SharedRights rights;
    if (args[1] == "ours") {
        UseDirs(dirs);
        vex = Vex::Load(options.libDir);
        install = [&] { vex.Install(product, dirs.Config()); };
        uninstall = [&] { vex.Uninstall(product); };
    } else {
        recording.tagText = ReadFile(dirs.root + "/recording-tag");
        recording.tagName = ReadFile(dirs.root + "/recording-tag-name");
        store.reset(new FloorStore(dirs.Store()));
        install = [&] { FloorInstall(*store, dirs, product, recording, rights); };
        uninstall = [&] { FloorUninstall(*store, dirs, product, recording); };
    }
    if (action == "install") {
        install();
    } else if (action == "uninstall") {
        uninstall();
    } else {
        // A running installer: its second install and uninstall.
        EmptyDirectory(dirs.TagDir());
        // This first round carries no marks, so CountSyncs passes over it and counts what the
        // process does once it is warm.
        install();
        uninstall();
        // The uninstall may leave the tag behind, and FloorInstall refuses to run when it is still
        // there. Emptying before the mark keeps this step out of the count.
        EmptyDirectory(dirs.TagDir());
        Mark("install");
        install();
        Mark(kMarkEnd);
        Mark("uninstall");
        uninstall();
        Mark(kMarkEnd);
    }
    return 0;
}

}  // namespace bench
