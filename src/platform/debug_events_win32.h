// The debugger's side of the debug output on Windows, for the tests: the
// event loop a debugger of one process runs.
#ifndef VEX_PLATFORM_DEBUG_EVENTS_WIN32_H
#define VEX_PLATFORM_DEBUG_EVENTS_WIN32_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <string>

namespace platform {

// Serves the debug events of the process this thread debugs, handing each
// string it gives the debugger (read through memory, a handle with
// PROCESS_VM_READ) to onString, until the process exits, onString answers
// false, or no event comes within timeoutMs.
void ServeDebugEvents(HANDLE memory, DWORD timeoutMs,
                      const std::function<bool(const std::string&)>& onString);

}  // namespace platform

#endif  // VEX_PLATFORM_DEBUG_EVENTS_WIN32_H
