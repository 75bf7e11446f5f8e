// Running the built vexctl as a subprocess, as an engineer would, against the
// built libvex.so and libkivservices.so and the test's own scratch tree.
#ifndef VEXCTL_VEXCTL_TEST_UTIL_H
#define VEXCTL_VEXCTL_TEST_UTIL_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/store.h"
#include "support/test_support.h"

namespace vexctltest {

using Outcome = testsupport::ProgramOutcome;

// Runs vexctl with the arguments; extraEnv entries are "NAME=VALUE" added to
// this process's environment, cwd (when not empty) its working directory.
Outcome Vexctl(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
               const std::string& cwd = "");

// The run's exit code and both streams, for failure messages.
std::string Describe(const Outcome& run);
std::string Trimmed(const std::string& text);
// Standard output parsed as JSON (a parse failure fails the test and gives null).
nlohmann::json Json(const Outcome& run);
bool Contains(const std::string& text, const std::string& part);

extern const char kCore[];           // "DEMOSTUDIO-CORE-10", the demo's driver payload
extern const char kContent[];        // "DEMOSTUDIO-CONTENT-10"
extern const char kLicensingCode[];  // "DEMOSTUDIO-1000"
extern const char kCoreTag[];        // the tag file the demo product gets

// A copy of a demo payload's application.xml ("core" or "addon") in a product
// directory of its own (an install stamps the payload code into it).
std::string DemoConfig(const std::string& payload = "core");
// A file of the test's own, at <new dir>/KIV/application.xml.
std::string WriteConfig(const std::string& content);

// vexctl install of the driver payload, with more arguments after.
Outcome InstallCore(const std::string& config, const std::vector<std::string>& more = {});
// vexctl install of the demo's second payload, driven by the first.
Outcome InstallContent(const std::string& config);

// The tag directory below the test's VEX_COMMON_APPDATA.
std::string TagDirectory();

// Changes the PCD behind the system's back, through the service library.
// A null value removes the key.
void SetPcdValue(bool master, const std::string& subdomain, const std::string& key, const char* value);

}  // namespace vexctltest

#endif  // VEXCTL_VEXCTL_TEST_UTIL_H
