// Runs the built vexctl as a subprocess, as an engineer would, against the
// built libvex.so and libkivservices.so and this test's own scratch tree.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/log_messages.h"
#include "support/test_support.h"
#include "vexctl_test_util.h"

namespace {

using namespace vexctltest;
using testsupport::BuiltLibrary;
using testsupport::InOrder;
using testsupport::MakeTempDir;
using testsupport::ReadFile;
using testsupport::SourcePath;
using testsupport::SplitLines;
using testsupport::WriteFile;

std::string DemoCoreConfig() { return DemoConfig("core"); }

TEST(VexctlInstall, RoundTripIsVisibleThroughPcdGet) {
    std::string config = DemoCoreConfig();
    // An override is cut at its first equals sign, and a colon before that sign parts the code
    // from the key. The last one gives the code DEMOSTUDIO-SHARED, the key Url and a value that
    // keeps its own a=b:c.
    Outcome install = InstallCore(config, {"--eula", "de_DE", "--set", "Channel=Web", "--set-unprotected",
                                           "DEMOSTUDIO-SHARED:Url=https://x.example/?a=b:c"});
    ASSERT_EQ(install.exitCode, 0) << Describe(install);
    EXPECT_NE(install.out.find("vex_beginInstall: 0 kVexOK\n"), std::string::npos);
    EXPECT_NE(install.out.find("vex_eula_accepted: 0 kVexOK\n"), std::string::npos);
    EXPECT_NE(install.out.find("vex_commitInstall: 0 kVexOK\n"), std::string::npos);

    // The arguments tell where each value has to be: what is unprotected is read from the cache
    // database, the others without a --db option.
    struct Expected {
        std::vector<std::string> args;
        std::string value;
    } cases[] = {
        {{"--subdomain", kCore, "KIVConfigPath"}, config},
        {{"--subdomain", kCore, "InstallFeatureSet"}, "Full"},
        {{"--db", "cache", "--subdomain", kCore, "ShowWelcomeScreen"}, "true"},
        {{"--db", "cache", "--subdomain", kLicensingCode, "EULA_LANGUAGE"}, "de_DE"},
        // An override without a code lands in the driver's subdomain; the
        // value keeps its ":" and "=".
        {{"--subdomain", kCore, "Channel"}, "Web"},
        {{"--db", "cache", "--subdomain", "DEMOSTUDIO-SHARED", "Url"}, "https://x.example/?a=b:c"},
    };
    // Each value is read back by a new process, so it has to have reached the store and not just
    // the memory of the install.
    for (const Expected& c : cases) {
        std::vector<std::string> args{"pcd", "get"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome get = Vexctl(args);
        EXPECT_EQ(get.exitCode, 0) << c.args.back() << "\n" << Describe(get);
        EXPECT_EQ(Trimmed(get.out), c.value) << c.args.back();
    }

    Outcome uninstall = Vexctl({"uninstall", kCore});
    ASSERT_EQ(uninstall.exitCode, 0) << Describe(uninstall);
    // The output has to begin with these two lines, so the begin and commit calls come before any
    // report of what was removed.
    EXPECT_EQ(0u, uninstall.out.find("vex_beginUninstall: 0 kVexOK\nvex_commitUninstall: 0 kVexOK\n"))
        << uninstall.out;

    Outcome gone = Vexctl({"pcd", "get", "--subdomain", kCore, "KIVConfigPath"});
    EXPECT_EQ(gone.exitCode, 3) << Describe(gone);
    // Nothing goes to standard output when the key is missing, so a script cannot take the message
    // for a value.
    EXPECT_EQ(gone.out, "");
    EXPECT_NE(gone.err.find("\"KIVConfigPath\" not found in subdomain \"DEMOSTUDIO-CORE-10\""),
              std::string::npos)
        << gone.err;
}

TEST(VexctlInstall, AbortCommitsNothing) {
    Outcome install = InstallCore(DemoCoreConfig(), {"--abort"});
    // An abort that was asked for is a success, unlike the abort after a refused override further
    // down.
    EXPECT_EQ(install.exitCode, 0) << Describe(install);
    EXPECT_NE(install.out.find("vex_abortInstall: 0 kVexOK\n"), std::string::npos);
    EXPECT_EQ(install.out.find("vex_commitInstall"), std::string::npos);

    Outcome dump = Vexctl({"pcd", "dump", "--json"});
    ASSERT_EQ(dump.exitCode, 0) << Describe(dump);
    // The dump names no database and no subdomain, so an empty list means that none of the queued
    // values was written.
    EXPECT_EQ(Json(dump)["entries"], nlohmann::json::array());
}

TEST(VexctlInstall, OverridesAreQueuedInCommandLineOrder) {
    // The two options are mixed on purpose. If the tool gathered them by kind, U and C:V would
    // come out together and the order would be lost. The abort keeps the store empty, since only
    // the queueing is of interest.
    Outcome install = InstallCore(DemoCoreConfig(), {"--set-unprotected", "U=1", "--set", "C:P=2",
                                                     "--set-unprotected", "C:V=3", "--abort"});
    ASSERT_EQ(install.exitCode, 0) << Describe(install);
    EXPECT_TRUE(InOrder(SplitLines(install.out), {"vex_set_payload_override U (unprotected): 0 kVexOK",
                                                  "vex_set_payload_override C:P (protected): 0 kVexOK",
                                                  "vex_set_payload_override C:V (unprotected): 0 kVexOK"}))
        << install.out;

    // A switch sets the protection of the one --set after it.
    Outcome switched = InstallCore(DemoCoreConfig(), {"--unprotected", "--set", "A=1", "--set", "B=2",
                                                      "--protected", "--set", "C=3", "--abort"});
    ASSERT_EQ(switched.exitCode, 0) << Describe(switched);
    // A takes the protection from the switch before it. B has no switch and falls back to
    // protected, which shows that the first switch does not reach past A; C is protected by a
    // switch of its own.
    EXPECT_TRUE(InOrder(SplitLines(switched.out), {"vex_set_payload_override A (unprotected): 0 kVexOK",
                                                   "vex_set_payload_override B (protected): 0 kVexOK",
                                                   "vex_set_payload_override C (protected): 0 kVexOK"}))
        << switched.out;

    // Nothing may be begun for an override the tool cannot place.
    const std::vector<std::string> refused[] = {
        {"--set", "NoEquals"},
        {"--set", "A=1", "--unprotected"},  // a switch after its key would be lost
        {"--unprotected", "--protected", "--set", "A=1"},
        {"--unprotected", "--set-unprotected", "A=1"},
    };
    for (const std::vector<std::string>& args : refused) {
        Outcome run = InstallCore(DemoCoreConfig(), args);
        // These are errors in the command line, so the code is 2, and the empty output shows that
        // vex_beginInstall was not called.
        EXPECT_EQ(run.exitCode, 2) << args.back() << "\n" << Describe(run);
        EXPECT_EQ(run.out, "") << args.back();
    }
}

TEST(VexctlInstall, FailedStatusIsNamedAndTheMissingFileShown) {
    // The temporary folder exists but has no KIV folder in it, so the path is a proper one with no
    // file behind it.
    std::string missing =
        platform::JoinPath(platform::JoinPath(MakeTempDir("nothing"), "KIV"), "application.xml");
    Outcome install = InstallCore(missing);
    EXPECT_EQ(install.exitCode, 3) << "not found\n" << Describe(install);
    // The whole output is compared: after the failed begin no further call may be made, neither a
    // commit nor an abort.
    EXPECT_EQ(install.out, "vex_beginInstall: 6 kVexFileNotFound\n");
    EXPECT_NE(install.err.find("no such file: " + missing), std::string::npos) << install.err;

    Outcome noProduct = Vexctl({"install", "--payload", kCore, "--config", DemoCoreConfig()});
    // The tool itself does not require --product. The library refuses the install with status 9,
    // so the exit code is 1 and not the 2 of a bad command line, and the message names the option
    // to give.
    EXPECT_EQ(noProduct.exitCode, 1) << Describe(noProduct);
    EXPECT_EQ(noProduct.out, "vex_beginInstall: 9 kVexBadParameter\n");
    EXPECT_NE(noProduct.err.find("give --product TEXT"), std::string::npos) << noProduct.err;

    // A refused override aborts the install instead of committing it.
    Outcome refused = InstallCore(DemoCoreConfig(), {"--set", ":Key=value"});
    // The text before the colon is empty. The tool can split this override and passes it on, and
    // the library refuses it; by then the install has begun, so it has to be aborted.
    EXPECT_EQ(refused.exitCode, 1) << Describe(refused);
    EXPECT_NE(refused.out.find(": 9 kVexBadParameter\n"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("vex_abortInstall: 0 kVexOK\n"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("vex_commitInstall"), std::string::npos);
}

TEST(VexctlJson, TagsInstallPathAndDumpParseBack) {
    std::string config = DemoCoreConfig();
    ASSERT_EQ(InstallCore(config).exitCode, 0);

    Outcome tags = Vexctl({"tags", "--json"});
    ASSERT_EQ(tags.exitCode, 0) << Describe(tags);
    nlohmann::json listing = nlohmann::json::parse(tags.out);
    ASSERT_EQ(listing["tags"].size(), 1u) << tags.out;
    const nlohmann::json& tag = listing["tags"][0];
    EXPECT_EQ(tag["productName"], "VeloraDemoStudio");
    EXPECT_EQ(tag["version"], "10.0");
    // The two parts of the product's version are filled up with zeros to four: 10.0 becomes
    // 10.0.0.0.
    EXPECT_EQ(tag["numericVersion"], "10.0.0.0");
    // The id joins the licensing code and the locale with a hyphen, and the file name asked for
    // below puts the product name before them.
    EXPECT_EQ(tag["uniqueId"], "DEMOSTUDIO-1000-en_US");
    EXPECT_EQ(tag["locale"], "en_US");

    Outcome show = Vexctl({"tags", "show", "--json", "VeloraDemoStudio-DEMOSTUDIO-1000-en_US.swtag"});
    ASSERT_EQ(show.exitCode, 0) << Describe(show);
    nlohmann::json shown = nlohmann::json::parse(show.out);
    EXPECT_EQ(shown["serialNumber"], "1000-0000-0000-0042");
    EXPECT_EQ(shown["entitlementRequired"], true);

    Outcome path = Vexctl({"install-path", "--json", kCore});
    ASSERT_EQ(path.exitCode, 0) << Describe(path);
    nlohmann::json answer = Json(path);
    // The call is compared as a whole object, so an additional field in it would fail the test
    // too. The cleanup call has to follow it in the list.
    EXPECT_EQ(answer["calls"][0],
              (nlohmann::json{
                  {"call", "vex_sa_get_payload_installpath"}, {"status", 0}, {"statusName", "kVexOK"}}));
    EXPECT_EQ(answer["calls"][1]["call"], "vex_sa_cleanup");
    // The install path is the folder above KIV. The 20 characters cut off are the length of
    // /KIV/application.xml: 5 for the folder with its slashes and 15 for the file name.
    EXPECT_EQ(answer["installPath"], config.substr(0, config.size() - 20));
    EXPECT_EQ(answer["exitCode"], 0);
    EXPECT_TRUE(answer["error"].is_null());

    // --db takes any case.
    Outcome dump = Vexctl({"pcd", "dump", "--db", "Master", "--subdomain", kLicensingCode, "--json"});
    ASSERT_EQ(dump.exitCode, 0) << Describe(dump);
    nlohmann::json rows = Json(dump)["entries"];
    // With no rows the loop below would check nothing, so an empty answer is ruled out first.
    ASSERT_FALSE(rows.empty()) << dump.out;
    // This stays null if no row has the key, and the comparison after the loop then fails.
    nlohmann::json payloadCode;
    for (const nlohmann::json& row : rows) {
        EXPECT_EQ(row["database"], "master");
        EXPECT_EQ(row["subdomain"], kLicensingCode);
        if (row["key"] == "PayloadCode") payloadCode = row["value"];
    }
    // The product record names the payload installed last, which is the core because nothing else
    // was installed here.
    EXPECT_EQ(payloadCode, kCore) << dump.out;

    Outcome version = Vexctl({"version", "--json"});
    ASSERT_EQ(version.exitCode, 0) << Describe(version);
    nlohmann::json v = nlohmann::json::parse(version.out);
    EXPECT_EQ(v["text"], "2.0.1.10050,53.350203");
    EXPECT_EQ(v["major"], 2);
}

TEST(VexctlPcd, NullSubdomainIsAddressable) {
    std::string config = MakeTempDir("nullsub") + "/application.xml";
    // The key stands outside Payload, in an element that gives no code, and so it is stored
    // without a subdomain.
    WriteFile(config,
              "<Configuration><Payload/><Other><Data key=\"Loose\">yes</Data></Other></Configuration>");
    ASSERT_EQ(Vexctl({"process-file", "--config", config, "--payload", "P1"}).exitCode, 0);

    Outcome get = Vexctl({"pcd", "get", "--null-subdomain", "Loose"});
    EXPECT_EQ(get.exitCode, 0) << Describe(get);
    // The value is printed with one line end and nothing else.
    EXPECT_EQ(get.out, "yes\n");

    Outcome dump = Vexctl({"pcd", "dump", "--null-subdomain", "--json"});
    ASSERT_EQ(dump.exitCode, 0) << Describe(dump);
    nlohmann::json rows = Json(dump)["entries"];
    // Only the entry without a subdomain may be listed, although the dump is not limited to one
    // database.
    ASSERT_EQ(rows.size(), 1u) << dump.out;
    // A missing subdomain is a JSON null and not an empty string, so the two can be told apart.
    EXPECT_TRUE(rows[0]["subdomain"].is_null());
    EXPECT_EQ(rows[0]["key"], "Loose");

    // The two options contradict each other, and the tool refuses the pair instead of picking one.
    Outcome both = Vexctl({"pcd", "get", "--null-subdomain", "--subdomain", "X", "Loose"});
    EXPECT_EQ(both.exitCode, 2) << Describe(both);
}

TEST(VexctlCheck, GoodFileListsEveryKeyWithItsDatabase) {
    std::string file = SourcePath("examples/demo/product/core/KIV/application.xml");
    Outcome check = Vexctl({"check", file});
    ASSERT_EQ(check.exitCode, 0) << Describe(check);
    // The search is tied to position 0, so the verdict has to be the first line of the output.
    EXPECT_EQ(check.out.rfind(file + ": accepted, 17 keys\n", 0), 0u) << check.out;
    EXPECT_NE(check.out.find("(none)             LastUsedWorkspace"), std::string::npos) << check.out;

    Outcome json = Vexctl({"check", "--json", file});
    ASSERT_EQ(json.exitCode, 0) << Describe(json);
    nlohmann::json parsed = Json(json)["files"][0];
    EXPECT_EQ(parsed["accepted"], true);
    EXPECT_TRUE(parsed["reason"].is_null());
    ASSERT_EQ(parsed["keys"].size(), 17u);
    const nlohmann::json& first = parsed["keys"][0];
    // A key without a code of its own has null here, where the plain listing prints (none).
    EXPECT_TRUE(first["code"].is_null());
    EXPECT_EQ(first["key"], "LicensingCode");
    EXPECT_EQ(first["database"], "master");
    // The index follows the order of the file. This fourth key is unprotected, and that is what
    // sends it to the cache database; the first one goes to master.
    const nlohmann::json& cached = parsed["keys"][3];
    EXPECT_EQ(cached["key"], "LastUsedWorkspace");
    EXPECT_EQ(cached["protected"], false);
    EXPECT_EQ(cached["database"], "cache");
    EXPECT_EQ(parsed["keys"][5]["code"], "DEMOSTUDIO-1000");

    // A value that is not UTF-8 still gives JSON that parses.
    std::string latin = MakeTempDir("latin") + "/application.xml";
    // The byte e9 is a letter in Latin-1, but in UTF-8 it opens a sequence of three bytes, and the
    // next character here does not continue it. The file is accepted all the same, and the JSON
    // has the replacement character U+FFFD in its place, the bytes ef bf bd.
    WriteFile(latin, "<Configuration><Payload><Data key=\"k\">caf\xe9</Data></Payload></Configuration>");
    Outcome replaced = Vexctl({"check", "--json", latin});
    ASSERT_EQ(replaced.exitCode, 0) << Describe(replaced);
    EXPECT_EQ(Json(replaced)["files"][0]["keys"][0]["value"], "caf\xef\xbf\xbd");
}

TEST(VexctlUsage, BadArgumentsAreToolErrorsAndEverySubcommandHasHelp) {
    // The cases with 2 lack something the tool itself needs: a subcommand, the install's options,
    // a subdomain, or a known database name. The others ask for help and end with 0, even where
    // the command would otherwise need arguments, as install does.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{}, 2},
        {{"install"}, 2},
        {{"pcd", "get", "Key"}, 2},  // no subdomain chosen
        {{"pcd", "dump", "--db", "other"}, 2},
        {{"install", "--help"}, 0},
        {{"uninstall", "--help"}, 0},
        {{"process-file", "--help"}, 0},
        {{"remove-payload", "--help"}, 0},
        {{"install-path", "--help"}, 0},
        {{"version", "--help"}, 0},
        {{"check", "--help"}, 0},
        {{"pcd", "get", "--help"}, 0},
        {{"pcd", "dump", "--help"}, 0},
        {{"tags", "--help"}, 0},
        {{"tags", "show", "--help"}, 0},
        {{"tags", "purge", "--help"}, 0},
        {{"tags", "regen", "--help"}, 0},
        {{"list", "--help"}, 0},
        {{"info", "--help"}, 0},
        {{"verify", "--help"}, 0},
        {{"paths", "--help"}, 0},
        {{"help", "pcd", "get"}, 0},
        {{"help"}, 0},
    };
    for (const Case& c : cases) {
        Outcome run = Vexctl(c.args);
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        EXPECT_EQ(run.exitCode, c.exitCode) << joined << "\n" << Describe(run);
        // Help that was asked for belongs on standard output. For the bad command lines only the
        // exit code is checked.
        if (c.exitCode == 0) {
            EXPECT_NE(run.out.find("Usage:"), std::string::npos) << joined;
        }
    }
}

}  // namespace
