// application.xml through the reader and the payload-code stamp.
#include <filesystem>
#include <string>
#include <vector>

#include "config/driver_config.h"
#include "config/parseconfig.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/work_files.h"
#include "platform/platform.h"

using config::parseconfig;
using config::set_velora_code;

namespace fuzzcheck {

namespace {

const char kFirstCode[] = "VXFZ-PAYLOAD-1";
const char kSecondCode[] = "VXFZ-PAYLOAD-2";

struct Entry {
    bool hasCode;
    std::string code;
    std::string key;
    std::string value;
    int isProtected;
};

// What the reader reports: every key in order, and its result.
struct Reading {
    int result;
    std::vector<Entry> entries;
};

int Collect(void* userData, const char* code, const char* key, const char* value, int isProtected) {
    static_cast<std::vector<Entry>*>(userData)->push_back(
        {code != nullptr, code != nullptr ? code : "", key, value, isProtected});
    return 0;
}

Reading Read(const std::string& path) {
    Reading reading;
    reading.result = parseconfig(path.c_str(), Collect, &reading.entries);
    return reading;
}

bool HasCode(const Entry& e, const std::string& code) { return e.hasCode && e.code == code; }

bool SameCode(const Entry& a, const Entry& b) { return a.hasCode == b.hasCode && a.code == b.code; }

// The reading after a stamp with code against the one before: the same keys,
// values and protections in the same order, and the same result. Only keys
// of the payload element, which the reader reports first, may change their
// code, and only to the stamped one; changed[i] tells which did.
std::string CompareStamped(const Reading& before, const Reading& after, const std::string& code,
                           std::vector<bool>* changed) {
    if (before.result != after.result)
        return "reader result " + std::to_string(before.result) + " became " + std::to_string(after.result);
    if (before.entries.size() != after.entries.size())
        return std::to_string(before.entries.size()) + " keys became " + std::to_string(after.entries.size());
    changed->assign(before.entries.size(), false);
    bool allStamped = true;  // every key so far carries the stamped code
    for (size_t i = 0; i < before.entries.size(); ++i) {
        const Entry& b = before.entries[i];
        const Entry& a = after.entries[i];
        const std::string where = "key #" + std::to_string(i) + " ";
        if (b.key != a.key) return where + "name \"" + b.key + "\" became \"" + a.key + "\"";
        if (b.value != a.value) return where + "value \"" + b.value + "\" became \"" + a.value + "\"";
        if (b.isProtected != a.isProtected) return where + "protection changed";
        if (!SameCode(b, a)) {
            if (!HasCode(a, code)) return where + "code \"" + b.code + "\" became \"" + a.code + "\"";
            if (!allStamped) return where + "changed its code behind a key of another element";
            (*changed)[i] = true;
        }
        allStamped = allStamped && HasCode(a, code);
    }
    return "";
}

// A rewrite's temporary file left in the directory.
bool LeftTemporary(const std::string& dir) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.path().filename().string().rfind(".vex-", 0) == 0) return true;
    }
    return false;
}

// Stamps the file and checks what the reader sees afterwards. A refused
// stamp must leave every byte in place, and no stamp a temporary file;
// *stamped tells whether it wrote.
std::string StampAndCompare(const std::string& path, const std::string& code, const Reading& before,
                            Reading* after, std::vector<bool>* changed, bool* stamped) {
    std::string old;
    if (!ReadFileBytes(path, &old)) return "cannot read the file back";
    const int status = set_velora_code(path.c_str(), code.c_str());
    *stamped = status == 0;
    if (LeftTemporary(WorkDir())) return "the stamp left a temporary file";
    if (!*stamped) {
        std::string now;
        if (!ReadFileBytes(path, &now) || now != old)
            return "a stamp that answered " + std::to_string(status) + " changed the file";
        return "";
    }
    *after = Read(path);
    return CompareStamped(before, *after, code, changed);
}

}  // namespace

std::string CheckConfigReader(const std::string& input) {
    const std::string path = WorkDir() + platform::kPathSeparator + "application.xml";
    if (!WriteFileBytes(path, input)) return "cannot write " + path;
    const Reading original = Read(path);

    Reading once;
    std::vector<bool> changedOnce;
    bool stamped = false;
    std::string failure = StampAndCompare(path, kFirstCode, original, &once, &changedOnce, &stamped);
    if (!failure.empty()) return "first stamp: " + failure;
    if (!stamped) return "";

    // Stamped again with another code: nothing may drift from one stamp to
    // the next, and every key the first stamp gave its code takes the new one.
    Reading twice;
    std::vector<bool> changedTwice;
    failure = StampAndCompare(path, kSecondCode, once, &twice, &changedTwice, &stamped);
    if (!failure.empty()) return "second stamp: " + failure;
    if (!stamped) return "";
    for (size_t i = 0; i < changedTwice.size(); ++i) {
        if (changedOnce[i] && !changedTwice[i])
            return "second stamp: key #" + std::to_string(i) + " kept the first code";
        if (changedTwice[i] && !HasCode(once.entries[i], kFirstCode))
            return "second stamp: key #" + std::to_string(i) + " was not a key of the payload";
    }
    return "";
}

}  // namespace fuzzcheck
