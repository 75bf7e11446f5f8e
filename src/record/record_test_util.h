// Shared fixture of the record's tests: the real stand-in service library,
// found in the working directory, a fresh PCD and the product log.
#ifndef VEX_RECORD_RECORD_TEST_UTIL_H
#define VEX_RECORD_RECORD_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/kivservices_api.h"
#include "log/product_log.h"
#include "services/pcd_handle.h"
#include "services/service_wrappers.h"
#include "support/test_support.h"

namespace recordtest {

class RecordTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual bool OpenLogInSetUp() const { return true; }
    virtual bool UseFreshStore() const { return true; }

    static void Seed(const std::string& subdomain, const std::string& key, const std::string& value,
                     PCDDatabase database = kMasterPCD);

    // True and the value when the key is stored.
    static bool Stored(const std::string& subdomain, const std::string& key, std::string* value = nullptr,
                       PCDDatabase database = kMasterPCD);

    // The product log's records since the test began, "VEX <level>: <message>".
    std::vector<std::string> Log() const;
    static std::vector<std::string> AllRecords();
    static std::string Info(const std::string& message) { return "VEX informational: " + message; }
    static std::string Error(const std::string& message) { return "VEX error: " + message; }

    // Position of the first record equal to line at or after from; -1 when none.
    static int IndexOf(const std::vector<std::string>& log, const std::string& line, int from = 0) {
        auto it = std::find(log.begin() + std::min<size_t>(from, log.size()), log.end(), line);
        return it == log.end() ? -1 : static_cast<int>(it - log.begin());
    }
    static int Count(const std::vector<std::string>& log, const std::string& line) {
        return static_cast<int>(std::count(log.begin(), log.end(), line));
    }

private:
    size_t mLogStart = 0;
};

}  // namespace recordtest

#endif  // VEX_RECORD_RECORD_TEST_UTIL_H
