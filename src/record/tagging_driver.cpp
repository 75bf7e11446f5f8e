#include "record/tagging_driver.h"

#include <cstring>

#include "log/product_log.h"
#include "record/locale_rules.h"
#include "record/product_record.h"
#include "services/pcd_handle.h"
#include "services/pcd_layout.h"
#include "services/pcd_value.h"
#include "services/service_wrappers.h"
#include "swtag/swtag.h"

using productlog::VexLog;
using services::kKeyDefaultDriverPayload;
using services::kKeyIsoTaggingDisabled;
using services::kKeyProductNamePrefix;
using services::kPCDValueSize;
using services::PcdHandle;
using services::ReadMasterValue;
using swtag::kSWTagActivationStatus;
using swtag::kSWTagChannelType;
using swtag::kSWTagCustomerType;
using swtag::kSWTagEntitlementRequired;
using swtag::kSWTagSerialNumber;
using swtag::kSWTagVersionBuild;
using swtag::kSWTagVersionMajor;
using swtag::kSWTagVersionMinor;
using swtag::kSWTagVersionName;
using swtag::kSWTagVersionReview;
using swtag::SWTAG_OK;

namespace record {

namespace {

std::string LicensingCodeOf(KIVHandle pcd, const std::string& payloadCode) {
    char buffer[kPCDValueSize];
    std::memset(buffer, 0, sizeof buffer);
    C_KIVPCDServiceLicensingCodeForVeloraCode(pcd, buffer, static_cast<int>(sizeof buffer),
                                              payloadCode.c_str());
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

// Everything between the handle's creation and its release; a return is the
// end of the run.
void TagProduct(KIVHandle pcd, const std::string& payloadCode, TaggingApi& tagging,
                LicensingStateSource& licensing) {
    VexLog(kKIVLogInformational, "VEX2Impl::DoISOTagging mPayloadCode = %s", payloadCode.c_str());

    int stat = 0;
    std::string driverCode = ReadMasterValue(pcd, kKeyDefaultDriverPayload, payloadCode, &stat);
    VexLog(kKIVLogInformational, "VEX2Impl::DoISOTagging driverCode = %s, stat = %u", driverCode.c_str(),
           static_cast<unsigned>(stat));

    std::string licensingCode = LicensingCodeOf(pcd, payloadCode);

    if (payloadCode != driverCode) {
        VexLog(kKIVLogInformational, "VEX2Impl::DoISOTagging Only Driver can create tag files!!");
        return;
    }
    if (TaggingDisabled(ReadMasterValue(pcd, kKeyIsoTaggingDisabled, licensingCode, nullptr))) return;

    ProductLicensingState state = licensing.Read(pcd, licensingCode);

    std::string nameKey = ProductNameKey(state.productNumber);
    VexLog(kKIVLogInformational, "VEX2Impl::DoISOTagging keel_app = %s", nameKey.c_str());
    std::string prodName = ReadMasterValue(pcd, nameKey.c_str(), licensingCode, nullptr);

    uint32_t svrStat = state.productInfoStatus;
    std::string prodLocale = ProductLocale(state, &VEX2Impl::SetLocales);
    VexLog(kKIVLogInformational,
           "VEX2Impl::DoISOTagging prodName = %s,licensingCode = %s, prodLocale = %s, svrStat = %u ",
           prodName.c_str(), licensingCode.c_str(), prodLocale.c_str(), svrStat);

    if (tagging.Start(prodName.c_str(), licensingCode.c_str(), prodLocale.c_str()) != SWTAG_OK) return;

    std::string productVersion = "0.0";
    if (state.hasVersion) productVersion = state.version.substr(0, kMaxVersionLength);
    std::string major;
    std::string minor;
    SplitVersion(productVersion, &major, &minor);

    tagging.SetValue(kSWTagEntitlementRequired, state.entitlementRequired.c_str());
    tagging.SetValue(kSWTagActivationStatus, state.activationStatus.c_str());
    tagging.SetValue(kSWTagSerialNumber, state.serialNumber.c_str());
    tagging.SetValue(kSWTagChannelType, state.category.c_str());
    tagging.SetValue(kSWTagCustomerType, state.category.c_str());
    tagging.SetValue(kSWTagVersionName, productVersion.c_str());
    tagging.SetValue(kSWTagVersionMajor, major.c_str());
    tagging.SetValue(kSWTagVersionMinor, minor.c_str());
    tagging.SetValue(kSWTagVersionBuild, "0");
    tagging.SetValue(kSWTagVersionReview, "0");
    VexLog(kKIVLogInformational,
           "VEX2Impl::DoISOTagging productVersion = %s,productMajorVersion = %s, productMinorVersion = %s",
           productVersion.c_str(), major.c_str(), minor.c_str());

    tagging.Write();
    tagging.End();
}

}  // namespace

bool TaggingDisabled(const std::string& value) { return value == "true" || value == "True" || value == "1"; }

std::string ProductNameKey(int32_t productNumber) {
    std::string key = kKeyProductNamePrefix;
    if (productNumber > 0) key += "_" + std::to_string(productNumber).substr(0, 9);
    return key;
}

std::string ProductLocale(const ProductLicensingState& state, LocaleLookup lookup) {
    if (!state.hasLanguage) return "";
    if (state.language.kind == 1 || state.language.kind == 2) return "MUL";
    char locale[kLocaleSize];
    std::memset(locale, 0, sizeof locale);
    lookup(state.language, locale, sizeof locale);
    if (std::strcmp(locale, "ot_OT") == 0) return "MUL";
    return locale;
}

void SplitVersion(const std::string& version, std::string* major, std::string* minor) {
    major->clear();
    minor->clear();
    if (version.empty()) return;
    size_t dot = version.find('.');
    *major = version.substr(0, dot);
    if (dot != std::string::npos && dot + 1 < version.size()) *minor = version.substr(dot + 1);
}

void RunISOTagging(const std::string& payloadCode, TaggingApi& tagging, LicensingStateSource& licensing) {
    // The run's own handle and transaction, ended and released on every way
    // out, an exception included.
    PcdHandle pcd(PcdHandle::IfNull::kSkip);
    pcd.Open();
    VexLog(kKIVLogInformational, "VEX2Impl::DoISOTagging STARTED");
    TagProduct(pcd.get(), payloadCode, tagging, licensing);
    pcd.Close();
    VexLog(kKIVLogInformational, "VEX2Impl::DoISOTagging ENDED");
}

void VEX2Impl::DoISOTagging(std::string payloadCode) {
    SWTagApi tagging;
    PCDLicensingStateSource licensing;
    RunISOTagging(payloadCode, tagging, licensing);
}

}  // namespace record
