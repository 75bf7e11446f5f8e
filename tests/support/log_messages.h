// The product log as tests read it: its records, the messages of the
// system's own lines, and checks on their order.
#ifndef VEX_TESTS_SUPPORT_LOG_MESSAGES_H
#define VEX_TESTS_SUPPORT_LOG_MESSAGES_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

// "vex.log" in the temporary directory the process uses now.
std::string ProductLogPath();

// The messages of the product's informational lines ("VEX informational: "
// taken off) from record number start on; other records are left out.
std::vector<std::string> VexMessages(size_t start = 0, const std::string& path = ProductLogPath());
// The number of records the log holds now.
size_t LogSize(const std::string& path = ProductLogPath());

// True when wanted occurs in messages in this order (other lines between).
::testing::AssertionResult InOrder(const std::vector<std::string>& messages,
                                   const std::vector<std::string>& wanted);
// How often line occurs.
size_t CountOf(const std::vector<std::string>& messages, const std::string& line);

}  // namespace testsupport

#endif  // VEX_TESTS_SUPPORT_LOG_MESSAGES_H
