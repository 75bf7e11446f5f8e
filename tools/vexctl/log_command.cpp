// vexctl log: the lines of the shared product log, all or those since a
// time or of one process.
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "output.h"
#include "paths.h"
#include "platform/platform.h"
#include "run_logs.h"
#include "terminal_text.h"

namespace vexctl {

namespace {

// "YYYY-MM-DD", optionally with " HH:MM", ":SS" and ".mmm" (or "T" for the
// space), as the log writes its times: compared as text from the start.
bool ParseSince(std::string text, std::string* out) {
    if (text.size() > 10 && text[10] == 'T') text[10] = ' ';
    const std::string form = "dddd-dd-dd dd:dd:dd.ddd";
    static const size_t kLengths[] = {10, 16, 19, 23};
    bool lengthOk = false;
    for (size_t length : kLengths) lengthOk = lengthOk || text.size() == length;
    if (!lengthOk) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (form[i] == 'd' ? !digit : text[i] != form[i]) return false;
    }
    *out = text;
    return true;
}

struct Fields {
    std::string time, pid, category, level, message;
};

// "<date> <time> <pid> <category> <level>: <message>"; false for another form.
bool Split(const std::string& line, Fields* f) {
    size_t date = line.find(' ');
    size_t time = date == std::string::npos ? date : line.find(' ', date + 1);
    size_t pid = time == std::string::npos ? time : line.find(' ', time + 1);
    size_t category = pid == std::string::npos ? pid : line.find(' ', pid + 1);
    size_t colon = category == std::string::npos ? category : line.find(": ", category + 1);
    if (colon == std::string::npos) return false;
    f->time = line.substr(0, time);
    f->pid = line.substr(time + 1, pid - time - 1);
    f->category = line.substr(pid + 1, category - pid - 1);
    f->level = line.substr(category + 1, colon - category - 1);
    f->message = line.substr(colon + 2);
    return true;
}

}  // namespace

int RunLog(Context& context, const LogOptions& options) {
    std::string since;
    if (options.hasSince && !ParseSince(options.since, &since)) {
        context.Error(
            "--since takes a time as the log writes it: YYYY-MM-DD, optionally with HH:MM[:SS], "
            "not \"" +
            options.since + "\"");
        return context.Finish(kExitUsage);
    }
    std::string path = ProductLogFile();
    std::string text;
    if (path.empty() || !platform::ReadWholeFile(path.c_str(), false, &text)) {
        context.Error("no product log at " + (path.empty() ? std::string("(no temporary directory)") : path));
        context.Hint("it is written by the first install, uninstall or path query; TMPDIR says where");
        return context.Finish(kExitNotFound, {{"file", TextOrNull(!path.empty(), path)}});
    }
    const std::string pid = options.hasPid ? std::to_string(options.pid) : "";
    nlohmann::json lines = nlohmann::json::array();
    for (const std::string& line : SplitLines(text)) {
        Fields f;
        if (!Split(line, &f)) continue;
        if (options.hasPid && f.pid != pid) continue;
        if (!since.empty() && f.time.compare(0, since.size(), since) < 0) continue;
        if (!context.json()) std::cout << Printable(line) << std::endl;
        lines.push_back({{"time", f.time},
                         {"pid", f.pid},
                         {"category", f.category},
                         {"level", f.level},
                         {"message", f.message}});
    }
    return context.Finish(kExitOk, {{"file", path}, {"lines", lines}});
}

}  // namespace vexctl
