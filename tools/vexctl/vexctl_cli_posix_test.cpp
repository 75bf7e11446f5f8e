// The command line's companions on POSIX: the bash completion file, the man
// page, and the README's session and the demo, both run by bash.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"
#include "vexctl_test_util.h"

namespace {

using namespace vexctltest;

// The test's own PATH, or an empty string if it is not set. Complete puts it behind the folder of
// the built vexctl, so that the script still finds the system's tools.
std::string Path() {
    std::string path;
    platform::GetEnvironment("PATH", &path);
    return path;
}

// Runs the completion function as bash would for the words typed so far.
std::string Complete(const std::string& words) {
    // The words are pasted unquoted into a bash array, so the caller quotes them for the shell,
    // and '' stands for an empty word being started. The last word is the one completed: "vexctl
    // install --pay" gives three words and COMP_CWORD 2. With no match printf still prints one
    // line end, so the result is then a single empty line.
    std::string script = testsupport::MakeTempDir("complete") + "/run.sh";
    testsupport::WriteFile(script, "source '" +
                                       testsupport::SourcePath("tools/vexctl/vexctl.bash-completion") +
                                       "'\nCOMP_WORDS=(" + words +
                                       ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                       "_vexctl\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n");
    // The script asks the vexctl it completes for: the built one.
    std::string bin = testsupport::BuiltBinary("vexctl");
    // The built program's folder comes first in PATH, ahead of a vexctl that may be installed on
    // the machine.
    Outcome run =
        testsupport::RunProgram({"bash", script}, {"PATH=" + bin.substr(0, bin.rfind('/')) + ":" + Path()});
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    return run.out;
}

// Takes only lines that end in a line feed: "a\nb\n" gives a and b, while "a\nb" gives a alone.
// Empty lines are kept as empty strings.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> out;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// What a command's --help lists: its subcommands, and its options (each
// name of "-q,--quiet").
struct Listed {
    std::vector<std::string> subcommands;
    std::vector<std::string> options;
};

// Reads the help by its layout. A line that is not indented is a heading and decides whether the
// indented lines after it are subcommands; an empty line ends the section. Outside the
// subcommands, an indented line counts only if it starts with a hyphen.
Listed ListedInHelp(const std::string& help) {
    Listed listed;
    bool inSubcommands = false;
    for (const std::string& line : Split(help)) {
        if (line.empty() || line[0] != ' ') {
            inSubcommands = line == "Subcommands:";
            continue;
        }
        size_t start = line.find_first_not_of(' ');
        // The first word of the line; where nothing follows it, substr cuts the length at the
        // line's end.
        std::string first = line.substr(start, line.find_first_of(" \t", start) - start);
        if (inSubcommands) {
            listed.subcommands.push_back(first);
            continue;
        }
        if (first.rfind("-", 0) != 0) continue;
        // Two spaces separate the names from the description. In "  -q,--quiet  text" the names
        // are "-q,--quiet", which the loop cuts at the comma into -q and --quiet.
        std::string names = line.substr(start, line.find("  ", start) - start);
        for (size_t at = 0; at < names.size();) {
            size_t end = names.find_first_of(", ", at);
            std::string name = names.substr(at, end == std::string::npos ? std::string::npos : end - at);
            // The word for an option's value stands in the same column and is dropped here, as it
            // has no leading hyphen.
            if (name.rfind("-", 0) == 0) listed.options.push_back(name);
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    return listed;
}

// "help" and the words of a command path.
std::vector<std::string> HelpOf(const std::string& path) {
    // An empty path gives just "help", the top level; "pcd get" gives help, pcd, get. The loop
    // adds the words that a space follows, and the last word is added after it.
    std::vector<std::string> args{"help"};
    size_t at = 0;
    for (size_t end; !path.empty() && (end = path.find(' ', at)) != std::string::npos; at = end + 1)
        args.push_back(path.substr(at, end - at));
    if (!path.empty()) args.push_back(path.substr(at));
    return args;
}

// Every command path the help reaches, from vexctl itself down ("pcd get").
std::vector<std::string> EveryCommand() {
    std::vector<std::string> all{""}, todo{""};
    while (!todo.empty()) {
        // A copy, since pop_back destroys the element and the loop below adds to the same vector.
        std::string path = todo.back();
        todo.pop_back();
        // The loop keeps the temporary Listed alive until it ends, so its member can be walked
        // directly.
        for (const std::string& sub : ListedInHelp(Vexctl(HelpOf(path)).out).subcommands) {
            std::string next = path.empty() ? sub : path + " " + sub;
            all.push_back(next);
            todo.push_back(next);
        }
    }
    return all;
}

// Spot checks of what is offered for a half-typed word: commands, options, an option's value after
// --db, and a command behind a global option. They compare the whole output, so the order counts
// and an extra offer fails.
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
        // Finds the next line that is indented by two spaces, then steps over the line feed and
        // the spaces to the name. The search runs to the end of the help, so it relies on the
        // subcommands being its last indented block.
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
        // Both lists are sorted, so only the names have to agree here, not their order.
        std::sort(names.begin(), names.end());
    }
    EXPECT_EQ(a, b) << help;
}

// Every level the help shows, walked from the top: the completion offers
// exactly its subcommands and every option it lists; recorded payload codes
// and tag file names where a command takes them.
TEST(VexctlCli, CompletionWalksEveryLevelOfTheHelp) {
    std::vector<std::string> commands = EveryCommand();
    // Proves that the walk got below the top level. Had the help not been understood, the loop
    // below would have next to nothing to check and would pass.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "pcd check"), commands.end());
    for (const std::string& path : commands) {
        Listed listed = ListedInHelp(Vexctl(HelpOf(path)).out);
        std::string typed = "vexctl " + (path.empty() ? "" : path + " ");
        if (!listed.subcommands.empty()) {
            // Compared unsorted: the completion has to offer the subcommands in the order of the
            // help.
            EXPECT_EQ(listed.subcommands, Split(Complete(typed + "''"))) << path;
        }
        // Checked in one direction only: an option in the help has to be offered, but the
        // completion may offer more.
        std::vector<std::string> offered = Split(Complete(typed + "-"));
        for (const std::string& option : listed.options)
            EXPECT_NE(std::find(offered.begin(), offered.end(), option), offered.end())
                << path << ": " << option;
    }
    EXPECT_EQ("get\ndump\ncheck\n", Complete("vexctl help pcd ''"));

    // Both payloads have to be installed first, because the codes offered below come from what is
    // recorded in the store.
    ASSERT_EQ(0, InstallCore(DemoConfig("core")).exitCode);
    ASSERT_EQ(0, InstallContent(DemoConfig("addon")).exitCode);
    for (const char* command : {"uninstall", "info", "verify", "remove-payload"})
        EXPECT_EQ(std::string(kContent) + "\n" + kCore + "\n",
                  Complete(std::string("vexctl ") + command + " DEMO"))
            << command;
    // Just one tag file matches after both installs: the add-on brought none of its own that
    // starts with these letters.
    EXPECT_EQ(std::string(kCoreTag) + "\n", Complete("vexctl tags show Velora"));
}

// Compares the page with the help of the same build. It needs the macro VEXCTL_MAN_PAGE, the path
// of the page, and is skipped where that is not defined.
TEST(VexctlCli, ManPageIsBuiltFromTheHelp) {
#ifdef VEXCTL_MAN_PAGE
    std::string page = testsupport::ReadFile(VEXCTL_MAN_PAGE);
    EXPECT_TRUE(Contains(page, ".TH VEXCTL \"1\"")) << page.substr(0, 200);
    for (const char* part :
         {"EXIT STATUS", "verify found differences", "KIV_PCD_DIR", "tags purge", ".SH FILES",
          ".SH \"SEE ALSO\"", "/var/lib/kivservices", "the PCD store is busy"})
        EXPECT_TRUE(Contains(page, part)) << part;
    // Each command has its section, holding every option its --help lists.
    auto roff = [](std::string text) {
        // Writes a hyphen as the page does, with a backslash before it: --json becomes \-\-json.
        // After an insert at position at the hyphen is at at + 1, so the search goes on from at +
        // 2; starting earlier would find the same hyphen again and never end.
        for (size_t at = text.find('-'); at != std::string::npos; at = text.find('-', at + 2))
            text.insert(at, "\\");
        return text;
    };
    for (const std::string& path : EveryCommand()) {
        if (path.empty()) continue;
        Listed listed = ListedInHelp(Vexctl(HelpOf(path)).out);
        // "tags" has subcommands but is a command by itself too, so its own options are checked as
        // well.
        if (!listed.subcommands.empty() && path != "tags") continue;  // only a group of commands
        size_t section = page.find(".SS \"vexctl " + roff(path));
        ASSERT_NE(std::string::npos, section) << path;
        // The section ends where the next .SS begins; the last one runs to the end of the page, as
        // substr cuts the oversized length.
        std::string text = page.substr(section, page.find(".SS", section + 1) - section);
        for (const std::string& option : listed.options) {
            if (option == "-h" || option == "--help") continue;
            bool named = false;
            for (size_t at = text.find(roff(option)); !named && at != std::string::npos;
                 at = text.find(roff(option), at + 1)) {
                // A hit counts only if the option's name ends there, so a longer option that
                // merely starts with the same letters does not pass for it. The end of the section
                // counts as a line end.
                char after = at + roff(option).size() < text.size() ? text[at + roff(option).size()] : '\n';
                named = after == ' ' || after == ',' || after == '\n';
            }
            EXPECT_TRUE(named) << path << ": " << option << "\n" << text;
        }
    }
#else
    GTEST_SKIP() << "built without help2man";
#endif
}

// The README's first session, run as written from the repository root in a
// scratch environment of the test's own: every line must succeed.
TEST(VexctlReadme, FirstSessionRunsAsWritten) {
    std::string readme = testsupport::ReadFile(testsupport::SourcePath("README.md"));
    // The marker comment picks out the one code block to run; it has to stand directly above the
    // opening fence in the README.
    size_t marker = readme.find("<!-- vexctl-session -->\n```sh\n");
    ASSERT_NE(std::string::npos, marker);
    // The block starts on the line after the fence and ends before the line feed in front of the
    // closing one, which is why a line feed is added when the script is written.
    size_t start = readme.find('\n', readme.find("```sh", marker)) + 1;
    std::string block = readme.substr(start, readme.find("\n```", start) - start);
    std::string dir = testsupport::MakeTempDir("readme");
    std::string script = dir + "/session.sh";
    // set -e stops at the first command that fails and passes its exit code on. Sending stderr to
    // stdout puts all messages into run.out, so the search for warnings below covers both streams.
    testsupport::WriteFile(script, "set -e\nexec 2>&1\n" + block + "\n");
    std::string bin = testsupport::BuiltBinary("vexctl");
    // The build folder is the program's path cut at its last "/bin/", and the last argument makes
    // the repository root the working folder, as the README's relative paths expect.
    Outcome run = testsupport::RunProgram(
        {"bash", script}, {"BUILD_DIR=" + bin.substr(0, bin.rfind("/bin/")), "VEX_DEMO_DIR=" + dir + "/demo"},
        testsupport::SourcePath(""));
    const std::string& out = run.out;
    EXPECT_EQ(0, run.exitCode) << out;
    EXPECT_TRUE(Contains(out, "tag: created " + dir + "/demo/appdata/Velora/ISO-19770/" + kCoreTag)) << out;
    EXPECT_TRUE(Contains(out, "removed " + dir + "/demo/appdata/Velora/ISO-19770/" + kCoreTag)) << out;
    EXPECT_FALSE(Contains(out, "warning")) << out;
}

// Starts the script itself, not through bash, so the file has to be executable. The build folder
// is passed as an argument here, not in BUILD_DIR as in the session above.
TEST(VexctlReadme, DemoRunsToTheEnd) {
    std::string dir = testsupport::MakeTempDir("demo");
    std::string bin = testsupport::BuiltBinary("vexctl");
    Outcome run = testsupport::RunProgram(
        {testsupport::SourcePath("examples/demo/run-demo.sh"), bin.substr(0, bin.rfind("/bin/"))},
        {"VEX_DEMO_DIR=" + dir + "/demo"});
    std::string out = run.out + run.err;
    EXPECT_EQ(0, run.exitCode) << out;
    // The closing line shows that the script came to its end, which exit code 0 alone would not
    // prove.
    EXPECT_TRUE(Contains(out, "== Done")) << out;
}

}  // namespace
