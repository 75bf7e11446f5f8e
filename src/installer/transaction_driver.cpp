// The transaction driver: the work behind the transaction entry points and
// the standalone install path query.
#include "vex/vex.h"

// Not built yet: no entry point reports success for work it has not done.
extern "C" int vex_beginInstall(const char*, const char*, const char*, const char*, const char*,
                                const char**, const char*) {
    return kVexFailure;
}
extern "C" int vex_eula_accepted(const char*) { return kVexFailure; }
extern "C" int vex_set_payload_override(const char*, const char*, const char*, int) { return kVexFailure; }
extern "C" int vex_commitInstall(void) { return kVexFailure; }
extern "C" int vex_abortInstall(void) { return kVexFailure; }
extern "C" int vex_beginUninstall(const char*) { return kVexFailure; }
extern "C" int vex_commitUninstall(void) { return kVexFailure; }
extern "C" int vex_abortUninstall(void) { return kVexFailure; }
extern "C" int vex_sa_get_payload_installpath(const char*, char**) { return kVexFailure; }
extern "C" int vex_sa_cleanup(void) { return kVexFailure; }
