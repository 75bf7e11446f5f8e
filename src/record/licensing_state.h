// The product's licensing state: what the tagging driver writes into a tag
// besides the product name. It sits behind LicensingStateSource so that a
// licensing service can take the place of the PCD without touching the driver.
#ifndef VEX_RECORD_LICENSING_STATE_H
#define VEX_RECORD_LICENSING_STATE_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

#include "kiv/kivservices_api.h"

namespace record {

// A language kind and the five flag bytes F0 to F4.
struct LanguageDescription {
    uint16_t kind = 0;
    uint8_t flags[5] = {0, 0, 0, 0, 0};
};

// Every item starts at the value the driver uses when the source gives nothing.
struct ProductLicensingState {
    int32_t productNumber = 0;
    bool hasLanguage = false;
    LanguageDescription language;
    uint32_t productInfoStatus = 0;
    bool hasVersion = false;
    std::string version;  // at most 15 characters
    std::string entitlementRequired = "false";
    std::string activationStatus;
    std::string category;
    std::string serialNumber;
};

class LicensingStateSource {
public:
    virtual ~LicensingStateSource() = default;
    // The state of the product whose licensing code is given. pcd is the
    // tagging run's own PCD handle, for sources that read the PCD.
    virtual ProductLicensingState Read(KIVHandle pcd, const std::string& licensingCode) = 0;
};

// The default source: the "LicensingState.*" keys of the licensing code's
// subdomain in the Master PCD, where a product's application.xml can put
// them. A key that is absent, empty or not of its form gives the item's
// fallback.
class PCDLicensingStateSource : public LicensingStateSource {
public:
    ProductLicensingState Read(KIVHandle pcd, const std::string& licensingCode) override;
};

// The state from the "LicensingState.*" values that valueOf gives for a key
// ("" for an absent one), each item falling back as described above. The
// default source reads them from the PCD; tools give the values of a file.
ProductLicensingState ParseLicensingState(const std::function<std::string(const char* key)>& valueOf);

// Keys of the default source.
constexpr const char kKeyStateProductNumber[] = "LicensingState.ProductNumber";
constexpr const char kKeyStateLanguageKind[] = "LicensingState.LanguageKind";
constexpr const char kKeyStateLanguageFlags[] = "LicensingState.LanguageFlags";
constexpr const char kKeyStateProductInfoStatus[] = "LicensingState.ProductInfoStatus";
constexpr const char kKeyStateProductVersion[] = "LicensingState.ProductVersion";
constexpr const char kKeyStateEntitlementRequired[] = "LicensingState.EntitlementRequired";
constexpr const char kKeyStateActivationStatus[] = "LicensingState.ActivationStatus";
constexpr const char kKeyStateCategory[] = "LicensingState.Category";
constexpr const char kKeyStateSerialNumber[] = "LicensingState.SerialNumber";

// The version text keeps at most this many characters (a 16-byte buffer).
constexpr size_t kMaxVersionLength = 15;

}  // namespace record

#endif  // VEX_RECORD_LICENSING_STATE_H
