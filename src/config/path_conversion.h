// The conversion every configuration file access runs its path through
// before the file is opened: UTF-8 to UTF-16 into a MAX_PATH-sized buffer.
#ifndef VEX_CONFIG_PATH_CONVERSION_H
#define VEX_CONFIG_PATH_CONVERSION_H

#include <stddef.h>

#include "config/config_fault.h"

namespace config {

// UTF-16 units of a converted path, terminator included.
constexpr size_t kWidePathUnits = 260;

// Converts path into wide (kWidePathUnits units, zeroed first). On failure it
// writes "parseconfig: error converting to wide char: <reason>" and then
// "parseconfig: input string was <path>" to standard error, leaves wide
// empty and answers false, so the caller's open fails; *fault, when given,
// then says whether the path is too long or not UTF-8.
bool ConvertConfigPath(const char* path, char16_t* wide, ConfigFault* fault = nullptr);

}  // namespace config

#endif  // VEX_CONFIG_PATH_CONVERSION_H
