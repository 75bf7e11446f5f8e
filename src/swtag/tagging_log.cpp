#include "swtag/tagging_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/file_helpers.h"
#include "platform/platform.h"
#include "swtag/access_rights.h"

namespace swtag {

const char kTaggingLogName[] = "swtag.log";
const char kTaggingLogMarker[] = "__SWTAG_LOG_FILE__";

namespace {

// The open log; null while none is open.
std::FILE* gTaggingLog = nullptr;

// The marker is looked for in the first 126 characters of the first line.
constexpr size_t kMarkerLineSize = 127;

bool FolderGivesPath(const std::string& folder, std::string* path) {
    if (folder.empty()) return false;
    std::string candidate = folder + platform::kPathSeparator + kTaggingLogName;
    // A path that does not fit is never cut: it would name another file.
    if (candidate.size() > kTaggingLogPathMax) return false;
    *path = candidate;
    return true;
}

// False when the file cannot be read (a link, a directory, no permission).
bool ReadHasMarker(const char* path, bool* hasMarker) {
    std::FILE* file = platform::OpenFile(path, platform::OpenMode::kReadNoFollow);
    if (file == nullptr) return false;
    char line[kMarkerLineSize];
    line[0] = '\0';
    if (common::ReadLine(line, file, sizeof line) < 0) line[0] = '\0';
    std::fclose(file);
    *hasMarker = std::strstr(line, kTaggingLogMarker) != nullptr;
    return true;
}

// True when the file ends inside a line: its last line was cut by a power
// cut (every line is written whole, with its line end).
bool EndsMidLine(const char* path) {
    std::FILE* file = platform::OpenFile(path, platform::OpenMode::kReadNoFollow);
    if (file == nullptr) return false;
    int last = '\n';
    if (std::fseek(file, -1, SEEK_END) == 0) last = std::fgetc(file);
    std::fclose(file);
    return last != '\n' && last != EOF;
}

void EmptyFile(const char* path) {
    std::FILE* file = platform::OpenFile(path, platform::OpenMode::kEmptyNoFollow);
    if (file != nullptr) std::fclose(file);
}

}  // namespace

bool TaggingLogPath(std::string* path) {
    const char* const variables[] = {"TEMP", "TMP"};
    for (const char* name : variables) {
        std::string folder;
        if (platform::GetEnvironment(name, &folder) && FolderGivesPath(folder, path)) return true;
    }
    char temp[common::kPathBufferSize];
    return common::TempDirectory(temp, sizeof temp) && FolderGivesPath(temp, path);
}

void OpenTaggingLog() {
    CloseTaggingLog();  // a log left open by a run whose start failed
    std::string path;
    if (!TaggingLogPath(&path)) return;
    const char* p = path.c_str();

    if (platform::EntryExists(p)) {
        bool hasMarker = false;
        // A file that cannot be read for the marker is not ours either.
        if (!ReadHasMarker(p, &hasMarker) || !hasMarker) {
            if (!platform::RemoveFile(p)) EmptyFile(p);
        }
    }
    uint64_t size = 0;
    if (platform::FileSize(p, &size) && size > kTaggingLogLimit) EmptyFile(p);

    const bool cut = EndsMidLine(p);
    gTaggingLog = platform::OpenFile(p, platform::OpenMode::kAppendNoFollow);
    if (gTaggingLog == nullptr) return;
    // The next line starts a line of its own.
    if (cut && std::fputs("\r\n", gTaggingLog) >= 0) platform::SyncFile(gTaggingLog);

    bool hasMarker = false;
    if (!ReadHasMarker(p, &hasMarker) || !hasMarker) {
        TaggingLogWrite("SWTAG: _info_: %s\n", kTaggingLogMarker);
    }
    // On the open log itself, never on whatever the name leads to by now.
    LogAccessRights(p, SetAccessRights(gTaggingLog));
}

void TaggingLogWrite(const char* format, ...) {
    if (gTaggingLog == nullptr || format == nullptr) return;

    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (needed < 0) {
        va_end(again);
        return;
    }
    std::vector<char> message(static_cast<size_t>(needed) + 1);
    std::vsnprintf(message.data(), message.size(), format, again);
    va_end(again);

    const std::string time = platform::FormatLocalTime("%Y-%m-%d %H:%M:%S");
    char pid[32];
    std::snprintf(pid, sizeof pid, "%lu", platform::ProcessId());
    std::string line = time + " [" + pid + "] ";
    // Text-mode file: every LF of the message is written as CR LF.
    for (int i = 0; i < needed; ++i) {
        if (message[static_cast<size_t>(i)] == '\n') line += '\r';
        line += message[static_cast<size_t>(i)];
    }
    std::fwrite(line.data(), 1, line.size(), gTaggingLog);
    platform::FlushFile(gTaggingLog);
}

void CloseTaggingLog() {
    if (gTaggingLog == nullptr) return;
    std::fclose(gTaggingLog);
    gTaggingLog = nullptr;
}

bool TaggingLogIsOpen() { return gTaggingLog != nullptr; }

}  // namespace swtag
