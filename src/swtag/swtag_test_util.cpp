/*
 * Turns the tagging log into lines that tests can compare and supplies the paths and values they
 * share. The raw log is read afresh on each call, cut into messages without their time and process
 * prefix, and then reduced to the info messages. Nothing is cached, so a result is a snapshot that
 * later runs do not change.
 */
#include "swtag/swtag_test_util.h"

#include <algorithm>
#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/test_support.h"
#include "swtag/swtag.h"

using swtag::kSWTagActivationStatus;
using swtag::kSWTagChannelType;
using swtag::kSWTagCustomerType;
using swtag::kSWTagEntitlementRequired;
using swtag::kSWTagSerialNumber;
using swtag::kSWTagVersionBuild;
using swtag::kSWTagVersionMajor;
using swtag::kSWTagVersionMinor;
using swtag::kSWTagVersionName;
using swtag::kSWTagVersionReview;
using swtag::SWTAG_OK;
using swtag::swtag_set_value;

namespace swtagtest {

std::string LogPath() { return testsupport::TagTempDir() + "/swtag.log"; }

std::vector<std::string> LogMessages() {
    const std::string data = testsupport::ReadFile(LogPath());
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < data.size()) {
        // Only CR LF ends a line, so a lone line feed inside a message stays in it. A last line
        // without CR LF is kept: end becomes the data size, and start then moves past it and stops
        // the loop.
        size_t end = data.find("\r\n", start);
        if (end == std::string::npos) end = data.size();
        lines.push_back(data.substr(start, end - start));
        start = end + 2;
    }
    // Time and process ID differ from run to run and would defeat exact comparison.
    static const std::regex prefix("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\[\\d+\\] ");
    for (std::string& line : lines) line = std::regex_replace(line, prefix, "");
    return lines;
}

std::vector<std::string> InfoLines() {
    static const std::string kInfo = "SWTAG: _info_: ";
    std::vector<std::string> out;
    for (const std::string& line : LogMessages()) {
        // Lines of any other form are dropped, so positions in the result are not positions in
        // LogMessages.
        if (line.compare(0, kInfo.size(), kInfo) == 0) out.push_back(line.substr(kInfo.size()));
    }
    return out;
}

std::string TagDir() {
    // The folder names are spelled out instead of taken from the code under test, so a changed
    // constant there does not silently change the expectation.
    return platform::JoinPath(platform::JoinPath(testsupport::AppDataDir(), "Velora"), "ISO-19770");
}

std::string Fixture(const std::string& name) {
    return testsupport::ReadFile(std::string(SWTAG_TESTDATA_DIR) + "/" + name);
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Needs a run already started, since setting a value otherwise returns SWTAG_NOT_STARTED. A failed
// assertion leaves only this function; the calling test goes on.
void SetFullValues() {
    const struct {
        int code;
        const char* value;
    } values[] = {{kSWTagEntitlementRequired, "true"},
                  {kSWTagVersionName, "Photo Studio 2026"},
                  {kSWTagVersionMajor, "26"},
                  {kSWTagVersionMinor, "0"},
                  {kSWTagVersionBuild, "1187"},
                  {kSWTagVersionReview, "3"},
                  {kSWTagActivationStatus, "activated"},
                  {kSWTagChannelType, "retail"},
                  {kSWTagCustomerType, "individual"},
                  {kSWTagSerialNumber, "1234-5678-9012"}};
    for (const auto& v : values) ASSERT_EQ(swtag_set_value(v.code, v.value), SWTAG_OK);
}

}  // namespace swtagtest
