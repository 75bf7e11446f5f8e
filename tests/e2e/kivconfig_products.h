// What the kivconfig_process_file tests share: the product files they make,
// the driver file names of this thread and the product log's lines.
#ifndef VEX_TESTS_E2E_KIVCONFIG_PRODUCTS_H
#define VEX_TESTS_E2E_KIVCONFIG_PRODUCTS_H

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "support/log_messages.h"
#include "support/test_support.h"

namespace kivconfigtest {

// The temporary directory the system uses now (a case may move it).
inline std::string Tmp() {
    std::string dir;
    return platform::GetEnvironment(platform::kTempDirectoryVariable, &dir) ? dir : "";
}

inline bool HasLine(const std::string& line) {
    for (const std::string& l : testsupport::VexMessages())
        if (l == line) return true;
    return false;
}

inline std::string ThreadDigits() {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05lu", platform::ThreadId() % 100000);
    return digits;
}

inline std::string DriverFile(char letter) {
    return platform::JoinPath(Tmp(), std::string("driver_") + letter + ThreadDigits());
}

// Installation files of one product.
struct Product {
    std::string dir;
    std::string config;  // its application.xml
    std::string overrideDir;
};

inline Product MakeProduct(const std::string& applicationXml, const std::string& overrideXml = "") {
    Product p;
    p.dir = testsupport::MakeTempDir("product");
    p.config = platform::JoinPath(p.dir, "application.xml");
    p.overrideDir = testsupport::MakeTempDir("override");
    testsupport::WriteFile(p.config, applicationXml);
    if (!overrideXml.empty())
        testsupport::WriteFile(platform::JoinPath(p.overrideDir, "application.xml.override"), overrideXml);
    return p;
}

inline constexpr char kApplicationXml[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Configuration>
  <Payload defaultVeloraCode="OLD">
    <Data key="LicensingCode">CLE1</Data>
    <Data key="cached" protected="0">c</Data>
    <Data key="empty"/>
  </Payload>
  <Other veloraCode="ELEM"><Data key="e1">v1</Data></Other>
  <Other defaultVeloraCode="DEFCODE"><Data key="d1" protected="0">v2</Data></Other>
  <Other><Data key="n1">v3</Data></Other>
</Configuration>
)";

}  // namespace kivconfigtest

#endif  // VEX_TESTS_E2E_KIVCONFIG_PRODUCTS_H
