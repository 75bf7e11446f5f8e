// Whole install and uninstall transactions as an installer drives them: the
// built system library loaded at run time, its exports resolved by name, each
// installer run in a fresh child process, and the results read back from the
// store, the tag directory and the product log.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/transaction_products.h"
#include "kiv/kivservices_api.h"
#include "platform/platform.h"
#include "support/exports.h"
#include "support/log_messages.h"
#include "support/store.h"
#include "support/test_support.h"
#include "vex/vex.h"

namespace {

using testsupport::CountOf;
using testsupport::Describe;
using testsupport::InOrder;
using testsupport::ListStore;
using testsupport::LogSize;
using testsupport::ReadFile;
using testsupport::StoreContents;
using testsupport::VexExports;
using testsupport::VexMessages;
using transactiontest::EnvDir;
using transactiontest::Installer;
using transactiontest::kPayload;
using transactiontest::MakeProduct;
using transactiontest::Product;
using transactiontest::Transaction;

// ---- The product log ----------------------------------------------------------

// The transaction driver's own frame: the lines of the entry points and steps.
std::vector<std::string> FrameLines(const std::vector<std::string>& messages) {
    std::vector<std::string> frame;
    for (const std::string& message : messages) {
        if (message.rfind("vex_", 0) == 0 || message.rfind("vex2_", 0) == 0) frame.push_back(message);
    }
    return frame;
}

// The last message, or "" when there is none.
std::string LastOf(const std::vector<std::string>& messages) {
    return messages.empty() ? "" : messages.back();
}

// ---- Fixtures -----------------------------------------------------------------

// Whether the build names the default maker (the build settings' defaults):
// the expected tag states the maker's text literally, so it holds for that
// build alone.
bool DefaultMaker() {
    return std::string(VEX_MAKER_NAME) == "Example Software Ltd." &&
           std::string(VEX_MAKER_WEB) == "www.example.com";
}

// The new-tag text for the fixture product, CR LF between lines, none after the last.
std::string ExpectedTag() {
    const std::string schema = "http://standards.iso.org/iso/19770/-2/2008/schema.xsd";
    const std::vector<std::string> lines = {
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
        "<sat:software_asset_tag xsi:schemaLocation=\"" + schema + " software_asset_tag.xsd\" ",
        "\t xmlns:sat=\"" + schema + "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">",
        "",
        "<!--Mandatory Identity elements -->",
        "<sat:entitlement_required>true</sat:entitlement_required>",
        "<sat:product_title>DemoProduct</sat:product_title>",
        "<sat:product_version>",
        "\t<sat:name>10.0</sat:name>",
        "\t<sat:numeric>",
        "\t\t<sat:major>10</sat:major>",
        "\t\t<sat:minor>0</sat:minor>",
        "\t\t<sat:build>0</sat:build>",
        "\t\t<sat:review>0</sat:review>",
        "\t</sat:numeric>",
        "</sat:product_version>",
        "<sat:software_manufacturer>",
        "\t<sat:name>Example Software Ltd.</sat:name>",
        "\t<sat:guid>C0DEC0DE-C0DE-C0DE-C0DE-C0DEC0DEC0DE</sat:guid>",
        "</sat:software_manufacturer>",
        "<sat:software_id>",
        "\t<sat:unique_id>CLE-A-en_US</sat:unique_id>",
        "\t<sat:software_manufacturer_domain>www.example.com</sat:software_manufacturer_domain>",
        "</sat:software_id>",
        "",
        "<!--Optional Identity elements -->",
        "<sat:license_linkage>",
        "\t<sat:activation_status>activated</sat:activation_status>",
        "\t<sat:channel_type>retail</sat:channel_type>",
        "\t<sat:customer_type>retail</sat:customer_type>",
        "</sat:license_linkage>",
        "<sat:serial_number>1234-5678</sat:serial_number>",
        "</sat:software_asset_tag>",
    };
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += "\r\n";
        text += lines[i];
    }
    return text;
}

std::string TagPath() {
    std::string dir = platform::JoinPath(EnvDir("VEX_COMMON_APPDATA"), "Velora");
    return platform::JoinPath(platform::JoinPath(dir, "ISO-19770"), "DemoProduct-CLE-A-en_US.swtag");
}

int64_t ModificationTime(const std::string& path) {
    int64_t nanoseconds = -1;
    return platform::ModificationTime(path.c_str(), &nanoseconds) ? nanoseconds : -1;
}

// The installer's full install of the fixture product.
void FullInstall(const VexExports& vex, const Product& product) {
    const char* codes[] = {"CLE-A", "CLE-B", nullptr};
    EXPECT_EQ(0, vex.beginInstall(nullptr, kPayload, product.config.c_str(), product.overrideDir.c_str(),
                                  "Demo Product", codes, "MEDIA-1"));
    EXPECT_EQ(0, vex.eulaAccepted("en_US"));
    EXPECT_EQ(0, vex.setPayloadOverride("EXTRA", "K1", "first", 1));
    EXPECT_EQ(0, vex.setPayloadOverride("EXTRA", "K1", "second", 1));
    EXPECT_EQ(0, vex.setPayloadOverride(nullptr, "NullCodeKey", "null-code-value", 0));
    EXPECT_EQ(0, vex.commitInstall());
}

// What the install stores, "InstallDate" aside.
StoreContents InstalledStore(const Product& product) {
    return StoreContents{
        {{kMasterPCD, kPayload, "LicensingCode"}, "CLE-A"},
        {{kMasterPCD, kPayload, "AppKey"}, "app-value"},
        {{kMasterPCD, kPayload, "OverrideKey"}, "override-value"},
        {{kMasterPCD, kPayload, "DefaultDriverPayload"}, kPayload},
        {{kMasterPCD, kPayload, "KIVConfigPath"}, product.config},
        {{kMasterPCD, kPayload, "MediaTag"}, "MEDIA-1"},
        {{kMasterPCD, "CLE-A", "KEEL_APP"}, "DemoProduct"},
        {{kMasterPCD, "CLE-A", "LicensingState.ProductVersion"}, "10.0"},
        {{kMasterPCD, "CLE-A", "LicensingState.LanguageKind"}, "3"},
        {{kMasterPCD, "CLE-A", "LicensingState.LanguageFlags"}, "128,0,0,0,0"},
        {{kMasterPCD, "CLE-A", "LicensingState.EntitlementRequired"}, "true"},
        {{kMasterPCD, "CLE-A", "LicensingState.ActivationStatus"}, "activated"},
        {{kMasterPCD, "CLE-A", "LicensingState.Category"}, "retail"},
        {{kMasterPCD, "CLE-A", "LicensingState.SerialNumber"}, "1234-5678"},
        {{kMasterPCD, "CLE-A", "PayloadCode"}, kPayload},
        {{kMasterPCD, "SHARED", "SharedKey"}, "shared-value"},
        {{kMasterPCD, "OTHER-OV", "OverrideOther"}, "other-value"},
        // The first queued override of a key is written last and stays.
        {{kMasterPCD, "EXTRA", "K1"}, "first"},
        {{kCachePCD, kPayload, "CacheKey"}, "cache-value"},
        // An override without a code lands in the driver's subdomain, here the payload's own.
        {{kCachePCD, kPayload, "NullCodeKey"}, "null-code-value"},
        {{kCachePCD, "CLE-A", "EULA_ACCEPTED"}, "1"},
        {{kCachePCD, "CLE-A", "EULA_LANGUAGE"}, "en_US"},
    };
}

// Takes "InstallDate" out of the store after checking it lies in [from, to].
void CheckAndDropInstallDate(StoreContents* store, int64_t from, int64_t to) {
    auto at = store->find({kMasterPCD, kPayload, "InstallDate"});
    ASSERT_NE(store->end(), at) << "no InstallDate";
    const std::string& text = at->second;
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(std::string::npos, text.find_first_not_of("0123456789")) << text;
    long long seconds = std::stoll(text);
    EXPECT_LE(static_cast<long long>(from), seconds);
    EXPECT_GE(static_cast<long long>(to), seconds);
    store->erase(at);
}

// ---- The road of a product: install, query, uninstall -------------------------

TEST_F(Transaction, InstallQueryAndUninstallInThreeProcesses) {
    const Product product = MakeProduct();

    // First process: the install.
    int64_t before = platform::UnixTimeSeconds();
    size_t logStart = LogSize();
    ASSERT_EQ(0, Installer([&](const VexExports& vex) { FullInstall(vex, product); }));
    int64_t after = platform::UnixTimeSeconds();

    StoreContents store = ListStore();
    CheckAndDropInstallDate(&store, before, after);
    EXPECT_EQ(InstalledStore(product), store) << Describe(store);

    const std::string tag = ReadFile(TagPath());
    if (DefaultMaker()) {
        EXPECT_EQ(ExpectedTag(), tag);
    }
    const int64_t tagTime = ModificationTime(TagPath());

    std::vector<std::string> installLog = VexMessages(logStart);
    // Checked, not asserted: a rerun process repeating this test to reach
    // a later installer meets a log that has moved on, and goes on.
    EXPECT_FALSE(installLog.empty());
    if (logStart == 0 && !installLog.empty()) {
        EXPECT_EQ("__VEX_LOG_FILE__", installLog.front());
    }
    EXPECT_EQ((std::vector<std::string>{
                  "vex_beginInstall STARTED",
                  "vex_init STARTED",
                  "vex_init ENDED=0",
                  "vex2_init STARTED",
                  "vex2_init ENDED=0",
                  "vex_beginInstall ENDED = 0",
                  "vex_eula_accepted STARTED",
                  "vex_eula_accepted ENDED=0",
                  "vex_set_payload_override STARTED",
                  "vex_set_payload_override ENDED=0",
                  "vex_set_payload_override STARTED",
                  "vex_set_payload_override ENDED=0",
                  "vex_set_payload_override STARTED",
                  "vex_set_payload_override ENDED=0",
                  "vex_commitInstall STARTED",
                  "vex_commit STARTED",
                  "vex_commit ENDED=0",
                  "vex2_commit STARTED",
                  "vex2_commit ENDED=0",
                  "vex_commitInstall ENDED = 0",
              }),
              FrameLines(installLog));
    EXPECT_TRUE(InOrder(installLog, {
                                        "vex_beginInstall STARTED",
                                        "KIVConfigImpl::Init mode 0 ",
                                        "VEX2Impl::Init STARTED",
                                        "VEX2Impl::Init ENDED stat = 0 CLE [CLE-ACLE-B] MediaTag [MEDIA-1] "
                                        "payloadcode [PAY-1]",
                                        "vex_beginInstall ENDED = 0",
                                        "KIVConfigImpl::EULAAccepted lang code [en_US]",
                                        "vex_commitInstall STARTED",
                                        "KIVConfigImpl::Commit Install",
                                        "vex STARTED",
                                        "vex COMPLETED",
                                        "KIVConfigImpl::Commit Install Overrides payload code PAY-1",
                                        "vex_commit ENDED=0",
                                        "VEX2Impl::Commit STARTED",
                                        "VEX2Impl::Commit ENDED",
                                        "VEX2Impl::DoISOTagging STARTED",
                                        "VEX2Impl::DoISOTagging ENDED",
                                        "vex2_commit ENDED=0",
                                        "vex_commitInstall ENDED = 0",
                                        "Releasing Logger",
                                    }));
    // One logging service for the whole transaction: released once, at the end.
    EXPECT_EQ(1u, CountOf(installLog, "Releasing Logger"));
    EXPECT_EQ("Releasing Logger", LastOf(installLog));

    // Second process: where is the payload installed?
    logStart = LogSize();
    ASSERT_EQ(0, Installer([&](const VexExports& vex) {
                  char* path = nullptr;
                  EXPECT_EQ(0, vex.getInstallPath(kPayload, &path));
                  ASSERT_NE(nullptr, path);
                  EXPECT_EQ(product.dir, std::string(path));
                  EXPECT_EQ(0, vex.cleanup());
              }));
    std::vector<std::string> queryLog = VexMessages(logStart);
    EXPECT_EQ((std::vector<std::string>{"vex_sa_get_payload_installpath STARTED",
                                        "vex_sa_get_payload_installpath ENDED=0", "vex_sa_cleanup STARTED",
                                        "vex_sa_cleanup ENDED=0"}),
              FrameLines(queryLog));
    EXPECT_EQ("Releasing Logger", LastOf(queryLog));
    store = ListStore();
    CheckAndDropInstallDate(&store, before, after);
    EXPECT_EQ(InstalledStore(product), store) << "the query changed the store\n" << Describe(store);

    // Third process: the uninstall.
    logStart = LogSize();
    ASSERT_EQ(0, Installer([&](const VexExports& vex) {
                  EXPECT_EQ(0, vex.beginUninstall(kPayload));
                  EXPECT_EQ(0, vex.commitUninstall());
              }));
    // Left behind, because the uninstall does not reach them: the link from
    // the licensing code and the EULA record (the licensing-code subdomain
    // is kivconfig_remove_payload's to clear), and what overrides and the
    // override file put outside the payload's subdomain.
    const StoreContents leftBehind{
        {{kMasterPCD, "CLE-A", "PayloadCode"}, kPayload},
        {{kCachePCD, "CLE-A", "EULA_ACCEPTED"}, "1"},
        {{kCachePCD, "CLE-A", "EULA_LANGUAGE"}, "en_US"},
        {{kMasterPCD, "EXTRA", "K1"}, "first"},
        {{kMasterPCD, "OTHER-OV", "OverrideOther"}, "other-value"},
    };
    store = ListStore();
    EXPECT_EQ(leftBehind, store) << Describe(store);

    std::vector<std::string> uninstallLog = VexMessages(logStart);
    EXPECT_EQ((std::vector<std::string>{"vex_beginUninstall STARTED", "vex_init STARTED", "vex_init ENDED=0",
                                        "vex2_init STARTED", "vex2_init ENDED=0",
                                        "vex_beginUninstall ENDED=0", "vex_commitUninstall STARTED",
                                        "vex_commit STARTED", "vex_commit ENDED=0", "vex2_commit STARTED",
                                        "vex2_commit ENDED=0", "vex_commitUninstall ENDED=0"}),
              FrameLines(uninstallLog));
    EXPECT_TRUE(
        InOrder(uninstallLog, {
                                  "KIVConfigImpl::Init mode 1 ",
                                  "KIVConfigImpl::Init Uninstallation",
                                  "KIVConfigImpl::Init Uninstallation KIVConfigPath=" + product.config,
                                  "KIVConfigImpl::Commit Uninstall",
                                  "KIVConfigImpl::remove_payload_from_buffer payloadcode PAY-1 CLE CLE-A",
                                  "KIVConfigImpl::remove_payload_from_buffer Removed Cached hive",
                                  "KIVConfigImpl::remove_payload_from_buffer Removed Master hive",
                                  "VEX2Impl::Commit STARTED",
                                  "VEX2Impl::DoISOTagging STARTED",
                                  // The payload's records are gone by now.
                                  "VEX2Impl::DoISOTagging Only Driver can create tag files!!",
                                  "VEX2Impl::Commit ENDED",
                                  "Releasing Logger",
                              }));
    // The tag file is left as it was.
    EXPECT_EQ(tag, ReadFile(TagPath()));
    EXPECT_EQ(tagTime, ModificationTime(TagPath()));
}

// ---- Calls out of order ---------------------------------------------------------

TEST_F(Transaction, SecondBeginAnswersOneOrTwoAndEndsTheSession) {
    const Product product = MakeProduct();
    const Product other = MakeProduct();
    const char* codes[] = {"CLE-A", nullptr};
    struct Case {
        const char* name;
        const char* firstDriver;
        const char* driver;
        const char* config;
        int expected;
    } cases[] = {
        {"same driver and paths", "DRV", "DRV", product.config.c_str(), 1},
        {"other configuration path", "DRV", "DRV", other.config.c_str(), 2},
        {"other driver", "DRV", "DRV2", product.config.c_str(), 2},
        // Without a driver code the first begin keeps the payload code as driver.
        {"no driver code either time", nullptr, nullptr, product.config.c_str(), 2},
        {"payload code as driver the second time", nullptr, kPayload, product.config.c_str(), 1},
    };
    for (const Case& c : cases) {
        size_t logStart = LogSize();
        EXPECT_EQ(0, Installer([&](const VexExports& vex) {
                      ASSERT_EQ(0, vex.beginInstall(c.firstDriver, kPayload, product.config.c_str(), nullptr,
                                                    "Demo", codes, nullptr));
                      EXPECT_EQ(c.expected, vex.beginInstall(c.driver, kPayload, c.config, nullptr, "Demo",
                                                             codes, nullptr));
                      // The session is gone: nothing left to feed or commit.
                      EXPECT_EQ(4, vex.eulaAccepted("en"));
                      EXPECT_EQ(4, vex.commitInstall());
                      EXPECT_EQ(0, vex.abortInstall());
                  }))
            << c.name;
        // The refused begin closed the log it opened; what follows it in the
        // process has no logging service to write to.
        std::vector<std::string> messages = VexMessages(logStart);
        std::vector<std::string> frame = FrameLines(messages);
        EXPECT_TRUE(
            InOrder(frame, {"vex_beginInstall ENDED = 0", "vex_init ENDED=" + std::to_string(c.expected),
                            "vex_beginInstall ENDED = " + std::to_string(c.expected)}))
            << c.name;
        EXPECT_EQ("Releasing Logger", LastOf(messages)) << c.name;
        // The second begin does not touch the product record.
        EXPECT_EQ(1u, CountOf(frame, "vex2_init STARTED")) << c.name;
        EXPECT_EQ(0u, CountOf(frame, "vex2_commit STARTED")) << c.name;
        EXPECT_TRUE(ListStore().empty()) << c.name;
    }
}

TEST_F(Transaction, CommitWithoutBeginAnswersFour) {
    // A standalone query keeps the log open, so the commits' lines are
    // written; its record is no transaction's and survives them.
    for (bool install : {true, false}) {
        size_t logStart = LogSize();
        ASSERT_EQ(0, Installer([&](const VexExports& vex) {
                      char* path = nullptr;
                      EXPECT_EQ(0, vex.getInstallPath("UNKNOWN", &path));
                      EXPECT_EQ(4, install ? vex.commitInstall() : vex.commitUninstall());
                      // The query's record is still there.
                      EXPECT_EQ(0, vex.getInstallPath("UNKNOWN", &path));
                  }));
        const std::string entry = install ? "vex_commitInstall" : "vex_commitUninstall";
        const std::string ended = install ? "vex_commitInstall ENDED = 4" : "vex_commitUninstall ENDED=4";
        std::vector<std::string> messages = VexMessages(logStart);
        EXPECT_EQ((std::vector<std::string>{
                      "vex_sa_get_payload_installpath STARTED", "vex_sa_get_payload_installpath ENDED=0",
                      entry + " STARTED", "vex_commit STARTED", "vex_commit vex_beginInstall NOT Called",
                      "vex_commit ENDED=4", ended, "vex_sa_get_payload_installpath STARTED",
                      "vex_sa_get_payload_installpath ENDED=0"}),
                  FrameLines(messages))
            << entry;
    }

    // Without a session, feeding is refused with the "NOT Called" line.
    size_t logStart = LogSize();
    ASSERT_EQ(0, Installer([](const VexExports& vex) {
                  EXPECT_EQ(4, vex.eulaAccepted("en"));
                  EXPECT_EQ(4, vex.setPayloadOverride(nullptr, "k", "v", 1));
              }));
    EXPECT_EQ(
        (std::vector<std::string>{
            "vex_eula_accepted STARTED", "vex_eula_accepted vex_beginInstall NOT Called",
            "vex_eula_accepted ENDED=4", "vex_set_payload_override STARTED",
            "vex_set_payload_override vex_beginInstall NOT Called", "vex_set_payload_override ENDED=4"}),
        FrameLines(VexMessages(logStart)));
    EXPECT_TRUE(ListStore().empty());
}

TEST_F(Transaction, AbortsAnswerZeroAndWriteNothing) {
    const Product product = MakeProduct();
    const std::string configBefore = ReadFile(product.config);
    // Nothing open: an abort has nothing to do.
    ASSERT_EQ(0, Installer([](const VexExports& vex) {
                  EXPECT_EQ(0, vex.abortInstall());
                  EXPECT_EQ(0, vex.abortUninstall());
              }));
    size_t logStart = LogSize();
    ASSERT_EQ(0, Installer([&](const VexExports& vex) {
                  const char* codes[] = {"CLE-A", nullptr};
                  ASSERT_EQ(0, vex.beginInstall(nullptr, kPayload, product.config.c_str(),
                                                product.overrideDir.c_str(), "Demo", codes, "MEDIA-1"));
                  EXPECT_EQ(0, vex.eulaAccepted("en_US"));
                  EXPECT_EQ(0, vex.setPayloadOverride("EXTRA", "K1", "v", 1));
                  EXPECT_EQ(0, vex.abortInstall());
                  EXPECT_EQ(4, vex.commitInstall());
              }));
    EXPECT_TRUE(ListStore().empty()) << Describe(ListStore());
    EXPECT_EQ(configBefore, ReadFile(product.config));
    EXPECT_FALSE(testsupport::FileExists(TagPath()));
    std::vector<std::string> messages = VexMessages(logStart);
    EXPECT_TRUE(InOrder(messages, {"vex_beginInstall ENDED = 0", "vex_abortInstall STARTED",
                                   "vex_abortInstall ENDED = 0", "Releasing Logger"}));

    // An uninstall aborted after its begin removes nothing.
    ASSERT_EQ(0, Installer([&](const VexExports& vex) { FullInstall(vex, product); }));
    StoreContents installed = ListStore();
    ASSERT_FALSE(installed.empty());
    logStart = LogSize();
    ASSERT_EQ(0, Installer([&](const VexExports& vex) {
                  EXPECT_EQ(0, vex.beginUninstall(kPayload));
                  EXPECT_EQ(0, vex.abortUninstall());
                  EXPECT_EQ(4, vex.commitUninstall());
              }));
    EXPECT_EQ(installed, ListStore());
    EXPECT_TRUE(InOrder(VexMessages(logStart), {"vex_beginUninstall ENDED=0", "vex_abortUninstall STARTED",
                                                "vex_abortUninstall ENDED=0", "Releasing Logger"}));
}

TEST_F(Transaction, UninstallBegunIsCommittedByTheInstallCommit) {
    const Product product = MakeProduct();
    ASSERT_EQ(0, Installer([&](const VexExports& vex) { FullInstall(vex, product); }));
    size_t logStart = LogSize();
    ASSERT_EQ(0, Installer([&](const VexExports& vex) {
                  EXPECT_EQ(0, vex.beginUninstall(kPayload));
                  // The session's mode, not the entry, decides what is committed.
                  EXPECT_EQ(4, vex.eulaAccepted("en"));
                  EXPECT_EQ(0, vex.commitInstall());
              }));
    // The session itself refuses the EULA: no "NOT Called" line.
    std::vector<std::string> frame = FrameLines(VexMessages(logStart));
    EXPECT_TRUE(InOrder(frame, {"vex_eula_accepted STARTED", "vex_eula_accepted ENDED=4"}));
    EXPECT_EQ(0u, CountOf(frame, "vex_eula_accepted vex_beginInstall NOT Called"));
    for (const auto& entry : ListStore()) {
        EXPECT_NE(kPayload, std::get<1>(entry.first))
            << "left in the payload's subdomain: " << std::get<2>(entry.first);
    }
    EXPECT_EQ(1u, ListStore().count({kMasterPCD, "CLE-A", "PayloadCode"}));
}

TEST_F(Transaction, FailedRecordInitKeepsTheSessionForTheCommit) {
    const Product product = MakeProduct();
    size_t logStart = LogSize();
    ASSERT_EQ(0, Installer([&](const VexExports& vex) {
                  const char* codes[] = {"CLE-A", nullptr};
                  // A standalone query first, so the log stays open after the failed
                  // begin closes its own opening and the commit's lines are written.
                  char* path = nullptr;
                  EXPECT_EQ(0, vex.getInstallPath("UNKNOWN", &path));
                  // An empty product text is refused by the record after the session accepted the payload.
                  EXPECT_EQ(9, vex.beginInstall(nullptr, kPayload, product.config.c_str(), nullptr, "", codes,
                                                "MEDIA-1"));
                  EXPECT_EQ(0, vex.eulaAccepted("en_US"));
                  EXPECT_EQ(0, vex.commitInstall());
              }));
    std::vector<std::string> messages = VexMessages(logStart);
    EXPECT_TRUE(InOrder(
        FrameLines(messages),
        {"vex_init ENDED=0", "vex2_init ENDED=9", "vex_beginInstall ENDED = 9", "vex_commit ENDED=0",
         "vex2_commit STARTED", "vex2_commit vex_beginInstall NOT Called", "vex_commitInstall ENDED = 0"}));
    EXPECT_EQ(1u, CountOf(messages, "Releasing Logger"));
    EXPECT_EQ("Releasing Logger", LastOf(messages));

    StoreContents store = ListStore();
    // The session's part is stored; the record's part (media tag, link, tag) is not.
    EXPECT_EQ(1u, store.count({kMasterPCD, kPayload, "KIVConfigPath"}));
    EXPECT_EQ(1u, store.count({kCachePCD, "CLE-A", "EULA_ACCEPTED"}));
    EXPECT_EQ(0u, store.count({kMasterPCD, kPayload, "MediaTag"}));
    EXPECT_EQ(0u, store.count({kMasterPCD, "CLE-A", "PayloadCode"}));
    EXPECT_FALSE(testsupport::FileExists(TagPath()));
}

TEST_F(Transaction, RefusedUninstallBeginKeepsTheLogOpen) {
    size_t logStart = LogSize();
    ASSERT_EQ(0, Installer([&](const VexExports& vex) {
                  // Nothing stored for the payload: no "KIVConfigPath" to read back.
                  EXPECT_EQ(10, vex.beginUninstall(kPayload));
                  EXPECT_EQ(4, vex.commitUninstall());
              }));
    std::vector<std::string> messages = VexMessages(logStart);
    EXPECT_TRUE(InOrder(messages, {"KIVConfigImpl::Init Uninstallation KIVConfigPath not found!",
                                   "vex_init ENDED=10", "vex_beginUninstall ENDED=10",
                                   "vex_commitUninstall STARTED", "vex_commit vex_beginInstall NOT Called",
                                   "vex_commitUninstall ENDED=4", "Releasing Logger"}));
    // Only the commit closed it; the refused begin left no record behind.
    EXPECT_EQ(1u, CountOf(messages, "Releasing Logger"));
    EXPECT_EQ(0u, CountOf(FrameLines(messages), "vex2_init STARTED"));
    EXPECT_TRUE(ListStore().empty());
}

TEST_F(Transaction, BeginRefusalsCloseTheLogAndLeaveNoSession) {
    const Product product = MakeProduct();
    size_t logStart = LogSize();
    ASSERT_EQ(0, Installer([&](const VexExports& vex) {
                  EXPECT_EQ(9, vex.beginInstall(nullptr, "", product.config.c_str(), nullptr, "Demo", nullptr,
                                                nullptr));
                  EXPECT_EQ(9, vex.beginInstall(nullptr, kPayload, product.config.c_str(), "", "Demo",
                                                nullptr, nullptr));
                  std::string missing = product.dir + "/nothing-here";
                  EXPECT_EQ(6, vex.beginInstall(nullptr, kPayload, product.config.c_str(), missing.c_str(),
                                                "Demo", nullptr, nullptr));
                  EXPECT_EQ(4, vex.commitInstall());
              }));
    std::vector<std::string> messages = VexMessages(logStart);
    // Each refused begin released the log it opened; the commit opened none of its own.
    EXPECT_EQ(3u, CountOf(messages, "Releasing Logger"));
    EXPECT_TRUE(ListStore().empty());
}

}  // namespace
