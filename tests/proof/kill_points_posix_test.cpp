// An install of a large payload and its uninstall, killed with SIGKILL at
// each call where dying matters: every sync, rename, unlink and truncation,
// and every 4th write. strace's fault injection kills the run at the Nth
// call of one kind; a run of the same steps in a fresh tree makes the same
// calls in the same order, so each point is hit exactly. After each kill the
// store is whole, each handle's writes are all there or none, the files are
// the old or the new ones, and a new run of the same steps puts everything
// right. The short form (the default suite) takes every 4th point; the long
// form ("long" label) takes them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "proof/proof_test_util.h"

namespace {

using namespace prooftest;
using testsupport::MakeTempDir;
using testsupport::ReadFile;

const char kKillCalls[] = "fdatasync,fsync,rename,renameat,renameat2,unlink,unlinkat,ftruncate,pwrite64";
const int kKeys = 2000;
const int kOverrides = 10;

struct KillPoint {
    std::string call;
    int n;  // the nth call of its kind
    std::string Name() const { return call + " #" + std::to_string(n); }
};

// The kill points of a traced run, in the order the calls came; of the
// writes, every 4th.
std::vector<KillPoint> KillPointsOf(const std::string& trace) {
    static const std::regex kCall(R"(^\d+\s+([a-z0-9_]+)\()");
    std::map<std::string, int> seen;
    std::vector<KillPoint> points;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, kCall)) continue;
        const std::string call = match[1];
        const int n = ++seen[call];
        if (call == "pwrite64" && n % 4 != 0) continue;
        points.push_back({call, n});
    }
    return points;
}

// Runs vexctl under strace, killed at the point when one is given. True
// when strace saw it killed.
bool Traced(const std::vector<std::string>& args, const KillPoint* kill, std::string* trace, Outcome* run) {
    const std::string file = MakeTempDir("trace") + "/trace";
    // LeakSanitizer cannot run under a tracer (sanitizer builds only).
    std::vector<std::string> command{
        "strace", "-f",
        "-o",     file,
        "-E",     "ASAN_OPTIONS=detect_leaks=0",
        "-e",     std::string("trace=") + (kill != nullptr ? kill->call : kKillCalls)};
    if (kill != nullptr) {
        command.push_back("-e");
        command.push_back("inject=" + kill->call + ":signal=SIGKILL:when=" + std::to_string(kill->n));
    }
    for (const std::string& a : VexctlCommand(args)) command.push_back(a);
    *run = testsupport::RunProgram(command);
    EXPECT_NE(127, run->exitCode) << "strace is needed (./build.sh sandbox installs it)";
    *trace = ReadFile(file);
    return trace->find("+++ killed by SIGKILL") != std::string::npos;
}

// ---- One product's install, and what a run leaves --------------------------

// A scratch tree with, when asked, another product installed first, and the
// large product ready to be installed (or installed, when asked).
struct Sandbox {
    Scratch scratch;
    Product bystander;
    Product product;
    std::vector<Override> overrides;
    std::vector<std::string> Dirs() const { return {product.dir, bystander.dir}; }
    std::string Tag() const { return ReadFile(scratch.TagDirectory() + "/" + product.TagName()); }
    bool HasTag() const { return testsupport::FileExists(scratch.TagDirectory() + "/" + product.TagName()); }
};

Sandbox Prepare(bool withBystander, bool installed) {
    Sandbox sandbox;
    sandbox.scratch = FreshScratch();
    if (withBystander) {
        sandbox.bystander = MakeProduct("BYSTANDER-10", "BYSTANDER-1000");
        const Outcome run = Vexctl(InstallArgs(sandbox.bystander, Overrides(sandbox.bystander, 2)));
        EXPECT_EQ(0, run.exitCode) << Describe(run);
    }
    sandbox.product = MakeProduct("PROOF-10", "PROOF-1000", kKeys);
    sandbox.overrides = Overrides(sandbox.product, kOverrides);
    if (installed) {
        const Outcome run = Vexctl(InstallArgs(sandbox.product, sandbox.overrides));
        EXPECT_EQ(0, run.exitCode) << Describe(run);
    }
    return sandbox;
}

// What a run that is not killed leaves, to compare the killed runs with.
struct Reference {
    Store before;  // the store before the run
    Store after;   // and after it
    std::string original;
    std::string stamped;
    std::string tag;
    std::string bystanderTag;
    std::vector<std::string> tagDirectory;
    std::vector<KillPoint> points;
};

// The process id strace shows first in a trace.
std::string TracedProcess(const std::string& trace) { return trace.substr(0, trace.find_first_of(" \t")); }

// Nothing but what belongs is left in the directories the system writes to
// after the run that follows a kill: no temporary file of the killed run in
// particular. The one exception is the killed run's driver file: its name,
// "driver_" with a letter and the thread id's five low digits, does not say
// which process made it, so no later run can tell it from the file of an
// install that is still running.
void ExpectOnlyOwnFiles(const Sandbox& sandbox, const Reference& reference, const std::string& killedPid) {
    EXPECT_EQ(std::vector<std::string>{"application.xml"}, DirectoryEntries(sandbox.product.dir + "/KIV"));
    EXPECT_EQ(reference.tagDirectory, DirectoryEntries(sandbox.scratch.TagDirectory()));
    std::string digits = std::to_string(std::stol(killedPid) % 100000);
    digits.insert(0, 5 - digits.size(), '0');
    std::vector<std::string> tmp = DirectoryEntries(sandbox.scratch.tmp);
    tmp.erase(std::remove(tmp.begin(), tmp.end(), "driver_a" + digits), tmp.end());
    EXPECT_EQ(std::vector<std::string>{"vex.log"}, tmp);
    EXPECT_EQ(std::vector<std::string>{"swtag.log"}, DirectoryEntries(sandbox.scratch.temp));
    for (const std::string& name : DirectoryEntries(sandbox.scratch.pcd)) {
        EXPECT_TRUE(name == "pcd.sqlite" || name == "pcd.sqlite-wal" || name == "pcd.sqlite-shm") << name;
    }
}

// The short form takes every 4th point, spread over the whole run.
std::vector<KillPoint> Selected(const std::vector<KillPoint>& all) {
    if (LongRun()) return all;
    std::vector<KillPoint> some;
    for (size_t i = 0; i < all.size(); i += 4) some.push_back(all[i]);
    return some;
}

size_t Present(const Store& store, const std::set<Entry>& keys) {
    size_t count = 0;
    for (const Entry& key : keys) count += store.count(key);
    return count;
}

// ---- The install ------------------------------------------------------------

void KillInstallAtEachPoint(bool withBystander) {
    Reference reference;
    std::set<Entry> processing, session, record;
    {
        // Read in a tree of its own: reading the store first would change
        // the calls of the run that follows.
        Sandbox before = Prepare(withBystander, false);
        if (withBystander) reference.before = Comparable(ReadStore(), before.Dirs());
        Sandbox sandbox = Prepare(withBystander, false);
        reference.original = ReadFile(sandbox.product.config);
        std::string trace;
        Outcome run;
        ASSERT_FALSE(Traced(InstallArgs(sandbox.product, sandbox.overrides), nullptr, &trace, &run));
        ASSERT_EQ(0, run.exitCode) << Describe(run);
        reference.after = Comparable(ReadStore(), sandbox.Dirs());
        reference.stamped = ReadFile(sandbox.product.config);
        reference.tag = sandbox.Tag();
        if (withBystander) {
            reference.bystanderTag =
                ReadFile(sandbox.scratch.TagDirectory() + "/" + sandbox.bystander.TagName());
        }
        reference.tagDirectory = DirectoryEntries(sandbox.scratch.TagDirectory());
        reference.points = KillPointsOf(trace);
        ASSERT_NE(reference.original, reference.stamped);
        ASSERT_FALSE(reference.tag.empty());

        // Each handle's writes, told apart by what writes them: the product
        // record writes the media tag and the link, the session the EULA
        // and the overrides, the file-processing call the rest.
        const Product& p = sandbox.product;
        record = {{"master", p.payload, "MediaTag"}, {"master", p.licensingCode, "PayloadCode"}};
        session = {{"cache", p.licensingCode, "EULA_ACCEPTED"}, {"cache", p.licensingCode, "EULA_LANGUAGE"}};
        for (const Override& o : sandbox.overrides) {
            session.insert({o.isProtected ? "master" : "cache", o.code.empty() ? p.payload : o.code, o.key});
        }
        for (const auto& entry : reference.after) {
            if (!reference.before.count(entry.first) && !record.count(entry.first) &&
                !session.count(entry.first))
                processing.insert(entry.first);
        }
        ASSERT_GT(processing.size(), static_cast<size_t>(kKeys));
    }
    const std::vector<std::pair<const char*, const std::set<Entry>*>> handles = {
        {"the file-processing call", &processing},
        {"the session", &session},
        {"the product record", &record}};

    int kills = 0;
    for (const KillPoint& point : Selected(reference.points)) {
        SCOPED_TRACE("killed at " + point.Name());
        Sandbox sandbox = Prepare(withBystander, false);
        std::string trace;
        Outcome run;
        const bool killed = Traced(InstallArgs(sandbox.product, sandbox.overrides), &point, &trace, &run);
        ASSERT_TRUE(killed) << "the point was not reached: a run of the same steps made other calls\n"
                            << Describe(run);
        ++kills;

        EXPECT_EQ("", StoreProblem());
        const Store store = Comparable(ReadStore(), sandbox.Dirs());
        EXPECT_EQ("", Difference(reference.before, store)) << "what was there before is kept";
        EXPECT_EQ("", Difference(store, reference.after)) << "nothing but the install's own writes";
        bool earlierWhole = true;
        for (const auto& handle : handles) {
            const size_t count = Present(store, *handle.second);
            EXPECT_TRUE(count == 0 || count == handle.second->size())
                << handle.first << ": " << count << " of " << handle.second->size() << " keys";
            EXPECT_TRUE(count == 0 || earlierWhole) << handle.first << " before an earlier handle";
            earlierWhole = count == handle.second->size();
        }
        const std::string config = ReadFile(sandbox.product.config);
        EXPECT_TRUE(config == reference.original || config == reference.stamped)
            << "application.xml half written";
        EXPECT_TRUE(!sandbox.HasTag() || sandbox.Tag() == reference.tag) << sandbox.Tag();
        if (withBystander) {
            EXPECT_EQ(reference.bystanderTag,
                      ReadFile(sandbox.scratch.TagDirectory() + "/" + sandbox.bystander.TagName()));
        }

        const Outcome again = Vexctl(InstallArgs(sandbox.product, sandbox.overrides));
        EXPECT_EQ(0, again.exitCode) << Describe(again);
        const Store reinstalled = Comparable(ReadStore(), sandbox.Dirs());
        EXPECT_EQ("", Difference(reference.after, reinstalled));
        EXPECT_EQ("", Difference(reinstalled, reference.after));
        EXPECT_EQ(reference.stamped, ReadFile(sandbox.product.config));
        EXPECT_EQ(reference.tag, sandbox.Tag());
        ExpectOnlyOwnFiles(sandbox, reference, TracedProcess(trace));
        if (::testing::Test::HasFailure()) break;  // one point's report is enough to read
    }
    // Every selected point was reached (the loop stops at the first whose
    // checks fail), and among them the sync of each writing handle's commit:
    // a count of points would move with how many WAL writes the keys take.
    EXPECT_EQ(Selected(reference.points).size(), static_cast<size_t>(kills));
    size_t commits = 0;
    for (const KillPoint& point : reference.points) commits += point.call == "fdatasync";
    EXPECT_GE(commits, 3u) << "one commit per writing handle";
}

TEST(KillPoints, AnInstallIntoANewStore) { KillInstallAtEachPoint(false); }

TEST(KillPoints, AnInstallIntoAStoreHoldingAnotherProduct) { KillInstallAtEachPoint(true); }

// ---- The uninstall ----------------------------------------------------------

TEST(KillPoints, AnUninstall) {
    Reference reference;
    {
        Sandbox before = Prepare(true, true);
        reference.before = Comparable(ReadStore(), before.Dirs());
        Sandbox sandbox = Prepare(true, true);
        reference.stamped = ReadFile(sandbox.product.config);
        reference.tag = sandbox.Tag();
        std::string trace;
        Outcome run;
        ASSERT_FALSE(Traced({"uninstall", sandbox.product.payload}, nullptr, &trace, &run));
        ASSERT_EQ(0, run.exitCode) << Describe(run);
        reference.after = Comparable(ReadStore(), sandbox.Dirs());
        reference.tagDirectory = DirectoryEntries(sandbox.scratch.TagDirectory());
        reference.points = KillPointsOf(trace);
        ASSERT_NE("", Difference(reference.before, reference.after));
    }

    int kills = 0;
    for (const KillPoint& point : Selected(reference.points)) {
        SCOPED_TRACE("killed at " + point.Name());
        Sandbox sandbox = Prepare(true, true);
        std::string trace;
        Outcome run;
        const bool killed = Traced({"uninstall", sandbox.product.payload}, &point, &trace, &run);
        ASSERT_TRUE(killed) << "the point was not reached: a run of the same steps made other calls\n"
                            << Describe(run);
        ++kills;

        // The removal is one transaction: the store is as before or as after.
        EXPECT_EQ("", StoreProblem());
        const Store store = Comparable(ReadStore(), sandbox.Dirs());
        EXPECT_TRUE(store == reference.before || store == reference.after)
            << "missing from before:\n"
            << Difference(reference.before, store) << "not there after:\n"
            << Difference(store, reference.after);
        EXPECT_EQ(reference.stamped, ReadFile(sandbox.product.config));
        EXPECT_TRUE(!sandbox.HasTag() || sandbox.Tag() == reference.tag) << sandbox.Tag();

        const Outcome install = Vexctl(InstallArgs(sandbox.product, sandbox.overrides));
        EXPECT_EQ(0, install.exitCode) << Describe(install);
        EXPECT_EQ(reference.before, Comparable(ReadStore(), sandbox.Dirs()));
        const Outcome uninstall = Vexctl({"uninstall", sandbox.product.payload});
        EXPECT_EQ(0, uninstall.exitCode) << Describe(uninstall);
        EXPECT_EQ(reference.after, Comparable(ReadStore(), sandbox.Dirs()));
        ExpectOnlyOwnFiles(sandbox, reference, TracedProcess(trace));
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GE(kills, LongRun() ? 12 : 3);
}

}  // namespace
