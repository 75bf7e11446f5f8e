// What every implementation of the operating-system layer keeps, whatever
// the platform: these run on POSIX and on Windows alike.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/test_process.h"
#include "support/test_support.h"

namespace {

// Adds one separator without looking at how dir ends. Expected paths are built with it too, so the
// comparisons hold whichever separator the platform uses.
std::string Join(const std::string& dir, const std::string& name) {
    return dir + platform::kPathSeparator + name;
}

TEST(PlatformCommon, OpenFailuresSayWhatWasInTheWay) {
    using platform::Error;
    using platform::OpenMode;
    // The rows share one folder and one file. Every open is expected to fail, so no row changes
    // what a later one finds.
    const std::string dir = testsupport::MakeTempDir("errors");
    const std::string file = Join(dir, "file");
    testsupport::WriteFile(file, "x");
    const struct {
        std::string path;
        OpenMode mode;
        Error expected;
    } cases[] = {
        {Join(dir, "none"), OpenMode::kRead, Error::kNotFound},
        {Join(Join(dir, "none"), "below"), OpenMode::kCreateExclusive, Error::kNotFound},
        {"", OpenMode::kRead, Error::kNotFound},
        {file, OpenMode::kCreateExclusive, Error::kExists},
        {dir, OpenMode::kRead, Error::kNotRegular},
    };
    for (const auto& c : cases) {
        // Starting from kNone, which no row expects, a failure that leaves the reason unset shows
        // up as a mismatch.
        Error error = Error::kNone;
        EXPECT_EQ(nullptr, platform::OpenFile(c.path.c_str(), c.mode, &error)) << c.path;
        EXPECT_EQ(c.expected, error) << c.path;
    }
    // The refused exclusive creation must not have emptied the file that was already there.
    EXPECT_EQ("x", testsupport::ReadFile(file));
}

// The calls whose failures callers name hand back the system's reason.
TEST(PlatformCommon, FileCallFailuresSayWhatWasInTheWay) {
    using platform::Error;
    const std::string dir = testsupport::MakeTempDir("call-errors");
    const std::string missing = Join(dir, "none");
    const std::string below = Join(missing, "below");
    const struct {
        const char* name;
        // Wrapping the calls in one signature lets functions with different parameters share the
        // loop. The lambdas capture the local paths by reference, so they must run while this test
        // body is alive.
        std::function<bool(Error*)> call;
        Error expected;
    } cases[] = {
        {"remove a missing file", [&](Error* e) { return platform::RemoveFile(missing.c_str(), e); },
         Error::kNotFound},
        {"make a folder that exists", [&](Error* e) { return platform::MakeDirectory(dir.c_str(), e); },
         Error::kExists},
        {"make a folder in a missing one",
         [&](Error* e) { return platform::MakeDirectory(below.c_str(), e); }, Error::kNotFound},
        {"rename a missing file",
         [&](Error* e) { return platform::RenameFile(missing.c_str(), Join(dir, "to").c_str(), e); },
         Error::kNotFound},
        {"rewrite in a missing folder",
         [&](Error* e) {
             // The rewrite ends with the lambda, while the reason survives in the caller's
             // variable behind e.
             platform::AtomicRewrite rewrite;
             return rewrite.Begin(below.c_str(), true, e);
         },
         Error::kNotFound},
        {"commit what was never begun",
         [&](Error* e) {
             platform::AtomicRewrite rewrite;
             // Without Begin there is no file to blame, so the expected reason is the general one.
             // The null first argument stands where a caller may pass a hook.
             return rewrite.Commit(nullptr, e);
         },
         Error::kOther},
    };
    for (const auto& c : cases) {
        Error error = Error::kNone;
        EXPECT_FALSE(c.call(&error)) << c.name;
        EXPECT_EQ(c.expected, error) << c.name;
    }
}

// Two handles on one path stand for two writers, so what one of them writes or cuts must show
// through the other.
TEST(PlatformCommon, AppendFileAppendsAtTheEndReadsBackAndIsCut) {
    const std::string path = Join(testsupport::MakeTempDir("append-file"), "log");
    std::unique_ptr<platform::AppendFile> first = platform::AppendFile::Open(path.c_str());
    ASSERT_NE(nullptr, first);
    std::unique_ptr<platform::AppendFile> second = platform::AppendFile::Open(path.c_str());
    ASSERT_NE(nullptr, second);
    ASSERT_TRUE(first->Append("first\n", 6));
    ASSERT_TRUE(second->Append("second\n", 7));
    // The first handle stopped at byte 6, but the second has since extended the file to 13. This
    // write must land at 13, giving 6 + 7 + 6 = 19 bytes.
    ASSERT_TRUE(first->Append("third\n", 6));
    EXPECT_EQ(19, first->Size());
    EXPECT_EQ("first\nsecond\nthird\n", testsupport::ReadFile(path));

    char head[8] = {};
    EXPECT_EQ(6, second->ReadAt(0, head, 6));
    EXPECT_EQ("first\n", std::string(head, 6));
    // Of 19 bytes, two remain from offset 17, so a read of 8 returns 2. Starting beyond the end
    // returns 0 and is not an error.
    EXPECT_EQ(2, second->ReadAt(17, head, sizeof head));
    EXPECT_EQ(0, second->ReadAt(100, head, sizeof head));

    // Cutting and appending belong under one lock so that a cooperating writer cannot get in
    // between. After the cut to 6, the append must start at the new end, which makes 12 bytes.
    first->Lock();
    ASSERT_TRUE(first->Truncate(6));
    ASSERT_TRUE(first->Append("again\n", 6));
    first->Unlock();
    // The handles take the lock in turn, not nested: a single thread waiting through one could not
    // release it through the other.
    second->Lock();
    second->Unlock();
    EXPECT_EQ(12, second->Size());
    EXPECT_EQ("first\nagain\n", testsupport::ReadFile(path));
}

TEST(PlatformCommon, AppendFileTakesOnlyAFile) {
    const std::string dir = testsupport::MakeTempDir("append-kinds");
    // Open creates a missing log, as the previous test relies on, but not the folder above it.
    EXPECT_EQ(nullptr, platform::AppendFile::Open(dir.c_str()));
    EXPECT_EQ(nullptr, platform::AppendFile::Open(Join(Join(dir, "none"), "log").c_str()));
    EXPECT_EQ(nullptr, platform::AppendFile::Open(""));
}

TEST(PlatformCommon, DirectoryTreeIsMadeFromTheTopDown) {
    const std::string dir = testsupport::MakeTempDir("tree");
    const std::string deep = Join(Join(Join(dir, "a"), "b"), "c");
    // The marker text shows that a successful call clears the reason instead of leaving it alone.
    std::string why = "untouched";
    ASSERT_TRUE(platform::MakeDirectoryTree(deep.c_str(), &why));
    EXPECT_EQ("", why);
    EXPECT_TRUE(platform::IsDirectory(deep.c_str()));
    // A tree that already exists counts as success, so callers need not check first.
    EXPECT_TRUE(platform::MakeDirectoryTree(deep.c_str(), &why));

    // A file where a directory should be: named when it is on the way, no
    // reason when it is the end.
    const std::string file = Join(dir, "file");
    testsupport::WriteFile(file, "");
    // The walk stops at file/x, the first level that cannot be made, and y is not reached. The
    // system's wording differs by platform, so the check covers just the path and the two
    // characters ": ".
    EXPECT_FALSE(platform::MakeDirectoryTree(Join(Join(file, "x"), "y").c_str(), &why));
    EXPECT_EQ(Join(file, "x") + ": ", why.substr(0, Join(file, "x").size() + 2)) << why;
    // The reason left by the previous call must be cleared here, although this call fails as well.
    EXPECT_FALSE(platform::MakeDirectoryTree(file.c_str(), &why));
    EXPECT_EQ("", why);
}

TEST(PlatformCommon, AbsolutePathsAndTheWorkingDirectory) {
    const std::string dir = testsupport::MakeTempDir("absolute");
    EXPECT_TRUE(platform::IsAbsolutePath(dir.c_str()));
    for (const char* relative : {"relative", "", "."})
        EXPECT_FALSE(platform::IsAbsolutePath(relative)) << relative;
    // Null is answered with false, like an empty path.
    EXPECT_FALSE(platform::IsAbsolutePath(nullptr));
    std::string cwd;
    // Unlike MakeDirectoryTree, a successful CurrentDirectory leaves the reason as it was.
    std::string why = "untouched";
    ASSERT_TRUE(platform::CurrentDirectory(&cwd, &why));
    EXPECT_TRUE(platform::IsAbsolutePath(cwd.c_str()));
    EXPECT_EQ("untouched", why);
    // The named file does not exist; its parent folder is what counts.
    EXPECT_TRUE(platform::SyncParentDirectory(Join(dir, "anything").c_str()));
}

TEST(PlatformCommon, ClocksAgree) {
    // Seconds are read first, so the later millisecond reading should not be behind. Read at 100.9
    // s and 101.1 s, the values are 100 and 101100 / 1000 = 101; the limit of 2 leaves room for a
    // slow machine.
    const int64_t seconds = platform::UnixTimeSeconds();
    const int64_t milliseconds = platform::UnixTimeMilliseconds();
    EXPECT_LE(seconds, milliseconds / 1000);
    EXPECT_LE(milliseconds / 1000 - seconds, 2);
    EXPECT_EQ(platform::ProcessId(), platform::ProcessId());
    EXPECT_NE(0u, platform::ProcessId());
}

// What the tests themselves ask of the system.
TEST(PlatformTesting, ProgramsRunWithTheirOutputInFiles) {
    const std::string dir = testsupport::MakeTempDir("run");
    std::string self;
    ASSERT_TRUE(platform::ProgramPath(&self));
    platform::ProcessSpec spec;
    // The program starts itself, and listing the tests instead of running them keeps it from
    // starting itself again.
    spec.args = {self, "--gtest_list_tests", "--gtest_filter=PlatformTesting.*"};
    spec.outPath = Join(dir, "out");
    spec.errPath = Join(dir, "err");
    spec.cwd = dir;
    EXPECT_EQ(0, platform::RunProcess(spec));
    EXPECT_NE(std::string::npos,
              testsupport::ReadFile(spec.outPath).find("ProgramsRunWithTheirOutputInFiles"));
    // Only the arguments change; output paths and folder stay set. A program that cannot be
    // started reports 127, as a shell does.
    spec.args = {Join(dir, "no-such-program")};
    EXPECT_EQ(127, platform::RunProcess(spec));
}

TEST(PlatformTesting, DebugOutputIsReadAsADebuggerSeesIt) {
    const std::string dir = testsupport::MakeTempDir("debug");
    {
        // The inner block ends the redirection before the file is read back.
        platform::StandardErrorToFile redirect(Join(dir, "stderr"));
        platform::WriteStandardError("to the error stream\n");
    }
    EXPECT_EQ("to the error stream\n", testsupport::ReadFile(Join(dir, "stderr")));

    // The reader has to exist before the first write. Pieces are joined exactly as written, so the
    // missing newline after "second" stays missing.
    platform::DebugOutputReader reader(Join(dir, "debug"));
    platform::WriteDebugOutput("first: line\n");
    platform::WriteDebugOutput("second");
    EXPECT_EQ("first: line\nsecond", reader.Finish());
    // Finish ends the capture: later output is not collected, and asking again returns the same
    // text.
    platform::WriteDebugOutput("after the end\n");
    EXPECT_EQ("first: line\nsecond", reader.Finish());
}

}  // namespace
