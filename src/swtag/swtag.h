// The tagging API: creates or refreshes a product's ISO/IEC 19770-2 software
// identification tag in the shared tag directory. Called in the order
// swtag_start, swtag_set_value (once per value), swtag_write, swtag_end;
// each operation is safe in any state. The swtag_ functions and the SWTAG_
// results keep the names and case the interface text gives them.
#ifndef VEX_SWTAG_SWTAG_H
#define VEX_SWTAG_SWTAG_H

#include <stdint.h>

namespace swtag {

enum : uint16_t {
    SWTAG_OK = 0,
    SWTAG_NO_TAG_DIRECTORY = 260,
    SWTAG_NOT_STARTED = 520,
    SWTAG_INVALID_ARGUMENT = 521
};

// Value codes of swtag_set_value.
enum : int {
    kSWTagEntitlementRequired = 0,
    kSWTagVersionName = 2,
    kSWTagVersionMajor = 3,
    kSWTagVersionMinor = 4,
    kSWTagVersionBuild = 5,
    kSWTagVersionReview = 6,
    kSWTagManufacturerName = 7,
    kSWTagManufacturerGuid = 8,
    kSWTagActivationStatus = 11,
    kSWTagChannelType = 12,
    kSWTagCustomerType = 13,
    kSWTagSerialNumber = 14
};

uint16_t swtag_start(const char* productName, const char* licensingCode, const char* locale);
uint16_t swtag_set_value(int code, const char* value);
uint16_t swtag_write();
uint16_t swtag_end();

}  // namespace swtag

#endif  // VEX_SWTAG_SWTAG_H
