// The conventions of the command line: --version, help CMD, "did you mean",
// -q and -v, JSON failures.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "support/test_support.h"
#include "vexctl_test_util.h"

namespace {

using namespace vexctltest;

// The built system library as vexctl names it: in full, as the file system
// resolves its folder.
std::string BuiltSystemLibrary() {
    // If the path cannot be resolved, the unresolved one is returned, so a mismatch then shows up
    // in the comparison that uses it.
    const std::string built = testsupport::BuiltLibrary(platform::kSystemLibraryFileName);
    std::string full;
    return platform::AbsolutePath(built.c_str(), &full) ? full : built;
}

TEST(VexctlCli, VersionNamesVexctlAndTheLibrary) {
    Outcome run = Vexctl({"--version"});
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    // VEXCTL_VERSION is joined to its neighbours by the preprocessor, so it has to be defined as a
    // string literal. The full output is compared, including the library's path.
    EXPECT_EQ("vexctl " VEXCTL_VERSION "\n" + std::string(platform::kSystemLibraryFileName) +
                  " 2.0.1 (2.0.1.10050,53.350203) " + BuiltSystemLibrary() + "\n",
              run.out);
    // Asking for the version still succeeds when the library is absent: the line says where it was
    // looked for, and the exit code stays 0.
    Outcome missing = Vexctl({"--lib-dir", testsupport::MakeTempDir("empty"), "--version"});
    EXPECT_EQ(0, missing.exitCode);
    EXPECT_TRUE(Contains(missing.out, std::string(platform::kSystemLibraryFileName) + ": not found in "))
        << missing.out;
}

TEST(VexctlCli, MistypedCommandsAndOptionsGetTheNearestName) {
    // The message is matched as a part of standard error, so a row does not have to repeat what
    // surrounds it.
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
        // Every mistyped name is a usage error: exit code 2, an explanation on standard error and
        // nothing on standard output.
        EXPECT_EQ(2, run.exitCode) << c.args[0] << "\n" << Describe(run);
        EXPECT_TRUE(Contains(run.err, c.message)) << c.args[0] << "\n" << run.err;
        EXPECT_EQ("", run.out);
    }
    // Needs a check of its own, because the table's substring match would also accept this message
    // with a suggestion after it.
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
    // The two ways to ask for help are held to the same text, so only one of them needs its
    // content checked.
    EXPECT_EQ(Vexctl({"tags", "purge", "--help"}).out, help.out);
    EXPECT_TRUE(Contains(help.out, "--dry-run")) << help.out;

    std::string config = DemoConfig("core");
    // This also records the payload that the install-path call below looks up, so it has to come
    // first.
    Outcome quiet = InstallCore(config, {"-q"});
    EXPECT_EQ(0, quiet.exitCode) << Describe(quiet);
    EXPECT_EQ("", quiet.out);
    Outcome verbose = Vexctl({"-v", "install-path", kCore});
    EXPECT_EQ(0, verbose.exitCode) << Describe(verbose);
    EXPECT_TRUE(Contains(verbose.out, "library: " + BuiltSystemLibrary() + "\n")) << verbose.out;
    EXPECT_TRUE(Contains(verbose.out, "install path: ")) << verbose.out;
    // Quiet and verbose contradict each other, and giving both is a usage error instead of one
    // silently winning.
    Outcome both = Vexctl({"-q", "-v", "list"});
    EXPECT_EQ(2, both.exitCode);
}

// Strings in a result that are empty: absent things are null instead.
void CollectEmpty(const nlohmann::json& value, const std::string& where, std::vector<std::string>* out) {
    // Walks objects and arrays recursively and builds a path on the way: an empty mediaTag in the
    // first payload of list is recorded as list.payloads[0].mediaTag. A null is no string, so it
    // passes.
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
    // The order is a scenario, not a mere list: the commands share one environment. The install
    // must come before the commands that read or regenerate its tag, process-file before the
    // removal of LOOSE-1, and the stale and purge commands run last, once the core payload is
    // uninstalled.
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
        // A label for failure messages: the second word is added unless it is an option, which
        // gives "pcd get" but plain "tags" for tags --stale.
        std::string name = command[0] + (command.size() > 1 && command[1][0] != '-' ? " " + command[1] : "");
        EXPECT_EQ(0, run.exitCode) << name << "\n" << Describe(run);
        nlohmann::json result = Json(run);
        ASSERT_TRUE(result.is_object()) << name << "\n" << run.out;
        EXPECT_EQ(0, result["exitCode"]) << name;
        // The contains test has to come first: on a json object that is not const, [] inserts a
        // missing member as null, and the null check would then pass for a result without "error".
        EXPECT_TRUE(result.contains("error") && result["error"].is_null()) << name << "\n" << run.out;
        std::vector<std::string> empty;
        CollectEmpty(result, name, &empty);
        // The streamed text is evaluated only when the expectation fails, so front() is not called
        // on an empty vector.
        EXPECT_TRUE(empty.empty()) << name << ": " << empty.front() << "\n" << run.out;
    }
}

}  // namespace
