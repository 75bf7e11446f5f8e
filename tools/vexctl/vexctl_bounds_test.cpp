// vexctl holds to the system's bounds and says what a wrapper can act on:
// reading never creates a store or a tag folder, a busy store has its own
// exit code, check refuses what an install refuses, the tag outcome is what
// the disk holds, control bytes never reach the terminal, and --log and
// vexctl log give one run's lines.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/store.h"
#include "support/test_support.h"
#include "vexctl_test_util.h"

namespace {

using namespace vexctltest;
using testsupport::DirectoryEntries;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

bool HasControlBytes(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7F) return true;
    return false;
}

// Every read command, with a KIV_PCD_DIR that names no store: a folder
// that does not exist, and one that exists but is empty. Neither gets a
// store, and the tag folder that is not there is not made either.
TEST(VexctlBounds, ReadingNeverCreatesAStoreOrATagFolder) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;  // 3: "no PCD at"; 0: the command needs no store
    } cases[] = {
        {{"list"}, 3},
        {{"info", kCore}, 3},
        {{"verify"}, 3},
        {{"pcd", "dump"}, 3},
        {{"pcd", "get", "--subdomain", kCore, "KIVConfigPath"}, 3},
        {{"pcd", "check"}, 3},
        {{"tags", "--stale"}, 3},
        {{"tags", "purge", "--dry-run"}, 3},
        {{"tags"}, 0},
        {{"paths"}, 0},
    };
    const std::string empty = testsupport::MakeTempDir("emptypcd");
    const std::string missing = platform::JoinPath(testsupport::PcdDir(), "typo");
    const std::string tagFolder = TagDirectory();
    for (const std::string& dir : {missing, empty}) {
        const std::string store = platform::JoinPath(dir, "pcd.sqlite");
        for (const Case& c : cases) {
            for (bool json : {false, true}) {
                std::vector<std::string> args = c.args;
                if (json) args.push_back("--json");
                Outcome run = Vexctl(args, {"KIV_PCD_DIR=" + dir});
                std::string name = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
                EXPECT_EQ(c.exitCode, run.exitCode) << name << " in " << dir << "\n" << Describe(run);
                if (c.exitCode == 3) {
                    EXPECT_TRUE(Contains(run.err, "no PCD at " + store)) << name << "\n" << run.err;
                }
                if (json) {
                    EXPECT_EQ(c.exitCode, Json(run)["exitCode"]) << name << "\n" << run.out;
                }
                EXPECT_EQ(dir == empty, platform::EntryExists(dir.c_str())) << name << " made " << dir;
                if (dir == empty) {
                    EXPECT_TRUE(DirectoryEntries(dir).empty()) << name << " wrote into " << dir;
                }
                EXPECT_FALSE(platform::EntryExists(tagFolder.c_str())) << name << " made " << tagFolder;
            }
        }
    }
    Outcome tags = Vexctl({"tags"}, {"KIV_PCD_DIR=" + missing});
    EXPECT_TRUE(Contains(tags.out, "no tag folder at " + tagFolder)) << tags.out;
}

// A Latin-1 byte before an entity in a file declared UTF-8: the reader takes
// it, but the stamp would not read back, and every install refuses it with
// 257. check says so and exits 1, as the install does.
TEST(VexctlBounds, CheckRefusesTheFileAnInstallRefuses) {
    std::string config = WriteConfig(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Configuration><Payload>"
        "<Data key=\"Name\">caf\xe9 &amp; more</Data></Payload></Configuration>\n");
    Outcome install = Vexctl({"install", "--payload", "LATIN-1", "--config", config, "--product", "P"});
    ASSERT_EQ(1, install.exitCode) << Describe(install);
    ASSERT_TRUE(Contains(install.out, "vex_commitInstall: 257 kVexFailure")) << install.out;

    Outcome check = Vexctl({"check", config, "--json"});
    EXPECT_EQ(1, check.exitCode) << Describe(check);
    nlohmann::json file = Json(check)["files"][0];
    EXPECT_EQ(false, file["accepted"]) << check.out;
    EXPECT_TRUE(Contains(file["reason"].get<std::string>(), "an install refuses it (257)")) << check.out;
    EXPECT_EQ(nlohmann::json::array(), file["keys"]) << "an install stores none of them";

    // The same text in UTF-8 is kept as it is.
    std::string fine = WriteConfig(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Configuration><Payload>"
        "<Data key=\"Name\">caf\xc3\xa9 &amp; more</Data></Payload></Configuration>\n");
    EXPECT_EQ(0, Vexctl({"check", fine}).exitCode);
}

// Another installer holds the store: the write gives up with its own exit
// code, the service library's reason is said once, and --wait bounds the
// whole command however many writes it makes.
TEST(VexctlBounds, ABusyStoreHasItsOwnExitCode) {
    ASSERT_EQ(0, InstallCore(DemoConfig("core")).exitCode);
    std::string addon = DemoConfig("addon");
    Outcome busy, bounded;
    double boundedSeconds = 0;
    {
        testsupport::StoreLockHolder holder;
        ASSERT_TRUE(holder.holding());
        busy = Vexctl({"install", "--payload", kContent, "--driver", kCore, "--config", addon, "--product",
                       "Velora Demo Studio", "--licensing-code", kLicensingCode},
                      {"KIV_PCD_BUSY_TIMEOUT_MS=300"});
        auto start = std::chrono::steady_clock::now();
        bounded =
            Vexctl({"--wait", "1", "install", "--payload", kContent, "--driver", kCore, "--config", addon,
                    "--product", "Velora Demo Studio", "--licensing-code", kLicensingCode, "--json"});
        boundedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    EXPECT_EQ(6, busy.exitCode) << Describe(busy);
    EXPECT_TRUE(Contains(busy.err, "the PCD store " + testsupport::PcdDir())) << busy.err;
    EXPECT_TRUE(Contains(busy.err, "is busy: another installer")) << busy.err;
    const std::string says = "the service library says: ";
    size_t first = busy.err.find(says);
    ASSERT_NE(std::string::npos, first) << busy.err;
    std::string reason = busy.err.substr(first, busy.err.find('\n', first) - first);
    EXPECT_EQ(std::string::npos, busy.err.find(reason, first + 1)) << "said twice:\n" << busy.err;

    EXPECT_EQ(6, bounded.exitCode) << Describe(bounded);
    EXPECT_EQ(6, Json(bounded)["exitCode"]) << bounded.out;
    // The holder never lets go; without the bound each write would wait the
    // default 10 s.
    EXPECT_LT(boundedSeconds, 5.0);

    Outcome free = InstallContent(addon);
    EXPECT_EQ(0, free.exitCode) << Describe(free);
}

// A tag title and a PCD value holding OSC 0 (window title), CSI 2J (clear
// screen), OSC 52 (clipboard) and BEL reach the terminal escaped, and JSON
// stays valid, bytes that are not UTF-8 included.
TEST(VexctlBounds, ControlBytesFromFilesAndTheStoreArePrintedEscaped) {
    ASSERT_EQ(0, InstallCore(DemoConfig("core")).exitCode);
    const std::string hostile = "\x1b]0;owned\x07\x1b[2J\x1b]52;c;cm0gLXJmIC8K\x07\xff";
    SetPcdValue(true, kCore, "Planted", hostile.c_str());
    std::string tag = ReadFile(platform::JoinPath(TagDirectory(), kCoreTag));
    size_t title = tag.find("VeloraDemoStudio</sat:product_title>");
    ASSERT_NE(std::string::npos, title) << tag;
    tag.insert(title, hostile);
    std::string unique = "DEMOSTUDIO-1000-en_US";
    tag.replace(tag.find(unique), unique.size(), "GONE-1");
    const std::string planted = "Planted-GONE-1.swtag";
    WriteFile(platform::JoinPath(TagDirectory(), planted), tag);

    const std::vector<std::vector<std::string>> commands = {{"tags"},
                                                            {"tags", "--stale"},
                                                            {"tags", "purge", "--dry-run"},
                                                            {"tags", "show", planted},
                                                            {"pcd", "dump"},
                                                            {"pcd", "get", "--subdomain", kCore, "Planted"},
                                                            {"list"},
                                                            {"info", kCore},
                                                            {"verify"}};
    for (const std::vector<std::string>& args : commands) {
        Outcome run = Vexctl(args);
        std::string name = args[0] + (args.size() > 1 ? " " + args[1] : "");
        EXPECT_FALSE(HasControlBytes(run.out)) << name << "\n" << run.out;
        EXPECT_FALSE(HasControlBytes(run.err)) << name << "\n" << run.err;
        std::vector<std::string> json = args;
        json.push_back("--json");
        Outcome asJson = Vexctl(json);
        EXPECT_TRUE(Json(asJson).is_object()) << name << "\n" << asJson.out;
    }
    Outcome show = Vexctl({"tags", "show", planted});
    EXPECT_TRUE(Contains(show.out, "\\x1b]0;owned\\x07\\x1b[2J")) << show.out;
    Outcome value = Vexctl({"pcd", "get", "--subdomain", kCore, "Planted", "--json"});
    EXPECT_EQ(hostile.substr(0, hostile.size() - 1) + "\xef\xbf\xbd", Json(value)["value"]);

    // A line end inside a text keeps the text on its own line: no line of
    // the output can be forged.
    SetPcdValue(true, kCore, "MediaTag", "RET\nFORGED media tag");
    SetPcdValue(true, kCore, "Extra\nFORGED key", "v");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list"}, {"info", kCore}, {"verify"}}) {
        Outcome run = Vexctl(args);
        EXPECT_FALSE(Contains(run.out, "\nFORGED")) << args[0] << "\n" << run.out;
        EXPECT_TRUE(Contains(run.out, "\\x0aFORGED")) << args[0] << "\n" << run.out;
    }
    const std::string config = platform::JoinPath(testsupport::MakeTempDir("check"), "application.xml");
    WriteFile(config,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Configuration><Payload>"
              "<Data key=\"A&#10;FORGED key\">x&#10;FORGED value</Data></Payload></Configuration>\n");
    Outcome check = Vexctl({"check", config});
    EXPECT_FALSE(Contains(check.out, "\nFORGED")) << check.out;
    EXPECT_TRUE(Contains(check.out, "A\\x0aFORGED key")) << check.out;
}

// --log FILE keeps this run's lines of both logs; vexctl log prints the
// shared product log, by process and from a time on.
TEST(VexctlBounds, TheRunsLogAndTheProductLog) {
    std::string runLog = platform::JoinPath(testsupport::MakeTempDir("runlog"), "install.log");
    ASSERT_EQ(0, InstallCore(DemoConfig("core"), {"--log", runLog}).exitCode);
    ASSERT_EQ(0, Vexctl({"list"}).exitCode);  // lines of another process, not in the run's log
    std::string text = ReadFile(runLog);
    EXPECT_TRUE(Contains(text, "vex_beginInstall STARTED")) << text;
    EXPECT_TRUE(Contains(text, "Start SWTAGGING")) << text;
    // "<date> <time> <pid> ..." in the product log, "... [<pid>] SWTAG: ..." in the tagging log.
    std::string pid;
    bool tagging = false;
    for (const std::string& line : testsupport::ReadLines(runLog)) {
        if (line.rfind("== ", 0) == 0) {
            tagging = line.rfind("== tagging log", 0) == 0;
            continue;
        }
        size_t end = tagging ? line.find("] SWTAG") : line.find(' ', 24);
        size_t start = tagging ? line.rfind('[', end) + 1 : 24;
        ASSERT_NE(std::string::npos, end) << line;
        std::string field = line.substr(start, end - start);
        if (pid.empty()) pid = field;
        EXPECT_EQ(pid, field) << line;
    }
    ASSERT_FALSE(pid.empty()) << text;

    Outcome log = Vexctl({"log", "--pid", pid, "--json"});
    ASSERT_EQ(0, log.exitCode) << Describe(log);
    nlohmann::json lines = Json(log)["lines"];
    ASSERT_FALSE(lines.empty()) << log.out;
    for (const nlohmann::json& line : lines) EXPECT_EQ(pid, line["pid"]) << line;
    EXPECT_EQ("vex_beginInstall STARTED", lines[1]["message"]) << log.out;
    EXPECT_TRUE(Json(Vexctl({"log", "--since", "2999-01-01", "--json"}))["lines"].empty());
    EXPECT_EQ(2, Vexctl({"log", "--since", "yesterday"}).exitCode);
    Outcome all = Vexctl({"log"});
    EXPECT_TRUE(Contains(all.out, " " + pid + " VEX informational: vex_beginInstall STARTED")) << all.out;
}

TEST(VexctlBounds, HelpAndVersionAsJson) {
    nlohmann::json help = Json(Vexctl({"help", "pcd", "get", "--json"}));
    EXPECT_EQ("pcd get", help["command"]);
    EXPECT_EQ(Vexctl({"pcd", "get", "--help"}).out, help["help"]) << help;
    nlohmann::json top = Json(Vexctl({"--help", "--json"}));
    EXPECT_TRUE(top["command"].is_null()) << top;
    EXPECT_FALSE(top["subcommands"].empty()) << top;
    nlohmann::json version = Json(Vexctl({"--version", "--json"}));
    EXPECT_EQ(VEXCTL_VERSION, version["vexctlVersion"]) << version;
    Outcome nope = Vexctl({"help", "lsit", "--json"});
    EXPECT_EQ(2, nope.exitCode);
    EXPECT_EQ("no command \"lsit\"; did you mean list?", Json(nope)["error"]);
}

// A stale tag that cannot be removed is named with the system's reason, and
// the run says it failed.
TEST(VexctlBounds, ATagThatCannotBeRemovedIsNamedWithTheSystemsReason) {
    ASSERT_EQ(0, InstallCore(DemoConfig("core")).exitCode);
    const std::string stale = platform::JoinPath(TagDirectory(), "x.swtag");
    WriteFile(stale, "junk");
    const std::string removal = platform::kPathSeparator[0] == '/' ? "unlink" : "DeleteFileW";
    Outcome purge = Vexctl({"tags", "purge"}, {"VEX_FAULTS=" + removal + "@1=EACCES"});
    EXPECT_EQ(1, purge.exitCode) << Describe(purge);
    EXPECT_TRUE(Contains(purge.err, "cannot remove " + stale + ": access denied")) << purge.err;
    EXPECT_TRUE(FileExists(stale));
}

}  // namespace
