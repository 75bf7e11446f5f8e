// Shared fixture of the session tests: the session runs against the real
// stand-in service library, with the product log open so its lines can be
// checked.
#ifndef VEX_SESSION_SESSION_TEST_UTIL_H
#define VEX_SESSION_SESSION_TEST_UTIL_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kiv/kivservices_api.h"

namespace sessiontest {

// The keys of one subdomain (null: the null subdomain) of one database.
using KeyMap = std::map<std::string, std::string>;

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes text as <scratch>/<name>/application.xml; returns its path.
    std::string WriteAppXml(const std::string& name, const std::string& text);
    // A new directory below the scratch directory.
    std::string NewDir(const std::string& name);

    // Product log messages written since SetUp ("<message>" only).
    std::vector<std::string> LogMessages() const;
    bool Logged(const std::string& message) const;

    std::string mScratch;

private:
    size_t mLogStart = 0;
};

// Reads and writes through a PCD handle of the test's own, each in a
// transaction of its own, so they see only committed state.
bool PcdGet(const char* key, const char* subdomain, PCDDatabase database, std::string* value);
void PcdSet(const char* value, const char* key, const char* subdomain, PCDDatabase database);
KeyMap PcdKeys(const char* subdomain, PCDDatabase database);

// The fixture of the commit tests.
class SessionCommitTest : public SessionTest {};

// A payload's Data lines with a licensing code and one unprotected key.
inline constexpr char kPayloadWithCle[] =
    "    <Data key=\"LicensingCode\">CLE1</Data>\n"
    "    <Data key=\"Color\" protected=\"0\">blue</Data>\n";

// A minimal application.xml: a "Payload" element with the given Data lines.
std::string AppXml(const std::string& payloadData, const std::string& others = "");

}  // namespace sessiontest

#endif  // VEX_SESSION_SESSION_TEST_UTIL_H
