// The two kivconfig_ entry points. Their whole call, barrier and product log
// included, is the kivconfig operation the install session's commit also
// runs, so the frame here only hands it on.
#include "kivconfig/kivconfig.h"
#include "platform/fault_marks.h"
#include "vex/vex.h"

extern "C" int kivconfig_process_file(const char* configPath, const char* payloadCode, const char* driverCode,
                                      const char* overridePath) {
    const int status = kivconfig::ProcessFile(configPath, payloadCode, driverCode, overridePath);
    platform::faults::MarkReturn("kivconfig_process_file", status);
    return status;
}

extern "C" int kivconfig_remove_payload(const char* payloadCode) {
    const int status = kivconfig::RemovePayload(payloadCode);
    platform::faults::MarkReturn("kivconfig_remove_payload", status);
    return status;
}
