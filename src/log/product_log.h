// The product log "vex.log" in the temporary directory, written through the
// logging service of the service library.
#ifndef VEX_LOG_PRODUCT_LOG_H
#define VEX_LOG_PRODUCT_LOG_H

#include <stddef.h>
#include <stdint.h>

#include "kiv/kivservices_api.h"

namespace productlog {

// The log is one per process: its logging service, the opens not yet
// matched by a close, and whether an open has set up, or tried to set up,
// the service. Only the calls below change it.
struct ProductLogState {
    KIVHandle service;  // service argument of every product log line
    int32_t openCount;
    bool initialized;
};
ProductLogState CurrentProductLogState();

// True while an open has a logging service to write to.
bool ProductLogHasService();

// The log's path: the temporary directory, the separator and "vex.log".
// False when there is no temporary directory or the path does not fit
// size: the path is never cut.
bool ProductLogPath(char* path, size_t size);

// Opens the log, or re-enters it when it is already open.
void OpenProductLog();
// Leaves the log; the close that brings the count to 0 releases the service.
int CloseProductLog();
// False for a null path; true when nothing exists at the path or its first
// line (at most 127 characters kept) holds the marker.
bool HasLogMarker(const char* path);

// One product log line: C_KIVLog(the log's service, "VEX", level, -1, ...).
void VexLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace productlog

#endif  // VEX_LOG_PRODUCT_LOG_H
