// The POSIX layer: link handling, exclusive creation, atomic rewrites, paths and the
// strict text conversion.
#include "platform/platform.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using platform::ConvertResult;

// The permission bits of the path itself; -1 when there is nothing.
int ModeOf(const std::string& path) {
    struct stat st;
    // lstat reports a link's own bits instead of its target's. The mask keeps the set-id and
    // sticky bits besides the nine permissions, and -1 cannot be mistaken for a mode.
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(PlatformFiles, LinksAreEntriesButNeverFollowed) {
    std::string dir = testsupport::MakeTempDir("links");
    std::string target = dir + "/target";
    std::string link = dir + "/link";
    std::string dangling = dir + "/dangling";
    testsupport::WriteFile(target, "secret");
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
    // This link leads nowhere, so a check that followed it would report that no entry exists.
    ASSERT_EQ(0, ::symlink((dir + "/nowhere").c_str(), dangling.c_str()));

    EXPECT_TRUE(platform::EntryExists(dangling.c_str()));
    EXPECT_FALSE(platform::IsRegularFile(link.c_str()));
    EXPECT_TRUE(platform::IsSymbolicLink(link.c_str()));
    EXPECT_EQ(nullptr, platform::OpenFile(link.c_str(), platform::OpenMode::kReadNoFollow));
    EXPECT_EQ(nullptr, platform::OpenFile(link.c_str(), platform::OpenMode::kAppendNoFollow));
    // Exclusive creation has to count the link itself as an existing name. Following it would
    // create a file at the place the link points to.
    EXPECT_EQ(nullptr, platform::OpenFile(dangling.c_str(), platform::OpenMode::kCreateExclusive));
    EXPECT_EQ(nullptr, platform::OpenFile(dir.c_str(), platform::OpenMode::kReadNoFollow));
    // Removing acts on the link. The target must keep its content after this and after the refused
    // append open.
    EXPECT_TRUE(platform::RemoveFile(link.c_str()));
    EXPECT_EQ("secret", testsupport::ReadFile(target));
}

TEST(PlatformFiles, OpenFailuresOfLinksAndFifosAreNotRegular) {
    using platform::Error;
    using platform::OpenMode;
    const std::string dir = testsupport::MakeTempDir("errors");
    testsupport::WriteFile(dir + "/file", "x");
    // The link text is relative and is resolved from the link's own folder, so it leads to the
    // file beside it.
    ASSERT_EQ(0, ::symlink("file", (dir + "/link").c_str()));
    ASSERT_EQ(0, ::mkfifo((dir + "/fifo").c_str(), 0600));
    // One link gives two reasons: for exclusive creation the name is taken, while for the
    // no-follow modes the entry is of the wrong kind. A path that goes on below a plain file
    // counts as not found, since nothing can exist there.
    const struct {
        const char* name;
        OpenMode mode;
        Error expected;
    } cases[] = {
        {"file/below", OpenMode::kRead, Error::kNotFound},
        {"link", OpenMode::kCreateExclusive, Error::kExists},
        {"link", OpenMode::kReadNoFollow, Error::kNotRegular},
        {"link", OpenMode::kEmptyNoFollow, Error::kNotRegular},
        {"fifo", OpenMode::kRead, Error::kNotRegular},
    };
    for (const auto& c : cases) {
        Error error = Error::kNone;
        EXPECT_EQ(nullptr, platform::OpenFile((dir + "/" + c.name).c_str(), c.mode, &error)) << c.name;
        EXPECT_EQ(c.expected, error) << c.name;
    }
}

TEST(PlatformFiles, AppendFileIsCreatedPrivateAndNeverOpensALinkOrWaits) {
    const std::string dir = testsupport::MakeTempDir("append-file");
    // The handle is dropped at once; the file it created stays behind for the mode check.
    EXPECT_NE(nullptr, platform::AppendFile::Open((dir + "/new").c_str()));
    EXPECT_EQ(0600, ModeOf(dir + "/new"));
    testsupport::WriteFile(dir + "/target", "kept");
    ASSERT_EQ(0, ::symlink("target", (dir + "/link").c_str()));
    ASSERT_EQ(0, ::symlink("nowhere", (dir + "/dangling").c_str()));
    ASSERT_EQ(0, ::mkfifo((dir + "/fifo").c_str(), 0600));
    for (const char* name : {"link", "dangling", "fifo"})
        EXPECT_EQ(nullptr, platform::AppendFile::Open((dir + "/" + name).c_str())) << name;
    // An open that creates and follows links would have made this file through the dangling one.
    EXPECT_FALSE(testsupport::FileExists(dir + "/nowhere"));
    EXPECT_EQ("kept", testsupport::ReadFile(dir + "/target"));
}

TEST(PlatformFiles, DirectoryTreeIsMadePrivateAndAFileInTheWayIsNamed) {
    const std::string dir = testsupport::MakeTempDir("tree");
    std::string why = "untouched";
    ASSERT_TRUE(platform::MakeDirectoryTree((dir + "/a/b").c_str(), &why));
    EXPECT_EQ("", why);
    // The parent made on the way has to be as private as the last folder, not left with wider
    // default rights.
    EXPECT_EQ(0700, ModeOf(dir + "/a"));
    EXPECT_EQ(0700, ModeOf(dir + "/a/b"));
    // Links to folders are followed on the way down, unlike links to files in the no-follow opens.
    // Making to-a/c therefore creates a/c.
    ASSERT_EQ(0, ::symlink("a", (dir + "/to-a").c_str()));
    EXPECT_TRUE(platform::MakeDirectoryTree((dir + "/to-a/c").c_str(), &why));
    EXPECT_TRUE(platform::IsDirectory((dir + "/a/c").c_str()));
}

TEST(PlatformFiles, ReadFileStartReadsOnlyARegularFileAndNeverWaits) {
    using platform::FileStart;
    std::string dir = testsupport::MakeTempDir("start");
    testsupport::WriteFile(dir + "/file", "first line\nsecond\n");
    testsupport::WriteFile(dir + "/empty", "");
    ASSERT_EQ(0, ::symlink((dir + "/file").c_str(), (dir + "/link").c_str()));
    ASSERT_EQ(0, ::symlink((dir + "/nowhere").c_str(), (dir + "/dangling").c_str()));
    ASSERT_EQ(0, ::mkfifo((dir + "/fifo").c_str(), 0600));
    // The three results separate cases a caller must treat differently: kRead covers an empty file
    // with no bytes, kMissing means nothing can be there, and kRefused means something is there
    // that is not a regular file. The last row names the folder itself.
    struct Case {
        const char* name;
        FileStart result;
        std::string bytes;
    } cases[] = {
        {"file", FileStart::kRead, "first"},  {"empty", FileStart::kRead, ""},
        {"nowhere", FileStart::kMissing, ""}, {"file/below", FileStart::kMissing, ""},
        {"link", FileStart::kRefused, ""},    {"dangling", FileStart::kRefused, ""},
        {"fifo", FileStart::kRefused, ""},  // opened without a writer, never waited on
        {".", FileStart::kRefused, ""},
    };
    for (const Case& c : cases) {
        std::string bytes;
        // The limit of 5 cuts "first line" down to "first". The string is new for each row, so the
        // comparison also shows that missing and refused entries deliver no bytes.
        EXPECT_EQ(c.result, platform::ReadFileStart((dir + "/" + c.name).c_str(), 5, &bytes)) << c.name;
        EXPECT_EQ(c.bytes, bytes) << c.name;
    }
}

TEST(PlatformFiles, ExclusiveCreationIsPrivateAndRefusesExistingNames) {
    std::string path = testsupport::MakeTempDir("excl") + "/f";
    std::FILE* f = platform::OpenFile(path.c_str(), platform::OpenMode::kCreateExclusive);
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // The first stream is closed by now, so the refusal comes from the name existing and not from
    // the file being in use.
    EXPECT_EQ(nullptr, platform::OpenFile(path.c_str(), platform::OpenMode::kCreateExclusive));
}

// A rewrite goes through Begin, writing to stream() and Commit. The new text takes the name at
// Commit, so a reader of the path sees the whole old content or the whole new one.
TEST(PlatformFiles, AtomicRewriteKeepsOldContentUntilCommitAndFollowsProductLinks) {
    std::string dir = testsupport::MakeTempDir("atomic");
    std::string real = dir + "/real.xml";
    std::string link = dir + "/link.xml";
    testsupport::WriteFile(real, "old");
    ::chmod(real.c_str(), 0640);
    // Relative link text again: the rewrite must resolve it from the link's folder, not from the
    // working directory.
    ASSERT_EQ(0, ::symlink("real.xml", link.c_str()));

    {
        // Leaving the block destroys the rewrite without a Commit, which must discard the
        // half-written text and leave the original in place.
        platform::AtomicRewrite abandoned;
        ASSERT_TRUE(abandoned.Begin(real.c_str(), false));
        std::fputs("half", abandoned.stream());
    }
    EXPECT_EQ("old", testsupport::ReadFile(real));

    platform::AtomicRewrite rewrite;
    // With false as the second argument the link is followed and its target replaced. Renaming
    // onto the link's own name would turn the link into a regular file and leave real.xml old.
    ASSERT_TRUE(rewrite.Begin(link.c_str(), false));
    std::fputs("new", rewrite.stream());
    ASSERT_TRUE(rewrite.Commit());
    EXPECT_TRUE(platform::IsSymbolicLink(link.c_str()));
    EXPECT_EQ("new", testsupport::ReadFile(real));
    struct stat st;
    ASSERT_EQ(0, ::stat(real.c_str(), &st));
    // The replacement is a new file, so the 0640 set above survives only because the rewrite
    // carries the original's mode over.
    EXPECT_EQ(0640u, st.st_mode & 0777);

    platform::AtomicRewrite shared;
    // With true, the same link is refused at Begin, before there is anything to write to.
    EXPECT_FALSE(shared.Begin(link.c_str(), true));
}

TEST(PlatformFiles, NothingButARegularFileIsOpenedAndNoOpenWaits) {
    const std::string dir = testsupport::MakeTempDir("special");
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    // In a child, so that an open that blocks ends the test instead of hanging it.
    EXPECT_EQ(
        0, testsupport::RunInForkedChild([&] {
            ::alarm(5);
            // Each path is a trap of its own: opening a fifo for reading normally waits for a
            // writer, /dev/zero has no end for a whole-file read to reach, and a folder is no file
            // at all. The child's result tells which step went wrong: 1 for an open that
            // succeeded, 2 for a whole read that did.
            for (const std::string& path : {fifo, std::string("/dev/zero"), dir}) {
                for (platform::OpenMode mode : {platform::OpenMode::kRead, platform::OpenMode::kReadNoFollow,
                                                platform::OpenMode::kAppendNoFollow}) {
                    std::FILE* file = platform::OpenFile(path.c_str(), mode);
                    if (file != nullptr) return 1;
                }
                std::string bytes;
                if (platform::ReadWholeFile(path.c_str(), true, &bytes)) return 2;
            }
            return 0;
        }));
}

TEST(PlatformFiles, ReadWholeFileRefusesAFileOverItsLimit) {
    const std::string path = testsupport::MakeTempDir("limit") + "/ten";
    testsupport::WriteFile(path, "0123456789");
    std::string out = "untouched";
    // The limit is inclusive: ten bytes fail at 9 and pass at 10. A refusal leaves the output
    // string as it was, so the caller is not handed a truncated file.
    EXPECT_FALSE(platform::ReadWholeFile(path.c_str(), false, &out, 9));
    EXPECT_EQ("untouched", out);
    EXPECT_TRUE(platform::ReadWholeFile(path.c_str(), false, &out, 10));
    EXPECT_EQ("0123456789", out);
}

TEST(PlatformFiles, AppendOpensWhatIsThereAndCreatesOnlyWhatIsMissing) {
    const std::string dir = testsupport::MakeTempDir("append");
    const std::string existing = dir + "/existing";
    testsupport::WriteFile(existing, "kept\n");
    ::chmod(existing.c_str(), 0644);
    std::FILE* file = platform::OpenFile(existing.c_str(), platform::OpenMode::kAppendNoFollow);
    ASSERT_NE(nullptr, file);
    std::fputs("more\n", file);
    std::fclose(file);
    EXPECT_EQ("kept\nmore\n", testsupport::ReadFile(existing));
    // The private mode is for files this open creates. An existing file keeps the rights its owner
    // gave it, here 0644, while the missing one below gets 0600.
    EXPECT_EQ(0644, ModeOf(existing));

    const std::string missing = dir + "/missing";
    file = platform::OpenFile(missing.c_str(), platform::OpenMode::kAppendNoFollow);
    ASSERT_NE(nullptr, file);
    std::fclose(file);
    EXPECT_EQ(0600, ModeOf(missing));

    // A link, dangling or not, is neither followed nor replaced.
    const std::string link = dir + "/link";
    ASSERT_EQ(0, ::symlink(existing.c_str(), link.c_str()));
    EXPECT_EQ(nullptr, platform::OpenFile(link.c_str(), platform::OpenMode::kAppendNoFollow));
    const std::string dangling = dir + "/dangling";
    ASSERT_EQ(0, ::symlink((dir + "/target").c_str(), dangling.c_str()));
    EXPECT_EQ(nullptr, platform::OpenFile(dangling.c_str(), platform::OpenMode::kAppendNoFollow));
    // Refusing the dangling link includes not creating the file it names.
    EXPECT_FALSE(testsupport::FileExists(dir + "/target"));
    EXPECT_EQ("kept\nmore\n", testsupport::ReadFile(existing));
}

TEST(PlatformFiles, IdentityTellsTheSameFileByAnyName) {
    const std::string dir = testsupport::MakeTempDir("identity");
    testsupport::WriteFile(dir + "/a", "a");
    // The same content as a, on purpose: equal bytes must not make two files identical.
    testsupport::WriteFile(dir + "/b", "a");
    // A hard link is a second name for one file, so it must compare equal to a although the paths
    // differ.
    ASSERT_EQ(0, ::link((dir + "/a").c_str(), (dir + "/hard").c_str()));
    platform::FileIdentity ids[3];
    const char* names[] = {"/a", "/hard", "/b"};
    for (int i = 0; i < 3; ++i) {
        std::FILE* file = platform::OpenFile((dir + names[i]).c_str(), platform::OpenMode::kRead);
        ASSERT_NE(nullptr, file);
        // The identity is read from the open stream, so it belongs to the file actually opened
        // even if the name is later reused. It remains comparable after the stream is closed.
        EXPECT_TRUE(platform::IdentityOf(file, &ids[i]));
        std::fclose(file);
    }
    EXPECT_TRUE(ids[0] == ids[1]);
    EXPECT_FALSE(ids[0] == ids[2]);
}

TEST(PlatformFiles, AtomicRewriteFitsTheLongestNameTheDirectoryTakes) {
    const std::string dir = testsupport::MakeTempDir("long");
    // 255 bytes is the usual Linux limit for one name. A temporary named by adding something to
    // the target's name would be too long to create here.
    const std::string path = dir + "/" + std::string(255, 'n');
    // The first round creates the file and the second replaces it, so both ways through the
    // rewrite meet the long name.
    for (const char* content : {"first", "second"}) {
        platform::AtomicRewrite rewrite;
        ASSERT_TRUE(rewrite.Begin(path.c_str(), true)) << content;
        std::fputs(content, rewrite.stream());
        ASSERT_TRUE(rewrite.Commit()) << content;
        EXPECT_EQ(content, testsupport::ReadFile(path));
    }
    // Finding the target as the sole entry shows that neither round left its temporary behind.
    EXPECT_EQ(std::vector<std::string>{std::string(255, 'n')}, testsupport::DirectoryEntries(dir));
}

// A temporary is a leftover only when no writer holds its lock: whether the
// process its name gives can be seen says nothing (another PID namespace or
// machine may be writing it).
TEST(PlatformFiles, AtomicRewriteSweepsOnlyTheTemporariesNoWriterHolds) {
    const std::string dir = testsupport::MakeTempDir("sweep");
    // The victim lies in another folder and is reachable through a planted link, so a sweep that
    // acted through links would damage it.
    const std::string outside = testsupport::MakeTempDir("sweep-outside") + "/victim";
    testsupport::WriteFile(outside, "victim");
    // A process id that is surely free: a child that has already ended.
    const pid_t gone = ::fork();
    // _exit ends the child without running the exit handlers or flushing the stdio buffers it
    // inherited from the test. The parent then waits for it, because a process id stays taken
    // until the child has been collected.
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = ".vex-" + std::to_string(gone) + "-";
    // The parent's and this test's ids belong to running processes. Their temporaries are still
    // expected to go, because no lock is held on them.
    const std::string alive = ".vex-" + std::to_string(::getppid()) + "-";
    const std::string own = ".vex-" + std::to_string(::getpid()) + "-";
    // Names that qualify have the prefix, a process number above zero and exactly six characters
    // at the end. Near misses stay: "short" has five, "a1B2c3d" has seven, and two names have an
    // empty or zero process number.
    const std::vector<std::string> planted = {dead + "a1B2c3",  dead + "zzzzzz", alive + "a1B2c3",
                                              own + "a1B2c3",   dead + "held00", dead + "short",
                                              dead + "a1B2c3d", ".vex--a1B2c3",  ".vex-0-a1B2c3",
                                              ".target.a1B2c3", "target"};
    for (const std::string& name : planted) testsupport::WriteFile(dir + "/" + name, "x");
    ASSERT_EQ(0, ::symlink(outside.c_str(), (dir + "/" + dead + "link00").c_str()));
    // The link and this folder have qualifying names but are not regular files, so the sweep must
    // leave them alone.
    ASSERT_EQ(0, ::mkdir((dir + "/" + dead + "dir000").c_str(), 0700));
    // A writer's lock, as one in another process (or on another machine)
    // holds it: on its own open file, under a name whose process is gone.
    const int held = ::open((dir + "/" + dead + "held00").c_str(), O_RDWR | O_CLOEXEC);
    // The file is open for reading and writing because a write lock needs a descriptor that can
    // write.
    ASSERT_GE(held, 0);
    // Zeroing matters: start and length 0 cover the whole file, and this kind of lock requires a
    // process id field of 0.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // An F_OFD_SETLK lock belongs to the open file, not to the process, so it conflicts with other
    // opens even inside this test. An ordinary process-wide lock would not stop the sweep here,
    // since it runs in the same process.
    ASSERT_EQ(0, ::fcntl(held, F_OFD_SETLK, &lock));

    platform::AtomicRewrite rewrite;
    ASSERT_TRUE(rewrite.Begin((dir + "/target").c_str(), false));
    std::fputs("new", rewrite.stream());
    // The lock has to last through the whole rewrite; closing the descriptor earlier would release
    // it and make held00 a leftover.
    ASSERT_TRUE(rewrite.Commit());
    ::close(held);

    // Four of the thirteen planted entries are gone: both unlocked ones of the dead process, the
    // parent's and our own. The rewrite's own temporary must not appear either.
    std::vector<std::string> expected = {dead + "a1B2c3d", dead + "dir000", dead + "held00",
                                         dead + "link00",  dead + "short",  ".target.a1B2c3",
                                         ".vex--a1B2c3",   ".vex-0-a1B2c3", "target"};
    // The lists are compared position by position, so the expected names have to be in sorted
    // order too.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, testsupport::DirectoryEntries(dir));
    EXPECT_EQ("victim", testsupport::ReadFile(outside));
}

TEST(PlatformFiles, AtomicRewriteHandsTheNewFileOverBeforeTheRename) {
    const std::string path = testsupport::MakeTempDir("hook") + "/file";
    testsupport::WriteFile(path, "old");
    ::chmod(path.c_str(), 0600);
    platform::AtomicRewrite rewrite;
    ASSERT_TRUE(rewrite.Begin(path.c_str(), true));
    std::fputs("new", rewrite.stream());
    std::string seen;
    // The hook receives the new file while the path still reads "old". Its mode change must have
    // the last word: the original has 0600, yet the result is 0664, so rights copied from the
    // original must not be applied after the hook.
    ASSERT_TRUE(rewrite.Commit([&](std::FILE* file) {
        // The original still holds the name; the new file takes its own rights.
        seen = testsupport::ReadFile(path);
        ::fchmod(::fileno(file), 0664);
    }));
    EXPECT_EQ("old", seen);
    EXPECT_EQ("new", testsupport::ReadFile(path));
    EXPECT_EQ(0664, ModeOf(path));
}

TEST(PlatformFiles, AtomicRewriteKeepsTheOriginalsAccessControlList) {
    // With this list in place the mode bits read 0660, because the group bits then show the mask.
    // Copying the mode alone would lose the named group and give the owning group write access
    // that its own entry, r--, withholds.
    const std::string path = testsupport::MakeTempDir("atomic-acl") + "/shared.swtag";
    testsupport::WriteFile(path, "old");
    // A named group entry: more than the mode bits can carry.
    acl_t extended = ::acl_from_text("u::rw-,g::r--,g:65534:rw-,m::rw-,o::---");
    ASSERT_NE(nullptr, extended);
    const int set = ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, extended);
    ::acl_free(extended);
    // The result was saved so that the list could be freed before this decision. A file system
    // that cannot store such lists leaves nothing to test.
    if (set != 0) GTEST_SKIP() << "no access control lists on this file system";

    platform::AtomicRewrite rewrite;
    ASSERT_TRUE(rewrite.Begin(path.c_str(), true));
    std::fputs("new", rewrite.stream());
    ASSERT_TRUE(rewrite.Commit());
    EXPECT_EQ("new", testsupport::ReadFile(path));
    acl_t kept = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    ASSERT_NE(nullptr, kept);
    // Numeric ids keep the entry readable as 65534 even where the system has a name for that
    // group.
    char* text = ::acl_to_any_text(kept, nullptr, ',', TEXT_NUMERIC_IDS);
    ASSERT_NE(nullptr, text);
    // Searching for the one entry leaves the order and form of the others open.
    EXPECT_NE(std::string::npos, std::string(text).find("group:65534:rw-")) << text;
    ::acl_free(text);
    ::acl_free(kept);
}

TEST(PlatformFiles, AtomicRewriteOfAMissingFileCreatesItPrivateOnlyInSharedDirectories) {
    const std::string dir = testsupport::MakeTempDir("atomic-new");
    // There is no original to take rights from, so the choice made at Begin decides: refusing
    // links gives a private file, following them gives one that others may read.
    const struct {
        const char* name;
        bool refuseLinks;
        mode_t mode;
    } cases[] = {{"shared", true, 0600}, {"product", false, 0644}};
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name;
        platform::AtomicRewrite rewrite;
        ASSERT_TRUE(rewrite.Begin(path.c_str(), c.refuseLinks)) << c.name;
        std::fputs("new", rewrite.stream());
        ASSERT_TRUE(rewrite.Commit()) << c.name;
        struct stat st;
        // lstat looks at the created entry itself, so a link in its place would not pass with its
        // target's mode.
        ASSERT_EQ(0, ::lstat(path.c_str(), &st)) << c.name;
        EXPECT_EQ(c.mode, st.st_mode & 0777) << c.name;
        EXPECT_EQ("new", testsupport::ReadFile(path)) << c.name;
    }
}

// The physical form of a directory made by the test (the test root itself
// may lie below a link).
std::string Physical(const std::string& path) {
    // Given no buffer, realpath allocates the result, which has to be freed here. On failure it
    // returns null, and the function answers with an empty string.
    char* real = ::realpath(path.c_str(), nullptr);
    std::string out = real != nullptr ? real : "";
    ::free(real);
    return out;
}

// A library is trusted with the folder it is loaded from: whoever may add,
// remove or rename files there could swap it after the check or plant what
// it loads, the sticky bit or not.
TEST(PlatformModules, ALibraryIsTrustedOnlyInAFolderNoOtherAccountMayChange) {
    // Giving files to other accounts takes privilege, so the chown checks below need the test to
    // run as root or with that capability. As root, self is 0 and the first two rows are the same
    // case.
    const uid_t self = ::geteuid();
    // Each refused row differs from the first in a single column, so a wrong answer points
    // straight at the rule concerned. In the sticky folder others could not remove our file, but
    // they could still add one of their own.
    const struct {
        const char* what;
        uid_t fileOwner;
        mode_t fileMode;
        uid_t folderOwner;
        mode_t folderMode;
        bool trusted;
    } cases[] = {
        {"ours, in a folder of ours", self, 0755, self, 0755, true},
        {"ours, in root's folder", self, 0755, 0, 0755, true},
        {"file writable by others", self, 0757, self, 0755, false},
        {"file of another user", 12345, 0755, self, 0755, false},
        {"folder writable by others", self, 0755, self, 0757, false},
        {"folder writable by its group", self, 0755, self, 0775, false},
        {"sticky folder writable by all", self, 0755, self, 01777, false},
        {"folder of another user", self, 0755, 12345, 0755, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each row keeps owners and modes from carrying over to the next.
        const std::string dir = testsupport::MakeTempDir("lib");
        const std::string library = dir + "/libkivservices.so";
        // The content is no real library: the judgement rests on owners and modes, and nothing is
        // loaded.
        testsupport::WriteFile(library, "library");
        ASSERT_EQ(0, ::chown(library.c_str(), c.fileOwner, ::getegid()));
        ASSERT_EQ(0, ::chmod(library.c_str(), c.fileMode));
        ASSERT_EQ(0, ::chown(dir.c_str(), c.folderOwner, ::getegid()));
        ASSERT_EQ(0, ::chmod(dir.c_str(), c.folderMode));
        EXPECT_EQ(c.trusted, platform::IsTrustedLibraryFile(library.c_str()));
    }
}

TEST(PlatformPaths, AbsolutePathNamesWhatTheFileSystemWouldOpen) {
    // The expected paths have to start from the resolved folder, because the function under test
    // resolves links on the way as well.
    const std::string d = Physical(testsupport::MakeTempDir("abs"));
    ASSERT_EQ(
        0,
        ::system(
            ("mkdir -p '" + d + "/vendor/suite/bin' '" + d + "/vendor/suite/KIV' '" + d + "/KIV'").c_str()));
    // The two files mark two readings of current/../KIV. Shortened as text it gives KIV, the wrong
    // one; followed through the link, current is vendor/suite/bin, its parent is vendor/suite, and
    // the right one is found.
    testsupport::WriteFile(d + "/vendor/suite/KIV/application.xml", "right");
    testsupport::WriteFile(d + "/KIV/application.xml", "wrong");
    ASSERT_EQ(0, ::symlink("vendor/suite/bin", (d + "/current").c_str()));
    ASSERT_EQ(0, ::symlink("vendor/suite/KIV/application.xml", (d + "/link.xml").c_str()));
    // In current/../../../link.xml the steps go from vendor/suite/bin up to suite, then vendor,
    // then the test folder, where link.xml is the last component and stays unresolved. For
    // none/./x/../y.xml, the existing part resolves to vendor/suite and the rest is shortened to
    // none/y.xml. Repeated and trailing slashes disappear, except for the root itself.
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        // ".." after a linked directory leads where the kernel goes.
        {d + "/current/../KIV/application.xml", d + "/vendor/suite/KIV/application.xml"},
        // A link as the last component stays itself, also one to a directory.
        {d + "/current/../../../link.xml", d + "/link.xml"},
        {d + "/current", d + "/current"},
        {d + "/current/..", d + "/vendor/suite"},
        {d + "/current/.", d + "/vendor/suite/bin"},
        // What does not exist is put in order as text.
        {d + "/current/../none/./x/../y.xml", d + "/vendor/suite/none/y.xml"},
        {"//no-such-root//y/", "/no-such-root/y"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(platform::AbsolutePath(c.path.c_str(), &out)) << c.path;
        EXPECT_EQ(c.expected, out) << c.path;
    }
    // A relative path is taken from the working directory.
    EXPECT_EQ(0, testsupport::RunInForkedChild([&] {
                  // The child changes its own working directory, so the other tests keep theirs.
                  // It returns 2 when the change or the call fails and 1 when the path is wrong.
                  std::string out;
                  // After entering the link the kernel's working directory is vendor/suite/bin, so
                  // the leading ".." must lead to vendor/suite.
                  if (::chdir((d + "/current").c_str()) != 0 ||
                      !platform::AbsolutePath("../KIV/application.xml", &out))
                      return 2;
                  return out == d + "/vendor/suite/KIV/application.xml" ? 0 : 1;
              }));
    std::string out;
    // An empty path is refused instead of being read as the working directory.
    EXPECT_FALSE(platform::AbsolutePath("", &out));
}

TEST(PlatformPaths, TempDirectoryFollowsTmpdir) {
    std::string out;
    ::setenv("TMPDIR", "/some/where/", 1);
    ASSERT_TRUE(platform::TempDirectory(&out));
    // The value is handed back as it stands, trailing slash included, and the folder need not
    // exist.
    EXPECT_EQ("/some/where/", out);
    ::setenv("TMPDIR", "", 1);
    // An empty variable counts as unset and falls back to /tmp.
    ASSERT_TRUE(platform::TempDirectory(&out));
    EXPECT_EQ("/tmp", out);
}

TEST(PlatformText, Utf8ToUtf16Outcomes) {
    struct Case {
        const char* input;
        // The unit count includes the terminating zero: "abc" needs 4, and a character outside the
        // basic plane needs its two surrogates plus one, so 3 is enough and 2 is not.
        size_t units;
        ConvertResult expected;
    } cases[] = {
        {"abc", 4, ConvertResult::kOk},
        {"abc", 3, ConvertResult::kInsufficientBuffer},
        {"\xC3\xA9", 2, ConvertResult::kOk},
        {"\xF0\x9F\x98\x80", 3, ConvertResult::kOk},  // surrogate pair
        {"\xF0\x9F\x98\x80", 2, ConvertResult::kInsufficientBuffer},
        {"\xC3", 4, ConvertResult::kNoUnicodeTranslation},          // cut sequence
        {"\xC0\xAF", 4, ConvertResult::kNoUnicodeTranslation},      // overlong
        {"\xED\xA0\x80", 4, ConvertResult::kNoUnicodeTranslation},  // surrogate
        {"\xFF", 4, ConvertResult::kNoUnicodeTranslation},
    };
    for (const Case& c : cases) {
        // The array is larger than any count passed, so the short-buffer rows test the stated size
        // and not the real one.
        char16_t out[8];
        EXPECT_EQ(c.expected, platform::Utf8ToUtf16(c.input, out, c.units)) << c.input;
    }
    char16_t out[4];
    // Null input has a result of its own, apart from text that is malformed.
    EXPECT_EQ(ConvertResult::kInvalidParameter, platform::Utf8ToUtf16(nullptr, out, 4));
}

TEST(PlatformText, RoundTripThroughUtf16) {
    // One character each of one, two, three and four bytes. The first three take one unit and the
    // last takes two, which makes the 5 units expected below, with no terminator counted.
    std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    std::u16string wide;
    ASSERT_TRUE(platform::Utf8ToUtf16String(text, &wide));
    EXPECT_EQ(5u, wide.size());
    std::string back;
    ASSERT_TRUE(platform::Utf16ToUtf8String(wide, &back));
    EXPECT_EQ(text, back);
    // Half of a surrogate pair stands for no character, so the conversion must fail instead of
    // writing bytes that the strict way back would reject.
    EXPECT_FALSE(platform::Utf16ToUtf8String(std::u16string(1, u'\xD800'), &back));
}

TEST(PlatformTools, DirectoryListingProgramPathAndModuleErrors) {
    std::string dir = testsupport::MakeTempDir("listing");
    testsupport::WriteFile(dir + "/a", "");
    ASSERT_EQ(0, ::mkdir((dir + "/sub").c_str(), 0755));
    ASSERT_EQ(0, ::symlink("a", (dir + "/link").c_str()));
    std::vector<std::string> names;
    ASSERT_TRUE(platform::ListDirectory(dir.c_str(), &names));
    // The listing promises no order, so it is sorted before comparing. The expected names also
    // show that "." and ".." are left out.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"a", "link", "sub"}), names);
    // A link to a directory is not listed through, nor is a file.
    std::string linked = testsupport::MakeTempDir("linked") + "/to-listing";
    ASSERT_EQ(0, ::symlink(dir.c_str(), linked.c_str()));
    EXPECT_FALSE(platform::ListDirectory(linked.c_str(), &names));
    EXPECT_FALSE(platform::ListDirectory((dir + "/a").c_str(), &names));
    EXPECT_FALSE(platform::ListDirectory((dir + "/none").c_str(), &names));

    std::string self;
    ASSERT_TRUE(platform::ProgramPath(&self));
    EXPECT_EQ('/', self[0]);
    // This ties the test to its program name: renaming the binary means changing the text here.
    EXPECT_EQ("platform_test", self.substr(self.rfind('/') + 1));

    std::string error;
    // The file exists but is empty, so loading fails, and the message must name the path that was
    // tried.
    EXPECT_EQ(nullptr, platform::LoadModuleReportingError((dir + "/a").c_str(), &error));
    EXPECT_NE(std::string::npos, error.find(dir + "/a")) << error;
    // The exact text shows that the layer refuses the name itself. The system loader would look
    // for a name without a slash in its library folders.
    EXPECT_EQ(nullptr, platform::LoadModuleReportingError("relative.so", &error));
    EXPECT_EQ("not an absolute path", error);
}

TEST(PlatformTools, WorkingDirectoryAndLocalTimeOfAMoment) {
    std::string before;
    // The working directory is shared by the whole process, so it is remembered here and restored
    // before the test ends.
    ASSERT_TRUE(platform::CurrentDirectory(&before));
    std::string dir = testsupport::MakeTempDir("cwd");
    ASSERT_TRUE(platform::ChangeDirectory(dir.c_str()));
    std::string now;
    ASSERT_TRUE(platform::CurrentDirectory(&now));
    EXPECT_EQ(dir, now);
    EXPECT_FALSE(platform::ChangeDirectory((dir + "/none").c_str()));
    ASSERT_TRUE(platform::ChangeDirectory(before.c_str()));

    // Mid-year 2001 is 2001 in every time zone.
    EXPECT_EQ("2001", platform::FormatLocalTimeOf(994000000, "%Y"));
    // Comparing years alone keeps the seconds that pass between the two calls from mattering.
    EXPECT_EQ(platform::FormatLocalTime("%Y"),
              platform::FormatLocalTimeOf(platform::UnixTimeSeconds(), "%Y"));
}

}  // namespace
