// The operating-system layer. Everything in the system, the service library
// and vexctl that touches the operating system goes through here; posix.cpp
// and win32.cpp implement it.
// Names are chosen so that they never collide with the macros <windows.h>
// defines (DeleteFile, CreateDirectory, MoveFile, GetTempPath ...).
//
// Paths are UTF-8 byte strings. Unless a routine says otherwise, nothing here
// follows a symbolic link at the last component of a path.
#ifndef VEX_PLATFORM_PLATFORM_H
#define VEX_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// ---- Paths ------------------------------------------------------------------

// The path separator of this platform ("/" on POSIX, "\\" on Windows).
extern const char kPathSeparator[];

// The folder part of a path, up to its last separator ("/"; on Windows "\"
// or "/"): "." when there is none, the root itself for a name in the root.
std::string DirectoryPart(const std::string& path);

// The path of name in the folder dir.
std::string JoinPath(const std::string& dir, const std::string& name);

// True when the path names one file whatever the working directory ("/..."
// on POSIX; "X:\..." or "\\server\..." on Windows).
bool IsAbsolutePath(const char* path);

// The absolute form of a path, naming what the file system would open for
// it: a relative path is joined to the working directory, the directory part
// is resolved as the file system resolves it (so ".." after a linked
// directory leads where the link leads), and the last component is kept as
// given, so a link there stays a link. A last component of "." or ".." is
// resolved with the directory. The part of the directory that does not
// exist is normalized as text. False for an empty path or when the working
// directory cannot be read.
bool AbsolutePath(const char* path, std::string* out);

// The current working directory; false when it cannot be read, with the
// system's reason in *why when why is given.
bool CurrentDirectory(std::string* out, std::string* why = nullptr);

// Makes the directory the working directory. True on success.
bool ChangeDirectory(const char* path);

// ---- What went wrong --------------------------------------------------------

// What went wrong, as far as a caller tells failures apart or names them;
// each platform maps its own error codes onto these once.
enum class Error {
    kNone,
    kNotFound,      // nothing at the path, or a directory on the way is missing
    kExists,        // the name is taken (a file to be created as new)
    kNotRegular,    // something is there, but no regular file (a link refused, a FIFO, a directory)
    kAccessDenied,  // the caller's rights do not allow it
    kNoSpace,       // the disk or the caller's quota is full
    kInUse,         // another process holds the file (Windows: a sharing violation)
    kIo,            // the device failed to read or write
    kOther
};

// The error in a few words for a message ("not found", "access denied"...).
const char* ErrorText(Error error);

// ---- Looking at files and folders -------------------------------------------

// True when a file-system entry of any kind exists at the path. A symbolic
// link is an entry even when it dangles; it is never looked through.
bool EntryExists(const char* path);

// True when the path itself is a directory (a link to a directory is not).
bool IsDirectory(const char* path);

// True when the path itself is a regular file (a link to one is not).
bool IsRegularFile(const char* path);

// True when the path itself is a symbolic link.
bool IsSymbolicLink(const char* path);

// Size in bytes of the regular file at the path (not followed); false when
// there is none.
bool FileSize(const char* path, uint64_t* size);

// Last modification time of the entry, in nanoseconds since 1970; false when
// there is none. Used to tell whether a file was rewritten.
bool ModificationTime(const char* path, int64_t* nanoseconds);

// How many names the entry itself has (hard links; a link is not followed).
// False when there is no entry or it cannot be read.
bool LinkCount(const char* path, uint64_t* count);

// The names in a directory, without "." and "..", in no particular order. A
// link at the path is not looked through. False when it cannot be read.
bool ListDirectory(const char* path, std::vector<std::string>* names);

// ---- Making, renaming and removing ------------------------------------------

// Deletes the entry (a link itself, never its target). True on success;
// on failure what went wrong is in *error when error is given.
bool RemoveFile(const char* path, Error* error = nullptr);

// Creates one directory, with every permission the umask allows. True on
// success; on failure what went wrong is in *error when error is given.
bool MakeDirectory(const char* path, Error* error = nullptr);

// Renames from to to, replacing to. True on success; on failure what went
// wrong is in *error when error is given.
bool RenameFile(const char* from, const char* to, Error* error = nullptr);

// Gives the file at from the name to only when nothing is there yet (the
// name is never replaced), and drops the name from. False when to exists or
// the move failed; from is then left as it was.
bool RenameNoReplace(const char* from, const char* to);

// Creates every missing directory of the path from the top down, each with
// only its owner allowed in (mode 0700). True when the path names a
// directory afterwards (a link to one counts). On failure *why is "<the
// directory that could not be made>: <the system's reason>", or empty when
// the path exists but is no directory.
bool MakeDirectoryTree(const char* path, std::string* why);

// Forces the directory entry of the file at the path (its name, as created
// or renamed) to stable storage, by syncing the directory that holds it. A
// platform whose file system journals names does nothing. True on success.
bool SyncParentDirectory(const char* path);

// ---- Opening and reading files ----------------------------------------------

// Every mode that opens an existing file opens it without waiting (a FIFO or
// a device never blocks the open) and refuses anything but a regular file.
// The reading modes never wait on another account's hold on the file either
// (Windows: its oplock); such a file cannot be opened now.
enum class OpenMode {
    kRead,             // existing regular file, binary reading (links followed)
    kReadNoFollow,     // as kRead, but a link is refused
    kWriteTruncate,    // create or truncate, binary writing (links followed)
    kCreateExclusive,  // create a new file, never one that exists or a link; mode 0600
    kAppendNoFollow,   // appending: an existing regular file (no link) is opened as it
                       // is, never created; a missing one is created exclusively, mode
                       // 0600, and a name taken meanwhile is refused
    kEmptyNoFollow,    // open an existing regular file (no link) for writing and truncate it
    kCreateHeld        // as kCreateExclusive, and held by the stream until it is closed
                       // (POSIX: an open-file-description lock; Windows: shared for reading
                       // only), so that SweepAbandonedFiles never takes it meanwhile
};

// Opens a stdio stream on the path. Null on failure, with what went wrong
// in *error when error is given.
std::FILE* OpenFile(const char* path, OpenMode mode, Error* error = nullptr);

// Flushes the stream and forces its data to stable storage. True on success.
bool SyncFile(std::FILE* file);
// Flushes the stream to the system, through the layer's table of calls (so
// that a test's fault hook sees the write). True on success.
bool FlushFile(std::FILE* file);

// Whole-file read of a regular file (not through a link unless followLinks).
// False, with out untouched, when the file holds more than maxBytes: the
// read stops there, so an oversized file never costs more than the limit.
bool ReadWholeFile(const char* path, bool followLinks, std::string* out, uint64_t maxBytes = UINT64_MAX);

enum class FileStart {
    kRead,     // the bytes were read
    kMissing,  // nothing exists at the path
    kRefused   // a link, anything but a regular file, or a file that cannot be read
};

// Reads at most maxBytes from the start of the regular file at the path into
// out, never through a symbolic link and without blocking on what is not a
// regular file: one open, one status, one read and one close.
FileStart ReadFileStart(const char* path, size_t maxBytes, std::string* out);

// What names one file-system object whatever name it is reached by (device
// and inode; on Windows, volume serial number and file index). Equal
// identities mean the same file.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && index == other.index;
    }
};

// The identity of an open file. False when it cannot be read.
bool IdentityOf(std::FILE* file, FileIdentity* out);

// The identity of what opening the path reaches (links followed), a file or
// a folder, without opening it for reading or writing. False when there is
// nothing there or it cannot be read.
bool IdentityOfPath(const char* path, FileIdentity* out);

// ---- Files written whole or appended to -------------------------------------

// An atomic rewrite of an existing file: the new content goes to a temporary
// file created exclusively in the same directory; Commit syncs it, gives it
// the original's mode, owner and access control list, renames it over the
// original and syncs the directory. Until Commit succeeds the original is
// untouched; a failed or abandoned rewrite removes the temporary file.
// A path that is a symbolic link is rewritten where the link points and the
// link stays, unless refuseLinks is set (shared directories), in which case
// Begin fails on a link.
//
// The temporary file is named ".vex-<process id>-" and six characters, so it
// fits beside any name the directory can hold, and is held by its writer
// until the rename (POSIX: an open-file-description lock; Windows: open
// without delete sharing). Begin first removes, from that directory, the
// files of that naming nobody holds (left by a process that died
// mid-rewrite), on POSIX with a chance that falls as the folder grows, so
// that a large folder is not listed on every rewrite; nothing else is
// touched, and no link is followed.
class AtomicRewrite {
public:
    // Called by Commit on the finished temporary file, after it got the
    // original's attributes and before the rename: rights given here are the
    // file's from the moment it appears under the target's name.
    using BeforeRename = std::function<void(std::FILE* file)>;

    AtomicRewrite();
    ~AtomicRewrite();  // abandons an uncommitted rewrite
    AtomicRewrite(const AtomicRewrite&) = delete;
    AtomicRewrite& operator=(const AtomicRewrite&) = delete;

    // Starts the rewrite of target. When the target does not exist yet, the
    // file is created by Commit with mode 0600 (refuseLinks: a shared
    // directory, where a new file is private until given its rights) or 0644.
    // On failure what went wrong is in *error when error is given.
    bool Begin(const char* target, bool refuseLinks, Error* error = nullptr);
    // The stream to write the new content into; null before Begin.
    std::FILE* stream() const { return mStream; }
    // Syncs and renames over the target, running beforeRename (when given)
    // just before the rename. True when the new content is in place; on
    // failure what went wrong is in *error when error is given.
    bool Commit(const BeforeRename& beforeRename = BeforeRename(), Error* error = nullptr);
    // Drops the temporary file; the target stays as it was.
    void Abandon();

private:
    std::FILE* mStream;
    std::string mTarget;  // where the rename goes (a link's target when followed)
    std::string mTempPath;
    bool mRefuseLinks;      // a link at the target is refused, also one planted since Begin
    unsigned mNewFileMode;  // the mode of a target that did not exist yet
};

// A log file that several processes append records to. Writes go to the end
// of the file whatever others appended meanwhile; the file may also be read
// at an offset and cut, under an advisory lock that the appenders share.
class AppendFile {
public:
    // Opens the regular file at the path for appending and reading, never
    // through a symbolic link and without blocking on what is no regular
    // file; a missing one is created as new, mode 0600 (when another process
    // creates it meanwhile, that file is opened). Null on failure.
    static std::unique_ptr<AppendFile> Open(const char* path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Writes all the bytes at the end of the file in one write where the
    // system allows; false when not all of them could be written.
    bool Append(const char* data, size_t size);
    // Makes what was appended durable, its data and the file's size.
    bool Sync();
    // The size of the file now; -1 when it cannot be read.
    int64_t Size();
    // Reads at most size bytes from the offset into buffer; the count read
    // (0 at the end), or -1.
    int64_t ReadAt(uint64_t offset, char* buffer, size_t size);
    // Cuts the file to size bytes. True on success.
    bool Truncate(uint64_t size);
    // Waits for the lock on the whole file that every AppendFile of it
    // shares between processes, and lets it go.
    void Lock();
    void Unlock();
    // True when this open created the file.
    bool Created() const { return mCreated; }
    // True when the open file is one IsOwnFile accepts, asked of the open
    // file itself, so a name swapped meanwhile cannot answer for it.
    bool IsOwn();

private:
    AppendFile(intptr_t handle, bool created) : mHandle(handle), mCreated(created) {}
    intptr_t mHandle;  // the descriptor, or the Windows handle
    bool mCreated;
};

// Removes a file opened kCreateHeld while the stream still holds it, then
// closes the stream (also when the removal fails). On Windows the removal
// goes through the stream's own handle, the only one that may delete it.
bool RemoveHeldFile(std::FILE* file, const char* path);

// Removes from dir the regular files named prefix and then suffixLength
// letters or digits that nobody holds: made kCreateHeld by a writer that has
// closed them or ended, in whatever process, PID namespace or machine.
// Whether the writer's process can be seen says nothing. No link is
// followed, and a file that cannot be opened for writing is left. On POSIX
// a folder whose entries take more than 32 KiB is listed only with a chance
// that falls as it grows, as for a rewrite's temporaries.
void SweepAbandonedFiles(const char* dir, const char* prefix, size_t suffixLength);

// ---- Who holds a file lock --------------------------------------------------

enum class LockHolder {
    kHeld,       // another process holds it: *pid names it
    kFree,       // no other process holds it
    kCannotTell  // the platform does not say (Windows)
};

// Whether another process holds a write lock (an fcntl lock) covering the
// byte at offset of the file at the path, and which; read from the system's
// lock table, never by taking or testing the lock.
LockHolder WriteLockHolder(const char* path, uint64_t offset, unsigned long* pid);

// ---- Rights: who may change a file or folder --------------------------------

// True when the entry at the path is a regular file (no link) owned by the
// administrator (root; Windows: Administrators or SYSTEM) or the calling
// user, which no other account may change (POSIX: neither group nor others
// may write it; Windows: no allow entry gives another account write,
// append, delete or a change of its rights or owner).
bool IsOwnFile(const char* path);

// Creates the folder a service keeps the machine's data in, when missing:
// missing parents as MakeDirectoryTree makes them, the folder itself with
// rights that let only its owner and the administrators change what it holds
// while everyone may read it (POSIX: mode 0755 whatever the umask; Windows:
// a protected list, SYSTEM and Administrators full control, Users read and
// execute, inherited below). An entry already at the path is left as it is.
// False with "<what could not be made>: <the system's reason>" in *why.
bool MakeServiceDirectory(const char* path, std::string* why);

// True when the existing folder at the path may hold a service's data: it is
// itself a folder (no link or reparse point), owned by the administrator
// (root; Windows: Administrators or SYSTEM) or the calling user, and nobody
// else may create or change files in it (POSIX: neither its group nor others
// may write it; Windows: no allow entry lets another account add files or
// folders to it, delete it or its children, or change its rights or owner).
// Otherwise false, with the reason in *why.
bool TrustedServiceDirectory(const char* path, std::string* why);

// A folder checked for what other accounts may do to it, then held in place
// while the object lives: on Windows through a handle opened without delete
// sharing, so that nobody can rename or remove it (or swap it for a
// junction) meanwhile; on POSIX through a descriptor, as a folder that only
// its owner may change cannot be swapped by others.
class HeldFolder {
public:
    enum class Rule {
        // A folder on the way to one every user shares: owned by the
        // administrator (root; Windows: Administrators or SYSTEM) or the
        // calling user, and no other account may remove it or replace what
        // it holds (POSIX: neither group nor others may write it, unless its
        // sticky bit keeps them to their own entries; Windows: no allow entry
        // lets another account delete it, delete its children or change its
        // rights or owner; adding entries, which the common application data
        // folder lets Users do, is no threat to those already there).
        kOnTheWay,
        // The shared folder itself: owned as above; its rights are the
        // shared ones and are not judged here.
        kShared
    };
    // Checks the existing folder at the path (itself a folder, no link or
    // reparse point) and holds it. Null with the reason in *why.
    static std::unique_ptr<HeldFolder> Hold(const char* path, Rule rule, std::string* why);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

private:
    explicit HeldFolder(intptr_t handle) : mHandle(handle) {}
    intptr_t mHandle;  // the descriptor, or the Windows handle
};

// ---- Where the data lives ---------------------------------------------------

// Where a service keeps the machine's data when nothing names a place: on
// POSIX /var/lib for the administrator (root), else the user's data folder
// ($XDG_DATA_HOME when absolute, else $HOME/.local/share); on Windows the
// common application data folder. False when none can be named.
bool ServiceDataDirectory(std::string* out);

// The temporary directory as the platform reports it ($TMPDIR when set and
// non-empty, else "/tmp"; on Windows $TMP, then $TEMP, ...), as given: a
// trailing separator is not removed here. False when the platform reports
// none.
bool TempDirectory(std::string* out);

// The variable the temporary directory is read from first ("TMPDIR"; on
// Windows "TMP").
extern const char kTempDirectoryVariable[];

// The common application data folder ($VEX_COMMON_APPDATA when set and
// non-empty, else "/var/lib"; on Windows the shell's common application data
// folder), created when missing unless create is false. False when it does
// not exist and cannot be created.
bool CommonAppDataDirectory(std::string* out, bool create = true);

// ---- Modules and programs ---------------------------------------------------

// The file name of the service library on this platform ("libkivservices.so"
// on POSIX, "kivservices.dll" on Windows).
extern const char kServiceLibraryFileName[];

// The file name the system's own library is loaded by: its SONAME
// "libvex.so.2" on POSIX (the libvex.so link is for linking, and only a
// development install has it), "vex.dll" on Windows.
extern const char kSystemLibraryFileName[];

// Where the shared libraries lie as seen from the programs' folder: on POSIX
// the install's library folder as the build configured it ("../lib", or
// "../lib/x86_64-linux-gnu" in the Debian packages), "." on Windows (the DLLs
// beside the programs).
extern const char kLibraryDirectoryFromPrograms[];

// The full path of the running program's own executable; false when it
// cannot be determined.
bool ProgramPath(std::string* out);

// Loads a shared library from an absolute path. Null on failure.
void* LoadModule(const char* path);

// As LoadModule, and on failure *error says why, in the loader's words.
void* LoadModuleReportingError(const char* path, std::string* error);

// The address of an exported symbol, or null.
void* ModuleSymbol(void* module, const char* name);

// The full path of the module (shared library or executable) that holds the
// given address; false when it cannot be determined.
bool ModulePathOf(const void* address, std::string* out);

// True when the file may be loaded as a library found outside the module's
// own directory: the file is one IsOwnFile accepts, and the folder it lies
// in is owned by the administrator or the calling user and lets no other
// account add, remove or replace files in it (POSIX: neither group nor
// others may write it, sticky or not; Windows: no allow entry gives another
// account add-file, add-subfolder, delete-child, delete or a change of its
// rights or owner). Load it by the same full path.
bool IsTrustedLibraryFile(const char* path);

// ---- Process, environment, time ---------------------------------------------

// The id of the calling process, cheap enough to ask for every log record
// (POSIX asks the system once per process, and again in a child after a fork).
unsigned long ProcessId();
unsigned long ThreadId();

// False when the variable is unset.
bool GetEnvironment(const char* name, std::string* value);
bool SetEnvironment(const char* name, const char* value);

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t UnixTimeSeconds();

// Milliseconds since 1970-01-01 00:00:00 UTC, from the wall clock.
int64_t UnixTimeMilliseconds();

// The current local time formatted with strftime-style directives.
std::string FormatLocalTime(const char* format);

// A moment given in seconds since 1970, in local time, formatted with
// strftime-style directives; "" when it cannot be converted.
std::string FormatLocalTimeOf(int64_t seconds, const char* format);

// Writes the bytes to the debugger output (standard error on POSIX), as one write.
void WriteDebugOutput(const char* text);

// Writes the bytes to the standard error stream.
void WriteStandardError(const char* text);

// ---- Text conversion --------------------------------------------------------

// Outcome of a strict UTF-8 <-> UTF-16 conversion, with the error kinds of
// the Windows conversion routines.
enum class ConvertResult {
    kOk,
    kInvalidParameter,    // null input or output
    kInsufficientBuffer,  // the output, terminator included, does not fit
    kInvalidFlags,
    kNoUnicodeTranslation  // the input is not valid UTF-8 / UTF-16
};

// Converts a NUL-terminated UTF-8 text into out (outUnits units, terminator
// included). On failure the output is left zeroed.
ConvertResult Utf8ToUtf16(const char* in, char16_t* out, size_t outUnits);

// Whole-string forms used for file contents.
bool Utf8ToUtf16String(const std::string& in, std::u16string* out);
bool Utf16ToUtf8String(const std::u16string& in, std::string* out);

}  // namespace platform

#endif  // VEX_PLATFORM_PLATFORM_H
