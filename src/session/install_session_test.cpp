// Init, EULAAccepted, SetPayloadOverride and the uninstall key collector of
// the install session, against the real stand-in.
#include "session/install_session.h"

#include <gtest/gtest.h>

#include "services/pcd_layout.h"
#include "session/session_test_util.h"
#include "vex/vex.h"

using services::kKeyKIVConfigPath;
using session::CollectPayloadKey;
using session::KIVConfigImpl;

namespace sessiontest {
namespace {

// These tests drive an install session through its begin, EULA, override and key-collecting calls
// and check the status and log line each one gives. SessionTest supplies the scratch files, the
// store access and the captured log that the tests build on. A session has to be begun before its
// other calls are accepted, and a further begin on it is only compared with the first, so tests
// that need a clean start create a new session. The uninstall cases differ in their input: the
// configuration path comes from the store, not from the arguments.
class InstallSessionTest : public SessionTest {};

TEST_F(InstallSessionTest, InitRefusesMissingArguments) {
    std::string config = WriteAppXml("app", AppXml(""));
    // A null override means that there is none and is accepted, while an empty one is refused. The
    // configuration has no such distinction at an install: null and empty are both refused.
    struct Case {
        const char* name;
        const char* payload;
        const char* config;
        const char* override;
        uint8_t mode;
        int expected;
    } cases[] = {
        {"null payload", nullptr, config.c_str(), nullptr, 0, kVexBadParameter},
        {"empty payload", "", config.c_str(), nullptr, 0, kVexBadParameter},
        {"null config", "P", nullptr, nullptr, 0, kVexBadParameter},
        {"empty config", "P", "", nullptr, 0, kVexBadParameter},
        {"empty override", "P", config.c_str(), "", 0, kVexBadParameter},
        {"uninstall empty payload", "", nullptr, nullptr, 1, kVexBadParameter},
        // An uninstall does not look at the configuration and override
        // arguments: it goes on to the stored path, which is missing here.
        {"uninstall empty config", "P", "", "", 1, kVexDatabaseError},
    };
    for (const Case& c : cases) {
        // Each case needs its own session, because a second Init on a begun one reports an open
        // session instead of checking its arguments.
        KIVConfigImpl session;
        EXPECT_EQ(c.expected, session.Init("D", c.payload, c.config, c.override, c.mode)) << c.name;
        // Refused arguments leave the session unbegun.
        if (c.expected == kVexBadParameter) {
            // These arguments would be accepted in a begun session, null code included, so
            // kVexNotBegun can only come from the missing begin.
            EXPECT_EQ(kVexNotBegun, session.SetPayloadOverride(nullptr, "k", "v", 1)) << c.name;
        }
    }
}

// The first Init fixes the driver, configuration, override and mode. A second one never starts
// anything new: it only tells whether it names the same session. The payload code is left out of
// the comparison, so "Q" after "P" still counts as the same session.
TEST_F(InstallSessionTest, SecondInitComparesDriverConfigModeAndOverride) {
    std::string config = WriteAppXml("app", AppXml(""));
    std::string other = WriteAppXml("other", AppXml(""));
    std::string overrideDir = NewDir("override");
    std::string otherOverride = NewDir("override2");
    const char* cfg = config.c_str();
    const char* ovr = overrideDir.c_str();
    struct Case {
        const char* name;
        // A null first driver is stored as the payload code, but a null second driver is not
        // replaced before the comparison. With payload "P", null followed by null therefore
        // differs, while null followed by "P" matches.
        const char* firstDriver;
        const char* firstOverride;
        const char* driver;
        const char* payload;
        const char* config;
        const char* override;
        uint8_t mode;
        int expected;
    } cases[] = {
        {"all equal", "D", nullptr, "D", "P", cfg, nullptr, 0, kVexSameSessionOpen},
        {"payload code not compared", "D", nullptr, "D", "Q", cfg, nullptr, 0, kVexSameSessionOpen},
        {"other driver", "D", nullptr, "E", "P", cfg, nullptr, 0, kVexOtherSessionOpen},
        {"no driver either time", nullptr, nullptr, nullptr, "P", cfg, nullptr, 0, kVexOtherSessionOpen},
        {"stored driver is the payload code", nullptr, nullptr, "P", "P", cfg, nullptr, 0,
         kVexSameSessionOpen},
        {"other config", "D", nullptr, "D", "P", other.c_str(), nullptr, 0, kVexOtherSessionOpen},
        {"other mode", "D", nullptr, "D", "P", cfg, nullptr, 1, kVexOtherSessionOpen},
        {"same override", "D", ovr, "D", "P", cfg, ovr, 0, kVexSameSessionOpen},
        {"other override", "D", ovr, "D", "P", cfg, otherOverride.c_str(), 0, kVexOtherSessionOpen},
        {"override then none", "D", ovr, "D", "P", cfg, nullptr, 0, kVexOtherSessionOpen},
        {"none then override", "D", nullptr, "D", "P", cfg, ovr, 0, kVexOtherSessionOpen},
    };
    for (const Case& c : cases) {
        KIVConfigImpl session;
        // The first Init has to succeed, since a refused one leaves no entry for the second to be
        // compared with.
        ASSERT_EQ(kVexOK, session.Init(c.firstDriver, "P", cfg, c.firstOverride, 0)) << c.name;
        EXPECT_EQ(c.expected, session.Init(c.driver, c.payload, c.config, c.override, c.mode)) << c.name;
    }
}

TEST_F(InstallSessionTest, InitRefusedAfterAcceptingLeavesNoEntryToCompare) {
    // The missing file is found after the session took the payload: begun,
    // but without an entry.
    std::string missingConfig = mScratch + "/nowhere/application.xml";
    KIVConfigImpl session;
    ASSERT_EQ(kVexFileNotFound, session.Init("D", "P", missingConfig.c_str(), nullptr, 0));
    // The arguments are the same as before, yet the answer is the other-session status, because no
    // stored entry can match them.
    EXPECT_EQ(kVexOtherSessionOpen, session.Init("D", "P", missingConfig.c_str(), nullptr, 0));
    // Commit passes its begun check and then stops at the empty payload list, hence kVexFailure
    // and not kVexNotBegun.
    EXPECT_EQ(kVexFailure, session.Commit());
    EXPECT_TRUE(Logged("KIVConfigImpl::Commit Empty Payloads!"));
}

// An install begin checks one path for existence: the override directory if one is given,
// otherwise application.xml.
TEST_F(InstallSessionTest, InitChecksTheFileOrTheOverrideDirectory) {
    std::string missingConfig = mScratch + "/nowhere/application.xml";
    std::string missingDir = mScratch + "/no-such-dir";
    std::string overrideDir = NewDir("override");
    {
        KIVConfigImpl session;
        EXPECT_EQ(kVexFileNotFound, session.Init(nullptr, "P", missingConfig.c_str(), nullptr, 0));
        EXPECT_TRUE(Logged("KIVConfigImpl::Init mode 0 "));
        EXPECT_TRUE(Logged("KIVConfigImpl::Init 0  application.xml file not found=" + missingConfig));
    }
    {
        KIVConfigImpl session;
        // The configuration exists here, which leaves the override directory as the only thing
        // that can be missing.
        std::string config = WriteAppXml("app", AppXml(""));
        EXPECT_EQ(kVexFileNotFound, session.Init(nullptr, "P", config.c_str(), missingDir.c_str(), 0));
        EXPECT_TRUE(Logged("KIVConfigImpl::Init 0 Override file not found=" + missingDir));
    }
    {
        // With an override directory, a missing application.xml is left for
        // the commit to report.
        KIVConfigImpl session;
        EXPECT_EQ(kVexOK, session.Init(nullptr, "P", missingConfig.c_str(), overrideDir.c_str(), 0));
    }
}

// An uninstall begin looks up the path stored for the payload and then reads that file. Each step
// has its own status: no stored path is a database error, a path to a missing file is
// file-not-found, and a file that does not parse is a syntax error.
TEST_F(InstallSessionTest, UninstallInitReadsTheStoredConfigPath) {
    std::string vanished = mScratch + "/gone/application.xml";
    // Both elements are left open, so the file exists but cannot be parsed.
    std::string broken = WriteAppXml("broken", "<Configuration><Payload>");
    std::string good = WriteAppXml("good", AppXml("    <Data key=\"A\">1</Data>\n"));
    PcdSet(vanished.c_str(), kKeyKIVConfigPath, "VANISHED", kMasterPCD);
    PcdSet(broken.c_str(), kKeyKIVConfigPath, "BROKEN", kMasterPCD);
    PcdSet(good.c_str(), kKeyKIVConfigPath, "GOOD", kMasterPCD);
    {
        KIVConfigImpl session;
        // Nothing was stored for "NONE", so the lookup fails before any file is touched.
        EXPECT_EQ(kVexDatabaseError, session.Init("NONE", "NONE", nullptr, nullptr, 1));
        EXPECT_TRUE(Logged("KIVConfigImpl::Init Uninstallation KIVConfigPath not found!"));
    }
    {
        KIVConfigImpl session;
        EXPECT_EQ(kVexFileNotFound, session.Init("VANISHED", "VANISHED", nullptr, nullptr, 1));
        EXPECT_TRUE(Logged("KIVConfigImpl::Init Uninstallation KIVConfigPath=" + vanished));
        EXPECT_TRUE(Logged("KIVConfigImpl::Init 1  application.xml file not found=" + vanished));
        // A missing file must not be reported as a malformed one as well. This check has to stay
        // ahead of the BROKEN block, which logs this very line.
        EXPECT_FALSE(Logged("KIVConfigImpl::Init Uninstallation Application.xml syntax error"));
    }
    {
        KIVConfigImpl session;
        EXPECT_EQ(kVexSyntaxError, session.Init("BROKEN", "BROKEN", nullptr, nullptr, 1));
        EXPECT_TRUE(Logged("KIVConfigImpl::Init Uninstallation Application.xml syntax error"));
    }
    {
        KIVConfigImpl session;
        EXPECT_EQ(kVexOK, session.Init("GOOD", "GOOD", nullptr, nullptr, 1));
        EXPECT_TRUE(Logged("KIVConfigImpl::Init Uninstallation"));
        // An install-only call is refused in an uninstall session.
        EXPECT_EQ(kVexNotBegun, session.EULAAccepted("en"));
    }
}

TEST_F(InstallSessionTest, EulaAccepted) {
    std::string config = WriteAppXml("app", AppXml(""));
    KIVConfigImpl session;
    EXPECT_EQ(kVexNotBegun, session.EULAAccepted("en"));
    ASSERT_EQ(kVexOK, session.Init(nullptr, "P", config.c_str(), nullptr, 0));
    // Null is refused, but the empty string below is a language like any other. Commit tells "no
    // EULA call" by a sentinel value and not by emptiness, so "" still leads to an EULA record.
    EXPECT_EQ(kVexBadParameter, session.EULAAccepted(nullptr));
    EXPECT_TRUE(Logged("KIVConfigImpl::EULAAccepted lang code NULL"));
    EXPECT_EQ(kVexOK, session.EULAAccepted(""));
    EXPECT_TRUE(Logged("KIVConfigImpl::EULAAccepted lang code []"));
    EXPECT_EQ(kVexOK, session.EULAAccepted("de_DE"));
    EXPECT_TRUE(Logged("KIVConfigImpl::EULAAccepted lang code [de_DE]"));
}

TEST_F(InstallSessionTest, SetPayloadOverrideChecksItsArguments) {
    std::string config = WriteAppXml("app", AppXml(""));
    KIVConfigImpl session;
    EXPECT_EQ(kVexNotBegun, session.SetPayloadOverride("C", "k", "v", 1));
    ASSERT_EQ(kVexOK, session.Init(nullptr, "P", config.c_str(), nullptr, 0));
    // A null code is allowed because Commit then uses the driver's subdomain. An empty code is
    // refused, as are a null or empty key or value.
    struct Case {
        const char* code;
        const char* key;
        const char* value;
        int expected;
    } cases[] = {
        {nullptr, "k", "v", kVexOK},           {"C", "k", "v", kVexOK},
        {"", "k", "v", kVexBadParameter},      {"C", "", "v", kVexBadParameter},
        {"C", nullptr, "v", kVexBadParameter}, {"C", "k", "", kVexBadParameter},
        {"C", "k", nullptr, kVexBadParameter},
    };
    // One session serves all cases: a refused override does not end it, and the next valid one is
    // still accepted.
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, session.SetPayloadOverride(c.code, c.key, c.value, 0))
            << (c.code ? c.code : "(null)") << " " << (c.key ? c.key : "(null)") << " "
            << (c.value ? c.value : "(null)");
    }
}

TEST_F(InstallSessionTest, CollectorAndSetPayloadInfo) {
    // Without a session to hand the key to, the collector returns 1, in contrast to the 0 that
    // lets reading go on.
    EXPECT_EQ(1, CollectPayloadKey(nullptr, "C", "k", "v", 1));

    KIVConfigImpl session;
    // Before a begin the key is refused, but reading goes on.
    EXPECT_EQ(0, CollectPayloadKey(&session, "C", "k", "v", 1));
    EXPECT_TRUE(Logged("KIVConfigImpl::SetPayloadInfo vex_beginInstall Not called"));
    // The direct call shows the status that the collector turned into 0 just above.
    EXPECT_EQ(kVexNotBegun, session.SetPayloadInfo("C", "k", "v", 1));

    std::string config = WriteAppXml("app", AppXml(""));
    // An install begin is enough here, as SetPayloadInfo accepts keys in either mode.
    ASSERT_EQ(kVexOK, session.Init(nullptr, "P", config.c_str(), nullptr, 0));
    struct Case {
        // The code decides how strict the value check is: with a null code an empty value is
        // accepted, with code "C" the same empty value is refused. An empty code is refused
        // outright.
        const char* code;
        const char* key;
        const char* value;
        int expected;
        // Null where the key is accepted and no line is looked for.
        const char* line;
    } cases[] = {
        {nullptr, "k", "", kVexOK, nullptr},
        {"C", "k", "v", kVexOK, nullptr},
        {"C", "k", "", kVexBadParameter, "KIVConfigImpl::SetPayloadInfo Invalid param for payload C"},
        {"C2", "", "v", kVexBadParameter, "KIVConfigImpl::SetPayloadInfo Invalid param for payload C2"},
        {"", "k", "v", kVexBadParameter, "KIVConfigImpl::SetPayloadInfo Empty payload param"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, session.SetPayloadInfo(c.code, c.key, c.value, 1));
        // The collector gives 0 for accepted and refused keys alike, so one bad key in a file does
        // not stop the keys after it from being collected.
        EXPECT_EQ(0, CollectPayloadKey(&session, c.code, c.key, c.value, 1));
        if (c.line != nullptr) {
            EXPECT_TRUE(Logged(c.line)) << c.line;
        }
    }
}

}  // namespace
}  // namespace sessiontest
