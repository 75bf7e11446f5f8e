// The text one log call writes to a logger:
// "YYYY-MM-DD HH:MM:SS.mmm <pid> <category> <level name>: <message>" per line.
#ifndef KIVSERVICES_LOG_RECORD_H
#define KIVSERVICES_LOG_RECORD_H

#include <string>

namespace kiv {

// "off", "critical", "error", "warning", "informational", "debug"; null for
// any other level.
const char* LevelName(int level);

// The local time now as "YYYY-MM-DD HH:MM:SS.mmm".
std::string CurrentTimestamp();

// The lines of one record. Line feeds that end the message are folded into
// the final line end; each further line feed starts a new line with the full
// prefix, so that every line of a log file is one record. A level without a
// name is written as its number, a null category as "-".
std::string FormatLogRecord(const std::string& timestamp, long pid, const char* category, int level,
                            const std::string& message);

}  // namespace kiv

#endif  // KIVSERVICES_LOG_RECORD_H
