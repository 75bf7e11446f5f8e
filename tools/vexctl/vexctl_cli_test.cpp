// The conventions of the command line: --version, help CMD, "did you mean",
// -q and -v, JSON failures, the completion file and the man page.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_support.h"
#include "vexctl_test_util.h"

namespace {

using namespace vexctltest;

TEST(VexctlCli, VersionNamesVexctlAndTheLibrary) {
    Outcome run = Vexctl({"--version"});
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    EXPECT_EQ("vexctl " VEXCTL_VERSION "\nlibvex.so 2.0.1 (2.0.1.10050,53.350203) " +
                  testsupport::BuiltLibrary("libvex.so") + "\n",
              run.out);
    Outcome missing = Vexctl({"--lib-dir", testsupport::MakeTempDir("empty"), "--version"});
    EXPECT_EQ(0, missing.exitCode);
    EXPECT_TRUE(Contains(missing.out, "libvex.so: not found in ")) << missing.out;
}

TEST(VexctlCli, MistypedCommandsAndOptionsGetTheNearestName) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"instal"}, "unknown command \"instal\"; did you mean install?"},
        {{"Verify"}, "unknown command \"Verify\"; did you mean verify?"},
        {{"install", "--payolad", "P"}, "unknown option \"--payolad\" for install; did you mean --payload?"},
        {{"tags", "pruge"}, "unknown command \"pruge\" for tags; did you mean purge?"},
        {{"pcd", "gte", "K"}, "unknown command \"gte\" for pcd; did you mean get?"},
        {{"check", "--strcit", "f"}, "unknown option \"--strcit\" for check; did you mean --strict?"},
        {{"list", "--jsno"}, "unknown option \"--jsno\" for list; did you mean --json?"},
        {{"help", "lsit"}, "no command \"lsit\"; did you mean list?"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
    };
    for (const Case& c : cases) {
        Outcome run = Vexctl(c.args);
        EXPECT_EQ(2, run.exitCode) << c.args[0] << "\n" << Describe(run);
        EXPECT_TRUE(Contains(run.err, c.message)) << c.args[0] << "\n" << run.err;
        EXPECT_EQ("", run.out);
    }
    Outcome nothingNear = Vexctl({"frobnicate"});
    EXPECT_FALSE(Contains(nothingNear.err, "did you mean")) << nothingNear.err;

    // With --json the failure is JSON on standard output as well.
    Outcome json = Vexctl({"install", "--payolad", "P", "--json"});
    EXPECT_EQ(2, json.exitCode);
    EXPECT_EQ((nlohmann::json{{"error", "unknown option \"--payolad\" for install; did you mean --payload?"},
                              {"exitCode", 2}}),
              Json(json));
}

TEST(VexctlCli, HelpOfACommandAndQuietAndVerbose) {
    Outcome help = Vexctl({"help", "tags", "purge"});
    EXPECT_EQ(0, help.exitCode);
    EXPECT_EQ(Vexctl({"tags", "purge", "--help"}).out, help.out);
    EXPECT_TRUE(Contains(help.out, "--dry-run")) << help.out;

    std::string config = DemoConfig("core");
    Outcome quiet = InstallCore(config, {"-q"});
    EXPECT_EQ(0, quiet.exitCode) << Describe(quiet);
    EXPECT_EQ("", quiet.out);
    Outcome verbose = Vexctl({"-v", "install-path", kCore});
    EXPECT_EQ(0, verbose.exitCode) << Describe(verbose);
    EXPECT_TRUE(Contains(verbose.out, "library: " + testsupport::BuiltLibrary("libvex.so") + "\n"))
        << verbose.out;
    EXPECT_TRUE(Contains(verbose.out, "install path: ")) << verbose.out;
    Outcome both = Vexctl({"-q", "-v", "list"});
    EXPECT_EQ(2, both.exitCode);
}

// Strings in a result that are empty: absent things are null instead.
void CollectEmpty(const nlohmann::json& value, const std::string& where, std::vector<std::string>* out) {
    if (value.is_string() && value.get<std::string>().empty()) out->push_back(where);
    if (value.is_object())
        for (auto it = value.begin(); it != value.end(); ++it)
            CollectEmpty(it.value(), where + "." + it.key(), out);
    if (value.is_array())
        for (size_t i = 0; i < value.size(); ++i)
            CollectEmpty(value[i], where + "[" + std::to_string(i) + "]", out);
}

TEST(VexctlJson, EveryCommandsResultParsesBackWithItsExitCode) {
    std::string core = DemoConfig("core");
    std::string loose =
        WriteConfig("<Configuration><Payload><Data key=\"K\">v</Data></Payload></Configuration>");
    const std::vector<std::vector<std::string>> commands = {
        {"version"},
        {"paths"},
        {"check", core},
        {"install", "--payload", kCore, "--config", core, "--product", "P", "--licensing-code",
         kLicensingCode},
        {"process-file", "--config", loose, "--payload", "LOOSE-1"},
        {"install-path", kCore},
        {"list"},
        {"info", kCore},
        {"verify"},
        {"pcd", "get", "--db", "CACHE", "--subdomain", kCore, "ShowWelcomeScreen"},
        {"pcd", "dump", "--subdomain", kCore},
        {"tags"},
        {"tags", "show", kCoreTag},
        {"tags", "regen", kCore},
        {"remove-payload", "LOOSE-1"},
        {"uninstall", kCore},
        {"tags", "--stale"},
        {"tags", "purge", "--dry-run"},
        {"tags", "purge"},
    };
    for (const std::vector<std::string>& command : commands) {
        std::vector<std::string> args = command;
        args.push_back("--json");
        Outcome run = Vexctl(args);
        std::string name = command[0] + (command.size() > 1 && command[1][0] != '-' ? " " + command[1] : "");
        EXPECT_EQ(0, run.exitCode) << name << "\n" << Describe(run);
        nlohmann::json result = Json(run);
        ASSERT_TRUE(result.is_object()) << name << "\n" << run.out;
        EXPECT_EQ(0, result["exitCode"]) << name;
        EXPECT_TRUE(result.contains("error") && result["error"].is_null()) << name << "\n" << run.out;
        std::vector<std::string> empty;
        CollectEmpty(result, name, &empty);
        EXPECT_TRUE(empty.empty()) << name << ": " << empty.front() << "\n" << run.out;
    }
}

// Runs the completion function as bash would for the words typed so far.
std::string Complete(const std::string& words) {
    std::string script = testsupport::MakeTempDir("complete") + "/run.sh";
    testsupport::WriteFile(script, "source '" +
                                       testsupport::SourcePath("tools/vexctl/vexctl.bash-completion") +
                                       "'\nCOMP_WORDS=(" + words +
                                       ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                       "_vexctl\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n");
    Outcome run = testsupport::RunProgram({"bash", script});
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    return run.out;
}

TEST(VexctlCli, CompletionKnowsEveryCommandAndTheirOptions) {
    EXPECT_EQ("install\ninstall-path\ninfo\n", Complete("vexctl in"));
    EXPECT_EQ("--payload\n", Complete("vexctl install --pay"));
    EXPECT_EQ("purge\n", Complete("vexctl tags pu"));
    EXPECT_EQ("--dry-run\n", Complete("vexctl tags purge --d"));
    EXPECT_EQ("master\n", Complete("vexctl pcd dump --db m"));
    EXPECT_EQ("--strict\n", Complete("vexctl --json check --st"));

    // Every subcommand the help lists, and none it does not.
    std::string help = Vexctl({"--help"}).out;
    std::string listed;
    for (size_t at = help.find("Subcommands:\n"); at != std::string::npos;) {
        at = help.find("\n  ", at);
        if (at == std::string::npos) break;
        at += 3;
        size_t end = help.find_first_of(" \n", at);
        listed += help.substr(at, end - at) + "\n";
    }
    std::string completed = Complete("vexctl ''");
    std::vector<std::string> a, b;
    for (std::string* text : {&listed, &completed}) {
        std::vector<std::string>& names = text == &listed ? a : b;
        for (size_t start = 0, end; (end = text->find('\n', start)) != std::string::npos; start = end + 1)
            names.push_back(text->substr(start, end - start));
        std::sort(names.begin(), names.end());
    }
    EXPECT_EQ(a, b) << help;
}

TEST(VexctlCli, ManPageIsBuiltFromTheHelp) {
#ifdef VEXCTL_MAN_PAGE
    std::string page = testsupport::ReadFile(VEXCTL_MAN_PAGE);
    EXPECT_TRUE(Contains(page, ".TH VEXCTL \"1\"")) << page.substr(0, 200);
    for (const char* part : {"EXIT STATUS", "verify found differences", "KIV_PCD_DIR", "tags purge"})
        EXPECT_TRUE(Contains(page, part)) << part;
#else
    GTEST_SKIP() << "built without help2man";
#endif
}

// The README's first session, run as written from the repository root in a
// scratch environment of the test's own: every line must succeed.
TEST(VexctlReadme, FirstSessionRunsAsWritten) {
    std::string readme = testsupport::ReadFile(testsupport::SourcePath("README.md"));
    size_t marker = readme.find("<!-- vexctl-session -->\n```sh\n");
    ASSERT_NE(std::string::npos, marker);
    size_t start = readme.find('\n', readme.find("```sh", marker)) + 1;
    std::string block = readme.substr(start, readme.find("\n```", start) - start);
    std::string dir = testsupport::MakeTempDir("readme");
    std::string script = dir + "/session.sh";
    testsupport::WriteFile(script, "set -e\nexec 2>&1\n" + block + "\n");
    std::string bin = testsupport::BuiltBinary("vexctl");
    Outcome run = testsupport::RunProgram(
        {"bash", script}, {"BUILD_DIR=" + bin.substr(0, bin.rfind("/bin/")), "VEX_DEMO_DIR=" + dir + "/demo"},
        testsupport::SourcePath(""));
    const std::string& out = run.out;
    EXPECT_EQ(0, run.exitCode) << out;
    EXPECT_TRUE(Contains(out, "tag: created " + dir + "/demo/appdata/Velora/ISO-19770/" + kCoreTag)) << out;
    EXPECT_TRUE(Contains(out, "removed " + dir + "/demo/appdata/Velora/ISO-19770/" + kCoreTag)) << out;
    EXPECT_FALSE(Contains(out, "warning")) << out;
}

TEST(VexctlReadme, DemoRunsToTheEnd) {
    std::string dir = testsupport::MakeTempDir("demo");
    std::string bin = testsupport::BuiltBinary("vexctl");
    Outcome run = testsupport::RunProgram(
        {testsupport::SourcePath("examples/demo/run-demo.sh"), bin.substr(0, bin.rfind("/bin/"))},
        {"VEX_DEMO_DIR=" + dir + "/demo"});
    std::string out = run.out + run.err;
    EXPECT_EQ(0, run.exitCode) << out;
    EXPECT_TRUE(Contains(out, "== Done")) << out;
}

}  // namespace
