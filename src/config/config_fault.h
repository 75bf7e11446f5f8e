// Why the reader of the application.xml format or one of its two writers
// refused a file: what went wrong, where in the file, and the system's
// reason where the system refused. The readers and writers still answer
// their own result values; a caller that names the failure asks for this.
#ifndef VEX_CONFIG_CONFIG_FAULT_H
#define VEX_CONFIG_CONFIG_FAULT_H

#include <string>

#include "platform/platform.h"

namespace config {

enum class ConfigFaultKind {
    kNone,
    kPathNotUtf8,        // the path is not valid UTF-8
    kPathTooLong,        // the path does not fit the reader's kWidePathUnits
    kNotFound,           // nothing at the path (osError says more)
    kNotRegularFile,     // a directory, a FIFO, a device; a link where none is followed
    kCannotRead,         // there, but not opened or not read (osError)
    kNotTheFileWritten,  // the name no longer leads to the file this process wrote
    kTooDeep,            // elements nested deeper than kMaxElementDepth
    kTooManyAttributes,  // an element with more than kMaxElementAttributes
    kNotWellFormed,      // the parser's words in detail, with line and column
    kWrongRoot,          // detail: the root element's name; empty when there is none
    kNotAnElement,       // detail: "Payload", "Other" or "Data" found as a comment or text
    kDataWithoutKey,     // detail: the element's attribute names, each followed by a space
    kNoPayload,          // the stamp: no "Payload" element to stamp
    kStampChangesKeys,   // the stamp would change the file in more than the code
    kNotWritten,         // a writer's file was not made or written (osError)
    kNoFreeName,         // the driver configuration file found no free name
    kNoTempDirectory,    // the driver configuration file has nowhere to go
};

struct ConfigFault {
    ConfigFaultKind kind = ConfigFaultKind::kNone;
    int line = 0;  // where in the file, from 1; 0 when no place is meant
    int column = 0;
    platform::Error osError = platform::Error::kNone;
    std::string detail;
};

// Stores a fault for a caller that asked; a later one never replaces the first.
void SetConfigFault(ConfigFault* fault, ConfigFaultKind kind,
                    platform::Error osError = platform::Error::kNone);
// The same, with the place in the file (0, 0 for none) and the detail.
void SetConfigFault(ConfigFault* fault, ConfigFaultKind kind, int line, int column, std::string detail);

// The fault in words, without the file's path ("elements are nested deeper
// than 256 levels", "not well-formed XML: ... (line 2, column 5)").
std::string DescribeConfigFault(const ConfigFault& fault);

}  // namespace config

#endif  // VEX_CONFIG_CONFIG_FAULT_H
