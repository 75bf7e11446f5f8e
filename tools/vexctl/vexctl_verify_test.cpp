// What verify sees beyond a payload's file: keys its subdomains still hold
// that the file no longer defines, the override folder the install used,
// a licensing code's records that no recorded payload owns, and a
// "PayloadCode" that names a payload that is gone.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"
#include "vexctl_test_util.h"

namespace {

using namespace vexctltest;
using testsupport::ReadFile;
using testsupport::WriteFile;

// (kind, subdomain, key) of every difference of a verify --json, licensing
// codes' sections included.
std::set<std::vector<std::string>> Differences(const Outcome& run) {
    std::set<std::vector<std::string>> out;
    nlohmann::json result = Json(run);
    for (const char* section : {"payloads", "licensingCodes"})
        for (const nlohmann::json& entry : result[section])
            for (const nlohmann::json& d : entry["differences"])
                out.insert({d["kind"].get<std::string>(),
                            d["subdomain"].is_null() ? "" : d["subdomain"].get<std::string>(),
                            d["key"].is_null() ? "" : d["key"].get<std::string>()});
    return out;
}

TEST(VexctlVerifyRecords, AKeyTheUpgradedFileDroppedAndTheInstallsOverrideFolderAreSeen) {
    // An upgrade: the same payload installed again from a file without SampleRate.
    std::string text = ReadFile(testsupport::SourcePath("examples/demo/product/core/KIV/application.xml"));
    std::string withRate = text;
    withRate.replace(withRate.find("<Data key=\"InstallFeatureSet\">"), 0,
                     "<Data key=\"SampleRate\" protected=\"0\">48000</Data>");
    std::string config = WriteConfig(withRate);
    std::string overrides = testsupport::MakeTempDir("override");
    WriteFile(platform::JoinPath(overrides, "application.xml.override"),
              "<Configuration><Payload><Data key=\"Edition\">Pro</Data></Payload></Configuration>");
    // Overrides given on the command line are the install's own keys too.
    std::vector<std::string> more{"--override-dir", overrides,           "--set",
                                  "Channel=Web",    "--set-unprotected", "DEMOSTUDIO-SHARED:Theme=dark"};
    ASSERT_EQ(0, InstallCore(config, more).exitCode);
    Outcome clean = Vexctl({"verify"});
    EXPECT_EQ(0, clean.exitCode) << Describe(clean);

    WriteFile(config, text);
    Outcome upgrade = InstallCore(config, more);
    ASSERT_EQ(0, upgrade.exitCode) << Describe(upgrade);
    // The override's key changed behind the system's back: verify compares it
    // with the folder the install used, which it was not given here.
    SetPcdValue(true, kCore, "Edition", "Basic");
    Outcome dropped = Vexctl({"verify", "--json"});
    EXPECT_EQ(5, dropped.exitCode) << Describe(dropped);
    EXPECT_EQ((std::set<std::vector<std::string>>{{"keyNotInFile", kCore, "SampleRate"},
                                                  {"valueDiffers", kCore, "Edition"}}),
              Differences(dropped))
        << dropped.out;
    Outcome said = Vexctl({"verify", kCore});
    EXPECT_TRUE(Contains(said.out,
                         "[cache] DEMOSTUDIO-CORE-10 SampleRate: the PCD has \"48000\", which neither "
                         "the file nor an override of an install defines"))
        << said.out;
}

TEST(VexctlVerifyRecords, OrphanedLicensingRecordsAndALinkToAGonePayloadAreSeen) {
    ASSERT_EQ(0, InstallCore(DemoConfig("core"), {"--eula", "en_US"}).exitCode);
    ASSERT_EQ(0, InstallContent(DemoConfig("addon")).exitCode);
    ASSERT_EQ(0, Vexctl({"verify"}).exitCode);

    // The add-on, installed last, is what "PayloadCode" names.
    ASSERT_EQ(0, Vexctl({"uninstall", kContent}).exitCode);
    Outcome linked = Vexctl({"verify", "--json"});
    EXPECT_EQ(5, linked.exitCode) << Describe(linked);
    EXPECT_EQ((std::set<std::vector<std::string>>{{"payloadCodeGone", kLicensingCode, "PayloadCode"}}),
              Differences(linked))
        << linked.out;
    EXPECT_EQ(5, Vexctl({"verify", kCore}).exitCode) << "the payload's own licensing code is looked at";

    ASSERT_EQ(0, Vexctl({"uninstall", kCore}).exitCode);
    Outcome orphans = Vexctl({"verify", "--json"});
    EXPECT_EQ(5, orphans.exitCode) << Describe(orphans);
    EXPECT_EQ((std::set<std::vector<std::string>>{{"payloadCodeGone", kLicensingCode, "PayloadCode"},
                                                  {"orphan", kLicensingCode, "EULA_ACCEPTED"},
                                                  {"orphan", kLicensingCode, "EULA_LANGUAGE"}}),
              Differences(orphans))
        << orphans.out;
    Outcome text = Vexctl({"verify"});
    EXPECT_TRUE(Contains(text.out, "(no payloads recorded)\nlicensing code DEMOSTUDIO-1000: 3 differences\n"))
        << text.out;
    EXPECT_TRUE(Contains(text.out,
                         "  [cache] DEMOSTUDIO-1000 EULA_LANGUAGE = \"en_US\": no recorded payload "
                         "has this licensing code\n"))
        << text.out;
    EXPECT_TRUE(Contains(text.out,
                         "  [master] DEMOSTUDIO-1000 PayloadCode names DEMOSTUDIO-CONTENT-10, which "
                         "is not installed\n"))
        << text.out;
}

}  // namespace
