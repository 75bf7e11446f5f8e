// The fault hook's recorder (faults.h has the format): the lines, and the
// names of the open descriptors or handles, the same on every platform.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fault_hook.h"

namespace platform {
namespace faults {

namespace {

thread_local int gCatchingUp = 0;

struct Recorder {
    std::atomic<bool> on{false};
    intptr_t file = -1;
    std::string scope;
    std::mutex mutex;  // guards open, and keeps a line's write after its call's
    std::map<intptr_t, OpenEntry> open;
};

Recorder& TheRecorder() {
    static Recorder* const recorder = new Recorder;  // never freed: calls at exit still record
    return *recorder;
}

const char kHex[] = "0123456789ABCDEF";

// '%' and the bytes below 0x20 (TAB, CR, LF among them) as %XX; keepTabs
// leaves TAB as it is, for a mark's fields.
std::string Escaped(const std::string& text, bool keepTabs = false) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == '%' || (u < 0x20 && !(keepTabs && u == '\t'))) {
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void Emit(const std::string& fields) {
    // The streams' bytes first; the lines of that catch-up skip this step.
    if (!detail::CatchingUp::Now()) {
        detail::CatchingUp catchingUp;
        detail::CatchUpStreams();
    }
    Recorder& recorder = TheRecorder();
    const std::string line = recorder.scope + "\t" + fields + "\n";
    std::lock_guard<std::mutex> lock(recorder.mutex);
    detail::WriteRecordLine(recorder.file, line);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool Recording() { return TheRecorder().on.load(std::memory_order_relaxed); }

void Record(const char* op, const std::string& path) {
    if (Recording()) Emit(std::string(op) + "\t" + Escaped(path));
}

void Record(const char* op, const std::string& from, const std::string& to) {
    if (Recording()) Emit(std::string(op) + "\t" + Escaped(from) + "\t" + Escaped(to));
}

void RecordWrite(const std::string& path, uint64_t offset, const void* data, size_t size) {
    if (!Recording()) return;
    std::string hex;
    hex.reserve(size * 2);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        hex.push_back("0123456789abcdef"[bytes[i] >> 4]);
        hex.push_back("0123456789abcdef"[bytes[i] & 15]);
    }
    Emit("write\t" + Escaped(path) + "\t" + std::to_string(offset) + "\t" + hex);
}

void RecordTruncate(const std::string& path, uint64_t size) {
    if (Recording()) Emit("truncate\t" + Escaped(path) + "\t" + std::to_string(size));
}

void RecordMark(const std::string& text) {
    if (Recording()) Emit("mark\t" + Escaped(text, true));
}

std::string FolderOf(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && IsSeparator(path[end - 1])) --end;  // "a/b/" names b in a
    while (end > 0 && !IsSeparator(path[end - 1])) --end;
    if (end > 1) --end;  // the separator itself, but for the root's
    return path.substr(0, end);
}

void NoteOpen(intptr_t handle, const OpenEntry& entry) {
    if (!Recording()) return;
    Recorder& recorder = TheRecorder();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    recorder.open[handle] = entry;
}

bool FindOpen(intptr_t handle, OpenEntry* entry) {
    if (!Recording()) return false;
    Recorder& recorder = TheRecorder();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    const auto it = recorder.open.find(handle);
    if (it == recorder.open.end()) return false;
    *entry = it->second;
    return true;
}

void UpdateOpen(intptr_t handle, const OpenEntry& entry) {
    Recorder& recorder = TheRecorder();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    const auto it = recorder.open.find(handle);
    if (it != recorder.open.end()) it->second = entry;
}

bool NoteClose(intptr_t handle, OpenEntry* entry) {
    if (!Recording()) return false;
    Recorder& recorder = TheRecorder();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    const auto it = recorder.open.find(handle);
    if (it == recorder.open.end()) return false;
    if (entry != nullptr) *entry = it->second;
    recorder.open.erase(it);
    return true;
}

void NoteRename(const std::string& from, const std::string& to) {
    if (!Recording()) return;
    Recorder& recorder = TheRecorder();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    for (auto& item : recorder.open) {
        std::string& path = item.second.path;
        if (path == from) {
            path = to;
        } else if (path.size() > from.size() && path.compare(0, from.size(), from) == 0 &&
                   IsSeparator(path[from.size()])) {
            path = to + path.substr(from.size());
        }
    }
}

// The same name, whichever separators it was given with.
bool SamePath(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && !(IsSeparator(a[i]) && IsSeparator(b[i]))) return false;
    }
    return true;
}

void ForgetStreamsOf(const std::string& path) {
    if (!Recording()) return;
    Recorder& recorder = TheRecorder();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    for (auto it = recorder.open.begin(); it != recorder.open.end();) {
        if (it->second.stream && SamePath(it->second.path, path)) it = recorder.open.erase(it);
        else ++it;
    }
}

std::vector<intptr_t> OpenStreams() {
    std::vector<intptr_t> handles;
    Recorder& recorder = TheRecorder();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    for (const auto& item : recorder.open) {
        if (item.second.stream) handles.push_back(item.first);
    }
    return handles;
}

namespace detail {

CatchingUp::CatchingUp() { ++gCatchingUp; }
CatchingUp::~CatchingUp() { --gCatchingUp; }
bool CatchingUp::Now() { return gCatchingUp > 0; }

void BeginRecording(const std::string& path, const char* scope) {
    Recorder& recorder = TheRecorder();
    recorder.file = OpenRecordFile(path);
    if (recorder.file == -1) return;
    recorder.scope = scope;
    recorder.on.store(true);
    StartRecording();
}

}  // namespace detail

}  // namespace faults
}  // namespace platform
