// What vexctl says after each outcome: the tag written, left or skipped and
// why; what a failed commit left and how to clear it; the service library's
// own reason for a broken store; a wait for another writer; the exit codes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "support/test_support.h"
#include "vexctl_test_util.h"

namespace {

using namespace vexctltest;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The store file and the demo tag file of the test's tree.
std::string StoreFile() { return platform::JoinPath(testsupport::PcdDir(), "pcd.sqlite"); }
// The name is built from the product name, the licensing code and the locale. With C1 in it, this
// is the tag of the first case below and of no other.
std::string DemoTag() { return platform::JoinPath(TagDirectory(), "VeloraDemoStudio-C1-en_US.swtag"); }

// The demo's driver payload under its own payload and licensing code, with
// one edit of its text, so that every case starts from a clean product.
std::string EditedCore(const std::string& code, const std::string& from, const std::string& to) {
    // The text is read anew on each call, so an edit made for one case does not carry over to the
    // next.
    std::string text = ReadFile(testsupport::SourcePath("examples/demo/product/core/KIV/application.xml"));
    // An empty from means no edit. Any other from has to occur in the demo's file: if find gives
    // npos, replace throws std::out_of_range. The edit comes before the licensing code is swapped,
    // so from is matched against the file as it stands in the source tree.
    if (!from.empty()) text.replace(text.find(from), from.size(), to);
    // Each occurrence is replaced, and the next search starts at the place just written. The new
    // code must therefore not contain kLicensingCode, or the loop would find it again without end;
    // codes such as C1 do not.
    for (size_t at = text.find(kLicensingCode); at != std::string::npos; at = text.find(kLicensingCode, at))
        text.replace(at, std::string(kLicensingCode).size(), code);
    return WriteConfig(text);
}

Outcome Install(const std::string& payload, const std::string& code, const std::string& config,
                const std::vector<std::string>& more = {}) {
    // The product is the fixed text X and no driver is named. What more holds goes last, after the
    // options each install needs.
    std::vector<std::string> args{"install", "--payload",        payload, "--config", config, "--product",
                                  "X",       "--licensing-code", code};
    args.insert(args.end(), more.begin(), more.end());
    return Vexctl(args);
}

// Each case installs a fresh product twice. The plain run shows the message; the JSON run repeats
// the same install and shows the outcome as a field. The version case shows how the parts are cut:
// 10.0.2 splits at its first dot into 10 and 0.2, and 0.2 is refused because it holds more than
// digits.
TEST(VexctlOutcome, InstallSaysWhatBecameOfTheTagAndWhy) {
    struct Case {
        const char* name;
        std::string from, to;
        const char* outcome;
        std::string said;
    } cases[] = {
        {"written", "", "", "created", "tag: created " + DemoTag()},
        {"switched off", "<Data key=\"KEEL_APP\">",
         "<Data key=\"ISO_TAGGING_DISABLED\">true</Data><Data key=\"KEEL_APP\">", "skipped",
         "tag: skipped: tagging is switched off: ISO_TAGGING_DISABLED"},
        {"three-part version", ">10.0<", ">10.0.2<", "skipped",
         "tag: skipped: the version \"10.0.2\" gives the major part \"10\" and the minor part \"0.2\", and "
         "every "
         "version part must be digits only"},
        {"one-part version", ">10.0<", ">10<", "skipped", "a mandatory value of the tag is empty"},
        {"no product name", "<Data key=\"KEEL_APP\">VeloraDemoStudio</Data>", "", "skipped",
         "tag: skipped: the product has no name: KEEL_APP is not set in subdomain \"C5\""},
    };
    // The number gives each case its own payload and code, P1 with C1 up to P5 with C5. The order
    // of the table matters: DemoTag() expects the first case to be C1, and the last case expects
    // C5 in its message.
    int n = 0;
    for (const Case& c : cases) {
        std::string code = "C" + std::to_string(++n);
        Outcome run = Install("P" + std::to_string(n), code, EditedCore(code, c.from, c.to));
        EXPECT_EQ(0, run.exitCode) << c.name << "\n" << Describe(run);
        EXPECT_TRUE(Contains(run.out, c.said)) << c.name << "\n" << run.out;
        // Nobody else holds the store here, so a message about waiting would be wrong.
        EXPECT_FALSE(Contains(run.err, "waiting")) << c.name;
        Outcome json = Install("P" + std::to_string(n), code, EditedCore(code, c.from, c.to), {"--json"});
        nlohmann::json tag = Json(json)["tag"];
        // The second install finds the tag that the first one wrote with the same content, so
        // created turns into unchanged, while a skipped tag is skipped again for the same reason.
        // The std::string makes this a comparison of text and not of pointers.
        EXPECT_EQ(c.outcome == std::string("created") ? "unchanged" : c.outcome, tag["outcome"]) << c.name;
    }

    // A second payload of a product does not tag it; a change reaches the tag.
    std::string config = EditedCore("C1", ">Activated<", ">Expired<");
    // P1 and C1 are the first case's payload and code, so its tag is already there and the changed
    // activation state has to update it.
    Outcome updated = Install("P1", "C1", config);
    EXPECT_TRUE(Contains(updated.out, "tag: updated " + DemoTag())) << updated.out;
    Outcome content = Vexctl({"install", "--payload", "P1-CONTENT", "--driver", "P1", "--config",
                              DemoConfig("addon"), "--product", "X", "--licensing-code", "C1"});
    EXPECT_TRUE(Contains(content.out,
                         "tag: skipped: only the product's driver payload writes its tag, and the "
                         "driver of P1-CONTENT is P1"))
        << content.out;
}

TEST(VexctlOutcome, FailedCommitSaysWhatIsLeftAndHowToClearIt) {
    std::string overrides = testsupport::MakeTempDir("override");
    // The override is cut off inside Payload, so it is not well-formed XML. The commit gets as far
    // as writing some keys before it fails, which is what leaves something to report.
    WriteFile(platform::JoinPath(overrides, "application.xml.override"), "<Configuration><Payload>");
    Outcome failed = InstallCore(DemoConfig("core"), {"--override-dir", overrides, "--json"});
    EXPECT_EQ(1, failed.exitCode) << Describe(failed);
    EXPECT_TRUE(Contains(failed.err, "vex_commitInstall: 11 kVexOverrideError")) << failed.err;
    EXPECT_TRUE(Contains(failed.err, "the commit failed part-way; the PCD now holds:")) << failed.err;
    EXPECT_TRUE(
        Contains(failed.err, "[master] DEMOSTUDIO-CORE-10: 6 keys (DefaultDriverPayload, InstallDate"))
        << failed.err;
    // Keys in a subdomain other than the payload's own are marked, because the command suggested
    // below does not take them away.
    EXPECT_TRUE(Contains(failed.err,
                         "[master] DEMOSTUDIO-SHARED: 1 key (SupportURL) -- not cleared by remove-payload"))
        << failed.err;
    EXPECT_TRUE(Contains(failed.err, "clear it with: vexctl remove-payload DEMOSTUDIO-CORE-10"))
        << failed.err;
    nlohmann::json result = Json(failed);
    // After a failed commit there is no tag outcome to tell, and the field is null rather than
    // absent.
    EXPECT_TRUE(result["tag"].is_null());
    // The flag keeps the loop from passing without a check when no leftover matches.
    bool sawPayload = false;
    for (const nlohmann::json& held : result["leftovers"])
        if (held["subdomain"] == kCore && held["database"] == "master") {
            sawPayload = true;
            EXPECT_EQ(true, held["clearedByRemovePayload"]);
        }
    EXPECT_TRUE(sawPayload) << failed.out;

    // The test now follows the advice from the error text: the command has to succeed and leave
    // the payload's subdomain empty. A second run finds nothing to remove and exits with 3.
    Outcome removed = Vexctl({"remove-payload", kCore});
    EXPECT_EQ(0, removed.exitCode) << Describe(removed);
    Outcome dump = Vexctl({"pcd", "dump", "--subdomain", kCore, "--json"});
    EXPECT_EQ(nlohmann::json::array(), Json(dump)["entries"]);
    EXPECT_EQ(3, Vexctl({"remove-payload", kCore}).exitCode);
}

TEST(VexctlOutcome, BrokenStoreShowsTheServiceLibrarysReasonAndIsNotNotInstalled) {
    // A block of 4096 x characters has no SQLite header, so the file exists but cannot be opened
    // as a store.
    WriteFile(StoreFile(), std::string(4096, 'x'));
    Outcome install = InstallCore(DemoConfig("core"), {"--json"});
    EXPECT_EQ(4, install.exitCode) << Describe(install);
    nlohmann::json result = Json(install);
    // This has to be an ASSERT, since the next check reads the first element.
    ASSERT_FALSE(result["serviceErrors"].empty()) << install.out;
    EXPECT_TRUE(Contains(result["serviceErrors"][0].get<std::string>(), StoreFile()));
    EXPECT_TRUE(
        Contains(install.err, "the service library says: C_KIVPCDServiceCheckDatabase: the PCD store"))
        << install.err;

    // These commands only read. None of what they ask for is recorded, yet a store that cannot be
    // read must give 4 and not the 3 of something not found.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list"},
                                               {"info", kCore},
                                               {"install-path", kCore},
                                               {"verify"},
                                               {"pcd", "get", "--subdomain", "x", "K"}}) {
        Outcome run = Vexctl(args);
        EXPECT_EQ(4, run.exitCode) << args[0] << "\n" << Describe(run);
        EXPECT_TRUE(Contains(run.err, "the service library says: ")) << args[0] << "\n" << run.err;
    }
}

TEST(VexctlOutcome, SaysItIsWaitingWhileAnotherInstallerHoldsTheStore) {
    // The store exists (a reading makes none).
    SetPcdValue(true, "SCRATCH", "K", "v");
    SetPcdValue(true, "SCRATCH", "K", nullptr);
    // The file is prepared before the lock is taken, so the time under the lock goes to the
    // install alone.
    std::string config = DemoConfig("core");
    Outcome install;
    {
        // The install runs to its end inside this block, so the holder has to let go of the lock
        // by itself while it is still in scope; otherwise the install could not succeed.
        testsupport::StoreLockHolder holder(2500);
        // Without the lock the install would have nothing to wait for, and the check for the
        // message would prove nothing.
        ASSERT_TRUE(holder.holding());
        install = InstallCore(config);
    }
    EXPECT_EQ(0, install.exitCode) << Describe(install);
    EXPECT_TRUE(Contains(install.err, "vexctl: waiting for the PCD store " + StoreFile() +
                                          " (another installer is writing to it)"))
        << install.err;
    EXPECT_TRUE(Contains(install.out, "vex_commitInstall: 0 kVexOK")) << install.out;
}

TEST(VexctlExitCodes, EachOutcomeHasItsCode) {
    std::string config = DemoConfig("core");
    ASSERT_EQ(0, InstallCore(config).exitCode);
    // The stored value now differs from the one in application.xml, which is what makes verify at
    // the end of the table exit with 5.
    SetPcdValue(true, kCore, "InstallFeatureSet", "Other");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"list"}, 0},
        {{"install-path", kCore}, 0},
        {{"install", "--payload", "P", "--config", "/nowhere/KIV/application.xml", "--product", "X"}, 3},
        {{"install", "--payload"}, 2},
        {{"lsit"}, 2},
        {{"pcd", "dump", "--db", "both"}, 2},
        {{"install-path", "NOPE"}, 3},
        {{"info", "NOPE"}, 3},
        {{"uninstall", "NOPE"}, 3},
        {{"remove-payload", "NOPE"}, 3},
        {{"pcd", "get", "--subdomain", kCore, "NoSuchKey"}, 3},
        {{"tags", "show", "none.swtag"}, 3},
        {{"tags", "regen", "NOPE"}, 3},
        {{"verify"}, 5},
    };
    // Each command runs twice, plain and with --json. That works because the commands either read
    // or are refused, so the store is the same for both runs.
    for (const Case& c : cases) {
        Outcome run = Vexctl(c.args);
        EXPECT_EQ(c.exitCode, run.exitCode)
            << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "") << "\n"
            << Describe(run);
        std::vector<std::string> json = c.args;
        // For the case that ends in --payload, the added word stands where the value belongs. The
        // exit code must still be 2 and the answer must still be JSON.
        json.push_back("--json");
        Outcome asJson = Vexctl(json);
        EXPECT_EQ(c.exitCode, asJson.exitCode) << c.args[0];
        nlohmann::json parsed = Json(asJson);
        EXPECT_EQ(c.exitCode, parsed["exitCode"]) << c.args[0] << "\n" << asJson.out;
        // The error field is null exactly when the exit code is 0.
        EXPECT_EQ(c.exitCode == 0, parsed["error"].is_null()) << c.args[0] << "\n" << asJson.out;
    }
}

}  // namespace
