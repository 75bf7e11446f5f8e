#include "config/path_conversion.h"

#include <string>

#include "platform/platform.h"

namespace config {

namespace {

std::string ReasonText(platform::ConvertResult result) {
    switch (result) {
        case platform::ConvertResult::kInvalidParameter: return "ERROR_INVALID_PARAMETER";
        case platform::ConvertResult::kInsufficientBuffer: return "ERROR_INSUFFICIENT_BUFFER";
        case platform::ConvertResult::kInvalidFlags: return "ERROR_INVALID_FLAGS";
        case platform::ConvertResult::kNoUnicodeTranslation: return "ERROR_NO_UNICODE_TRANSLATION";
        default: break;
    }
    // A result without a name here is still reported, by its number.
    return "unknown (" + std::to_string(static_cast<long>(result)) + ")";
}

}  // namespace

bool ConvertConfigPath(const char* path, char16_t* wide, ConfigFault* fault) {
    for (size_t i = 0; i < kWidePathUnits; ++i) wide[i] = 0;
    platform::ConvertResult result = platform::Utf8ToUtf16(path, wide, kWidePathUnits);
    if (result == platform::ConvertResult::kOk) return true;
    for (size_t i = 0; i < kWidePathUnits; ++i) wide[i] = 0;
    SetConfigFault(fault, path == nullptr ? ConfigFaultKind::kNotFound
                          : result == platform::ConvertResult::kInsufficientBuffer
                              ? ConfigFaultKind::kPathTooLong
                              : ConfigFaultKind::kPathNotUtf8);
    // Two writes, no line end: the messages go out exactly as they always have.
    std::string reason = "parseconfig: error converting to wide char: " + ReasonText(result);
    platform::WriteStandardError(reason.c_str());
    std::string input = "parseconfig: input string was ";
    input += path != nullptr ? path : "(null)";
    platform::WriteStandardError(input.c_str());
    return false;
}

}  // namespace config
