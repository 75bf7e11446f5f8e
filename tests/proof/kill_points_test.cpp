// An install of a large payload and its uninstall, ended at each call where
// dying matters: every sync, rename, removal, link and truncation of both
// libraries, and every write, sync, truncation and removal of the store's
// file layer, each one ended before the call and after it. A clean run's
// counts (the fault hook's counts file) give the points; a run of the same
// steps in a fresh tree makes the same calls in the same order, so the plan
// "<scope>:<row>@<n>=exit-before" (or exit-after) ends the run exactly there.
// After each end the store is whole, each handle's writes are all there or
// none, the files are the old or the new ones, and a new run of the same
// steps puts everything right. The short form (the default suite) takes
// every kShortStride-th point of each row; the long form ("long" label)
// takes them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "proof/proof_test_util.h"
#include "support/fault_counts.h"

namespace {

using namespace prooftest;
using testsupport::MakeTempDir;
using testsupport::ReadFile;

const int kKeys = 2000;
const int kOverrides = 10;

// Of each row's points, the short form takes every kShortStride-th (its
// first always): the long form is about ten times as long.
const size_t kShortStride = 10;

// The rows where dying matters, on either platform: the platform's syncs,
// renames, removals, links, truncations and folders made, and the store's
// own file layer. Each platform has some of them.
const char* const kKillRows[] = {"fsync",
                                 "rename",
                                 "renameat2",
                                 "link",
                                 "unlink",
                                 "unlinkat",
                                 "ftruncate",
                                 "mkdir",
                                 "FlushFileBuffers",
                                 "MoveFileExW",
                                 "ReplaceFileW",
                                 "DeleteFileW",
                                 "RemoveDirectoryW",
                                 "CreateDirectoryW",
                                 "SetEndOfFile",
                                 "SetFileInformationByHandle",
                                 "sqlite.write",
                                 "sqlite.sync",
                                 "sqlite.truncate",
                                 "sqlite.delete"};

// The two libraries' copies of the platform layer; vexctl's own is left out.
const std::vector<std::string> kScopes = {"vex", "kivservices"};

struct KillPoint {
    std::string scope;
    std::string row;
    uint64_t n;  // the nth call of the row in that copy
    bool before;
    std::string Plan() const {
        return scope + ":" + row + "@" + std::to_string(n) + (before ? "=exit-before" : "=exit-after");
    }
};

// The kill points of a clean run's counts, row by row.
std::vector<KillPoint> KillPointsOf(const testsupport::FaultCounts& counts) {
    const std::vector<std::string> known = platform::faults::RowNames();
    std::vector<KillPoint> points;
    for (const std::string& scope : kScopes) {
        for (const char* row : kKillRows) {
            if (std::find(known.begin(), known.end(), row) == known.end()) continue;
            const uint64_t calls = testsupport::CallsOf(counts, {scope}, row);
            for (uint64_t n = 1; n <= calls; ++n) {
                points.push_back({scope, row, n, true});
                points.push_back({scope, row, n, false});
            }
        }
    }
    return points;
}

// Runs vexctl with the plan (none: a clean run); its counts go to *counts.
Outcome Planned(const std::vector<std::string>& args, const std::string& plan,
                testsupport::FaultCounts* counts) {
    const std::string file = MakeTempDir("counts") + "/counts";
    const Outcome run =
        testsupport::RunProgram(VexctlCommand(args), testsupport::FaultEnvironment(plan, file));
    *counts = testsupport::ReadFaultCounts(file);
    return run;
}

// A run that the plan ended.
bool Ended(const Outcome& run) { return run.exitCode == platform::faults::kFaultExitStatus; }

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
    uint64_t commits = 0;  // the store's syncs
};

// Nothing but what belongs is left in the directories the system writes to
// after the run that follows a kill: no temporary file of the killed run in
// particular. The one exception is the killed run's driver file, at most
// one: its name, "driver_" with a letter and five digits of the thread id,
// does not say which process made it, so no later run can tell it from the
// file of an install that is still running (the run after the kill removes
// its own).
void ExpectOnlyOwnFiles(const Sandbox& sandbox, const Reference& reference) {
    EXPECT_EQ(std::vector<std::string>{"application.xml"}, DirectoryEntries(sandbox.product.dir + "/KIV"));
    EXPECT_EQ(reference.tagDirectory, DirectoryEntries(sandbox.scratch.TagDirectory()));
    std::vector<std::string> tmp = DirectoryEntries(sandbox.scratch.tmp);
    const auto driver = std::find_if(tmp.begin(), tmp.end(), [](const std::string& name) {
        return name.size() == 13 && name.rfind("driver_", 0) == 0;
    });
    if (driver != tmp.end()) tmp.erase(driver);
    EXPECT_EQ(std::vector<std::string>{"vex.log"}, tmp);
    EXPECT_EQ(std::vector<std::string>{"swtag.log"}, DirectoryEntries(sandbox.scratch.temp));
    for (const std::string& name : DirectoryEntries(sandbox.scratch.pcd)) {
        EXPECT_TRUE(name == "pcd.sqlite" || name == "pcd.sqlite-wal" || name == "pcd.sqlite-shm") << name;
    }
}

// The short form takes every kShortStride-th point of each row, its first
// among them, so that every row is ended at least once.
std::vector<KillPoint> Selected(const std::vector<KillPoint>& all) {
    if (LongRun()) return all;
    std::vector<KillPoint> some;
    size_t ofRow = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (i > 0 && (all[i].scope != all[i - 1].scope || all[i].row != all[i - 1].row)) ofRow = 0;
        if (ofRow++ % kShortStride == 0) some.push_back(all[i]);
    }
    return some;
}

// Every point in the test's output, for the README's count.
void Report(const char* what, const std::vector<KillPoint>& all, int ended) {
    std::printf("kill points of %s: %zu (%d ended in this run)\n", what, all.size(), ended);
}

// ---- The install ------------------------------------------------------------

void KillInstallAtEachPoint(bool withBystander) {
    Reference reference;
    std::vector<HandleKeys> handles;
    {
        // Read in a tree of its own: reading the store first would change
        // the calls of the run that follows.
        Sandbox before = Prepare(withBystander, false);
        if (withBystander) reference.before = Comparable(ReadStore(), before.Dirs());
        Sandbox sandbox = Prepare(withBystander, false);
        reference.original = ReadFile(sandbox.product.config);
        testsupport::FaultCounts counts;
        const Outcome run = Planned(InstallArgs(sandbox.product, sandbox.overrides), "", &counts);
        ASSERT_EQ(0, run.exitCode) << Describe(run);
        reference.after = Comparable(ReadStore(), sandbox.Dirs());
        reference.stamped = ReadFile(sandbox.product.config);
        reference.tag = sandbox.Tag();
        if (withBystander) {
            reference.bystanderTag =
                ReadFile(sandbox.scratch.TagDirectory() + "/" + sandbox.bystander.TagName());
        }
        reference.tagDirectory = DirectoryEntries(sandbox.scratch.TagDirectory());
        reference.points = KillPointsOf(counts);
        reference.commits = testsupport::CallsOf(counts, kScopes, "sqlite.sync");
        ASSERT_NE(reference.original, reference.stamped);
        ASSERT_FALSE(reference.tag.empty());

        // Each handle's writes, told apart by what writes them.
        handles = InstallHandles(sandbox.product, sandbox.overrides, reference.before, reference.after);
        ASSERT_GT(handles[0].keys.size(), static_cast<size_t>(kKeys));
    }

    int kills = 0;
    for (const KillPoint& point : Selected(reference.points)) {
        SCOPED_TRACE("ended at " + point.Plan());
        Sandbox sandbox = Prepare(withBystander, false);
        testsupport::FaultCounts counts;
        const Outcome run = Planned(InstallArgs(sandbox.product, sandbox.overrides), point.Plan(), &counts);
        ASSERT_TRUE(Ended(run)) << "the point was not reached: a run of the same steps made other calls\n"
                                << Describe(run);
        ++kills;

        EXPECT_EQ("", StoreProblem());
        const Store store = Comparable(ReadStore(), sandbox.Dirs());
        EXPECT_EQ("", Difference(reference.before, store)) << "what was there before is kept";
        EXPECT_EQ("", Difference(store, reference.after)) << "nothing but the install's own writes";
        EXPECT_EQ("", HandlesProblem(store, handles));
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
        ExpectOnlyOwnFiles(sandbox, reference);
        if (::testing::Test::HasFailure()) break;  // one point's report is enough to read
    }
    // Every selected point was reached (the loop stops at the first whose
    // checks fail), and among them the sync of each writing handle's commit:
    // a count of points would move with how many WAL writes the keys take.
    EXPECT_EQ(Selected(reference.points).size(), static_cast<size_t>(kills));
    EXPECT_GE(reference.commits, 3u) << "one commit per writing handle";
    Report(withBystander ? "an install into a store holding another product" : "an install into a new store",
           reference.points, kills);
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
        testsupport::FaultCounts counts;
        const Outcome run = Planned({"uninstall", sandbox.product.payload}, "", &counts);
        ASSERT_EQ(0, run.exitCode) << Describe(run);
        reference.after = Comparable(ReadStore(), sandbox.Dirs());
        reference.tagDirectory = DirectoryEntries(sandbox.scratch.TagDirectory());
        reference.points = KillPointsOf(counts);
        ASSERT_NE("", Difference(reference.before, reference.after));
    }

    int kills = 0;
    for (const KillPoint& point : Selected(reference.points)) {
        SCOPED_TRACE("ended at " + point.Plan());
        Sandbox sandbox = Prepare(true, true);
        testsupport::FaultCounts counts;
        const Outcome run = Planned({"uninstall", sandbox.product.payload}, point.Plan(), &counts);
        ASSERT_TRUE(Ended(run)) << "the point was not reached: a run of the same steps made other calls\n"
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
        ExpectOnlyOwnFiles(sandbox, reference);
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(Selected(reference.points).size(), static_cast<size_t>(kills));
    Report("an uninstall", reference.points, kills);
}

}  // namespace
