// The tag the tagging driver would write for a product, worked out from the
// values of its licensing code's subdomain in the Master PCD with the
// driver's own rules, without running it.
#ifndef VEXCTL_TAG_FORECAST_H
#define VEXCTL_TAG_FORECAST_H

#include <functional>
#include <string>

#include "record/licensing_state.h"

namespace vexctl {

struct TagForecast {
    enum class Outcome { kTag, kNoLicensingCode, kDisabled, kNoProductName, kRefused };
    Outcome outcome = Outcome::kTag;
    std::string reason;  // why there is no tag, for every outcome but kTag
    std::string licensingCode;
    std::string nameKey;      // "KEEL_APP" or "KEEL_APP_<number>"
    std::string productName;  // its value
    std::string locale;       // "" for a tag without one
    int localeRow = 0;        // the row of vexctl locales that gave it
    std::string uniqueId;
    std::string fileName;  // "<product>-<licensing code>[-<locale>].swtag"
    std::string versionName, versionMajor, versionMinor;
    record::ProductLicensingState state;
};

// masterValue gives the value of a key in the licensing code's subdomain of
// the Master PCD, "" when absent.
TagForecast ForecastTag(const std::string& licensingCode,
                        const std::function<std::string(const char* key)>& masterValue);

}  // namespace vexctl

#endif  // VEXCTL_TAG_FORECAST_H
