// The words for a platform error, the same on every platform, so that a
// message reads alike wherever it is shown.
#include "platform/platform.h"

namespace platform {

const char* ErrorText(Error error) {
    switch (error) {
        case Error::kNone: return "no error";
        case Error::kNotFound: return "not found";
        case Error::kExists: return "already exists";
        case Error::kNotRegular: return "not a regular file";
        case Error::kAccessDenied: return "access denied";
        case Error::kNoSpace: return "no space left on the device";
        case Error::kInUse: return "in use by another process";
        case Error::kIo: return "input/output error";
        case Error::kOther: break;
    }
    return "the system refused";
}

}  // namespace platform
