// Mapping between the two status families of vex.h.
#ifndef VEX_INSTALLER_STATUS_H
#define VEX_INSTALLER_STATUS_H

#include "vex/vex.h"

// A non-zero kivconfig status as an entry status: 3->6, 4->9, 5->10, 6->11,
// anything else 257.
inline int MapKivStatus(int kivStatus) {
    switch (kivStatus) {
        case kKivFileNotFound: return kVexFileNotFound;
        case kKivBadArgument: return kVexBadParameter;
        case kKivDatabaseError: return kVexDatabaseError;
        case kKivOverrideError: return kVexOverrideError;
        default: return kVexFailure;
    }
}

#endif  // VEX_INSTALLER_STATUS_H
