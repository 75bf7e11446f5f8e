// The install session's commit against the real stand-in: what an install
// stores and what an uninstall removes, key by key.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/platform.h"
#include "services/pcd_layout.h"
#include "session/install_session.h"
#include "session/session_test_util.h"
#include "support/test_support.h"
#include "vex/vex.h"

using services::kKeyDefaultDriverPayload;
using services::kKeyEulaAccepted;
using services::kKeyKIVConfigPath;
using services::kKeyLicensingCode;
using services::kKeyPayloadCode;
using session::KIVConfigImpl;

namespace sessiontest {
namespace {

// These tests run whole sessions, from begin to commit, and compare the store's master and cache
// databases with the exact keys expected. An install commit processes the configuration file, then
// writes the EULA record under the licensing code, then the queued overrides, and a failure in one
// step keeps the later ones from running. An uninstall commit removes the collected keys one by
// one and then clears the payload's own subdomain in both databases. Most checks wait until the
// session's scope has closed, because its destructor ends the store transaction.
TEST_F(SessionCommitTest, CommitWithoutBeginIsRefused) {
    KIVConfigImpl session;
    // The empty payload code is refused before the session begins, so Commit reports kVexNotBegun
    // and not the kVexFailure of a begun session without payloads.
    EXPECT_EQ(kVexBadParameter, session.Init(nullptr, "", nullptr, nullptr, 0));
    EXPECT_EQ(kVexNotBegun, session.Commit());
    EXPECT_TRUE(Logged("KIVConfigImpl::Commit vex_beginXX not called"));
}

TEST_F(SessionCommitTest, InstallStoresPayloadEulaAndOverrides) {
    std::string config = WriteAppXml("app", AppXml(kPayloadWithCle));
    {
        // The scope destroys the session before the store is read. On the install path Commit
        // makes no end-transaction call of its own and leaves that to the destructor.
        KIVConfigImpl session;
        ASSERT_EQ(kVexOK, session.Init("DRV", "PAY", config.c_str(), nullptr, 0));
        ASSERT_EQ(kVexOK, session.EULAAccepted("en"));
        // The later call wins, and "" is a language of its own.
        ASSERT_EQ(kVexOK, session.EULAAccepted(""));
        // Overrides are kept on a stack, so Commit writes "second" and then overwrites it with
        // "first".
        ASSERT_EQ(kVexOK, session.SetPayloadOverride("X", "K", "first", 1));
        ASSERT_EQ(kVexOK, session.SetPayloadOverride("X", "K", "second", 1));
        // The last argument picks the database: 0 goes to the cache, as here, and anything else to
        // the master.
        ASSERT_EQ(kVexOK, session.SetPayloadOverride(nullptr, "N", "nv", 0));
        EXPECT_EQ(kVexOK, session.Commit());
        EXPECT_TRUE(Logged("KIVConfigImpl::Commit Install"));
        // The line names the session's payload, PAY, and not the subdomain X that the override is
        // written to.
        EXPECT_TRUE(Logged("KIVConfigImpl::Commit Install Overrides payload code PAY"));
    }
    // The payload itself, stored by the configuration file processing.
    std::string value;
    // Commit reads this value back after the file is processed, and it becomes the subdomain of
    // the EULA record.
    ASSERT_TRUE(PcdGet(kKeyLicensingCode, "PAY", kMasterPCD, &value));
    EXPECT_EQ("CLE1", value);
    ASSERT_TRUE(PcdGet("Color", "PAY", kCachePCD, &value));
    EXPECT_EQ("blue", value);
    ASSERT_TRUE(PcdGet(kKeyDefaultDriverPayload, "PAY", kMasterPCD, &value));
    EXPECT_EQ("DRV", value);
    // The stored path is what a later uninstall begin uses to find the file again.
    ASSERT_TRUE(PcdGet(kKeyKIVConfigPath, "PAY", kMasterPCD, &value));
    EXPECT_EQ(config, value);

    // Comparing the whole map shows that the empty language was stored as a key with an empty
    // value and was not left out.
    EXPECT_EQ((KeyMap{{"EULA_ACCEPTED", "1"}, {"EULA_LANGUAGE", ""}}), PcdKeys("CLE1", kCachePCD));
    EXPECT_TRUE(PcdKeys("CLE1", kMasterPCD).empty());
    // The first queued override of a key is written last and stays.
    EXPECT_EQ((KeyMap{{"K", "first"}}), PcdKeys("X", kMasterPCD));
    // An override without a code goes to the driver's subdomain.
    EXPECT_EQ((KeyMap{{"N", "nv"}}), PcdKeys("DRV", kCachePCD));
}

TEST_F(SessionCommitTest, CodelessOverrideGoesToTheDriverCode) {
    // A null and an empty driver both fall back to the payload code, so the override ends up in
    // PAY.
    struct Case {
        const char* driver;
        const char* subdomain;
    } cases[] = {{"DRV", "DRV"}, {nullptr, "PAY"}, {"", "PAY"}};
    for (const Case& c : cases) {
        std::string config = WriteAppXml(std::string("app-") + c.subdomain, AppXml(""));
        {
            KIVConfigImpl session;
            ASSERT_EQ(kVexOK, session.Init(c.driver, "PAY", config.c_str(), nullptr, 0));
            // The value is the expected subdomain's name, which ties the stored text to the case
            // that wrote it.
            ASSERT_EQ(kVexOK, session.SetPayloadOverride(nullptr, "N", c.subdomain, 1));
            ASSERT_EQ(kVexOK, session.Commit());
        }
        std::string value;
        ASSERT_TRUE(PcdGet("N", c.subdomain, kMasterPCD, &value)) << c.subdomain;
        EXPECT_EQ(c.subdomain, value);
    }
}

// A missing licensing code is no error. Commit logs it, skips the EULA record for want of a
// subdomain, and still writes the overrides.
TEST_F(SessionCommitTest, WithoutLicensingCodeTheEulaIsSkipped) {
    std::string config = WriteAppXml("app", AppXml("    <Data key=\"A\">1</Data>\n"));
    {
        KIVConfigImpl session;
        ASSERT_EQ(kVexOK, session.Init("DRV", "PAY", config.c_str(), nullptr, 0));
        ASSERT_EQ(kVexOK, session.EULAAccepted("en"));
        ASSERT_EQ(kVexOK, session.SetPayloadOverride("X", "K", "v", 0));
        EXPECT_EQ(kVexOK, session.Commit());
    }
    EXPECT_TRUE(Logged("KIVConfigImpl::Commit Install CLE not found for payload DRV"));
    // A record written with a missing code could land under the null or the empty subdomain, so
    // both are checked.
    EXPECT_TRUE(PcdKeys(nullptr, kCachePCD).empty());
    EXPECT_TRUE(PcdKeys("", kCachePCD).empty());
    EXPECT_EQ((KeyMap{{"K", "v"}}), PcdKeys("X", kCachePCD));
}

TEST_F(SessionCommitTest, VanishedApplicationXmlWritesNothing) {
    std::string config = WriteAppXml("app", AppXml(kPayloadWithCle));
    // A licensing code from an earlier install, so the EULA would have a place to go.
    PcdSet("CLE1", kKeyLicensingCode, "PAY", kMasterPCD);
    {
        KIVConfigImpl session;
        ASSERT_EQ(kVexOK, session.Init("DRV", "PAY", config.c_str(), nullptr, 0));
        ASSERT_EQ(kVexOK, session.EULAAccepted("en"));
        ASSERT_EQ(kVexOK, session.SetPayloadOverride("X", "K", "v", 1));
        // The file has to vanish between Init and Commit, since Init itself refuses a missing
        // application.xml.
        ASSERT_TRUE(platform::RemoveFile(config.c_str()));
        EXPECT_EQ(kVexFileNotFound, session.Commit());
        // The log carries the kivconfig status, 3, while the caller gets its mapped counterpart,
        // kVexFileNotFound.
        EXPECT_TRUE(Logged("KIVConfigImpl::Commit Install error 3"));
    }
    EXPECT_TRUE(PcdKeys("CLE1", kCachePCD).empty());
    EXPECT_TRUE(PcdKeys("X", kMasterPCD).empty());
    // Only the key set up beforehand is left, so the failed processing added nothing, not even a
    // configuration path.
    EXPECT_EQ((KeyMap{{"LicensingCode", "CLE1"}}), PcdKeys("PAY", kMasterPCD));
}

// Each case makes the processing of the file fail in another way and checks both numbers: the
// kivconfig status in the log and the entry status that Commit returns. kKivFailure has no case of
// its own in MapKivStatus and comes out through the default as kVexFailure.
TEST_F(SessionCommitTest, FailedStoringIsReportedAsAnEntryStatus) {
    const char kBroken[] = "<Configuration><Payload>";
    struct Case {
        const char* name;
        bool brokenAppXml;
        const char* overrideXml;  // null: no override directory
        bool unusableStore;
        int kivStatus;
        int expected;
    } cases[] = {
        {"unreadable override file", false, kBroken, false, kKivOverrideError, kVexOverrideError},
        {"store that cannot be checked", false, nullptr, true, kKivDatabaseError, kVexDatabaseError},
        {"unreadable application.xml", true, nullptr, false, kKivFailure, kVexFailure},
    };
    std::string store;
    // The setting is kept so that it can be put back after a case that points the store elsewhere.
    platform::GetEnvironment("KIV_PCD_DIR", &store);
    int number = 0;
    for (const Case& c : cases) {
        // Each case gets directories of its own, so no file from an earlier case can affect it.
        const std::string name = "case" + std::to_string(++number);
        std::string config = WriteAppXml(name, c.brokenAppXml ? kBroken : AppXml(kPayloadWithCle));
        std::string overrideDir;
        if (c.overrideXml != nullptr) {
            overrideDir = NewDir(name + "-override");
            testsupport::WriteFile(platform::JoinPath(overrideDir, "application.xml.override"),
                                   c.overrideXml);
        }
        // Declared outside the scope so that it can be checked once the session is gone.
        int status;
        {
            KIVConfigImpl session;
            ASSERT_EQ(kVexOK, session.Init("DRV", "PAY", config.c_str(),
                                           overrideDir.empty() ? nullptr : overrideDir.c_str(), 0))
                << c.name;
            ASSERT_EQ(kVexOK, session.EULAAccepted("en"));
            ASSERT_EQ(kVexOK, session.SetPayloadOverride("X", "K", "v", 1));
            // A regular file where the store's directory should be.
            if (c.unusableStore)
                platform::SetEnvironment("KIV_PCD_DIR", platform::JoinPath(config, "pcd").c_str());
            // Only the commit runs with the unusable store. The variable is changed after the
            // begin, which must succeed, and is restored before the session is destroyed and the
            // checks look at the store.
            status = session.Commit();
            platform::SetEnvironment("KIV_PCD_DIR", store.c_str());
        }
        EXPECT_EQ(c.expected, status) << c.name;
        EXPECT_TRUE(Logged("KIVConfigImpl::Commit Install error " + std::to_string(c.kivStatus))) << c.name;
        // The commit stops there: neither the EULA record nor an override.
        EXPECT_TRUE(PcdKeys("CLE1", kCachePCD).empty()) << c.name;
        EXPECT_TRUE(PcdKeys("X", kMasterPCD).empty()) << c.name;
    }
}

// The keys of an installed payload as an uninstall begin finds them.
const char kUninstallXml[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Configuration>\n"
    "  <Payload veloraCode=\"PAY\">\n"
    "    <Data key=\"A\">1</Data>\n"
    "    <Data key=\"B\" protected=\"0\">2</Data>\n"
    "  </Payload>\n"
    "  <Other veloraCode=\"OTH\">\n"
    "    <Data key=\"K1\">v1</Data>\n"
    "    <Data key=\"K2\" protected=\"0\">v2</Data>\n"
    "    <Data key=\"Empty\"></Data>\n"
    "  </Other>\n"
    "  <Other>\n"
    "    <Data key=\"Loose\"></Data>\n"
    "  </Other>\n"
    "</Configuration>\n";

// The removal has two parts. Keys collected from the file are removed singly, which is how K1 and
// K2 leave a subdomain shared with others. PAY is then cleared as a whole, whether or not the file
// lists its keys.
TEST_F(SessionCommitTest, UninstallRemovesCollectedKeysThenThePayloadSubdomains) {
    std::string config = WriteAppXml("app", kUninstallXml);
    PcdSet(config.c_str(), kKeyKIVConfigPath, "PAY", kMasterPCD);
    PcdSet("CLE1", kKeyLicensingCode, "PAY", kMasterPCD);
    PcdSet("1", "A", "PAY", kMasterPCD);
    // Extra, like CacheExtra below, is not in the file, so only the clearing of the whole
    // subdomain can remove it.
    PcdSet("x", "Extra", "PAY", kMasterPCD);
    PcdSet("2", "B", "PAY", kCachePCD);
    PcdSet("y", "CacheExtra", "PAY", kCachePCD);
    PcdSet("v1", "K1", "OTH", kMasterPCD);
    // The file marks K2 with protected="0", so its removal goes to the cache, while K1 without
    // that mark is removed from the master.
    PcdSet("v2", "K2", "OTH", kCachePCD);
    PcdSet("e", "Empty", "OTH", kMasterPCD);
    PcdSet("keep", "Keep", "OTH", kMasterPCD);
    // The collected record has an empty code, which OrNull turns back into the null subdomain used
    // here.
    PcdSet("l", "Loose", nullptr, kMasterPCD);
    PcdSet("o", "Other", nullptr, kMasterPCD);
    PcdSet("PAY", kKeyPayloadCode, "CLE1", kMasterPCD);
    PcdSet("1", kKeyEulaAccepted, "CLE1", kCachePCD);
    {
        KIVConfigImpl session;
        ASSERT_EQ(kVexOK, session.Init("PAY", "PAY", nullptr, nullptr, 1));
        // The empty value of a coded element is refused and so not collected.
        EXPECT_TRUE(Logged("KIVConfigImpl::SetPayloadInfo Invalid param for payload OTH"));
        // An uninstall writes no override.
        ASSERT_EQ(kVexOK, session.SetPayloadOverride("OTH", "Queued", "q", 1));
        EXPECT_EQ(kVexOK, session.Commit());
    }
    std::vector<std::string> expectedLines = {
        "KIVConfigImpl::Commit Uninstall",
        "KIVConfigImpl::remove_payload_from_buffer payloadcode PAY CLE CLE1",
        "KIVConfigImpl::remove_payload_from_buffer Removed Cached hive",
        "KIVConfigImpl::remove_payload_from_buffer Removed Master hive",
    };
    std::vector<std::string> lines = LogMessages();
    auto at = lines.begin();
    for (const std::string& expected : expectedLines) {
        // The search resumes at the previous match, so the lines must appear in this order, though
        // others may lie between them. After a miss the iterator stays at the end and the
        // remaining lines fail too.
        at = std::find(at, lines.end(), expected);
        EXPECT_NE(lines.end(), at) << expected;
    }

    EXPECT_TRUE(PcdKeys("PAY", kMasterPCD).empty());
    EXPECT_TRUE(PcdKeys("PAY", kCachePCD).empty());
    // Keep was never listed in the file, and Empty was listed but refused by the collector, so
    // both survive.
    EXPECT_EQ((KeyMap{{"Empty", "e"}, {"Keep", "keep"}}), PcdKeys("OTH", kMasterPCD));
    EXPECT_TRUE(PcdKeys("OTH", kCachePCD).empty());
    // The codeless element's key was collected with no code: null subdomain.
    EXPECT_EQ((KeyMap{{"Other", "o"}}), PcdKeys(nullptr, kMasterPCD));
    // The licensing-code subdomain is not the session's to remove.
    EXPECT_EQ((KeyMap{{"PayloadCode", "PAY"}}), PcdKeys("CLE1", kMasterPCD));
    EXPECT_EQ((KeyMap{{"EULA_ACCEPTED", "1"}}), PcdKeys("CLE1", kCachePCD));
}

TEST_F(SessionCommitTest, UninstallOfAPayloadWithoutKeysClearsBothSubdomains) {
    // The file parses but lists no payload and no keys. The payload code comes from Init, so the
    // commit still has an entry to work on, with an empty key stack.
    std::string config = WriteAppXml("app", "<Configuration/>\n");
    PcdSet(config.c_str(), kKeyKIVConfigPath, "PAY", kMasterPCD);
    PcdSet("x", "X", "PAY", kMasterPCD);
    PcdSet("y", "Y", "PAY", kCachePCD);
    {
        KIVConfigImpl session;
        ASSERT_EQ(kVexOK, session.Init("PAY", "PAY", nullptr, nullptr, 1));
        EXPECT_EQ(kVexOK, session.Commit());
        // The removal ends the session's transaction itself: the store shows
        // it while the session is still alive.
        EXPECT_TRUE(PcdKeys("PAY", kMasterPCD).empty());
        EXPECT_TRUE(PcdKeys("PAY", kCachePCD).empty());
    }
    // PAY has no licensing code, so the line ends right after "CLE ". The missing code does not
    // stop the removal.
    EXPECT_TRUE(Logged("KIVConfigImpl::remove_payload_from_buffer payloadcode PAY CLE "));
    // The destructor has ended the transaction a second time by now, and the store must look the
    // same as before.
    EXPECT_TRUE(PcdKeys("PAY", kMasterPCD).empty());
    EXPECT_TRUE(PcdKeys("PAY", kCachePCD).empty());
}

}  // namespace
}  // namespace sessiontest
