/*
 * Builds the text of one log call: a prefix of local time, process id, category and level, put
 * before every line of the message. FormatLogRecord takes the time as an argument and asks
 * LevelName for the level's word, while CurrentTimestamp supplies the time from a cache kept per
 * thread, so none of this needs a lock.
 */
#include "log_record.h"

#include <cstring>

#include "platform/platform.h"

namespace kiv {

const char* LevelName(int level) {
    static const char* const kNames[] = {"off", "critical", "error", "warning", "informational", "debug"};
    if (level < 0 || level > 5) return nullptr;
    return kNames[level];
}

std::string CurrentTimestamp() {
    const int64_t now = platform::UnixTimeMilliseconds();
    const int64_t second = now / 1000;
    // The date and the time of day change once a second: only then are they
    // formatted again; the milliseconds are written for every record.
    thread_local int64_t formattedSecond = -1;
    thread_local char secondText[32];
    if (second != formattedSecond) {
        const std::string text = platform::FormatLocalTimeOf(second, "%Y-%m-%d %H:%M:%S");
        // The cached second stays as it was here, so the next call tries to format again.
        if (text.empty() || text.size() >= sizeof secondText) return "0000-00-00 00:00:00.000";
        std::memcpy(secondText, text.c_str(), text.size() + 1);
        formattedSecond = second;
    }
    const int milliseconds = static_cast<int>(now % 1000);
    std::string text = secondText;
    text += '.';
    // Padded to three digits by hand: 57 ms gives '0', '5', '7'.
    text += static_cast<char>('0' + milliseconds / 100);
    text += static_cast<char>('0' + milliseconds / 10 % 10);
    text += static_cast<char>('0' + milliseconds % 10);
    return text;
}

std::string FormatLogRecord(const std::string& timestamp, long pid, const char* category, int level,
                            const std::string& message) {
    std::string prefix = timestamp;
    prefix += ' ';
    prefix += std::to_string(pid);
    prefix += ' ';
    prefix += category != nullptr ? category : "-";
    prefix += ' ';
    const char* name = LevelName(level);
    prefix += name != nullptr ? name : std::to_string(level);
    prefix += ": ";

    size_t end = message.size();
    while (end > 0 && message[end - 1] == '\n') --end;

    std::string record;
    size_t start = 0;
    for (;;) {
        size_t lf = message.find('\n', start);
        // A line feed at or past end belongs to the folded tail. For "a\n\nb\n" end is 4, which
        // gives the lines "a", "" and "b".
        if (lf == std::string::npos || lf >= end) lf = end;
        record += prefix;
        record.append(message, start, lf - start);
        record += '\n';
        // Tested after the append, so an empty message still gives one line with its prefix.
        if (lf >= end) break;
        start = lf + 1;
    }
    return record;
}

}  // namespace kiv
