// The inventory commands run as a user would: list, info, verify, paths and
// the tag commands that keep the tag directory in order.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <set>

#include "platform/platform.h"
#include "support/test_support.h"
#include "vexctl_test_util.h"

namespace {

using namespace vexctltest;
using testsupport::FileExists;
using testsupport::WriteFile;

// Installs demo payloads, disturbs the recorded state or the files in chosen ways, and checks what
// list, info, verify and paths report. The small path helpers build expected paths with the
// platform's own separator and resolution, so the same comparisons hold on every system. Within a
// test the steps build on each other: what was installed, changed or removed earlier still counts
// in later runs, so moving a step changes the expected differences and exit codes.
std::string ParentOf(const std::string& path, int levels) {
    std::string out = path;
    for (int i = 0; i < levels; ++i) out = out.substr(0, out.rfind(platform::kPathSeparator[0]));
    return out;
}

// A built library as vexctl names it: in full, as the file system resolves
// its folder.
std::string Resolved(const std::string& path) {
    // Falls back to the path as given when it cannot be resolved, leaving the caller's comparison
    // to show the mismatch.
    std::string full;
    return platform::AbsolutePath(path.c_str(), &full) ? full : path;
}

std::string In(const std::string& dir, const std::string& name) { return platform::JoinPath(dir, name); }

TEST(VexctlInventory, ListAndInfoShowEveryRecordedPayload) {
    std::string core = DemoConfig("core");
    ASSERT_EQ(0, InstallCore(core, {"--media-tag", "DEMO", "--eula", "de_DE"}).exitCode);
    std::string content = DemoConfig("addon");
    ASSERT_EQ(0, InstallContent(content).exitCode);
    // A payload recorded without a licensing code, a driver of its own or a media tag.
    std::string bare =
        WriteConfig("<Configuration><Payload><Data key=\"K\">v</Data></Payload></Configuration>");
    ASSERT_EQ(0, Vexctl({"process-file", "--config", bare, "--payload", "BARE-1"}).exitCode);

    Outcome list = Vexctl({"list", "--json"});
    ASSERT_EQ(0, list.exitCode) << Describe(list);
    nlohmann::json payloads = Json(list)["payloads"];
    ASSERT_EQ(3u, payloads.size()) << list.out;
    const nlohmann::json& b = payloads[0];
    EXPECT_EQ("BARE-1", b["payload"]);
    for (const char* absent : {"productName", "productText", "licensingCode", "mediaTag"})
        EXPECT_TRUE(b[absent].is_null()) << absent;
    EXPECT_EQ("BARE-1", b["driver"]);
    const nlohmann::json& c = payloads[2];
    EXPECT_EQ(kCore, c["payload"]);
    EXPECT_EQ("VeloraDemoStudio", c["productName"]);
    EXPECT_EQ("Velora Demo Studio", c["productText"]);  // what --product gave
    EXPECT_EQ(kLicensingCode, c["licensingCode"]);
    EXPECT_EQ(kCore, c["driver"]);
    EXPECT_EQ("DEMO", c["mediaTag"]);
    EXPECT_EQ(ParentOf(core, 2), c["installPath"]);
    EXPECT_EQ(core, c["configPath"]);
    EXPECT_TRUE(std::regex_match(c["installDate"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << c["installDate"];
    EXPECT_EQ(kCore, payloads[1]["driver"]);
    EXPECT_EQ("RET", payloads[1]["mediaTag"]);

    Outcome table = Vexctl({"list"});
    ASSERT_EQ(0, table.exitCode);
    EXPECT_EQ(0u, table.out.find("PAYLOAD ")) << table.out;
    EXPECT_TRUE(
        Contains(table.out, "\nDEMOSTUDIO-CORE-10     VeloraDemoStudio  Velora Demo Studio  DEMOSTUDIO-1000"))
        << table.out;
    EXPECT_TRUE(Contains(table.out, "\nBARE-1                 -                 -                   -"))
        << table.out;

    Outcome info = Vexctl({"info", kCore, "--json"});
    ASSERT_EQ(0, info.exitCode) << Describe(info);
    nlohmann::json one = Json(info);
    EXPECT_EQ(c["installDate"], one["installDate"]);
    EXPECT_EQ("Velora Demo Studio", one["productText"]);
    EXPECT_TRUE(Contains(Vexctl({"info", kCore}).out,
                         "product name:   VeloraDemoStudio\nproduct text:   Velora Demo Studio\n"));
    EXPECT_EQ(true, one["eulaAccepted"]);
    EXPECT_EQ("de_DE", one["eulaLanguage"]);
    EXPECT_EQ(In(TagDirectory(), kCoreTag), one["tag"]["file"]);
    EXPECT_EQ(true, one["tag"]["present"]);
    EXPECT_TRUE(one["tag"]["reason"].is_null());

    Outcome unknown = Vexctl({"info", "NOPE", "--json"});
    EXPECT_EQ(3, unknown.exitCode);
    EXPECT_EQ(3, Json(unknown)["exitCode"]);
    EXPECT_TRUE(Contains(Json(unknown)["error"].get<std::string>(), "NOPE is not installed"));
}

TEST(VexctlVerify, CleanInstallPassesAndEveryKindOfDifferenceIsListed) {
    std::string core = DemoConfig("core");
    ASSERT_EQ(0, InstallCore(core).exitCode);
    ASSERT_EQ(0, InstallContent(DemoConfig("addon")).exitCode);
    Outcome clean = Vexctl({"verify"});
    EXPECT_EQ(0, clean.exitCode) << Describe(clean);
    // Fixes the baseline: unless both payloads start without differences, the counts expected
    // below would not come from the changes made here.
    EXPECT_EQ("DEMOSTUDIO-CONTENT-10: ok\nDEMOSTUDIO-CORE-10: ok\n", clean.out);

    // A key changed behind the system's back, in each database, and one removed.
    SetPcdValue(true, kCore, "InstallFeatureSet", "Custom");
    SetPcdValue(false, kCore, "ShowWelcomeScreen", nullptr);
    Outcome changed = Vexctl({"verify", kCore, "--json"});
    EXPECT_EQ(5, changed.exitCode) << Describe(changed);
    nlohmann::json result = Json(changed);
    ASSERT_EQ(1u, result["payloads"].size());
    nlohmann::json differences = result["payloads"][0]["differences"];
    // The order can be relied on because verify walks a map sorted by database first, which puts
    // the Master's finding at index 0.
    ASSERT_EQ(2u, differences.size()) << changed.out;
    EXPECT_EQ("valueDiffers", differences[0]["kind"]);
    EXPECT_EQ("master", differences[0]["database"]);
    EXPECT_EQ(kCore, differences[0]["subdomain"]);
    EXPECT_EQ("InstallFeatureSet", differences[0]["key"]);
    EXPECT_EQ("Full", differences[0]["expected"]);
    EXPECT_EQ("Custom", differences[0]["actual"]);
    EXPECT_EQ("keyMissing", differences[1]["kind"]);
    EXPECT_EQ("cache", differences[1]["database"]);
    EXPECT_EQ("ShowWelcomeScreen", differences[1]["key"]);
    EXPECT_EQ("true", differences[1]["expected"]);
    EXPECT_TRUE(differences[1]["actual"].is_null());
    EXPECT_EQ(2, result["differenceCount"]);

    // The tag disagreeing with the licensing state, the driver not recorded,
    // the file gone, and an unknown payload among those named.
    SetPcdValue(true, kLicensingCode, "LicensingState.SerialNumber", "9999");
    // Gives the content payload exactly one finding: its keys still match, and the tag is not
    // checked for a payload that is not its own driver.
    SetPcdValue(true, "DEMOSTUDIO-CONTENT-10", "DefaultDriverPayload", "GONE-1");
    // With the file gone, the key comparison for the core stops at fileMissing, so the two key
    // differences from the first part are no longer listed.
    ASSERT_TRUE(platform::RemoveFile(core.c_str()));
    Outcome broken = Vexctl({"verify"});
    EXPECT_EQ(5, broken.exitCode) << Describe(broken);
    EXPECT_TRUE(Contains(broken.out,
                         "DEMOSTUDIO-CONTENT-10: 1 difference\n  its driver payload GONE-1 is not installed"))
        << broken.out;
    EXPECT_TRUE(Contains(broken.out, "its application.xml " + core + " is gone")) << broken.out;
    EXPECT_TRUE(Contains(broken.out,
                         "the tag's serialNumber is \"1000-0000-0000-0042\", the licensing state gives "
                         "\"9999\""))
        << broken.out;
    // The core still differs, but a payload that is not installed outranks that, hence 3 and not
    // 5.
    Outcome named = Vexctl({"verify", "NOPE", kCore});
    EXPECT_EQ(3, named.exitCode) << Describe(named);

    ASSERT_TRUE(platform::RemoveFile(In(TagDirectory(), kCoreTag).c_str()));
    Outcome untagged = Vexctl({"verify", kCore, "--json"});
    std::set<std::string> kinds;
    // Kept in a variable because the loop runs over a reference into it: a temporary would be
    // destroyed before the first pass of the loop.
    nlohmann::json untaggedResult = Json(untagged);
    for (const nlohmann::json& d : untaggedResult["payloads"][0]["differences"]) kinds.insert(d["kind"]);
    // The serial number still disagrees in the PCD, yet no tagDiffers appears: without a readable
    // tag there is one tagMissing in place of the comparison of elements.
    EXPECT_EQ((std::set<std::string>{"fileMissing", "tagMissing"}), kinds) << Describe(untagged);
}

TEST(VexctlPaths, EveryPathIsResolvedAndHintsNameThem) {
    Outcome paths = Vexctl({"paths", "--json"});
    ASSERT_EQ(0, paths.exitCode) << Describe(paths);
    nlohmann::json p = Json(paths);
    EXPECT_EQ(In(testsupport::TempDir(), "vex.log"), p["productLog"]);
    EXPECT_EQ(In(testsupport::TagTempDir(), "swtag.log"), p["taggingLog"]);
    EXPECT_EQ(In(testsupport::PcdDir(), "pcd.sqlite"), p["pcdFile"]);
    EXPECT_EQ(TagDirectory(), p["tagDirectory"]);
    // The libraries are compared in resolved form, because vexctl reports the folder as the file
    // system resolves it, which can differ from the build's own spelling.
    EXPECT_EQ(Resolved(testsupport::BuiltLibrary(platform::kSystemLibraryFileName)), p["vexLibrary"]);
    EXPECT_EQ(Resolved(testsupport::BuiltLibrary(platform::kServiceLibraryFileName)), p["serviceLibrary"]);
    EXPECT_FALSE(FileExists(In(testsupport::PcdDir(), "pcd.sqlite")));  // naming it creates nothing

    // Relative variables are shown as the absolute paths they stand for.
    std::string cwd = testsupport::MakeTempDir("cwd");
    // Created inside the folder that the next call uses as its working directory, so that the
    // relative value t stands for a real folder and vex.log is expected in cwd/t.
    platform::MakeDirectory(In(cwd, "t").c_str());
    Outcome relative =
        Vexctl({"paths", "--json"}, {std::string(platform::kTempDirectoryVariable) + "=t"}, cwd);
    EXPECT_EQ(In(In(cwd, "t"), "vex.log"), Json(relative)["productLog"]);

    // A status hint names the files themselves, never a variable.
    Outcome failed = Vexctl({"uninstall", "NOPE"});
    EXPECT_EQ(3, failed.exitCode) << Describe(failed);
    EXPECT_TRUE(Contains(failed.err, In(testsupport::TempDir(), "vex.log"))) << failed.err;
    EXPECT_TRUE(Contains(failed.err, In(testsupport::PcdDir(), "pcd.sqlite"))) << failed.err;
    // Looks for the sign that would introduce a variable name, so a hint that gave both the path
    // and the variable would fail too.
    EXPECT_FALSE(Contains(failed.err, "$")) << failed.err;
}

}  // namespace
