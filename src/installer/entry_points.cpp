// The two entry points whose whole work is here: the version query and the
// legacy function exported under two names.
#include "kiv/kivservices_api.h"
#include "log/product_log.h"
#include "platform/fault_marks.h"
#include "vex/vex.h"

using productlog::CloseProductLog;
using productlog::OpenProductLog;
using productlog::VexLog;

namespace {
const char kVersionText[] = "2.0.1.10050,53.350203";
}

extern "C" int vex_getversion(int* major, int* minor, int* revision, const char** text) {
    try {
        OpenProductLog();
        VexLog(kKIVLogInformational, "vex_getversion STARTED");
        if (major != nullptr) *major = 2;
        if (minor != nullptr) *minor = 0;
        if (revision != nullptr) *revision = 1;
        if (text != nullptr) *text = kVersionText;
        VexLog(kKIVLogInformational, "vex_getversion ENDED");
    } catch (...) {
        // Nothing leaves an entry point; the version has no status to report.
    }
    // The open counted itself, so the close runs whatever happened above.
    try {
        CloseProductLog();
    } catch (...) {
    }
    platform::faults::MarkReturn("vex_getversion", 0);
    return 0;
}

// Reads no argument, writes no line, touches no state. Its second name,
// vex_sa_get_licensable_entity, is given by the export list (exports.map,
// vex.def): one function at one address.
extern "C" int vex_load_from_config_file(...) { return kVexLegacyEntry; }
