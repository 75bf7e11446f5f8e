// Shared pieces of the configuration file tests: fixture paths and a
// callback that records every key parseconfig reports.
#ifndef VEX_CONFIG_CONFIG_TEST_UTIL_H
#define VEX_CONFIG_CONFIG_TEST_UTIL_H

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace configtest {

inline std::string Fixture(const std::string& name) { return std::string(CONFIG_TESTDATA_DIR) + "/" + name; }

struct Key {
    std::string code;  // "<null>" when the element has no code
    std::string key;
    std::string value;
    int isProtected;
    bool operator==(const Key& o) const {
        return code == o.code && key == o.key && value == o.value && isProtected == o.isProtected;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Key& k) {
    return os << "{" << k.code << ", " << k.key << ", " << k.value << ", " << k.isProtected << "}";
}

struct Recorder {
    std::vector<Key> keys;
    int stopAfter = -1;  // answer non-zero once this many keys were seen
};

inline int RecordKey(void* userData, const char* code, const char* key, const char* value, int isProtected) {
    Recorder* r = static_cast<Recorder*>(userData);
    if (key == nullptr || value == nullptr) return 77;  // never expected
    r->keys.push_back({code != nullptr ? code : "<null>", key, value, isProtected});
    return r->stopAfter >= 0 && static_cast<int>(r->keys.size()) >= r->stopAfter ? 1 : 0;
}

// A copy of a fixture in a fresh directory, as a product's application.xml.
inline std::string CopyFixture(const std::string& name) {
    std::string path = platform::JoinPath(testsupport::MakeTempDir("product"), "application.xml");
    testsupport::WriteFile(path, testsupport::ReadFile(Fixture(name)));
    return path;
}

// The driver file of this thread with the letter, in the test's temporary
// directory.
inline std::string DriverName(char letter) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05lu", platform::ThreadId() % 100000);
    return platform::JoinPath(testsupport::TempDir(), std::string("driver_") + letter + digits);
}

}  // namespace configtest

#endif  // VEX_CONFIG_CONFIG_TEST_UTIL_H
