// The two kivconfig_ entry points. Their whole call, barrier and product log
// included, is the kivconfig operation the install session's commit also
// runs, so the frame here only hands it on.
#include "kivconfig/kivconfig.h"
#include "vex/vex.h"

extern "C" int kivconfig_process_file(const char* configPath, const char* payloadCode, const char* driverCode,
                                      const char* overridePath) {
    return kivconfig::ProcessFile(configPath, payloadCode, driverCode, overridePath);
}

extern "C" int kivconfig_remove_payload(const char* payloadCode) {
    return kivconfig::RemovePayload(payloadCode);
}
