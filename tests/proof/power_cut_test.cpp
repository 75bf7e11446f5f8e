// A power cut during an install and an uninstall: each run is recorded
// (VEX_FAULT_RECORD: every call that changed the disk, in order), and for
// each crash point the model of crash_states.h gives the states the disk may
// hold; each is built in a scratch tree of its own and read with the real
// code (vexctl pcd check and dump, the tagging driver's and the reader's
// files, a rerun of the operation, the path query, an uninstall), every
// reading under a time limit. The checks:
//   - the store opens and passes its check, holds what was there before and
//     nothing but the operation's writes, each handle's writes all or none,
//     and every handle whose commit answered 0 before the crash;
//   - once the operation answered 0, all it wrote is kept;
//   - application.xml is the original or the stamped file, the tag file
//     the old, the new or (where there was none) absent, whole;
//   - the product log and the tagging log keep every line they held before
//     the run, and after them hold only what the run wrote (its lines, cut
//     or lost, zeros where a lost line lies before a kept one: the logs are
//     not synced line by line), and the next run appends cleanly: a cut
//     last line is ended before the next run's first line, so that no
//     record of the next run is glued to it;
//   - a rerun gives the whole end state, and the path query and a later
//     uninstall (install, for an uninstall) succeed.
// The figures are printed for each operation. The short form (the default
// suite) takes a seeded handful of crash points and states; the long form
// ("long" label) every crash point with up to kLongBound states each.
// VEX_POWER_CUT_SEED gives another seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "proof/crash_states.h"
#include "proof/proof_test_util.h"

namespace {

using namespace prooftest;
using crashstates::Choice;
using crashstates::Form;
using crashstates::Model;
using crashstates::Tree;
using testsupport::MakeTempDir;

const int kKeys = 40;
const int kOverrides = 4;
const int kReadSeconds = 60;
// The short form: this many crash points (the first and the last among
// them) with up to kShortBound states each; the long form every point.
const size_t kShortPoints = 8;
const size_t kShortBound = 4;
const size_t kLongBound = 64;

uint64_t Seed() {
    const char* value = std::getenv("VEX_POWER_CUT_SEED");
    return value != nullptr ? std::strtoull(value, nullptr, 10) : 20270104;
}

// NTFS's form on Windows (and under Wine, where the code asks what it asks
// of NTFS), else POSIX's.
Form TheForm() { return std::string(platform::kPathSeparator) == "\\" ? Form::kWindows : Form::kPosix; }
const char* Platform() { return TheForm() == Form::kWindows ? "Windows" : "POSIX"; }

// ---- Environments -------------------------------------------------------------

// The four folders the system writes to and the products, below one root:
// the recording's paths are mapped from one root to another.
struct Env {
    std::string root;
    testsupport::ScratchDirs dirs;
    Product product;
    Product bystander;
    std::string TagDir() const { return "appdata/Velora/ISO-19770/"; }
    void Use() const { testsupport::UseScratchDirs(dirs); }
};

testsupport::ScratchDirs DirsAt(const std::string& root) {
    return {root + "/tmp", root + "/temp", root + "/pcd", root + "/appdata"};
}

Product Moved(Product product, const std::string& from, const std::string& to) {
    product.dir = to + product.dir.substr(from.size());
    product.config = to + product.config.substr(from.size());
    return product;
}

// The same environment at another root (its files are made there apart).
Env At(const Env& env, const std::string& root) {
    Env moved = env;
    moved.root = root;
    moved.dirs = DirsAt(root);
    moved.product = Moved(env.product, env.root, root);
    moved.bystander = Moved(env.bystander, env.root, root);
    return moved;
}

// ---- What a run leaves --------------------------------------------------------

struct Findings {
    std::vector<std::pair<std::string, std::string>> list;  // check, what it saw
    void Add(const std::string& check, const std::string& detail) { list.push_back({check, detail}); }
    bool Has(const std::string& check) const {
        for (const auto& f : list)
            if (f.first == check) return true;
        return false;
    }
};

const char kStoreOpens[] = "the store opens and passes its check";
const char kStoreKeeps[] = "the store holds what was there and only the operation's writes";
const char kHandlesWhole[] = "each handle's writes are all there or none";
const char kEndedThere[] = "every handle whose commit answered 0 is there";
const char kAnsweredKept[] = "what the operation answered 0 for is kept";
const char kConfigWhole[] = "application.xml is the original or the stamped file";
const char kTagWhole[] = "the tag file is the old, the new or absent where there was none";
const char kLogPrefix[] = "the logs keep what was there and hold only what the run wrote";
const char kLogClean[] = "the next run appends cleanly";
const char kRerun[] = "a rerun gives the complete end state";
const char kLater[] = "a later path query, install or uninstall succeeds";

struct Recorded {
    std::string operation;  // "install", "uninstall"
    Env env;
    std::vector<Override> overrides;
    Tree before;
    Tree after;
    Store storeBefore;                // of the operation's start
    Store storeAfter;                 // and its end
    std::vector<HandleKeys> handles;  // an install's
    std::vector<crashstates::Record> records;
    std::string config() const { return "product/KIV/application.xml"; }
    std::string tag() const { return env.TagDir() + env.product.TagName(); }
};

// The store as read in env, comparable with the one read in the recording's
// own environment.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A path as the system may write it: on Windows with '\\' between names.
std::string Native(std::string path) {
    if (std::string(platform::kPathSeparator) == "\\") std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

Store Normal(const Store& store, const Env& recorded, const Env& here) {
    Store moved = store;
    for (auto& entry : moved) {
        entry.second = Replaced(Replaced(entry.second, here.root, recorded.root), Native(here.root),
                                Native(recorded.root));
    }
    return Comparable(moved, {recorded.product.dir, recorded.bystander.dir, Native(recorded.product.dir),
                              Native(recorded.bystander.dir)});
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string FileOf(const Tree& tree, const std::string& path, bool* there = nullptr) {
    const auto found = tree.files.find(path);
    if (there != nullptr) *there = found != tree.files.end();
    return found == tree.files.end() ? std::string() : found->second;
}

const char* const kLogs[] = {"tmp/vex.log", "temp/swtag.log"};

// Records the operation in a fresh environment with the bystander (unless
// the install is into a new store; for an uninstall, the product too)
// installed first.
Recorded Record(const std::string& operation, bool newStore = false) {
    Recorded r;
    r.operation = operation;
    r.env.root = MakeTempDir("power-cut-" + operation);
    r.env.dirs = testsupport::MakeScratchDirs(r.env.root);
    r.env.Use();
    r.env.bystander = MakeProduct("BYSTANDER-10", "BYSTANDER-1000", 4, r.env.root + "/bystander");
    r.env.product = MakeProduct("POWER-10", "POWER-1000", kKeys, r.env.root + "/product");
    r.overrides = Overrides(r.env.product, kOverrides);
    const std::vector<std::string> install = InstallArgs(r.env.product, r.overrides);
    Outcome run;
    if (!newStore) {
        run = Vexctl(InstallArgs(r.env.bystander, Overrides(r.env.bystander, 2)));
        EXPECT_EQ(0, run.exitCode) << Describe(run);
    }
    if (operation == "uninstall") {
        run = Vexctl(install);
        EXPECT_EQ(0, run.exitCode) << Describe(run);
    }
    r.before = crashstates::Snapshot(r.env.root);
    const std::string file = MakeTempDir("record") + "/record";
    run = testsupport::RunProgram(
        VexctlCommand(operation == "install" ? install
                                             : std::vector<std::string>{"uninstall", r.env.product.payload}),
        {"VEX_FAULT_RECORD=" + file});
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    r.after = crashstates::Snapshot(r.env.root);
    r.storeAfter = Normal(ReadStore(), r.env, r.env);
    std::string error;
    EXPECT_TRUE(crashstates::ParseRecording(testsupport::ReadFile(file), &r.records, &error)) << error;

    // The store before the run, read from the tree as it was (a reading in
    // the recorded tree would have changed what the run did).
    const Env earlier = At(r.env, MakeTempDir("power-cut-before"));
    EXPECT_TRUE(crashstates::Build(r.before, earlier.root));
    earlier.Use();
    r.storeBefore = Normal(ReadStore(), r.env, earlier);
    if (operation == "install")
        r.handles = InstallHandles(r.env.product, r.overrides, r.storeBefore, r.storeAfter);
    return r;
}

// What the marks of a recording say: where each handle's commit answered
// 0 and the store as the run left it there, and where the operation's own
// commit answered 0 (else the end of the run, whose exit was 0).
struct Answers {
    std::vector<size_t> ends;
    std::vector<Store> stores;
    size_t operation = 0;
};

bool Answered0(const std::string& mark) {
    return mark.size() > 2 && mark.compare(mark.size() - 2, 2, "\t0") == 0;
}

Answers AnswersOf(const Recorded& r, const Model& model) {
    Answers answers;
    for (size_t made : model.MarksAt("pcd-end\t")) {
        if (!Answered0(model.Marks(made).back())) continue;
        answers.ends.push_back(made);
        const Env there = At(r.env, MakeTempDir("power-cut-end"));
        EXPECT_TRUE(crashstates::Build(model.AsRun(made), there.root));
        there.Use();
        answers.stores.push_back(Normal(ReadStore(), r.env, there));
    }
    answers.operation = model.CrashPoints().back();
    for (size_t made : model.MarksAt("return\tvex_commit")) {
        if (Answered0(model.Marks(made).back())) answers.operation = std::min(answers.operation, made);
    }
    return answers;
}

// A log's state against what it held before the run and all the run
// wrote: what was there is kept, and after it each byte is the run's or a
// zero where a write of the run was lost (the logs are not synced line by
// line: a lost line of the run may lie before one that was kept).
void CheckLogs(const Recorded& r, const Tree& state, Findings* findings) {
    for (const char* log : kLogs) {
        const std::string before = FileOf(r.before, log), full = FileOf(r.after, log),
                          now = FileOf(state, log);
        size_t bad =
            now.compare(0, before.size(), before) == 0 && now.size() <= full.size() ? before.size() : 0;
        while (bad < now.size() && (now[bad] == full[bad] || now[bad] == '\0')) ++bad;
        if (bad < now.size() || now.size() < before.size())
            findings->Add(kLogPrefix, std::string(log) +
                                          " differs from what was there and was written, at byte " +
                                          std::to_string(bad) + " of " + std::to_string(now.size()));
    }
}

// After the next run: what the state held is kept up to its last line end,
// and a cut last line is ended before the next run's first line (or the log
// started anew, where the cut line was its first).
void CheckAppends(const Recorded& r, const Tree& state, const Env& here, Findings* findings) {
    for (const char* log : kLogs) {
        const std::string now = FileOf(state, log);
        const std::string next = testsupport::ReadFile(here.root + "/" + log);
        const size_t lineEnd = now.rfind('\n');
        const std::string whole = lineEnd == std::string::npos ? "" : now.substr(0, lineEnd + 1);
        const std::string cut = now.substr(whole.size());
        const std::string first = FileOf(r.after, log).substr(0, FileOf(r.after, log).find('\n') + 1);
        const bool kept = next.compare(0, whole.size(), whole) == 0 &&
                          (cut.empty() || next.compare(whole.size(), cut.size() + 1, cut + "\n") == 0 ||
                           next.compare(whole.size(), cut.size() + 2, cut + "\r\n") == 0);
        // A log whose first line (the marker) was lost or cut is no log of
        // ours to the next run, which starts it anew.
        const bool restarted =
            now.compare(0, first.size(), first) != 0 && next.compare(0, 10, first, 0, 10) == 0;
        if (!kept && !restarted)
            findings->Add(kLogClean, std::string(log) + ": " + std::to_string(cut.size()) +
                                         " bytes of a cut line, then: " +
                                         next.substr(std::min(whole.size(), next.size()), 80));
    }
}

bool Reads(const Outcome& run, const char* what, Findings* findings, const char* check) {
    if (run.exitCode == 0) return true;
    findings->Add(check, std::string(what) + ": " + (run.exitCode == kOutOfTime ? "out of time\n" : "") +
                             Describe(run));
    return false;
}

// Every check of one state, built at here.root.
Findings CheckState(const Recorded& r, const Answers& answers, size_t made, const Tree& state,
                    const Env& here) {
    Findings findings;
    here.Use();
    const bool answered = made >= answers.operation;
    const bool install = r.operation == "install";

    const Outcome check = VexctlWithin({"pcd", "check"}, kReadSeconds);
    const std::string problem = StoreProblemOf(check);
    if (!problem.empty()) findings.Add(kStoreOpens, problem);
    Store store;
    if (problem.empty()) {
        const Outcome dump = VexctlWithin(kDumpArgs, kReadSeconds);
        if (dump.exitCode == kOutOfTime) findings.Add(kStoreOpens, "the dump ran out of time");
        store = Normal(StoreOf(dump), r.env, here);
    }
    if (install) {
        const std::string lost = Difference(r.storeBefore, store), extra = Difference(store, r.storeAfter);
        if (!lost.empty() || !extra.empty()) findings.Add(kStoreKeeps, "lost:\n" + lost + "extra:\n" + extra);
        const std::string handles = HandlesProblem(store, r.handles);
        if (!handles.empty()) findings.Add(kHandlesWhole, handles);
    } else if (store != r.storeBefore && store != r.storeAfter) {
        findings.Add(kStoreKeeps, "neither before nor after:\n" + Difference(r.storeBefore, store) + "---\n" +
                                      Difference(store, r.storeAfter));
    }

    // The store is as some commit that answered 0 left it, the last before
    // the crash or a later one.
    size_t ended = 0;
    while (ended < answers.ends.size() && answers.ends[ended] <= made) ++ended;
    if (ended > 0) {
        bool atOne = store == r.storeAfter;
        for (size_t i = ended - 1; i < answers.stores.size() && !atOne; ++i)
            atOne = store == answers.stores[i];
        if (!atOne)
            findings.Add(kEndedThere,
                         "missing of the last commit:\n" + Difference(answers.stores[ended - 1], store));
    }

    bool hadTag = false, hasTag = false;
    const std::string oldTag = FileOf(r.before, r.tag(), &hadTag), newTag = FileOf(r.after, r.tag());
    const std::string tag = FileOf(state, r.tag(), &hasTag);
    const std::string config = FileOf(state, r.config());
    if (answered && (store != r.storeAfter || config != FileOf(r.after, r.config()) ||
                     hasTag != (r.after.files.count(r.tag()) > 0) || tag != newTag))
        findings.Add(kAnsweredKept, std::string("store ") + (store == r.storeAfter ? "kept" : "not kept") +
                                        ", application.xml " +
                                        (config == FileOf(r.after, r.config()) ? "kept" : "not kept") +
                                        ", tag " + (tag == newTag ? "kept" : "not kept"));
    if (config != FileOf(r.before, r.config()) && config != FileOf(r.after, r.config()))
        findings.Add(kConfigWhole, std::to_string(config.size()) + " bytes");
    if (hasTag ? tag != oldTag && tag != newTag : hadTag && r.after.files.count(r.tag()) > 0)
        findings.Add(kTagWhole, hasTag ? std::to_string(tag.size()) + " bytes" : "absent");
    CheckLogs(r, state, &findings);

    // The rerun, and what comes after it.
    const std::vector<std::string> installArgs = InstallArgs(here.product, r.overrides);
    const std::vector<std::string> uninstallArgs = {"uninstall", here.product.payload};
    const bool rerunNeeded = install || store == r.storeBefore;
    if (rerunNeeded) {
        if (!Reads(VexctlWithin(install ? installArgs : uninstallArgs, kReadSeconds), "the rerun", &findings,
                   kRerun))
            return findings;
        CheckAppends(r, state, here, &findings);
    }
    const Store again = Normal(StoreOf(VexctlWithin(kDumpArgs, kReadSeconds)), r.env, here);
    if (again != r.storeAfter)
        findings.Add(kRerun, "store missing:\n" + Difference(r.storeAfter, again) + "extra:\n" +
                                 Difference(again, r.storeAfter));
    const std::string tagNow = testsupport::ReadFile(here.root + "/" + r.tag());
    if (Replaced(Replaced(tagNow, here.root, r.env.root), Native(here.root), Native(r.env.root)) != newTag)
        findings.Add(kRerun, "the tag file");
    if (testsupport::ReadFile(here.product.config) != FileOf(r.after, r.config()))
        findings.Add(kRerun, "application.xml");
    if (install) {
        Reads(VexctlWithin({"install-path", here.product.payload}, kReadSeconds), "the path query", &findings,
              kLater);
        Reads(VexctlWithin(uninstallArgs, kReadSeconds), "an uninstall", &findings, kLater);
    } else {
        Reads(VexctlWithin(installArgs, kReadSeconds), "an install", &findings, kLater);
        Reads(VexctlWithin({"install-path", here.product.payload}, kReadSeconds), "the path query", &findings,
              kLater);
    }
    return findings;
}

// ---- The exploration ----------------------------------------------------------

struct Figures {
    size_t points = 0;
    size_t explored = 0;
    size_t states = 0;
    size_t checks = 0;
    size_t failures = 0;
    std::map<std::string, size_t> byCheck;
    std::vector<std::string> firstFailures;
};

// The crash points taken: all of them in the long form; else kShortPoints
// drawn with the seed, the first and the last among them.
std::vector<size_t> Taken(const std::vector<size_t>& points, uint64_t seed) {
    if (LongRun() || points.size() <= kShortPoints) return points;
    std::vector<size_t> taken = {points.front(), points.back()};
    std::mt19937_64 random(seed);
    while (taken.size() < kShortPoints) {
        const size_t point = points[1 + random() % (points.size() - 2)];
        if (std::find(taken.begin(), taken.end(), point) == taken.end()) taken.push_back(point);
    }
    std::sort(taken.begin(), taken.end());
    return taken;
}

const size_t kChecksPerState = 11;

Figures Explore(const Recorded& r, const Model& model, const std::vector<size_t>& points) {
    Figures figures;
    const Answers answers = AnswersOf(r, model);
    EXPECT_GE(answers.ends.size(), r.operation == "install" ? 3u : 1u)
        << "a mark of each writing handle's commit";
    EXPECT_FALSE(model.MarksAt("return\tvex_commit").empty()) << "the commit's answer is marked";
    figures.points = model.CrashPoints().size();
    const size_t bound = LongRun() ? kLongBound : kShortBound;
    for (size_t made : points) {
        ++figures.explored;
        for (const Choice& choice : model.Choices(made, bound, Seed() + made)) {
            const Tree state = model.State(made, choice);
            const Env here = At(r.env, MakeTempDir("power-cut-state"));
            if (!crashstates::Build(state, here.root)) {
                ADD_FAILURE() << "the state cannot be built at " << here.root;
                continue;
            }
            ++figures.states;
            figures.checks += kChecksPerState;
            const Findings findings = CheckState(r, answers, made, state, here);
            if (findings.list.empty()) continue;
            ++figures.failures;
            for (const auto& f : findings.list) ++figures.byCheck[f.first];
            if (figures.firstFailures.size() < 3) {
                std::string text = "after " + std::to_string(made) + " records, choice";
                for (uint32_t c : choice) text += " " + std::to_string(c);
                text += ":\n";
                for (const auto& f : findings.list)
                    text += "  " + f.first + ": " + f.second.substr(0, 600) + "\n";
                figures.firstFailures.push_back(text);
            }
        }
    }
    return figures;
}

void Print(const char* what, const Figures& f) {
    std::printf("power cut, %s on %s: %zu crash points, %zu explored, %zu states, %zu checks, %zu failures\n",
                what, Platform(), f.points, f.explored, f.states, f.checks, f.failures);
    for (const auto& c : f.byCheck) std::printf("  failed: %s (%zu states)\n", c.first.c_str(), c.second);
    std::fflush(stdout);
}

std::string Failures(const Figures& f) {
    std::string text;
    for (const std::string& one : f.firstFailures) text += one;
    return text;
}

// The recording replayed whole leaves what the run left: nothing written
// went unrecorded (the -shm file aside, whose content the model drops).
void ExpectTheRecordingIsWhole(const Recorded& r, const Model& model) {
    EXPECT_EQ(0u, model.Outside()) << "records of paths outside the environment";
    Tree replayed = model.After(), real = r.after;
    for (Tree* tree : {&replayed, &real}) {
        for (auto& file : tree->files)
            if (EndsWith(file.first, "-shm")) file.second.clear();
    }
    for (const auto& file : real.files) {
        const auto found = replayed.files.find(file.first);
        EXPECT_TRUE(found != replayed.files.end() && found->second == file.second)
            << file.first
            << (found == replayed.files.end() ? " missing from the replay" : " differs in the replay");
    }
    for (const auto& file : replayed.files)
        EXPECT_TRUE(real.files.count(file.first)) << file.first << " only in the replay";
    EXPECT_EQ(real.dirs, replayed.dirs);
}

void ExploreOperation(const std::string& operation, bool newStore = false) {
    const Recorded r = Record(operation, newStore);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const Model model(r.before, r.env.root, r.records, TheForm());
    ExpectTheRecordingIsWhole(r, model);
    if (operation == "install") {
        ASSERT_EQ(3u, r.handles.size());
    }
    const Figures figures = Explore(r, model, Taken(model.CrashPoints(), Seed()));
    Print(operation == "uninstall" ? "an uninstall"
          : newStore               ? "an install into a new store"
                                   : "an install",
          figures);
    EXPECT_EQ(0u, figures.failures) << Failures(figures);
}

TEST(PowerCut, AnInstall) { ExploreOperation("install"); }

// The store made by the install: built under a name of its own and put in
// place.
TEST(PowerCut, AnInstallIntoANewStore) { ExploreOperation("install", true); }

TEST(PowerCut, AnUninstall) { ExploreOperation("uninstall"); }

// The generator finds a real fault: the recording of an install with one
// call of application.xml's atomic rewrite taken out, as if the rewrite
// lacked it, gives broken states, and the check that catches them is named.
void ExpectAPlantedFaultCaught(const std::string& op, const char* check) {
    const Recorded r = Record("install");
    ASSERT_FALSE(::testing::Test::HasFailure());
    // The rewrite's rename is the one that gives application.xml its content.
    size_t rename = SIZE_MAX;
    for (size_t i = 0; i < r.records.size(); ++i) {
        const auto& rec = r.records[i];
        if (rec.op == "rename" && EndsWith(rec.fields[1], "application.xml")) rename = i;
    }
    ASSERT_NE(SIZE_MAX, rename) << "no rename of application.xml in the recording";
    const std::string temp = r.records[rename].fields[0];
    size_t dropped = SIZE_MAX;
    for (size_t i = 0; i < rename && op == "sync"; ++i)
        if (r.records[i].op == "sync" && r.records[i].fields[0] == temp) dropped = i;
    for (size_t i = rename + 1; i < r.records.size() && op == "syncdir" && dropped == SIZE_MAX; ++i)
        if (r.records[i].op == "syncdir" && EndsWith(r.records[i].fields[0], "KIV")) dropped = i;
    ASSERT_NE(SIZE_MAX, dropped) << "no " << op << " of the rewrite to take out";
    std::vector<crashstates::Record> records = r.records;
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(dropped));
    const Model model(r.before, r.env.root, records, TheForm());
    // The crash points from the rename on, where the fault shows.
    std::vector<size_t> points;
    for (size_t made : model.CrashPoints())
        if (made >= rename) points.push_back(made);
    const Figures figures = Explore(r, model, Taken(points, Seed()));
    Print(("an install without the " + op + " of application.xml's rewrite").c_str(), figures);
    EXPECT_GT(figures.failures, 0u);
    EXPECT_GT(figures.byCheck.count(check), 0u) << "caught by another check:\n" << Failures(figures);
}

TEST(PowerCut, ARewriteWithoutItsFileSyncIsCaught) { ExpectAPlantedFaultCaught("sync", kConfigWhole); }

TEST(PowerCut, ARewriteWithoutItsFolderSyncIsCaught) {
    // NTFS logs names in order and any later flush forces the log: there a
    // move without its write-through is made durable by the store's next
    // commit, and only the POSIX form can lose it.
    if (TheForm() == Form::kWindows) GTEST_SKIP() << "a later flush makes the move durable";
    ExpectAPlantedFaultCaught("syncdir", kAnsweredKept);
}

}  // namespace
