/*
 * Turns the texts stored for a licensing code into a typed state. ParseLicensingState begins with
 * the defaults of the struct and replaces an item only when its text has the right form, so a
 * malformed value is dropped without an error. It gets the texts through a callback, which the PCD
 * source binds to reads in the licensing code's subdomain. The parsing helpers write their output
 * only on success, and the fallbacks depend on that.
 */
#include "record/licensing_state.h"

#include <cstring>
#include <vector>

#include "services/pcd_value.h"

using services::ReadMasterValue;

namespace record {

namespace {

// Decimal digits only, at most max; false for anything else, empty included.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t* out) {
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checking after each digit stops long input early and keeps the sum from wrapping: with
        // limits of at most 4294967295, the next step stays far below the 64-bit range.
        if (value > max) return false;
    }
    *out = value;
    return true;
}

// An optional "-" then decimal digits, within the signed 32-bit range.
bool ParseInt32(const std::string& text, int32_t* out) {
    bool negative = !text.empty() && text[0] == '-';
    uint64_t magnitude = 0;
    // The negative side reaches one further, so "-2147483648" is accepted. Its magnitude does not
    // fit in an int32_t, which is why the sign is applied in 64 bits.
    uint64_t limit = negative ? 2147483648u : 2147483647u;
    if (!ParseUnsigned(negative ? text.substr(1) : text, limit, &magnitude)) return false;
    *out =
        negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    return true;
}

// Exactly five byte values joined by ",".
bool ParseFlags(const std::string& text, uint8_t flags[5]) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (parts.size() != 5) return false;
    // The bytes are collected here first, so a bad later part, as in "9,0,0,0,256", leaves the
    // caller's flags untouched.
    uint8_t parsed[5];
    for (size_t i = 0; i < 5; ++i) {
        uint64_t value = 0;
        if (!ParseUnsigned(parts[i], 255, &value)) return false;
        parsed[i] = static_cast<uint8_t>(value);
    }
    std::memcpy(flags, parsed, sizeof parsed);
    return true;
}

}  // namespace

ProductLicensingState ParseLicensingState(const std::function<std::string(const char* key)>& value) {
    ProductLicensingState state;

    int32_t number = 0;
    if (ParseInt32(value(kKeyStateProductNumber), &number)) state.productNumber = number;

    uint64_t kind = 0;
    if (ParseUnsigned(value(kKeyStateLanguageKind), 65535, &kind)) {
        state.hasLanguage = true;
        state.language.kind = static_cast<uint16_t>(kind);
        // The result is not needed: malformed flags stay all zero, and the description still
        // counts because its kind was valid.
        ParseFlags(value(kKeyStateLanguageFlags), state.language.flags);
    }

    uint64_t status = 0;
    if (ParseUnsigned(value(kKeyStateProductInfoStatus), 4294967295u, &status))
        state.productInfoStatus = static_cast<uint32_t>(status);

    std::string version = value(kKeyStateProductVersion);
    if (!version.empty()) {
        state.hasVersion = true;
        state.version = version.substr(0, kMaxVersionLength);
    }

    std::string entitlement = value(kKeyStateEntitlementRequired);
    if (entitlement == "true" || entitlement == "false") state.entitlementRequired = entitlement;

    state.activationStatus = value(kKeyStateActivationStatus);
    state.category = value(kKeyStateCategory);
    state.serialNumber = value(kKeyStateSerialNumber);
    return state;
}

ProductLicensingState PCDLicensingStateSource::Read(KIVHandle pcd, const std::string& licensingCode) {
    return ParseLicensingState([&](const char* key) { return ReadMasterValue(pcd, key, licensingCode); });
}

}  // namespace record
