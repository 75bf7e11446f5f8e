// One bounded PCD read: into a zeroed buffer of kPCDValueSize bytes, so that
// a read that finds nothing gives "" and a value is always terminated.
#ifndef VEX_SERVICES_PCD_VALUE_H
#define VEX_SERVICES_PCD_VALUE_H

#include <string>

#include "kiv/kivservices_api.h"

namespace services {

// The value of key in subdomain of the given database; the read's own
// result goes to *result when result is not null.
std::string ReadPcdValue(KIVHandle pcd, const char* key, const char* subdomain, PCDDatabase database,
                         int* result = nullptr);

// The same read in the Master PCD.
inline std::string ReadMasterValue(KIVHandle pcd, const char* key, const std::string& subdomain,
                                   int* result = nullptr) {
    return ReadPcdValue(pcd, key, subdomain.c_str(), kMasterPCD, result);
}

}  // namespace services

#endif  // VEX_SERVICES_PCD_VALUE_H
