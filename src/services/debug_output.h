// The debug-output channel: lines that cannot rely on the logging service
// because they report that the service library or an entry point is missing.
#ifndef VEX_SERVICES_DEBUG_OUTPUT_H
#define VEX_SERVICES_DEBUG_OUTPUT_H

#include <stdarg.h>

namespace services {

// Writes category, ": ", the formatted message, CR LF as one debug string.
// The message is cut at 4093 characters; an allocation or formatting failure
// drops the line.
void WriteDebugLine(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WriteDebugLineV(const char* category, const char* format, va_list args);

}  // namespace services

#endif  // VEX_SERVICES_DEBUG_OUTPUT_H
