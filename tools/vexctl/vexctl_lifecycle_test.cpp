// A product's whole life through the built vexctl, on every platform: the
// install, the path query and the uninstall, with the store read back
// through the service library and the tag file compared byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/store.h"
#include "support/test_support.h"
#include "vexctl_test_util.h"

namespace {

using namespace vexctltest;
using testsupport::ListStore;
using testsupport::ReadFile;
using testsupport::StoreContents;
using testsupport::StoreEntry;

// The directory of the file's directory: the product directory of a
// <product>/KIV/application.xml.
std::string ProductDirectoryOf(const std::string& config) {
    std::string dir = config.substr(0, config.rfind(platform::kPathSeparator[0]));
    return dir.substr(0, dir.rfind(platform::kPathSeparator[0]));
}

TEST(VexctlLifecycle, InstallPathQueryAndUninstallLeaveTheStoreAndTagAsExpected) {
    const std::string config = DemoConfig("core");
    Outcome install = InstallCore(config);
    ASSERT_EQ(install.exitCode, 0) << Describe(install);
    const std::string tagFile = platform::JoinPath(TagDirectory(), kCoreTag);
    // vexctl notes the product text with an override of its own.
    EXPECT_EQ(install.out,
              "vex_beginInstall: 0 kVexOK\n"
              "vex_set_payload_override DEMOSTUDIO-CORE-10:vexctl.ProductText (protected): 0 kVexOK\n"
              "vex_commitInstall: 0 kVexOK\ntag: created " +
                  tagFile + "\n");

    // Every entry of both databases; the install date is the clock's.
    StoreContents store = ListStore();
    const StoreEntry date(kMasterPCD, kCore, "InstallDate");
    ASSERT_EQ(store.count(date), 1u) << testsupport::Describe(store);
    EXPECT_GT(std::stoll(store[date]), 1700000000LL);
    store.erase(date);
    const StoreContents expected = {
        {{kMasterPCD, kLicensingCode, "KEEL_APP"}, "VeloraDemoStudio"},
        {{kMasterPCD, kLicensingCode, "LicensingState.ActivationStatus"}, "Activated"},
        {{kMasterPCD, kLicensingCode, "LicensingState.Category"}, "Retail"},
        {{kMasterPCD, kLicensingCode, "LicensingState.EntitlementRequired"}, "true"},
        {{kMasterPCD, kLicensingCode, "LicensingState.LanguageFlags"}, "128,0,0,0,0"},
        {{kMasterPCD, kLicensingCode, "LicensingState.LanguageKind"}, "3"},
        {{kMasterPCD, kLicensingCode, "LicensingState.ProductInfoStatus"}, "0"},
        {{kMasterPCD, kLicensingCode, "LicensingState.ProductNumber"}, "0"},
        {{kMasterPCD, kLicensingCode, "LicensingState.ProductVersion"}, "10.0"},
        {{kMasterPCD, kLicensingCode, "LicensingState.SerialNumber"}, "1000-0000-0000-0042"},
        {{kMasterPCD, kLicensingCode, "PayloadCode"}, kCore},
        {{kMasterPCD, kCore, "DefaultDriverPayload"}, kCore},
        {{kMasterPCD, kCore, "InstallFeatureSet"}, "Full"},
        {{kMasterPCD, kCore, "KIVConfigPath"}, config},
        {{kMasterPCD, kCore, "LicensingCode"}, kLicensingCode},
        {{kMasterPCD, kCore, "MediaTag"}, "RET"},
        {{kMasterPCD, kCore, "ProductDisplayName"}, "Velora Demo Studio"},
        {{kMasterPCD, kCore, "vexctl.ProductText"}, "Velora Demo Studio"},
        {{kMasterPCD, "DEMOSTUDIO-SHARED", "SupportURL"}, "https://support.example.com/demostudio"},
        {{kCachePCD, kCore, "LastUsedWorkspace"}, "~/DemoStudio/Workspace"},
        {{kCachePCD, kCore, "ShowWelcomeScreen"}, "true"},
        {{kCachePCD, "DEMOSTUDIO-SHARED", "TelemetryOptIn"}, "false"},
    };
    EXPECT_EQ(store, expected) << testsupport::Describe(store);

    // The tag, CRLF line ends and all, as on every platform.
    const std::string tag = ReadFile(testsupport::SourcePath("tools/vexctl/testdata/demo_core.swtag"));
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(ReadFile(tagFile), tag);

    Outcome path = Vexctl({"install-path", kCore});
    ASSERT_EQ(path.exitCode, 0) << Describe(path);
    EXPECT_EQ(path.out, "vex_sa_get_payload_installpath: 0 kVexOK\nvex_sa_cleanup: 0 kVexOK\ninstall path: " +
                            ProductDirectoryOf(config) + "\n");

    Outcome uninstall = Vexctl({"uninstall", kCore});
    ASSERT_EQ(uninstall.exitCode, 0) << Describe(uninstall);
    // The calls, what went, the tag's fate and what stays, in that order.
    EXPECT_EQ(
        uninstall.out,
        "vex_beginUninstall: 0 kVexOK\nvex_commitUninstall: 0 kVexOK\nremoved:\n"
        "  [master] DEMOSTUDIO-1000: 10 keys (KEEL_APP, LicensingState.ActivationStatus, "
        "LicensingState.Category, LicensingState.EntitlementRequired, LicensingState.LanguageFlags, "
        "LicensingState.LanguageKind, LicensingState.ProductInfoStatus, LicensingState.ProductNumber, "
        "LicensingState.ProductVersion, LicensingState.SerialNumber)\n"
        "  [master] DEMOSTUDIO-CORE-10: 8 keys (DefaultDriverPayload, InstallDate, InstallFeatureSet, "
        "KIVConfigPath, LicensingCode, MediaTag, ProductDisplayName, vexctl.ProductText)\n"
        "  [master] DEMOSTUDIO-SHARED: 1 key (SupportURL)\n"
        "  [cache] DEMOSTUDIO-CORE-10: 2 keys (LastUsedWorkspace, ShowWelcomeScreen)\n"
        "  [cache] DEMOSTUDIO-SHARED: 1 key (TelemetryOptIn)\n"
        "tag: kept: " +
            tagFile +
            ", now stale: no recorded payload has licensing code DEMOSTUDIO-1000; vexctl tags purge "
            "removes it\n"
            "stays: [master] DEMOSTUDIO-1000 PayloadCode = DEMOSTUDIO-CORE-10: the product record's link "
            "to its last installed payload, which an uninstall leaves; it names a payload that is not "
            "installed; no recorded payload has licensing code DEMOSTUDIO-1000 now (vexctl verify "
            "reports such records)\n");
    // The payload's own subdomains are gone; the licensing code's entry and
    // the tag are left.
    const StoreContents left = {{{kMasterPCD, kLicensingCode, "PayloadCode"}, kCore}};
    EXPECT_EQ(ListStore(), left) << testsupport::Describe(ListStore());
    EXPECT_EQ(ReadFile(tagFile), tag);

    Outcome gone = Vexctl({"install-path", kCore});
    EXPECT_EQ(gone.exitCode, 3) << Describe(gone);
    EXPECT_NE(gone.err.find(std::string(kCore) + " is not installed"), std::string::npos) << gone.err;
}

}  // namespace
