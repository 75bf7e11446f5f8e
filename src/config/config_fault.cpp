#include "config/config_fault.h"

#include <utility>

#include "config/path_conversion.h"
#include "config/xml_nesting.h"

namespace config {

namespace {

std::string Where(const ConfigFault& fault) {
    if (fault.line <= 0) return "";
    return " (line " + std::to_string(fault.line) + ", column " + std::to_string(fault.column) + ")";
}

std::string SystemReason(const char* what, const ConfigFault& fault) {
    return std::string(what) + ": " + platform::ErrorText(fault.osError);
}

}  // namespace

void SetConfigFault(ConfigFault* fault, ConfigFaultKind kind, platform::Error osError) {
    if (fault == nullptr || fault->kind != ConfigFaultKind::kNone) return;
    fault->kind = kind;
    fault->osError = osError;
}

void SetConfigFault(ConfigFault* fault, ConfigFaultKind kind, int line, int column, std::string detail) {
    if (fault == nullptr || fault->kind != ConfigFaultKind::kNone) return;
    fault->kind = kind;
    fault->line = line;
    fault->column = column;
    fault->detail = std::move(detail);
}

std::string DescribeConfigFault(const ConfigFault& fault) {
    switch (fault.kind) {
        case ConfigFaultKind::kNone: return "no fault";
        case ConfigFaultKind::kPathNotUtf8: return "the path is not valid UTF-8";
        case ConfigFaultKind::kPathTooLong:
            return "the path is longer than the reader takes (" + std::to_string(kWidePathUnits - 1) +
                   " UTF-16 units)";
        case ConfigFaultKind::kNotFound: return "no such file";
        case ConfigFaultKind::kNotRegularFile: return "not a regular file";
        case ConfigFaultKind::kCannotRead: return SystemReason("cannot read the file", fault);
        case ConfigFaultKind::kNotTheFileWritten: return "the name no longer leads to the file written";
        case ConfigFaultKind::kTooDeep:
            return "elements are nested deeper than " + std::to_string(kMaxElementDepth) + " levels";
        case ConfigFaultKind::kTooManyAttributes:
            return "an element has more than " + std::to_string(kMaxElementAttributes) + " attributes";
        case ConfigFaultKind::kNotWellFormed: return "not well-formed XML: " + fault.detail + Where(fault);
        case ConfigFaultKind::kWrongRoot:
            if (fault.detail.empty()) return "the document has no root element; expected \"Configuration\"";
            return "the root element is \"" + fault.detail + "\"; expected \"Configuration\"";
        case ConfigFaultKind::kNotAnElement:
            return "the file holds a \"" + fault.detail + "\" that is not an element" + Where(fault);
        case ConfigFaultKind::kDataWithoutKey:
            return "the file holds a \"Data\" element without a \"key\" attribute" + Where(fault);
        case ConfigFaultKind::kNoPayload: return "no \"Payload\" element to stamp the payload code into";
        case ConfigFaultKind::kStampChangesKeys:
            return "the stamped file would not read back with the keys it holds now";
        case ConfigFaultKind::kNotWritten:
            if (!fault.detail.empty()) return "not written: " + fault.detail;
            if (fault.osError == platform::Error::kNone) return "not written";
            return SystemReason("not written", fault);
        case ConfigFaultKind::kNoFreeName: return "no free name in the temporary directory";
        case ConfigFaultKind::kNoTempDirectory: return "no temporary directory";
    }
    return "unknown fault";
}

}  // namespace config
