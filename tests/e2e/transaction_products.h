// What the transaction tests share: the fixture product, installer
// processes and a fresh scratch tree per test.
#ifndef VEX_TESTS_E2E_TRANSACTION_PRODUCTS_H
#define VEX_TESTS_E2E_TRANSACTION_PRODUCTS_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/platform.h"
#include "support/exports.h"
#include "support/test_support.h"

namespace transactiontest {

inline constexpr char kPayload[] = "PAY-1";

// Runs one installer process; its exit status says whether its expectations
// held. Where the process is a rerun, it repeats its test up to this call on
// the state the earlier installers left, so what the test makes before the
// call it makes once (see MakeProduct).
inline int Installer(const std::function<void(const testsupport::VexExports&)>& body) {
    return testsupport::RunInChild([&] {
        const testsupport::VexExports& vex = testsupport::BuiltVex();
        if (vex.beginInstall == nullptr) return 2;
        body(vex);
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

inline std::string EnvDir(const char* name) {
    std::string value;
    return platform::GetEnvironment(name, &value) ? value : "";
}

inline std::string TestData(const std::string& relative) {
    return testsupport::SourcePath("tests/e2e/testdata/transaction/" + relative);
}

// A product directory <dir>/KIV/application.xml and an override directory,
// fresh copies of the fixtures (the install stamps application.xml). A
// rerun process meets the parent's copies and keeps them as they are now.
struct Product {
    std::string dir;
    std::string config;
    std::string overrideDir;
};

inline void CopyOnce(const std::string& from, const std::string& to) {
    if (!testsupport::FileExists(to)) testsupport::WriteFile(to, testsupport::ReadFile(from));
}

inline Product MakeProduct() {
    Product product;
    product.dir = testsupport::MakeTempDir("product");
    const std::string kiv = platform::JoinPath(product.dir, "KIV");
    platform::MakeDirectory(kiv.c_str());
    product.config = platform::JoinPath(kiv, "application.xml");
    CopyOnce(TestData("product/KIV/application.xml"), product.config);
    product.overrideDir = testsupport::MakeTempDir("override");
    CopyOnce(TestData("override/application.xml.override"),
             platform::JoinPath(product.overrideDir, "application.xml.override"));
    return product;
}

// Every test gets its own store, temporary, tagging-log and tag directories,
// which its installer processes inherit, so tests also run in one process.
class Transaction : public ::testing::Test {
protected:
    void SetUp() override { testsupport::UseFreshScratchDirs(); }
};

}  // namespace transactiontest

#endif  // VEX_TESTS_E2E_TRANSACTION_PRODUCTS_H
