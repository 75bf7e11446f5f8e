#include "status_names.h"

#include "vex/status.h"
#include "vex/vex.h"

namespace vexctl {

std::string StatusName(StatusFamily family, int status) {
    const char* name = family == StatusFamily::kEntry ? vex_status_name(status) : vex_kiv_status_name(status);
    return name != nullptr ? name : "(unknown)";
}

// The number is printed before the name, so a value that StatusName can only call "(unknown)" can
// still be identified from the output.
std::string DescribeStatus(const std::string& call, StatusFamily family, int status) {
    return call + ": " + std::to_string(status) + " " + StatusName(family, status);
}

namespace {

// An empty path falls back to the bare name vex.log, so the advice still reads as a full sentence.
std::string ProductLog(const AdvicePaths& paths) {
    return paths.productLog.empty() ? "the product log vex.log" : "the product log " + paths.productLog;
}

// With no path to show, the text names the command that prints it.
std::string Store(const AdvicePaths& paths) {
    return paths.store.empty() ? "the PCD store (vexctl paths names it)" : "the PCD store " + paths.store;
}

}  // namespace

std::string StatusAdvice(StatusFamily family, int status, const AdvicePaths& paths) {
    if (family == StatusFamily::kEntry) {
        switch (status) {
            case kVexSameSessionOpen:
            case kVexOtherSessionOpen: return "a session was already open and has been ended; begin again";
            case kVexNotBegun:
                return "no transaction was open for this call (or the session refused it); begin first";
            case kVexFileNotFound: return "check that the application.xml and the override directory exist";
            case kVexSyntaxError:
                return "the payload's recorded application.xml could not be read; run 'vexctl check' on it";
            case kVexBadParameter: return "a required argument is missing or empty";
            case kVexDatabaseError:
                return "a PCD read or write failed; check " + Store(paths) + " and " + ProductLog(paths);
            case kVexOverrideError:
                return "application.xml.override could not be read; run 'vexctl check' on it";
            case kVexFailure: return "see " + ProductLog(paths) + " for the failing step";
            // kVexOK, kVexLegacyEntry and values outside the family end here; the empty text tells
            // the caller to print no advice.
            default: return "";
        }
    }
    switch (status) {
        case kKivFileNotFound: return "the configuration file does not exist";
        case kKivBadArgument: return "a required argument is missing or empty";
        case kKivDatabaseError:
            return "the PCD could not be checked, created or written; check " + Store(paths);
        // Unlike the database error above, this status leaves the rest of the configuration
        // stored, and the text says so.
        case kKivOverrideError:
            return "application.xml.override could not be read (everything else was stored); run 'vexctl "
                   "check' on it";
        case kKivFailure:
            return "a file could not be written, read or parsed; run 'vexctl check' and see " +
                   ProductLog(paths);
        default: return "";
    }
}

}  // namespace vexctl
