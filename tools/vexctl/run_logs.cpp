#include "run_logs.h"

#include <cstdio>

#include "output.h"
#include "paths.h"
#include "platform/platform.h"
#include "tag_files.h"

namespace vexctl {

namespace {

uint64_t SizeOf(const std::string& path) {
    uint64_t size = 0;
    // A log that does not exist yet counts as 0 bytes, so one first created during the run is read
    // from its beginning.
    return !path.empty() && platform::FileSize(path.c_str(), &size) ? size : 0;
}

// The bytes of the file from offset on (from the start when the file is now
// shorter); never through a link.
std::string ReadFrom(const std::string& path, uint64_t offset) {
    if (path.empty()) return "";
    if (SizeOf(path) < offset) offset = 0;
    std::FILE* file = platform::OpenFile(path.c_str(), platform::OpenMode::kReadNoFollow);
    if (file == nullptr) return "";
    std::string text;
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
    }
    std::fclose(file);
    return text;
}

}  // namespace

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

namespace {

std::vector<std::string> Lines(const std::string& text) { return SplitLines(text); }

// The pid field of a product log line: "<date> <time> <pid> ...".
bool ProductLineOf(const std::string& line, const std::string& pid) {
    size_t first = line.find(' ');
    size_t at = first == std::string::npos ? first : line.find(' ', first + 1);
    return at != std::string::npos && line.compare(at, pid.size(), pid) == 0;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    // compare shortens the range to what the text holds, so a text shorter than the prefix is
    // simply unequal.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The text between prefix and suffix, when the message has both.
bool Between(const std::string& message, const std::string& prefix, const std::string& suffix,
             std::string* out) {
    // The length test keeps prefix and suffix from sharing characters and the subtraction in the
    // next condition from wrapping below zero.
    if (!StartsWith(message, prefix) || message.size() < prefix.size() + suffix.size() ||
        message.compare(message.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    *out = message.substr(prefix.size(), message.size() - prefix.size() - suffix.size());
    return true;
}

// The value after "name = " up to the next "," (or the end).
std::string Field(const std::string& message, const std::string& name) {
    size_t at = message.find(name + " = ");
    if (at == std::string::npos) return "";
    // The 3 skips " = ". For the name "prodName", the message "prodName = Foo , licensingCode = X"
    // is read from F up to the comma, giving "Foo " and, once trailing spaces are dropped, "Foo".
    at += name.size() + 3;
    size_t end = message.find(',', at);
    std::string value = message.substr(at, end == std::string::npos ? std::string::npos : end - at);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

// Empty text is blank too, since the search finds nothing in it; a tab is not counted as blank.
bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

bool AllDigits(const std::string& text) {
    // The empty text is excluded explicitly, because the search alone would accept it.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

const char kDriverPrefix[] = "VEX2Impl::DoISOTagging ";

// What the driver's own lines say about the values it passed on.
struct DriverRun {
    bool found = false;
    std::vector<std::string> lines;  // from its STARTED line on
    std::string payload, driver, nameKey, productName, licensingCode, locale;
    std::string version, major, minor;
    bool onlyDriver = false;
    bool pastSwitch = false;  // the name key line: tagging was not switched off
};

// Keeps the last driver run only. Each STARTED line replaces the whole record, so no value of an
// earlier run in the same process is mixed into a later one.
DriverRun LastDriverRun(const std::vector<LogLine>& product) {
    DriverRun run;
    for (const LogLine& line : product) {
        if (line.category != "VEX") continue;
        if (line.message == std::string(kDriverPrefix) + "STARTED") {
            run = DriverRun();
            run.found = true;
        }
        if (!run.found || !StartsWith(line.message, kDriverPrefix)) continue;
        // sizeof counts the array's terminating zero, hence the minus one.
        std::string m = line.message.substr(sizeof kDriverPrefix - 1);
        // 15 is the length of "mPayloadCode = ", as 11 is that of "keel_app = " below. These two
        // values take the whole rest of the line, while those read with Field stop at a comma.
        if (StartsWith(m, "mPayloadCode = ")) run.payload = m.substr(15);
        else if (StartsWith(m, "driverCode = ")) run.driver = Field(m, "driverCode");
        else if (StartsWith(m, "Only Driver")) run.onlyDriver = true;
        else if (StartsWith(m, "keel_app = ")) {
            run.nameKey = m.substr(11);
            run.pastSwitch = true;
        } else if (StartsWith(m, "prodName = ")) {
            run.productName = Field(m, "prodName");
            run.licensingCode = Field(m, "licensingCode");
            run.locale = Field(m, "prodLocale");
        } else if (StartsWith(m, "productVersion = ")) {
            run.version = Field(m, "productVersion");
            run.major = Field(m, "productMajorVersion");
            run.minor = Field(m, "productMinorVersion");
        }
    }
    return run;
}

std::string VersionDetail(const DriverRun& run) {
    return "the version \"" + run.version + "\" gives the major part \"" + run.major +
           "\" and the minor part \"" + run.minor + "\"";
}

const char kTwoParts[] = "; use a two-part version such as \"10.0\"";

TagOutcome Skipped(const std::string& reason) {
    TagOutcome outcome;
    outcome.kind = TagOutcome::Kind::kSkipped;
    outcome.reason = reason;
    return outcome;
}

}  // namespace

// Members are initialised in the order the class declares them, so the two paths must be declared
// ahead of the sizes measured from them.
RunLogs::RunLogs()
    : mProductLog(ProductLogFile()),
      mTaggingLog(TaggingLogFile()),
      mProductEnd(SizeOf(mProductLog)),
      mTaggingEnd(SizeOf(mTaggingLog)) {}

// Reads the log again on each call, so a later call also sees lines written in the meantime.
std::vector<LogLine> RunLogs::Product() const {
    std::vector<LogLine> out;
    // The spaces on both sides make the match exact: process 42 does not pick up the lines of 142
    // or 421.
    const std::string pid = " " + std::to_string(platform::ProcessId()) + " ";
    for (const std::string& line : Lines(ReadFrom(mProductLog, mProductEnd))) {
        // "<date> <time> <pid> <category> <level>: <message>"
        size_t first = line.find(' ');
        size_t at = first == std::string::npos ? first : line.find(' ', first + 1);
        // In "D T 42 VEX info: hello", at is the space after T (index 3), the padded id is 4 long
        // and the category therefore starts at 7. The line gives category VEX, level info and
        // message hello.
        if (at == std::string::npos || line.compare(at, pid.size(), pid) != 0) continue;
        size_t category = at + pid.size();
        size_t level = line.find(' ', category);
        size_t colon = level == std::string::npos ? level : line.find(": ", level + 1);
        // Text that does not follow the layout is passed over.
        if (colon == std::string::npos) continue;
        out.push_back(LogLine{line.substr(category, level - category),
                              line.substr(level + 1, colon - level - 1), line.substr(colon + 2)});
    }
    return out;
}

std::vector<std::string> RunLogs::ProductLines() const {
    std::vector<std::string> out;
    const std::string pid = " " + std::to_string(platform::ProcessId()) + " ";
    for (const std::string& line : Lines(ReadFrom(mProductLog, mProductEnd)))
        if (ProductLineOf(line, pid)) out.push_back(line);
    return out;
}

std::vector<std::string> RunLogs::TaggingLines() const {
    std::vector<std::string> out;
    const std::string marker = " [" + std::to_string(platform::ProcessId()) + "] ";
    for (const std::string& line : Lines(ReadFrom(mTaggingLog, mTaggingEnd)))
        if (line.find(marker) != std::string::npos) out.push_back(line);
    return out;
}

std::vector<std::string> RunLogs::ProductMessages(const std::string& category) const {
    std::vector<std::string> out;
    for (const LogLine& line : Product())
        if (line.category == category) out.push_back(line.message);
    return out;
}

std::vector<std::string> RunLogs::Tagging() const {
    std::vector<std::string> out;
    // The brackets fix both ends of the process id, and whatever stands before the marker is
    // ignored.
    const std::string marker = " [" + std::to_string(platform::ProcessId()) + "] SWTAG: _info_: ";
    for (const std::string& line : Lines(ReadFrom(mTaggingLog, mTaggingEnd))) {
        size_t at = line.find(marker);
        if (at != std::string::npos) out.push_back(line.substr(at + marker.size()));
    }
    return out;
}

namespace {

TagOutcome Outcome(TagOutcome::Kind kind, const std::string& file) {
    TagOutcome outcome;
    outcome.kind = kind;
    // The system names the file as its variables give it; shown absolute.
    if (!file.empty() && !platform::AbsolutePath(file.c_str(), &outcome.file)) outcome.file = file;
    return outcome;
}

}  // namespace

namespace {

// The tagger says "Created" or "Updated" once it has tried: a tag folder
// that refuses the change leaves the old file (or junk) under the name. The
// outcome stands only when the file there now holds this run's values.
TagOutcome Confirmed(TagOutcome outcome, const DriverRun& run) {
    TagInfo tag;
    ReadTag(outcome.file, &tag);
    const std::string uniqueId = run.licensingCode + (run.locale.empty() ? "" : "-" + run.locale);
    const swtag::SWTagRecord& r = tag.record;
    std::string differs;
    if (!tag.readable) differs = tag.problem;
    else if (!run.licensingCode.empty() && r.mUniqueId != uniqueId)
        differs = "its unique id is \"" + r.mUniqueId + "\", not \"" + uniqueId + "\"";
    else if (!run.productName.empty() && r.mProductTitle != run.productName)
        differs = "its title is \"" + r.mProductTitle + "\", not \"" + run.productName + "\"";
    else if (!run.version.empty() && r.mVersionName != run.version)
        differs = "its version is \"" + r.mVersionName + "\", not \"" + run.version + "\"";
    if (differs.empty()) return outcome;
    outcome.kind = TagOutcome::Kind::kNotWritten;
    outcome.reason = "the tag folder kept the file there as it was (" + differs +
                     "): it refused the new tag; check the folder's rights and attributes";
    return outcome;
}

}  // namespace

TagOutcome ReadTagOutcome(const std::vector<LogLine>& product, const std::vector<std::string>& tagging) {
    DriverRun run = LastDriverRun(product);
    if (!run.found) {
        TagOutcome outcome;
        outcome.reason = "the tagging driver did not run";
        return outcome;
    }
    if (run.onlyDriver) {
        return Skipped(run.driver.empty()
                           ? run.payload +
                                 " records no driver payload (DefaultDriverPayload), and only a "
                                 "product's driver payload writes its tag"
                           : "only the product's driver payload writes its tag, and the driver of " +
                                 run.payload + " is " + run.driver);
    }
    if (!run.pastSwitch)
        return Skipped(
            "tagging is switched off: ISO_TAGGING_DISABLED is set in the product's licensing-code "
            "subdomain of the Master PCD");

    size_t start = tagging.size();
    for (size_t i = 0; i < tagging.size(); ++i)
        if (StartsWith(tagging[i], "Start SWTAGGING ")) start = i;
    if (start == tagging.size()) {
        TagOutcome outcome;
        outcome.kind = TagOutcome::Kind::kUnknown;
        outcome.reason = "the tagging log holds no line of this run (vexctl paths shows where it is)";
        return outcome;
    }
    bool ended = false;
    std::string reading;
    std::string previous;
    for (size_t i = start; i < tagging.size(); ++i) {
        const std::string& m = tagging[i];
        std::string file;
        if (StartsWith(m, "Either ISO Path was not found"))
            return Skipped("the tag directory cannot be used" + (previous.empty() ? "" : ": " + previous));
        if (StartsWith(m, "Error!! All Mandatory Flags are not present")) {
            bool versionEmpty = run.major.empty() || run.minor.empty();
            return Skipped("a mandatory value of the tag is empty" +
                           (versionEmpty ? ": " + VersionDetail(run) + kTwoParts : std::string()));
        }
        if (StartsWith(m, "Error!! All Data is not Valid")) {
            bool versionBad = !AllDigits(run.major) || !AllDigits(run.minor);
            return Skipped(versionBad ? VersionDetail(run) + ", and every version part must be digits only" +
                                            kTwoParts
                                      : "a value of the tag holds characters a tag cannot carry");
        }
        if (StartsWith(m, "Tag file not well formed."))
            return Skipped("the new tag would not be well-formed XML");
        if (Between(m, "Created new ", " file.", &file))
            return Confirmed(Outcome(TagOutcome::Kind::kCreated, file), run);
        if (Between(m, "Updated existing ", " file", &file))
            return Confirmed(Outcome(TagOutcome::Kind::kUpdated, file), run);
        if (Between(m, "Reading existing ", " file", &file)) reading = file;
        if (StartsWith(m, "End SWTAGGING")) ended = true;
        previous = m;
    }
    if (!ended) {
        if (IsBlank(run.productName))
            return Skipped("the product has no name: " + run.nameKey + " is not set in subdomain \"" +
                           run.licensingCode + "\" of the Master PCD");
        if (IsBlank(run.licensingCode))
            return Skipped(run.payload + " records no licensing code (LicensingCode)");
        return Skipped("the product name \"" + run.productName + "\", licensing code \"" + run.licensingCode +
                       "\" or locale \"" + run.locale + "\" cannot be part of a file name");
    }
    return Outcome(TagOutcome::Kind::kUnchanged, reading);
}

const char* TagOutcomeName(TagOutcome::Kind kind) {
    switch (kind) {
        case TagOutcome::Kind::kCreated: return "created";
        case TagOutcome::Kind::kUpdated: return "updated";
        case TagOutcome::Kind::kUnchanged: return "unchanged";
        case TagOutcome::Kind::kSkipped: return "skipped";
        case TagOutcome::Kind::kUnknown: return "unknown";
        case TagOutcome::Kind::kNotWritten: return "notWritten";
        case TagOutcome::Kind::kNotRun: break;
    }
    return "notRun";
}

std::string DescribeTagOutcome(const TagOutcome& outcome) {
    switch (outcome.kind) {
        case TagOutcome::Kind::kCreated: return "tag: created " + outcome.file;
        case TagOutcome::Kind::kUpdated: return "tag: updated " + outcome.file;
        case TagOutcome::Kind::kUnchanged:
            return "tag: left unchanged " + outcome.file + " (it already holds these values)";
        case TagOutcome::Kind::kSkipped: return "tag: skipped: " + outcome.reason;
        case TagOutcome::Kind::kUnknown: return "tag: unknown: " + outcome.reason;
        case TagOutcome::Kind::kNotWritten:
            return "tag: not written: " + outcome.file + ": " + outcome.reason;
        case TagOutcome::Kind::kNotRun: break;
    }
    return "tag: not written: " + outcome.reason;
}

// Empty texts become null, so a created tag has a file and a null reason, and a skipped one the
// reverse.
nlohmann::json TagOutcomeJson(const TagOutcome& outcome) {
    return {{"outcome", TagOutcomeName(outcome.kind)},
            {"file", TextOrNull(!outcome.file.empty(), outcome.file)},
            {"reason", TextOrNull(!outcome.reason.empty(), outcome.reason)}};
}

}  // namespace vexctl
