// What the call tables and the store's file layer ask of the fault hook
// (faults.h is the tests' side). Only builds with VEX_FAULT_HOOK use it.
#ifndef VEX_PLATFORM_FAULT_HOOK_H
#define VEX_PLATFORM_FAULT_HOOK_H

#include <cstddef>
#include <string>

#include "platform/faults.h"

namespace platform {
namespace faults {

// The errors a row can give, as a set of bits.
constexpr unsigned kNoSpaceBit = 1u << static_cast<unsigned>(FaultError::kNoSpace);
constexpr unsigned kIoBit = 1u << static_cast<unsigned>(FaultError::kIo);
constexpr unsigned kAccessBit = 1u << static_cast<unsigned>(FaultError::kAccess);
constexpr unsigned kExistsBit = 1u << static_cast<unsigned>(FaultError::kExists);
constexpr unsigned kNotFoundBit = 1u << static_cast<unsigned>(FaultError::kNotFound);
constexpr unsigned kAnyErrorBits = kNoSpaceBit | kIoBit | kAccessBit | kExistsBit | kNotFoundBit;

// What the plan asks of one call.
enum class Action { kNone, kFail, kExitAfter };

// Counts a call of the row (a platform row's index, or a store row below)
// and answers what the plan says of it; *error is set for kFail. An
// exit-before ends the process here.
Action Enter(size_t row, FaultError* error);

// Ends the process as the plan's exit-after asks, counts written first.
[[noreturn]] void ExitNow();

// The store's file layer, as rows after the platform's own.
enum class StoreRow {
    kOpen,
    kRead,
    kWrite,
    kTruncate,
    kSync,
    kDelete,
    kLock,
    kUnlock,
    kShmLock,
    kClose,
    kCount
};
size_t RowOf(StoreRow row);

namespace detail {

// Provided by the platform's call table.
struct RowInfo {
    const char* name;
    unsigned errors;
};
size_t PlatformRowCount();
const RowInfo& PlatformRow(size_t row);
// The row's function in use (null: its original), and its original.
void SetPlatformCall(size_t row, CallFunction function);
CallFunction PlatformOriginal(size_t row);
// The file name of the module this copy lives in, found without the table.
bool OwnModuleFileName(std::string* out);
// Appends each line to the file in one write, without the table.
void AppendLines(const std::string& path, const std::string* lines, size_t count);
// Ends the process at once with kFaultExitStatus: no destructors, no atexit.
[[noreturn]] void KillProcess();

}  // namespace detail

}  // namespace faults
}  // namespace platform

#endif  // VEX_PLATFORM_FAULT_HOOK_H
