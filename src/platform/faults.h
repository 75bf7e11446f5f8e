// The fault hook, for tests: a plan that fails or ends the process at a
// chosen call of one row of the operating-system call table (or of the
// store's file layer), and the count of every row's calls. Only builds made
// with VEX_FAULT_HOOK have it; there, each copy of the platform layer (the
// one inside libvex, the one inside the service library, a test program's
// own) has its own plan and counts.
//
// A plan is a list of items separated by ';', each [SCOPE:]ROW@N[+]=ACTION:
// the Nth call of the row counted from when the plan was set, or with '+'
// that call and every later one; ACTION is ENOSPC, EIO, EACCES, EEXIST or
// ENOENT (the call fails with that error, as the platform gives it), or
// exit-before / exit-after (the process ends at once with status 86, before
// or after the real call). SCOPE is "vex", "kivservices" or "test"; an item
// without one applies to every copy.
//
// Every copy reads VEX_FAULTS (a plan) and VEX_FAULT_COUNTS (a file that
// gets "<scope> <row> <count>" lines at exit) once, when it is loaded.
//
// It reads VEX_FAULT_RECORD then too: a file that gets one line for each
// successful call that changes the disk, appended with one write a line so
// that the copies of a process interleave in call order (the recorder's own
// writes are not counted, failed or recorded). Fields are separated by one
// TAB, a line ends with "\n", <scope> is vex, kivservices or test:
//   <scope> create   <path>                 the open made the file
//   <scope> write    <path> <offset> <hex>  bytes written at that offset
//   <scope> truncate <path> <size>
//   <scope> sync     <path>                 the file's data and size are durable
//   <scope> syncdir  <path>                 the folder's entries are durable
//   <scope> rename   <from> <to>
//   <scope> link     <from> <to>
//   <scope> remove   <path>
//   <scope> mkdir    <path>
//   <scope> rmdir    <path>
//   <scope> mark     <text>                 a point the code or a test names
// Paths are absolute (a relative or *at call's resolved against its
// folder; on Windows the UTF-8 of the wide name, with the call's
// separators), with '%' and bytes below 0x20 written as %XX (upper-case
// hex); bytes are lower-case hex. A Windows move with write-through is its
// rename and then syncdir of the target's folder (and the source's, if
// another). A store journal or WAL made by its open gets syncdir of its
// folder after its first sync where SQLite's layer syncs the folder then
// (POSIX). The store's -shm file is written through a memory map: only its
// create and remove are seen.
#ifndef VEX_PLATFORM_FAULTS_H
#define VEX_PLATFORM_FAULTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace faults {

// ENOSPC, EIO, EACCES, EEXIST, ENOENT; on Windows ERROR_DISK_FULL,
// ERROR_WRITE_FAULT (ERROR_READ_FAULT for reads), ERROR_ACCESS_DENIED,
// ERROR_FILE_EXISTS or ERROR_ALREADY_EXISTS (as the call gives it),
// ERROR_FILE_NOT_FOUND.
enum class FaultError { kNoSpace, kIo, kAccess, kExists, kNotFound };

// The exit status of a process ended by the plan.
constexpr int kFaultExitStatus = 86;

// Replaces the plan and sets every count back to 0. A plan that does not
// parse (or names a row or scope nobody has) is refused, with the reason in
// *why, and the plan in force stays.
bool SetPlan(const std::string& plan, std::string* why = nullptr);
void ClearPlan();

// The calls of the row in this copy since the plan was last set.
uint64_t CallCount(const std::string& row);

// Every row of this platform's table, and of the store's file layer.
std::vector<std::string> RowNames();

// The errors the row can give; none for an unknown row.
std::vector<FaultError> ErrorsOf(const std::string& row);

// "ENOSPC", "EIO", ... as a plan names the error.
const char* FaultErrorName(FaultError error);

// A function in place of a platform row's, in this copy only, for a test
// that must see a call's arguments or the state at that moment. It has the
// row's own type (os_calls_posix.h, os_calls_win32.h), passed as a
// CallFunction; OriginalCall gives the real one to call on to. The plan
// and counts still apply: the replacement is what the row calls. False
// for a row the platform's table does not have (the store's rows included).
using CallFunction = void (*)();
bool SetCall(const std::string& row, CallFunction function);
CallFunction OriginalCall(const std::string& row);
// Every row back to its original.
void RestoreCalls();

// Records "mark\t<text>" when this copy records (VEX_FAULT_RECORD); else
// nothing. The text is written as given, but for '%', CR and LF as %XX.
void RecordMark(const std::string& text);

}  // namespace faults
}  // namespace platform

#endif  // VEX_PLATFORM_FAULTS_H
