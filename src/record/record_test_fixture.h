// Shared fixture of the record's tests: the real stand-in service library,
// found in the working directory, a fresh PCD and the product log.
#ifndef VEX_RECORD_RECORD_TEST_FIXTURE_H
#define VEX_RECORD_RECORD_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "log/product_log.h"
#include "services/kivservices_api.h"
#include "services/pcd_handle.h"
#include "services/pcd_value.h"
#include "services/service_wrappers.h"
#include "support/test_support.h"

class RecordTest : public testing::Test {
protected:
    void SetUp() override {
        // The loader looks beside the module (here the test binary) and in
        // the working directory; the stand-in is built into the lib folder.
        std::string lib = testsupport::BuiltLibrary("libkivservices.so");
        ASSERT_TRUE(testsupport::FileExists(lib)) << lib;
        ASSERT_EQ(0, ::chdir(lib.substr(0, lib.rfind('/')).c_str()));
        // A store of its own for every test, also when one process runs them all.
        if (UseFreshStore()) ::setenv("KIV_PCD_DIR", testsupport::MakeTempDir("pcd").c_str(), 1);
        if (OpenLogInSetUp()) OpenProductLog();
        mLogStart = AllRecords().size();
    }
    void TearDown() override {
        if (OpenLogInSetUp()) CloseProductLog();
    }
    virtual bool OpenLogInSetUp() const { return true; }
    virtual bool UseFreshStore() const { return true; }

    static void Seed(const std::string& subdomain, const std::string& key, const std::string& value,
                     PCDDatabase database = kMasterPCD) {
        PcdHandle pcd(PcdHandle::IfNull::kEndAndRelease);
        pcd.Open();
        ASSERT_EQ(0, C_KIVPCDServiceSetValueForKeyInSubDomain(pcd.get(), value.c_str(), key.c_str(),
                                                              subdomain.c_str(), database));
    }

    // True and the value when the key is stored.
    static bool Stored(const std::string& subdomain, const std::string& key, std::string* value = nullptr,
                       PCDDatabase database = kMasterPCD) {
        PcdHandle pcd(PcdHandle::IfNull::kEndAndRelease);
        pcd.Open();
        int rc = 0;
        std::string stored = ReadPcdValue(pcd.get(), key.c_str(), subdomain.c_str(), database, &rc);
        if (value != nullptr) *value = stored;
        return rc == 0;
    }

    // The product log's records since the test began, "VEX <level>: <message>".
    std::vector<std::string> Log() const {
        std::vector<std::string> all = AllRecords();
        return std::vector<std::string>(all.begin() + std::min(mLogStart, all.size()), all.end());
    }
    static std::vector<std::string> AllRecords() {
        return testsupport::LogRecords(testsupport::TempDir() + "/vex.log");
    }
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

#endif  // VEX_RECORD_RECORD_TEST_FIXTURE_H
