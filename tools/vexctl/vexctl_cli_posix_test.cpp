// The command line's companions on POSIX: the bash completion file, the man
// page, and the README's session and the demo, both run by bash.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "vexctl_test_util.h"

namespace {

using namespace vexctltest;

// Runs the completion function as bash would for the words typed so far.
std::string Complete(const std::string& words) {
    // Each call gets a folder of its own, so scripts from different calls do not overwrite each
    // other.
    std::string script = testsupport::MakeTempDir("complete") + "/run.sh";
    // The words are pasted unquoted into a bash array, so bash splits them itself: vexctl in
    // becomes two elements and COMP_CWORD is 2 - 1 = 1, the word being completed. To complete an
    // empty word the caller must write '' at the end. With no match, printf still prints one empty
    // line.
    testsupport::WriteFile(script, "source '" +
                                       testsupport::SourcePath("tools/vexctl/vexctl.bash-completion") +
                                       "'\nCOMP_WORDS=(" + words +
                                       ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                       "_vexctl\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n");
    Outcome run = testsupport::RunProgram({"bash", script});
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    return run.out;
}

// Whole outputs are compared, so an extra candidate or a changed order fails as surely as a
// missing one.
TEST(VexctlCli, CompletionKnowsEveryCommandAndTheirOptions) {
    EXPECT_EQ("install\ninstall-path\ninfo\n", Complete("vexctl in"));
    EXPECT_EQ("--payload\n", Complete("vexctl install --pay"));
    EXPECT_EQ("purge\n", Complete("vexctl tags pu"));
    EXPECT_EQ("--dry-run\n", Complete("vexctl tags purge --d"));
    EXPECT_EQ("master\n", Complete("vexctl pcd dump --db m"));
    // An option before the subcommand must not be mistaken for it, or the options of check would
    // not be offered.
    EXPECT_EQ("--strict\n", Complete("vexctl --json check --st"));

    // Every subcommand the help lists, and none it does not.
    std::string help = Vexctl({"--help"}).out;
    std::string listed;
    // Collects the first word of each line indented by two spaces after the heading. The 3 skips
    // the line break and the two spaces, so a line "  install  ..." adds install. Without the
    // heading the loop never starts and listed stays empty, which the final comparison then shows.
    for (size_t at = help.find("Subcommands:\n"); at != std::string::npos;) {
        at = help.find("\n  ", at);
        if (at == std::string::npos) break;
        at += 3;
        size_t end = help.find_first_of(" \n", at);
        listed += help.substr(at, end - at) + "\n";
    }
    std::string completed = Complete("vexctl ''");
    std::vector<std::string> a, b;
    // Both texts are split into lines and sorted, because only the set of names has to agree, not
    // the order in which help and completion give them.
    for (std::string* text : {&listed, &completed}) {
        std::vector<std::string>& names = text == &listed ? a : b;
        // Takes only names that end in a line break, which is why the loop above adds one after
        // each name.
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
    // Samples from different parts of the page: a heading, an exit code's meaning, an environment
    // variable and a subcommand.
    for (const char* part : {"EXIT STATUS", "verify found differences", "KIV_PCD_DIR", "tags purge"})
        EXPECT_TRUE(Contains(page, part)) << part;
#else
    // Reported as skipped, not passed, so a build without the page stays visible.
    GTEST_SKIP() << "built without help2man";
#endif
}

// The README's first session, run as written from the repository root in a
// scratch environment of the test's own: every line must succeed.
TEST(VexctlReadme, FirstSessionRunsAsWritten) {
    std::string readme = testsupport::ReadFile(testsupport::SourcePath("README.md"));
    size_t marker = readme.find("<!-- vexctl-session -->\n```sh\n");
    ASSERT_NE(std::string::npos, marker);
    // Moves past the whole opening fence line to the first command. The block then ends before the
    // line break of the closing fence, so the script has to add one back.
    size_t start = readme.find('\n', readme.find("```sh", marker)) + 1;
    std::string block = readme.substr(start, readme.find("\n```", start) - start);
    std::string dir = testsupport::MakeTempDir("readme");
    std::string script = dir + "/session.sh";
    // With set -e the first failing line ends the script with its code. The exec line sends errors
    // into standard output, without which the check for "warning" below would miss what is written
    // to standard error.
    testsupport::WriteFile(script, "set -e\nexec 2>&1\n" + block + "\n");
    std::string bin = testsupport::BuiltBinary("vexctl");
    // Cutting at the last /bin/ turns a path such as B/bin/vexctl into B, the build folder the
    // session expects in BUILD_DIR.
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
    // The demo script takes the build folder as an argument, where the README session takes it
    // from the environment.
    Outcome run = testsupport::RunProgram(
        {testsupport::SourcePath("examples/demo/run-demo.sh"), bin.substr(0, bin.rfind("/bin/"))},
        {"VEX_DEMO_DIR=" + dir + "/demo"});
    // This script's streams are not merged by the test, so both are joined to make a failure
    // readable.
    std::string out = run.out + run.err;
    EXPECT_EQ(0, run.exitCode) << out;
    EXPECT_TRUE(Contains(out, "== Done")) << out;
}

}  // namespace
