// Configuration files into and out of the PCD, without an install session:
// ProcessFile records one payload, RemovePayload takes a payload's records
// away again. Both are whole calls, with the product log opened and closed
// around them; the exported entry points and the install session's commit
// share them.
#ifndef VEX_KIVCONFIG_KIVCONFIG_H
#define VEX_KIVCONFIG_KIVCONFIG_H

namespace kivconfig {

// The work of kivconfig_process_file; returns a kivconfig status.
int ProcessFile(const char* configPath, const char* payloadCode, const char* driverCode,
                const char* overridePath);

// The work of kivconfig_remove_payload; returns a kivconfig status.
int RemovePayload(const char* payloadCode);

}  // namespace kivconfig

#endif  // VEX_KIVCONFIG_KIVCONFIG_H
