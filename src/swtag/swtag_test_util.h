// Helpers shared by the tagging tests.
#ifndef VEX_SWTAG_SWTAG_TEST_UTIL_H
#define VEX_SWTAG_SWTAG_TEST_UTIL_H

#include <string>
#include <vector>

namespace swtagtest {

// The tagging log of this test process ($TEMP/swtag.log).
std::string LogPath();

// The tagging log's first message.
inline constexpr char kMarkerLine[] = "SWTAG: _info_: __SWTAG_LOG_FILE__";

// The log's lines split at CR LF, each without its "date time [pid] "
// prefix; lines without a prefix (the empty ones) are kept as they are.
std::vector<std::string> LogMessages();

// The message lines that begin with "SWTAG: _info_: ", that part removed.
std::vector<std::string> InfoLines();

// The tag directory below $VEX_COMMON_APPDATA.
std::string TagDir();

// A fixture file of src/swtag/testdata.
std::string Fixture(const std::string& name);

// True when lines holds a line equal to text.
bool HasLine(const std::vector<std::string>& lines, const std::string& text);

// The permission bits of the path itself (not followed); -1 when missing
// (POSIX only: file_mode_test_util.cpp).
int ModeOf(const std::string& path);

// Sets every value of the current run, as a full tagging run does (build
// 1187, among others).
void SetFullValues();

}  // namespace swtagtest

#endif  // VEX_SWTAG_SWTAG_TEST_UTIL_H
