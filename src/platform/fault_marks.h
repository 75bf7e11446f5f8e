// The marks the libraries put in a recording of the fault hook (faults.h):
// where an entry point answered, where a store handle began and ended its
// transaction. Nothing at all in builds without the hook.
#ifndef VEX_PLATFORM_FAULT_MARKS_H
#define VEX_PLATFORM_FAULT_MARKS_H

#ifdef VEX_FAULT_HOOK
#include <string>

#include "platform/faults.h"
#endif

namespace platform {
namespace faults {

#ifdef VEX_FAULT_HOOK

// "return\t<entry point>\t<status>"; the entry point is named by the text
// up to its first space ("vex_beginInstall STARTED" names vex_beginInstall).
inline void MarkReturn(const char* entry, int status) {
    const std::string text = entry;
    RecordMark("return\t" + text.substr(0, text.find(' ')) + "\t" + std::to_string(status));
}

// "pcd-begin\t<n>", or "pcd-end\t<n>\t<status>" when the handle's End answers.
inline void MarkPcdBegin(unsigned long handle) { RecordMark("pcd-begin\t" + std::to_string(handle)); }
inline void MarkPcdEnd(unsigned long handle, int status) {
    RecordMark("pcd-end\t" + std::to_string(handle) + "\t" + std::to_string(status));
}

#else

inline void MarkReturn(const char*, int) {}
inline void MarkPcdBegin(unsigned long) {}
inline void MarkPcdEnd(unsigned long, int) {}

#endif

}  // namespace faults
}  // namespace platform

#endif  // VEX_PLATFORM_FAULT_MARKS_H
