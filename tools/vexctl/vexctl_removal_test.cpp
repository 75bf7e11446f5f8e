// Removal through the built vexctl: what uninstall and remove-payload would
// take (--dry-run), their refusals when other payloads would lose records,
// --force, the uninstall of a payload whose application.xml is gone, and
// what each says afterwards about the tag and the licensing code's records.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/store.h"
#include "support/test_support.h"
#include "vexctl_test_util.h"

namespace {

using namespace vexctltest;
using testsupport::ListStore;
using testsupport::StoreContents;

std::string CoreTag() { return platform::JoinPath(TagDirectory(), kCoreTag); }

// The demo product: its driver payload (with the EULA) and its add-on.
void InstallProduct(std::string* core = nullptr) {
    // The driver goes first and the add-on second, so the product record's PayloadCode ends up
    // naming the add-on. The tests below rely on that order, and on the EULA option for the two
    // EULA keys in the cache database.
    std::string config = DemoConfig("core");
    Outcome first = InstallCore(config, {"--eula", "en_US"});
    // An ASSERT in a helper returns from the helper only; the calling test goes on, with a failure
    // recorded.
    ASSERT_EQ(0, first.exitCode) << Describe(first);
    Outcome second = InstallContent(DemoConfig("addon"));
    ASSERT_EQ(0, second.exitCode) << Describe(second);
    // The caller gets the path of the core's application.xml only when both installs succeeded.
    // One test needs it to delete that file.
    if (core != nullptr) *core = config;
}

// The entries of one subdomain of the store, both databases.
StoreContents Subdomain(const StoreContents& store, const std::string& subdomain) {
    // The key of an entry is database, subdomain and key name, in that order, so index 1 is the
    // subdomain. The values are copied along, which lets a comparison notice a changed value as
    // well as a missing key.
    StoreContents out;
    for (const auto& entry : store)
        if (std::get<1>(entry.first) == subdomain) out.insert(entry);
    return out;
}

// The store less the keys a removal's JSON lists ("removed", "wouldRemove").
StoreContents Without(StoreContents store, const nlohmann::json& keySets) {
    // The store is taken by value, so the caller's snapshot stays whole. The subdomain is read as
    // a string and a null one would throw; the sets passed in must name theirs.
    for (const nlohmann::json& set : keySets)
        for (const nlohmann::json& key : set["keys"])
            store.erase({set["database"] == "master" ? kMasterPCD : kCachePCD,
                         set["subdomain"].get<std::string>(), key.get<std::string>()});
    return store;
}

bool HasKeySet(const nlohmann::json& keySets, const std::string& database, const std::string& subdomain,
               const std::string& key) {
    // An empty or null list gives false, so a check that a key is absent means little unless the
    // same answer is also shown to contain others.
    for (const nlohmann::json& set : keySets)
        if (set["database"] == database && set["subdomain"] == subdomain)
            for (const nlohmann::json& k : set["keys"])
                if (k == key) return true;
    return false;
}

TEST(VexctlRemoval, RemovingAnAddOnIsRefusedAndPreviewedWhileTheCorePayloadNeedsItsRecords) {
    // Both payloads share the licensing code's subdomain, and its record names the add-on as the
    // payload installed last. That is why removing the add-on would also take keys the core
    // payload needs.
    InstallProduct();
    // The whole store is kept here, both databases, and is compared again after each step that
    // must not write.
    const StoreContents before = ListStore();

    // Refused: the core payload would lose its product name, licensing
    // state and EULA record, and nothing changes.
    Outcome refused = Vexctl({"remove-payload", kContent});
    EXPECT_EQ(1, refused.exitCode) << Describe(refused);
    EXPECT_TRUE(Contains(refused.err, "remove-payload DEMOSTUDIO-CONTENT-10 refused")) << refused.err;
    EXPECT_TRUE(Contains(refused.err,
                         "DEMOSTUDIO-CORE-10 would lose:\n    [master] DEMOSTUDIO-1000: 11 keys "
                         "(KEEL_APP, "))
        << refused.err;
    EXPECT_TRUE(Contains(refused.err, "[cache] DEMOSTUDIO-1000: 2 keys (EULA_ACCEPTED, EULA_LANGUAGE)"))
        << refused.err;
    EXPECT_TRUE(Contains(refused.err, "--force removes it anyway")) << refused.err;
    Outcome refusedJson = Vexctl({"remove-payload", kContent, "--json"});
    EXPECT_EQ(1, refusedJson.exitCode);
    nlohmann::json r = Json(refusedJson);
    EXPECT_EQ(1, r["exitCode"]);
    // One loss is expected, the core payload, and it is read by index below.
    ASSERT_EQ(1u, r["losses"].size()) << refusedJson.out;
    EXPECT_EQ(kCore, r["losses"][0]["payload"]);
    EXPECT_TRUE(HasKeySet(r["losses"][0]["keys"], "master", kLicensingCode, "KEEL_APP")) << refusedJson.out;
    EXPECT_EQ(before, ListStore()) << "a refusal changes nothing";

    // The preview: per database, and the tag's fate; still nothing changes.
    Outcome preview = Vexctl({"remove-payload", "--dry-run", kContent});
    // A preview without --force ends with the same 1 as the refusal it foretells; with --force, as
    // below, it ends with 0.
    EXPECT_EQ(1, preview.exitCode) << Describe(preview);
    for (const std::string& line :
         {std::string("would remove:\n"),
          std::string("  [master] DEMOSTUDIO-CONTENT-10: 7 keys (ContentPackName, "),
          std::string("  [cache] DEMOSTUDIO-CONTENT-10: 1 key (ContentPackSize)\n"),
          std::string("  [cache] DEMOSTUDIO-1000: 2 keys (EULA_ACCEPTED, EULA_LANGUAGE)\n"),
          "tag: would be kept: " + CoreTag() +
              " (the product's other payloads remain: DEMOSTUDIO-CORE-10)\n"})
        EXPECT_TRUE(Contains(preview.out, line)) << line << "\n" << preview.out;
    Outcome previewJson = Vexctl({"remove-payload", "--dry-run", "--force", kContent, "--json"});
    EXPECT_EQ(0, previewJson.exitCode) << Describe(previewJson);
    nlohmann::json plan = Json(previewJson);
    EXPECT_EQ(true, plan["dryRun"]);
    // The tag belongs to the product and not to the add-on, so it is kept while the core payload
    // remains.
    EXPECT_EQ("kept", plan["tag"]["outcome"]);
    EXPECT_EQ(before, ListStore()) << "a preview changes nothing";

    // --force removes exactly what the preview said, and says so.
    Outcome forced = Vexctl({"remove-payload", "--force", kContent, "--json"});
    EXPECT_EQ(0, forced.exitCode) << Describe(forced);
    nlohmann::json done = Json(forced);
    // The plan came from a run that wrote nothing, and the real removal has to report the same
    // list.
    EXPECT_EQ(plan["wouldRemove"], done["removed"]) << forced.out;
    // The store after the removal has to equal the earlier one less the planned keys, so neither
    // an extra loss nor a changed value goes unnoticed.
    EXPECT_EQ(Without(before, plan["wouldRemove"]), ListStore());
    // The check above would hold even if the plan itself listed keys of the core payload; this one
    // rules that out.
    EXPECT_EQ(Subdomain(before, kCore), Subdomain(ListStore(), kCore)) << "the core payload's own keys stay";
    EXPECT_TRUE(testsupport::FileExists(CoreTag()));

    // Every outcome holds every field, null where it says nothing.
    std::set<std::string> fields;
    // The first result, a refusal, sets the field names, and the preview and the removal are held
    // to the same set. A reader of the JSON can then look up a field without asking which outcome
    // it has.
    for (const nlohmann::json* result : {&r, &plan, &done}) {
        std::set<std::string> names;
        for (const auto& field : result->items()) names.insert(field.key());
        if (fields.empty()) fields = names;
        EXPECT_EQ(fields, names) << result->dump();
    }
    Outcome unknown = Vexctl({"remove-payload", "NOPE", "--json"});
    EXPECT_EQ(3, unknown.exitCode);
    // For an unknown payload the same fields have to be there, though others may be added.
    for (const std::string& name : fields) EXPECT_TRUE(Json(unknown).contains(name)) << name;
}

TEST(VexctlRemoval, ADriverPayloadIsNotUninstalledUnderItsAddOnsWithoutForce) {
    // The add-on records the core payload as its driver, and this dependency is what stops the
    // uninstall.
    InstallProduct();
    const StoreContents before = ListStore();
    Outcome refused = Vexctl({"uninstall", kCore});
    EXPECT_EQ(1, refused.exitCode) << Describe(refused);
    EXPECT_TRUE(Contains(refused.err,
                         "uninstall DEMOSTUDIO-CORE-10 refused: it is the driver payload of "
                         "DEMOSTUDIO-CONTENT-10, still recorded"))
        << refused.err;
    EXPECT_EQ("", refused.out) << "no entry point is called";
    Outcome json = Vexctl({"uninstall", kCore, "--json"});
    // The JSON names the payloads in the way as a list, here with the add-on as its one element.
    EXPECT_EQ(nlohmann::json::array({std::string(kContent)}), Json(json)["addOns"]);
    EXPECT_EQ(before, ListStore());

    Outcome forced = Vexctl({"uninstall", "--force", kCore});
    EXPECT_EQ(0, forced.exitCode) << Describe(forced);
    EXPECT_TRUE(Contains(forced.out, "vex_commitUninstall: 0 kVexOK\n")) << forced.out;
    // With --force the core payload goes and the add-on stays, although its driver is now missing.
    // The message checked below has to say so.
    EXPECT_TRUE(Subdomain(ListStore(), kCore).empty());
    EXPECT_FALSE(Subdomain(ListStore(), kContent).empty()) << "only what was asked goes";
    EXPECT_TRUE(Contains(forced.out,
                         "its add-ons stay recorded without their driver payload: "
                         "DEMOSTUDIO-CONTENT-10 (vexctl verify reports it)\n"))
        << forced.out;
}

TEST(VexctlRemoval, AnUninstallWhoseFileIsGoneNamesItAndIsFinishedWithForce) {
    std::string core;
    InstallProduct(&core);
    // The add-on goes first; otherwise the uninstall of the core would be refused for its add-on,
    // and the missing file would not be what is tested.
    ASSERT_EQ(0, Vexctl({"uninstall", kContent}).exitCode);
    // The path is the one recorded at install, so the payload is still in the store while the file
    // that lists its keys is gone.
    ASSERT_TRUE(platform::RemoveFile(core.c_str()));
    // The snapshot is taken after the add-on's uninstall, so later differences come from the core
    // payload alone.
    const StoreContents before = ListStore();

    Outcome refused = Vexctl({"uninstall", kCore});
    // The code is 3, as for other things not found, and not the 1 of a refusal over add-ons.
    EXPECT_EQ(3, refused.exitCode) << Describe(refused);
    EXPECT_TRUE(Contains(refused.err, "DEMOSTUDIO-CORE-10's application.xml " + core + " is gone"))
        << refused.err;
    EXPECT_TRUE(Contains(refused.err, "vexctl uninstall --force DEMOSTUDIO-CORE-10 removes")) << refused.err;
    EXPECT_EQ(before, ListStore());

    Outcome preview = Vexctl({"uninstall", "--dry-run", "--force", kCore, "--json"});
    EXPECT_EQ(0, preview.exitCode) << Describe(preview);
    nlohmann::json plan = Json(preview);
    // Without the file, only the keys in the payload's own subdomains are known to be its own.
    // KIVConfigPath is among them and is removed, while KEEL_APP under the licensing code and
    // TelemetryOptIn in the shared subdomain are listed as keys that may remain.
    EXPECT_TRUE(HasKeySet(plan["wouldRemove"], "master", kCore, "KIVConfigPath")) << preview.out;
    EXPECT_FALSE(HasKeySet(plan["wouldRemove"], "master", kLicensingCode, "KEEL_APP")) << preview.out;
    EXPECT_TRUE(HasKeySet(plan["mayRemain"], "master", kLicensingCode, "KEEL_APP")) << preview.out;
    EXPECT_TRUE(HasKeySet(plan["mayRemain"], "cache", "DEMOSTUDIO-SHARED", "TelemetryOptIn")) << preview.out;
    EXPECT_EQ(before, ListStore());

    Outcome forced = Vexctl({"uninstall", "--force", kCore});
    EXPECT_EQ(0, forced.exitCode) << Describe(forced);
    // The forced removal reports the end of a transaction in the service library, where a normal
    // uninstall reports vex_commitUninstall.
    EXPECT_TRUE(Contains(forced.out, "C_KIVPCDServiceEndTransaction: 0\n")) << forced.out;
    EXPECT_TRUE(Contains(forced.out,
                         "keys it set elsewhere are not known and stay; they may be among:\n  "
                         "[master] DEMOSTUDIO-1000: 10 keys (KEEL_APP, "))
        << forced.out;
    // Its own subdomains are gone; the rest of the product is left alone.
    const StoreContents after = ListStore();
    // The stored values of the other subdomains are compared with the snapshot, so leaving them
    // alone means unchanged and not merely present.
    EXPECT_TRUE(Subdomain(after, kCore).empty()) << testsupport::Describe(after);
    EXPECT_EQ(Subdomain(before, kLicensingCode), Subdomain(after, kLicensingCode));
    EXPECT_EQ(Subdomain(before, "DEMOSTUDIO-SHARED"), Subdomain(after, "DEMOSTUDIO-SHARED"));
    EXPECT_EQ(3, Vexctl({"uninstall", kCore}).exitCode) << "nothing is left to uninstall";
}

TEST(VexctlRemoval, AnUninstallSaysWhatBecameOfTheTagAndWhatStaysUnderTheLicensingCode) {
    InstallProduct();
    // The add-on goes while the core remains, then the core goes as the last payload. The same
    // records get a different explanation each time, which is what the test compares.
    Outcome content = Vexctl({"uninstall", kContent});
    ASSERT_EQ(0, content.exitCode) << Describe(content);
    Outcome core = Vexctl({"uninstall", kCore, "--json"});
    ASSERT_EQ(0, core.exitCode) << Describe(core);
    // The table refers to the output of the first uninstall instead of copying it, so that outcome
    // has to live as long as the table.
    struct Case {
        const char* what;
        const std::string& out;
        std::string line;
    } cases[] = {
        {"the first: other payloads keep the tag", content.out,
         "tag: kept: " + CoreTag() + " (the product's other payloads remain: DEMOSTUDIO-CORE-10)\n"},
        {"the link now names a payload that is gone", content.out,
         "stays: [master] DEMOSTUDIO-1000 PayloadCode = DEMOSTUDIO-CONTENT-10: the product record's link to "
         "its last installed payload, which an uninstall leaves; it names a payload that is not installed; "
         "the "
         "product's other payloads (DEMOSTUDIO-CORE-10) still have it\n"},
        {"the EULA record, for the core payload", content.out,
         "stays: [cache] DEMOSTUDIO-1000 EULA_ACCEPTED, EULA_LANGUAGE: the product's EULA record, which an "
         "uninstall leaves; the product's other payloads (DEMOSTUDIO-CORE-10) still have it\n"},
        {"what went", content.out, "removed:\n  [master] DEMOSTUDIO-CONTENT-10: 7 keys (ContentPackName, "},
    };
    for (const Case& c : cases) EXPECT_TRUE(Contains(c.out, c.line)) << c.what << "\n" << c.out;

    nlohmann::json last = Json(core);
    // No payload of the product is left, so the tag is no longer kept for another one. Its file is
    // still named, together with the command that clears it.
    EXPECT_EQ("stale", last["tag"]["outcome"]) << core.out;
    EXPECT_EQ(nlohmann::json::array({nlohmann::json(CoreTag())}), last["tag"]["files"]);
    EXPECT_EQ("vexctl tags purge", last["tag"]["purgeCommand"]);
    // What stays comes in a fixed order: the PayloadCode link from the master database first, then
    // the EULA keys from the cache.
    ASSERT_EQ(2u, last["stays"].size()) << core.out;
    EXPECT_EQ(nlohmann::json::array({"PayloadCode"}), last["stays"][0]["keys"]);
    EXPECT_EQ(nlohmann::json::array({"EULA_ACCEPTED", "EULA_LANGUAGE"}), last["stays"][1]["keys"]);
    // After the first uninstall the EULA record was explained by the core payload that still had
    // it. Now nothing recorded uses the licensing code, and the message has to say that instead.
    EXPECT_TRUE(
        Contains(last["stays"][1]["message"], "no recorded payload has licensing code DEMOSTUDIO-1000"))
        << core.out;
}

}  // namespace
