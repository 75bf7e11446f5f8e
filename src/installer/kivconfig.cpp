// Configuration files into and out of the PCD.
#include "vex/vex.h"

// Not built yet: no entry point reports success for work it has not done.
extern "C" int kivconfig_process_file(const char*, const char*, const char*, const char*) {
    return kKivFailure;
}

extern "C" int kivconfig_remove_payload(const char*) { return kKivFailure; }
