// The tagging log "swtag.log": the tagging API's own plain-text log, opened
// by swtag_start and closed by swtag_end. Its first line holds a marker so
// that another program's file of that name is never appended to, and it is
// emptied when it has grown past kTaggingLogLimit bytes.
#ifndef VEX_SWTAG_TAGGING_LOG_H
#define VEX_SWTAG_TAGGING_LOG_H

#include <cstdint>
#include <string>

namespace swtag {

constexpr uint64_t kTaggingLogLimit = 256000;
// The log path, folder included, must fit this many characters.
constexpr size_t kTaggingLogPathMax = 259;

extern const char kTaggingLogName[];    // "swtag.log"
extern const char kTaggingLogMarker[];  // "__SWTAG_LOG_FILE__"

// The log path: TEMP, else TMP, else the temporary directory, each only when
// it is set, non-empty and the whole path fits. False when none gives one.
bool TaggingLogPath(std::string* path);

// Opens the log (closing one left open first). Without a usable folder or
// file, the run goes on without a log and messages are dropped.
void OpenTaggingLog();

// Writes one message behind the time and process prefix, LF written as
// CR LF, flushed before it returns. format is always one of our own texts.
void TaggingLogWrite(const char* format, ...) __attribute__((format(printf, 1, 2)));

void CloseTaggingLog();

// True while a log file is open.
bool TaggingLogIsOpen();

}  // namespace swtag

#endif  // VEX_SWTAG_TAGGING_LOG_H
