#include "tag_forecast.h"

#include "locale_rows.h"
#include "record/locale_rules.h"
#include "record/tagging_driver.h"
#include "services/pcd_layout.h"
#include "swtag/sw_tag_record.h"

using record::kKeyStateProductVersion;
using record::LocaleOfLanguage;
using record::ParseLicensingState;
using record::ProductLocale;
using record::ProductNameKey;
using record::SplitVersion;
using record::TaggingDisabled;
using services::kKeyIsoTaggingDisabled;

namespace vexctl {

namespace {

// True for an empty string as well as for one of spaces only; a tab counts as content.
bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// The tag record as swtag_start and the driver's values fill it. The maker's
// values are the build's, not the product's: stand-ins of the right form
// keep the checks to what the product gives.
swtag::SWTagRecord RecordOf(const TagForecast& f) {
    // Build and review are fixed at "0", so of the four version parts only major and minor can
    // make a check fail.
    swtag::SWTagRecord record;
    record.mProductTitle = f.productName;
    record.mUniqueId = f.uniqueId;
    record.mManufacturerName = "maker";
    record.mManufacturerDomain = "maker.example";
    record.mManufacturerGuid = "00000000-0000-0000-0000-000000000000";
    record.mVersionName = f.versionName;
    record.mVersionMajor = f.versionMajor;
    record.mVersionMinor = f.versionMinor;
    record.mVersionBuild = "0";
    record.mVersionReview = "0";
    record.mActivationStatus = f.state.activationStatus;
    record.mChannelType = f.state.category;
    record.mCustomerType = f.state.category;
    record.mSerialNumber = f.state.serialNumber;
    return record;
}

// Shows the version beside the parts split from it, so the reader can see which part came out
// empty or wrong.
std::string VersionDetail(const TagForecast& f) {
    return "the version \"" + f.versionName + "\" (" + kKeyStateProductVersion + ") gives the major part \"" +
           f.versionMajor + "\" and the minor part \"" + f.versionMinor + "\"";
}

const char kTwoParts[] = "; use a two-part version such as \"10.0\"";

}  // namespace

TagForecast ForecastTag(const std::string& licensingCode,
                        const std::function<std::string(const char* key)>& masterValue) {
    TagForecast f;
    f.licensingCode = licensingCode;
    f.state = ParseLicensingState(masterValue);
    f.nameKey = ProductNameKey(f.state.productNumber);
    f.productName = masterValue(f.nameKey.c_str());
    f.locale = ProductLocale(f.state, &LocaleOfLanguage);
    f.localeRow = LocaleRowOf(f.state);
    f.uniqueId = licensingCode + (f.locale.empty() ? "" : "-" + f.locale);
    f.fileName = f.productName + "-" + f.uniqueId + ".swtag";
    f.versionName = f.state.hasVersion ? f.state.version : "0.0";
    SplitVersion(f.versionName, &f.versionMajor, &f.versionMinor);

    swtag::SWTagRecord record = RecordOf(f);
    if (IsBlank(licensingCode)) {
        f.outcome = TagForecast::Outcome::kNoLicensingCode;
        f.reason = "no licensing code (LicensingCode): the tagger is given none";
    } else if (TaggingDisabled(masterValue(kKeyIsoTaggingDisabled))) {
        f.outcome = TagForecast::Outcome::kDisabled;
        f.reason = std::string("tagging is switched off (") + kKeyIsoTaggingDisabled + ")";
    } else if (IsBlank(f.productName)) {
        f.outcome = TagForecast::Outcome::kNoProductName;
        f.reason =
            "the product has no name: " + f.nameKey + " is not set in subdomain \"" + licensingCode + "\"";
    } else if (!record.CheckMandatory()) {
        f.outcome = TagForecast::Outcome::kRefused;
        f.reason = "the tagger refuses it, a mandatory value is empty: " + VersionDetail(f) + kTwoParts;
    } else if (!record.CheckForms()) {
        f.outcome = TagForecast::Outcome::kRefused;
        bool digits = f.versionMajor.find_first_not_of("0123456789") == std::string::npos &&
                      f.versionMinor.find_first_not_of("0123456789") == std::string::npos;
        f.reason = digits ? "the tagger refuses it: a value holds characters a tag cannot carry"
                          : "the tagger refuses it: " + VersionDetail(f) +
                                ", and every version part must be digits only" + kTwoParts;
    }
    return f;
}

}  // namespace vexctl
