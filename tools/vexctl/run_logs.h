// What this process adds to the product log and the tagging log during one
// command, and what those lines say about the product's tag.
#ifndef VEXCTL_RUN_LOGS_H
#define VEXCTL_RUN_LOGS_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vexctl {

// One product log line: "<date> <time> <pid> <category> <level>: <message>".
struct LogLine {
    std::string category;
    std::string level;
    std::string message;
};

// Notes where both logs end when made; the lines of this process written
// after that are read back later. A log that was restarted or emptied in the
// meantime is read from its start (still only this process's lines).
class RunLogs {
public:
    RunLogs();
    std::vector<LogLine> Product() const;
    // The tagging messages: the text after "SWTAG: _info_: ".
    std::vector<std::string> Tagging() const;
    // The product log's messages of one category.
    std::vector<std::string> ProductMessages(const std::string& category) const;

    // The lines of this process as written, for a copy of the run's log.
    std::vector<std::string> ProductLines() const;
    std::vector<std::string> TaggingLines() const;

    const std::string& productLog() const { return mProductLog; }
    const std::string& taggingLog() const { return mTaggingLog; }

private:
    std::string mProductLog;
    std::string mTaggingLog;
    uint64_t mProductEnd = 0;
    uint64_t mTaggingEnd = 0;
};

// The product log's lines split at line ends (a CR before one dropped).
std::vector<std::string> SplitLines(const std::string& text);

struct TagOutcome {
    // kNotWritten: the tagger tried, but the file under the tag's name is
    // not the new tag.
    enum class Kind { kNotRun, kCreated, kUpdated, kUnchanged, kSkipped, kUnknown, kNotWritten };
    Kind kind = Kind::kNotRun;
    std::string file;    // the tag file, when the lines name it
    std::string reason;  // why no tag was written (skipped, unknown, not run)
};

// The last tagging run in the lines: whether it wrote the tag, left it as it
// was or skipped it, and why.
TagOutcome ReadTagOutcome(const std::vector<LogLine>& product, const std::vector<std::string>& tagging);

// "created", "updated", "unchanged", "skipped", "unknown", "notWritten", "notRun".
const char* TagOutcomeName(TagOutcome::Kind kind);
// One line for people: "tag: created /path/X.swtag", "tag: skipped: <why>".
std::string DescribeTagOutcome(const TagOutcome& outcome);
nlohmann::json TagOutcomeJson(const TagOutcome& outcome);

}  // namespace vexctl

#endif  // VEXCTL_RUN_LOGS_H
