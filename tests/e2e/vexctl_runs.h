// What the store tests that run vexctl share: the command, a product of the
// demo's shape and the install that writes through every handle.
#ifndef VEX_TESTS_E2E_VEXCTL_RUNS_H
#define VEX_TESTS_E2E_VEXCTL_RUNS_H

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace vexctlruns {

using Outcome = testsupport::ProgramOutcome;

inline std::string Describe(const Outcome& run) {
    return "exit " + std::to_string(run.exitCode) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

inline std::vector<std::string> Vexctl(const std::vector<std::string>& args) {
    std::vector<std::string> command{testsupport::BuiltBinary("vexctl")};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

inline std::string PcdDir() {
    std::string dir;
    return platform::GetEnvironment("KIV_PCD_DIR", &dir) ? dir : "";
}

// A product of the demo's shape under its own payload and licensing code.
struct Product {
    std::string payload;
    std::string code;
    std::string config;
};

inline Product MakeProduct(const std::string& payload, const std::string& code) {
    std::string text =
        testsupport::ReadFile(testsupport::SourcePath("examples/demo/product/core/KIV/application.xml"));
    const std::string demoCode = "DEMOSTUDIO-1000";
    for (size_t at = text.find(demoCode); at != std::string::npos; at = text.find(demoCode, at)) {
        text.replace(at, demoCode.size(), code);
        at += code.size();
    }
    const std::string kiv = platform::JoinPath(testsupport::MakeTempDir("product-" + payload), "KIV");
    platform::MakeDirectory(kiv.c_str());
    Product product{payload, code, platform::JoinPath(kiv, "application.xml")};
    testsupport::WriteFile(product.config, text);
    return product;
}

// An install through every handle that writes: the operation's (the keys
// of application.xml), the session's (EULA and an override) and the
// product record's (media tag and link).
inline std::vector<std::string> InstallArgs(const Product& product) {
    return {"install",   "--payload", product.payload,    "--config",   product.config,
            "--product", "Demo",      "--licensing-code", product.code, "--eula",
            "en_US",     "--set",     "Edition=Trial"};
}

}  // namespace vexctlruns

#endif  // VEX_TESTS_E2E_VEXCTL_RUNS_H
