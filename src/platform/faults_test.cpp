// The fault hook of the call table: a planned fault reaches the layer's
// callers as the error the system would give, counts count, and a plan can
// end the process at a call. The same on every platform; rows are named by
// each platform's own function.
#include "platform/faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/test_process.h"
#include "support/test_support.h"

namespace {

using platform::faults::FaultError;

// The row of this platform's table among the two names.
std::string Row(const char* posix, const char* windows) {
    const std::vector<std::string> rows = platform::faults::RowNames();
    return std::find(rows.begin(), rows.end(), posix) != rows.end() ? posix : windows;
}

std::string MkdirRow() { return Row("mkdir", "CreateDirectoryW"); }

std::string Join(const std::string& dir, const std::string& name) {
    return dir + platform::kPathSeparator + name;
}

std::string Join(const std::string& dir, const std::string& folder, const std::string& name) {
    return Join(Join(dir, folder), name);
}

class Faults : public ::testing::Test {
protected:
    void TearDown() override { platform::faults::ClearPlan(); }
    void Plan(const std::string& plan) {
        std::string why;
        ASSERT_TRUE(platform::faults::SetPlan(plan, &why)) << plan << ": " << why;
    }
};

TEST_F(Faults, AFailedRowReachesTheCallerAsItsError) {
    const std::string dir = testsupport::MakeTempDir("fail");
    const std::string target = Join(dir, "target");
    // A rewrite whose commit fails: the original stays, no temporary file
    // is left beside it, and the commit says why.
    const auto rewriteFails = [&](platform::Error why) {
        return [&, why] {
            platform::AtomicRewrite rewrite;
            ASSERT_TRUE(rewrite.Begin(target.c_str(), true));
            std::fputs("new", rewrite.stream());
            platform::Error error = platform::Error::kNone;
            EXPECT_FALSE(rewrite.Commit(nullptr, &error));
            EXPECT_EQ(why, error);
            EXPECT_EQ("old", testsupport::ReadFile(target));
            EXPECT_EQ(std::vector<std::string>{"target"}, testsupport::DirectoryEntries(dir));
        };
    };
    const struct {
        std::string item;
        std::function<void()> check;
    } cases[] = {
        // The sync of the new content fails.
        {Row("fsync", "FlushFileBuffers") + "@1=EIO", rewriteFails(platform::Error::kIo)},
        // The stream's data reaches the file at the flush, where a full disk shows.
        {Row("fflush", "fflush") + "@1=ENOSPC", rewriteFails(platform::Error::kNoSpace)},
        {Row("open", "CreateFileW") + "@1=EEXIST",
         [&] {
             platform::Error error = platform::Error::kNone;
             EXPECT_EQ(nullptr, platform::OpenFile(Join(dir, "new").c_str(),
                                                   platform::OpenMode::kCreateExclusive, &error));
             EXPECT_EQ(platform::Error::kExists, error);
             EXPECT_FALSE(testsupport::FileExists(Join(dir, "new")));
         }},
        // A read opens through the native open on Windows, which never
        // waits on an oplock.
        {Row("open", "NtCreateFile") + "@1=ENOENT",
         [&] {
             platform::Error error = platform::Error::kNone;
             EXPECT_EQ(nullptr, platform::OpenFile(target.c_str(), platform::OpenMode::kRead, &error));
             EXPECT_EQ(platform::Error::kNotFound, error);
         }},
        // The whole-file read of a tag opens the same way.
        {Row("open", "NtCreateFile") + "@1=EACCES",
         [&] {
             std::string bytes = "kept";
             EXPECT_FALSE(platform::ReadWholeFile(target.c_str(), false, &bytes));
             EXPECT_EQ("kept", bytes);
         }},
        {Row("rename", "MoveFileExW") + "@1=ENOSPC",
         [&] {
             testsupport::WriteFile(Join(dir, "from"), "x");
             platform::Error error = platform::Error::kNone;
             EXPECT_FALSE(platform::RenameFile(Join(dir, "from").c_str(), target.c_str(), &error));
             EXPECT_EQ(platform::Error::kNoSpace, error);
             EXPECT_EQ("old", testsupport::ReadFile(target));
             EXPECT_TRUE(platform::RemoveFile(Join(dir, "from").c_str()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        testsupport::WriteFile(target, "old");
        Plan(c.item);
        c.check();
        platform::faults::ClearPlan();
    }
}

TEST_F(Faults, CountsCountAndPlusRepeats) {
    const struct {
        std::string item;
        std::vector<bool> made;
    } cases[] = {
        {"@2=EACCES", {true, false, true, true}},
        {"@2+=EACCES", {true, false, false, false}},
        {"@9=EACCES", {true, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        const std::string dir = testsupport::MakeTempDir("count");
        Plan(MkdirRow() + c.item);
        for (size_t i = 0; i < c.made.size(); ++i) {
            EXPECT_EQ(c.made[i], platform::MakeDirectory(Join(dir, std::to_string(i)).c_str())) << i;
            EXPECT_EQ(c.made[i], platform::IsDirectory(Join(dir, std::to_string(i)).c_str())) << i;
        }
        EXPECT_EQ(c.made.size(), platform::faults::CallCount(MkdirRow()));
        platform::faults::ClearPlan();
    }
    // Setting a plan starts the counts again.
    Plan("");
    EXPECT_EQ(0u, platform::faults::CallCount(MkdirRow()));
}

TEST_F(Faults, AScopeNamesOneCopy) {
    const struct {
        std::string scope;
        bool fails;
    } cases[] = {{"", true}, {"test:", true}, {"vex:", false}, {"kivservices:", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope);
        const std::string dir = testsupport::MakeTempDir("scope");
        Plan(c.scope + MkdirRow() + "@1=EIO");
        EXPECT_EQ(!c.fails, platform::MakeDirectory(Join(dir, "d").c_str()));
        platform::faults::ClearPlan();
    }
}

TEST_F(Faults, ABadPlanIsRefusedAndThePlanInForceStays) {
    const std::string dir = testsupport::MakeTempDir("bad");
    Plan(MkdirRow() + "@1=EIO");
    const std::string row = MkdirRow();
    const std::string bad[] = {
        "nosuchrow@1=EIO", row + "@0=EIO",
        row + "@=EIO",     row + "@1x=EIO",
        row + "@1=EBUSY",  "other:" + row + "@1=EIO",
        row + "=EIO",      row + "@1",
        row + "@1=exit",   row + "@1=EIO;" + row + "@2",
    };
    for (const std::string& plan : bad) {
        std::string why;
        EXPECT_FALSE(platform::faults::SetPlan(plan, &why)) << plan;
        EXPECT_FALSE(why.empty()) << plan;
    }
    EXPECT_FALSE(platform::MakeDirectory(Join(dir, "d").c_str()));
}

TEST_F(Faults, EveryRowIsNamedWithTheErrorsItCanGive) {
    const std::vector<std::string> rows = platform::faults::RowNames();
    for (const char* store : {"sqlite.open", "sqlite.write", "sqlite.truncate", "sqlite.sync",
                              "sqlite.delete", "sqlite.lock", "sqlite.unlock", "sqlite.shmlock"}) {
        EXPECT_NE(rows.end(), std::find(rows.begin(), rows.end(), store)) << store;
    }
    const std::vector<FaultError> sync = platform::faults::ErrorsOf(Row("fsync", "FlushFileBuffers"));
    EXPECT_EQ((std::vector<FaultError>{FaultError::kNoSpace, FaultError::kIo}), sync);
    EXPECT_TRUE(platform::faults::ErrorsOf("nosuchrow").empty());
}

// A plan that ends the process stops it at the call, before or after the
// call's effect, with status 86.
TEST_F(Faults, ExitEndsTheProcessAtTheCall) {
    const struct {
        const char* action;
        bool made;
    } cases[] = {{"exit-before", false}, {"exit-after", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const std::string dir = testsupport::MakeTempDir(c.action);
        const std::string made = Join(dir, "d");
        const std::string plan = MkdirRow() + "@1=" + c.action;
        const int status = testsupport::RunInChild([&] {
            if (!platform::faults::SetPlan(plan)) return 1;
            platform::MakeDirectory(made.c_str());
            return 0;
        });
        EXPECT_EQ(platform::faults::kFaultExitStatus, status);
        EXPECT_EQ(c.made, platform::IsDirectory(made.c_str()));
    }
}

std::string RenameRow() { return Row("rename", "MoveFileExW"); }

// The child of the test below: what the plan of its environment does to
// two renames (a row the test main does not use before).
TEST(FaultsEnvironment, Child) {
    std::string dir;
    if (!platform::GetEnvironment("VEX_FAULTS_TEST_DIR", &dir))
        GTEST_SKIP() << "run by PlanAndCountsComeFromIt";
    platform::RenameFile(Join(dir, "a0").c_str(), Join(dir, "a").c_str());
    platform::RenameFile(Join(dir, "b0").c_str(), Join(dir, "b").c_str());
}

TEST(FaultsEnvironment, PlanAndCountsComeFromIt) {
    std::string program;
    ASSERT_TRUE(platform::ProgramPath(&program));
    const std::string row = RenameRow();
    const struct {
        std::string plan;
        int status;
        bool a;
        bool b;
        bool reported;
    } cases[] = {
        {"test:" + row + "@1=EACCES;" + row + "@2=exit-after", platform::faults::kFaultExitStatus, false,
         true, false},
        {row + "@2=exit-before", platform::faults::kFaultExitStatus, true, false, false},
        {"vex:" + row + "@1+=EIO", 0, true, true, false},
        {row + "@0=EIO", 0, true, true, true},  // ignored, and said so
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        const std::string dir = testsupport::MakeTempDir("env");
        const std::string counts = Join(dir, "counts");
        testsupport::WriteFile(Join(dir, "a0"), "a");
        testsupport::WriteFile(Join(dir, "b0"), "b");
        const testsupport::ProgramOutcome outcome = testsupport::RunProgram(
            {program, "--gtest_filter=FaultsEnvironment.Child"},
            {"VEX_FAULTS=" + c.plan, "VEX_FAULT_COUNTS=" + counts, "VEX_FAULTS_TEST_DIR=" + dir});
        EXPECT_EQ(c.status, outcome.exitCode) << outcome.out << outcome.err;
        EXPECT_EQ(c.a, testsupport::FileExists(Join(dir, "a")));
        EXPECT_EQ(c.b, testsupport::FileExists(Join(dir, "b")));
        EXPECT_EQ(c.reported, outcome.err.find("VEX_FAULTS ignored") != std::string::npos) << outcome.err;
        // Both calls were made (or the second began), whatever came of them.
        const std::vector<std::string> lines = testsupport::ReadLines(counts);
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "test " + row + " 2")) << c.plan;
    }
}

// The child of the test below: a few calls that change the disk, recorded
// by the copy of its environment.
TEST(FaultsRecord, Child) {
    std::string dir;
    if (!platform::GetEnvironment("VEX_FAULT_RECORD_TEST_DIR", &dir))
        GTEST_SKIP() << "run by LinesFollowTheCalls";
    platform::AtomicRewrite rewrite;
    ASSERT_TRUE(rewrite.Begin(Join(dir, "target").c_str(), true));
    std::fputs("new", rewrite.stream());
    ASSERT_TRUE(rewrite.Commit());
    std::unique_ptr<platform::AppendFile> log = platform::AppendFile::Open(Join(dir, "log").c_str());
    ASSERT_NE(nullptr, log);
    ASSERT_TRUE(log->Append("c\td\n", 4));
    log.reset();
    ASSERT_TRUE(platform::MakeDirectory(Join(dir, "d%").c_str()));
    ASSERT_TRUE(platform::RenameFile(Join(dir, "a").c_str(), Join(dir, "d%", "b").c_str()));
    // A stream its caller flushes and closes itself, past the table: its
    // bytes still come before what the process does next.
    std::FILE* stream = platform::OpenFile(Join(dir, "stream").c_str(), platform::OpenMode::kAppendNoFollow);
    ASSERT_NE(nullptr, stream);
    std::fputs("z", stream);
    std::fflush(stream);
    platform::faults::RecordMark("end\t0");
    std::fclose(stream);
}

// Each call that changed the disk is one line, in call order, naming its
// file by the absolute path also where it went through a descriptor, with
// the real offset of an append; a stream's bytes are seen though the C
// library writes them past the table.
TEST(FaultsRecord, LinesFollowTheCalls) {
    std::string program;
    ASSERT_TRUE(platform::ProgramPath(&program));
    const std::string dir = testsupport::MakeTempDir("record");
    const std::string record = testsupport::MakeTempDir("recording") + platform::kPathSeparator + "lines";
    testsupport::WriteFile(Join(dir, "target"), "old");
    testsupport::WriteFile(Join(dir, "log"), "ab");
    testsupport::WriteFile(Join(dir, "a"), "a");
    testsupport::WriteFile(Join(dir, "stream"), "y");
    const testsupport::ProgramOutcome outcome =
        testsupport::RunProgram({program, "--gtest_filter=FaultsRecord.Child"},
                                {"VEX_FAULT_RECORD=" + record, "VEX_FAULT_RECORD_TEST_DIR=" + dir});
    ASSERT_EQ(0, outcome.exitCode) << outcome.out << outcome.err;
    // The lines of this folder (the test main makes its own first), with
    // the folder and the rewrite's temporary file by a short name.
    std::vector<std::string> lines;
    std::string temp;
    for (std::string line : testsupport::ReadLines(record)) {
        for (size_t at; (at = line.find(dir)) != std::string::npos;) line.replace(at, dir.size(), "<dir>");
        if (line.find("<dir>") == std::string::npos && line.find("\tmark\t") == std::string::npos) continue;
        if (temp.empty() && line.find("test\tcreate\t<dir>") == 0) temp = line.substr(line.rfind('\t') + 1);
        for (size_t at; !temp.empty() && (at = line.find(temp)) != std::string::npos;)
            line.replace(at, temp.size(), "<temp>");
        lines.push_back(line);
    }
    const std::string sep = platform::kPathSeparator;
    const std::string d = "<dir>" + sep;
    // Windows has no sync of a folder: a rename or a folder made there is
    // durable by the file system's own journal.
    const std::string syncdir = sep == "/" ? "test\tsyncdir\t<dir>" : "";
    std::vector<std::string> expected = {
        "test\tcreate\t<temp>",
        "test\twrite\t<temp>\t0\t6e6577",
        "test\tsync\t<temp>",
        "test\trename\t<temp>\t" + d + "target",
        syncdir,
        "test\twrite\t" + d + "log\t2\t6309640a",  // at the end the file had
        "test\tmkdir\t" + d + "d%25",
        syncdir,
        "test\trename\t" + d + "a\t" + d + "d%25" + sep + "b",
        "test\twrite\t" + d + "stream\t1\t7a",
        "test\tmark\tend\t0",
    };
    expected.erase(std::remove(expected.begin(), expected.end(), ""), expected.end());
    EXPECT_EQ(expected, lines) << testsupport::ReadFile(record);
}

}  // namespace
