// The PCD layout as the system uses it: the keys it names itself. The two
// databases (kMasterPCD, kCachePCD) and the key the service library reads
// itself are declared with the service interface.
#ifndef VEX_SERVICES_PCD_LAYOUT_H
#define VEX_SERVICES_PCD_LAYOUT_H

#include <stddef.h>

#include "kiv/kivservices_api.h"

namespace services {

// Every PCD value the system reads goes into a zeroed buffer of this size.
constexpr size_t kPCDValueSize = 512;

// Payload subdomain.
constexpr const char kKeyDefaultDriverPayload[] = "DefaultDriverPayload";
constexpr const char kKeyInstallDate[] = "InstallDate";
constexpr const char kKeyKIVConfigPath[] = "KIVConfigPath";
constexpr const char kKeyKIVConfigRelativePath[] = "KIVConfigRelativePath";
constexpr const char kKeyLicensingCode[] = KIV_KEY_LICENSING_CODE;
constexpr const char kKeyMediaTag[] = "MediaTag";

// The related-code keys of a payload subdomain, in the order the payload's
// removal reads them: each names a subdomain cleared with the payload. The
// numbered ones are "WirelinkCode" with "1", "2" and "3" appended.
constexpr const char* const kRelatedCodeKeys[] = {"WirelinkCode", "WirelinkCode1", "WirelinkCode2",
                                                  "WirelinkCode3", "VeloraUpdaterCode"};

// Licensing-code subdomain.
constexpr const char kKeyPayloadCode[] = "PayloadCode";
constexpr const char kKeyEulaAccepted[] = "EULA_ACCEPTED";
constexpr const char kKeyEulaLanguage[] = "EULA_LANGUAGE";
constexpr const char kKeyIsoTaggingDisabled[] = "ISO_TAGGING_DISABLED";
constexpr const char kKeyProductNamePrefix[] = "KEEL_APP";

}  // namespace services

#endif  // VEX_SERVICES_PCD_LAYOUT_H
