/*
 * Reads one PCD value through the service wrapper into a local buffer and returns it as a string,
 * with the read's status passed back on request.
 */
#include "services/pcd_value.h"

#include <cstring>

#include "services/pcd_layout.h"
#include "services/service_wrappers.h"

namespace services {

std::string ReadPcdValue(KIVHandle pcd, const char* key, const char* subdomain, PCDDatabase database,
                         int* result) {
    char buffer[kPCDValueSize];
    std::memset(buffer, 0, sizeof buffer);
    int stat = C_KIVPCDServiceValueForKeyInSubDomain(pcd, buffer, static_cast<int>(sizeof buffer), key,
                                                     subdomain, database);
    if (result != nullptr) *result = stat;
    // A value that filled the buffer would be cut to 511 characters here.
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

}  // namespace services
