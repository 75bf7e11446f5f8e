// The marker readers of the product log and the tagging log on files of
// any bytes.
#include <string>

#include "fuzz/fuzz_checks.h"
#include "fuzz/work_files.h"
#include "log/product_log.h"
#include "platform/platform.h"
#include "swtag/tagging_log.h"

using productlog::HasLogMarker;

namespace fuzzcheck {

namespace {

const char kProductLogMarker[] = "__VEX_LOG_FILE__";

// Whether the first line of the bytes, ended by LF, CR or the end, carries
// the marker within its first kept characters, read as a C text.
bool FirstLineHolds(const std::string& bytes, size_t kept, const std::string& marker) {
    std::string line = bytes.substr(0, bytes.find_first_of("\r\n"));
    line = line.substr(0, kept);
    line = line.substr(0, line.find('\0'));
    return line.find(marker) != std::string::npos;
}

std::string CheckProductLog(const std::string& input) {
    const std::string path = WorkDir() + platform::kPathSeparator + "vex.log";
    if (!WriteFileBytes(path, input)) return "cannot write " + path;
    const bool expected = FirstLineHolds(input, 127, kProductLogMarker);
    if (HasLogMarker(path.c_str()) != expected)
        return std::string("the product log marker was ") + (expected ? "missed" : "seen where it is not");
    return "";
}

// "YYYY-MM-DD HH:MM:SS [" at the start of text.
bool StartsWithTimeStamp(const std::string& text) {
    const std::string form = "dddd-dd-dd dd:dd:dd [";
    if (text.size() < form.size()) return false;
    for (size_t i = 0; i < form.size(); ++i) {
        if (form[i] == 'd' ? text[i] < '0' || text[i] > '9' : text[i] != form[i]) return false;
    }
    return true;
}

std::string CheckTaggingLog(const std::string& input) {
    // The log goes to $TEMP: the work directory.
    const std::string dir = WorkDir();
    platform::SetEnvironment("TEMP", dir.c_str());
    std::string path;
    if (!swtag::TaggingLogPath(&path) || path != dir + platform::kPathSeparator + swtag::kTaggingLogName)
        return "the tagging log is not in " + dir;
    if (!WriteFileBytes(path, input)) return "cannot write " + path;
    swtag::OpenTaggingLog();
    const bool opened = swtag::TaggingLogIsOpen();
    swtag::CloseTaggingLog();
    if (!opened) return "the tagging log was not opened";
    std::string after;
    if (!ReadFileBytes(path, &after)) return "cannot read the tagging log back";

    // Ours and within its limit: appended to, never rewritten. Anything else
    // starts again with a line of its own holding the marker.
    const std::string marker = swtag::kTaggingLogMarker;
    std::string head = input;
    if (!FirstLineHolds(input, 126, marker) || input.size() > swtag::kTaggingLogLimit) {
        const std::string line = "] SWTAG: _info_: " + marker + "\r\n";
        const size_t end = after.find(line);
        if (!StartsWithTimeStamp(after) || end == std::string::npos ||
            after.find('\n') != end + line.size() - 1)
            return "a foreign tagging log was not started again with the marker:\n" + after;
        head = after.substr(0, end + line.size());
    } else if (after.compare(0, input.size(), input) != 0) {
        return "the tagging log of ours was rewritten";
    }
    // What the open wrote after the head is its own lines, no second marker;
    // a kept log's cut last line (a crash's) is ended first.
    std::string tail = after.substr(head.size());
    if (head == input && !head.empty() && head.back() != '\n') {
        if (tail.compare(0, 2, "\r\n") != 0) return "the cut last line was not ended:\n" + tail;
        tail.erase(0, 2);
    }
    if (!StartsWithTimeStamp(tail) || tail.find(marker) != std::string::npos)
        return "the tagging log open wrote unexpected lines:\n" + tail;
    return "";
}

}  // namespace

std::string CheckLogMarkers(const std::string& input) {
    std::string failure = CheckProductLog(input);
    if (failure.empty()) failure = CheckTaggingLog(input);
    return failure;
}

}  // namespace fuzzcheck
