/*
 * Picks the product's own lines out of its log and checks them for tests. Each read parses the
 * whole file again through LogRecords, so a test can take LogSize before an action and pass it to
 * VexMessages as start to get what was added since.
 */
#include "support/log_messages.h"

#include <algorithm>

#include "platform/platform.h"
#include "support/test_support.h"

namespace testsupport {

namespace {
const char kInformational[] = "VEX informational: ";
}

std::string ProductLogPath() {
    std::string dir;
    platform::GetEnvironment(platform::kTempDirectoryVariable, &dir);
    return platform::JoinPath(dir, "vex.log");
}

std::vector<std::string> VexMessages(size_t start, const std::string& path) {
    const std::string prefix = kInformational;
    std::vector<std::string> records = LogRecords(path);
    std::vector<std::string> messages;
    // start counts records of every kind, not just matching ones; past the end it gives an empty
    // list.
    for (size_t i = start; i < records.size(); ++i) {
        if (records[i].compare(0, prefix.size(), prefix) == 0)
            messages.push_back(records[i].substr(prefix.size()));
    }
    return messages;
}

size_t LogSize(const std::string& path) { return LogRecords(path).size(); }

::testing::AssertionResult InOrder(const std::vector<std::string>& messages,
                                   const std::vector<std::string>& wanted) {
    auto at = messages.begin();
    for (const std::string& line : wanted) {
        at = std::find(at, messages.end(), line);
        if (at == messages.end())
            return ::testing::AssertionFailure() << "missing, or out of order: " << line;
        // Stepping past the match makes a line wanted twice need two occurrences.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

size_t CountOf(const std::vector<std::string>& messages, const std::string& line) {
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), line));
}

}  // namespace testsupport
