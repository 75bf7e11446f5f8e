// One PCD read as the record does them: into a zeroed buffer of
// kPCDValueSize bytes, so that a read that finds nothing gives "".
#ifndef VEX_RECORD_PCD_VALUE_H
#define VEX_RECORD_PCD_VALUE_H

#include <string>

#include "services/kivservices_api.h"

// The value of key in subdomain of the Master PCD; the read's own result
// goes to *result when result is not null.
std::string ReadMasterValue(KIVHandle pcd, const char* key, const std::string& subdomain,
                            int* result = nullptr);

#endif  // VEX_RECORD_PCD_VALUE_H
