// What the call tables and the store's file layer ask of the fault hook
// (faults.h is the tests' side). Only builds with VEX_FAULT_HOOK use it.
#ifndef VEX_PLATFORM_FAULT_HOOK_H
#define VEX_PLATFORM_FAULT_HOOK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The recorder (faults.h has the format). The tables and the store's file
// layer tell it of each successful call that changes the disk; Recording()
// is the one test a caller makes when this copy does not record.
bool Recording();
// create, sync, syncdir, remove, mkdir, rmdir.
void Record(const char* op, const std::string& path);
// rename, link.
void Record(const char* op, const std::string& from, const std::string& to);
void RecordWrite(const std::string& path, uint64_t offset, const void* data, size_t size);
void RecordTruncate(const std::string& path, uint64_t size);
// The folder a path names its entry in (up to its last separator).
std::string FolderOf(const std::string& path);

// What the recorder knows of an open descriptor or handle.
struct OpenEntry {
    std::string path;
    bool folder = false;
    bool append = false;
    bool writable = false;
    bool removeAtClose = false;
    bool stream = false;  // a C stream writes to it, past the table
    // The file's identity (device and inode; volume and index): a stream
    // closed past the table leaves its entry, and the number may come back
    // for another file.
    uint64_t device = 0;
    uint64_t index = 0;
    uint64_t mark = 0;  // how far its writes have been recorded (the position, or an append's size)
};
void NoteOpen(intptr_t handle, const OpenEntry& entry);
bool FindOpen(intptr_t handle, OpenEntry* entry);
void UpdateOpen(intptr_t handle, const OpenEntry& entry);
// Forgets the handle; its entry in *entry when it had one.
bool NoteClose(intptr_t handle, OpenEntry* entry = nullptr);
// Open files (and those below an open folder) renamed.
void NoteRename(const std::string& from, const std::string& to);
// The handles a stream writes to.
std::vector<intptr_t> OpenStreams();
// A stream was made on the handle (oscall::StreamOpened).
void NoteStream(intptr_t handle);
// The file is opened where the table does not see it (SQLite's own layer):
// a stream of its name still known here was closed past the table, and its
// number may now be the new open's.
void ForgetStreamsOf(const std::string& path);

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
// The record file opened for appends, without the table; -1 when it cannot be.
intptr_t OpenRecordFile(const std::string& path);
// One line in one write, without the table.
void WriteRecordLine(intptr_t file, const std::string& line);
// Starts recording to the file as the copy of the scope (vex, kivservices,
// test); faults.cpp calls it when the copy is loaded.
void BeginRecording(const std::string& path, const char* scope);
// Records what the streams wrote since it was last recorded: before each
// line, so that their bytes come before what the process did next.
void CatchUpStreams();
// Held by a catch-up on this thread: the lines it records catch up nothing.
struct CatchingUp {
    CatchingUp();
    ~CatchingUp();
    static bool Now();
};
// Puts the recording rows in place of the table's originals (they call on to
// the system), so that a test's replacement of a row still records.
void StartRecording();
// Whether the entry exists, without the table.
bool EntryExistsRaw(const std::string& path);
// Whether the store's journal or WAL made by its open has its folder synced
// by SQLite's layer at its first sync.
bool StoreSyncsFolderOfNewJournal();

}  // namespace detail

}  // namespace faults
}  // namespace platform

#endif  // VEX_PLATFORM_FAULT_HOOK_H
