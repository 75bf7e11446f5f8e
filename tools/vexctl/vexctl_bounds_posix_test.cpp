// The bounds that need POSIX to set up: a sparse tag file far larger than
// memory under an address-space limit, a tag folder made immutable, and the
// holder of a busy store named from the system's lock table.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/store.h"
#include "support/test_support.h"
#include "vexctl_test_util.h"

namespace {

using namespace vexctltest;
using testsupport::FileExists;
using testsupport::RunProgram;

// vexctl with its address space limited to 1 GiB. (AddressSanitizer reserves
// terabytes of address space for its shadow, so the sanitizer build checks
// only the outcome.)
Outcome VexctlWithin1GiB(const std::vector<std::string>& args) {
#ifdef VEX_SANITIZE
    // exec replaces the shell, so the exit code seen by the test is vexctl's own.
    std::string command = "exec '" + testsupport::BuiltBinary("vexctl") + "'";
#else
    // bash counts ulimit -v in KiB: 1048576 * 1024 bytes is 1 GiB. The limit holds for this shell
    // and what it execs, so the test process itself keeps its memory.
    std::string command = "ulimit -v 1048576 && exec '" + testsupport::BuiltBinary("vexctl") + "'";
#endif
    // Single quotes keep spaces and shell characters in an argument literal; an argument must not
    // hold a single quote itself.
    for (const std::string& arg : args) command += " '" + arg + "'";
    return RunProgram({"bash", "-c", command});
}

TEST(VexctlBoundsPosix, ASparseTagOfThreeGibibytesIsListedAsDamagedAndPurged) {
    ASSERT_EQ(0, InstallCore(DemoConfig("core")).exitCode);
    const std::string big = TagDirectory() + "/x.swtag";
    testsupport::WriteFile(big, "");
    // 3 * 2^30 is 3221225472 bytes, past the range of a 32-bit int, hence the LL. Growing an empty
    // file this way leaves a hole, so it takes almost no disk space, yet reading it whole could
    // not fit into 1 GiB.
    ASSERT_EQ(0, ::truncate(big.c_str(), 3LL << 30));

    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"tags", "--json"},
                                               {"tags", "--stale", "--json"},
                                               {"tags", "purge", "--dry-run", "--json"},
                                               {"verify", "--json"},
                                               {"tags", "show", "x.swtag", "--json"}}) {
        Outcome run = VexctlWithin1GiB(args);
        // Needs two words or more in args, which holds for the lists above.
        std::string name = args[0] + " " + args[1];
        EXPECT_NE(2, run.exitCode) << name << "\n" << Describe(run);
        EXPECT_FALSE(Contains(run.err, "bad_alloc")) << name << "\n" << run.err;
        EXPECT_TRUE(Json(run).is_object()) << name << "\n" << run.out;
    }
    nlohmann::json tags = Json(VexctlWithin1GiB({"tags", "--json"}))["tags"];
    // The core product's own tag comes first and the planted file second, so the checks below use
    // index 1.
    ASSERT_EQ(2u, tags.size()) << tags;
    EXPECT_EQ(big, tags[1]["file"]);
    EXPECT_EQ(true, tags[1]["damaged"]) << tags[1];
    EXPECT_TRUE(Contains(tags[1]["problem"].get<std::string>(), "larger than the 1 MiB")) << tags[1];
    Outcome listed = VexctlWithin1GiB({"tags"});
    EXPECT_TRUE(Contains(listed.out, "x.swtag\n  (damaged: larger than")) << listed.out;

    // The real purge comes last, because the runs above, the dry run included, need the file in
    // place.
    Outcome purge = VexctlWithin1GiB({"tags", "purge", "--json"});
    EXPECT_EQ(0, purge.exitCode) << Describe(purge);
    EXPECT_EQ(nlohmann::json::array({big}), Json(purge)["removed"]);
    EXPECT_FALSE(FileExists(big));
    EXPECT_TRUE(FileExists(TagDirectory() + "/" + kCoreTag)) << "the product's own tag stays";
}

// Makes the folder refuse every change: immutable for root (whom modes do
// not stop), read-only for anyone else. False when neither holds.
bool MakeUnchangeable(const std::string& dir) {
    // The result of chattr is not looked at, since a file system may not support the flag; the
    // probe below decides.
    if (::geteuid() == 0) RunProgram({"chattr", "+i", dir});
    else ::chmod(dir.c_str(), 0555);
    const std::string probe = dir + "/probe";
    // A folder that still accepts a new entry is not locked. The probe is removed again so that it
    // does not stay in the tag folder.
    if (::mkdir(probe.c_str(), 0700) == 0) {
        ::rmdir(probe.c_str());
        return false;
    }
    return true;
}

// Undoes MakeUnchangeable, and is also needed after it returned false, since the mode may have
// changed. The immutable flag has to go first: while it is set, chmod fails for root too.
void MakeChangeable(const std::string& dir) {
    if (::geteuid() == 0) RunProgram({"chattr", "-i", dir});
    ::chmod(dir.c_str(), 0755);
}

TEST(VexctlBoundsPosix, NoTagCreatedIsSaidOverAJunkFileThatStayed) {
    ASSERT_EQ(0, InstallCore(DemoConfig("core")).exitCode);
    const std::string tag = TagDirectory() + "/" + kCoreTag;
    // The junk has to be written before the folder is locked.
    testsupport::WriteFile(tag, "junk");
    if (!MakeUnchangeable(TagDirectory())) {
        MakeChangeable(TagDirectory());
        GTEST_SKIP() << "the tag folder cannot be made to refuse changes here";
    }
    Outcome again = InstallCore(DemoConfig("core"), {"--json"});
    Outcome text = Vexctl({"tags", "regen", kCore});
    // Unlocked ahead of the checks, so that no failing check can leave behind a folder that cannot
    // be deleted.
    MakeChangeable(TagDirectory());
    EXPECT_EQ("junk", testsupport::ReadFile(tag));
    // The same kept file leaves the install at exit 0, while tags regen, checked below, exits 1.
    EXPECT_EQ(0, again.exitCode) << Describe(again);
    EXPECT_EQ("notWritten", Json(again)["tag"]["outcome"]) << again.out;
    EXPECT_FALSE(Contains(text.out, "tag: created")) << text.out;
    EXPECT_TRUE(Contains(text.out, "tag: not written: " + tag + ": the tag folder kept the file there"))
        << text.out;
    EXPECT_EQ(1, text.exitCode) << Describe(text);
}

TEST(VexctlBoundsPosix, TheBusyStoresHolderIsNamed) {
    ASSERT_EQ(0, InstallCore(DemoConfig("core")).exitCode);
    Outcome busy;
    {
        // The holder lives only inside this block; the busy run has to finish before it ends.
        testsupport::StoreLockHolder holder;
        ASSERT_TRUE(holder.holding());
        busy = Vexctl({"install", "--payload", kContent, "--driver", kCore, "--config", DemoConfig("addon"),
                       "--product", "Velora Demo Studio", "--licensing-code", kLicensingCode},
                      {"KIV_PCD_BUSY_TIMEOUT_MS=200"});
    }
    EXPECT_EQ(6, busy.exitCode) << Describe(busy);
    size_t at = busy.err.find("is busy: another installer (process ");
    ASSERT_NE(std::string::npos, at) << busy.err;
    // 36 is the length of the text searched for above, so the number starts at at + 36 and ends
    // before the closing bracket. With at = 10 and the bracket at 50, 50 - 10 - 36 leaves 4
    // digits.
    std::string pid = busy.err.substr(at + 36, busy.err.find(')', at) - at - 36);
    EXPECT_FALSE(pid.empty());
    EXPECT_EQ(std::string::npos, pid.find_first_not_of("0123456789")) << pid;
    // The process named has to be the lock's holder, not the test that started it.
    EXPECT_NE(std::to_string(::getpid()), pid);
}

}  // namespace
