// What the foundation tests share: the built system library loaded at run
// time in a child process, copies of the libraries planted where the loader
// looks, and the checks of where it found the service library.
#ifndef VEX_TESTS_E2E_FOUNDATION_LOADING_H
#define VEX_TESTS_E2E_FOUNDATION_LOADING_H

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "platform/test_process.h"
#include "support/test_support.h"

namespace foundationtest {

using VersionFunction = int (*)(int*, int*, int*, const char**);
using LegacyFunction = int (*)(...);

inline constexpr const char* kSystem = platform::kSystemLibraryFileName;
inline constexpr const char* kService = platform::kServiceLibraryFileName;

inline std::string LogPath() { return platform::JoinPath(testsupport::TempDir(), "vex.log"); }

inline std::string At(const std::string& dir, const char* name) { return platform::JoinPath(dir, name); }

// A copy with the permissions given (on Windows only the write bits count:
// none of them makes the copy read-only).
inline void CopyWithMode(const std::string& from, const std::string& to, std::filesystem::perms mode) {
    testsupport::WriteFile(to, testsupport::ReadFile(from));
    std::error_code error;
    std::filesystem::permissions(std::filesystem::u8path(to), mode, error);
    ASSERT_FALSE(error) << to << ": " << error.message();
}

// The library at path, loaded as an installer loads it; a failure to load
// is a test failure.
inline void* LoadLibraryAt(const std::string& path) {
    std::string why;
    void* module = platform::LoadModuleReportingError(path.c_str(), &why);
    EXPECT_NE(nullptr, module) << path << ": " << why;
    return module;
}

inline void* Symbol(void* library, const char* name) {
    void* symbol = library != nullptr ? platform::ModuleSymbol(library, name) : nullptr;
    EXPECT_NE(nullptr, symbol) << name;
    return symbol;
}

// Runs body in a child whose working directory is work; the child's exit
// status says whether its expectations held. forked: a child made by fork
// whatever the mode, for a test whose steps before it cannot be repeated.
inline int InChild(const std::string& work, const std::function<void()>& body, bool forked = false) {
    platform::RemoveFile(LogPath().c_str());
    auto child = [&] {
        if (!work.empty() && !platform::ChangeDirectory(work.c_str())) return 2;
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    };
    return forked ? testsupport::RunInForkedChild(child) : testsupport::RunInChild(child);
}

// Where the service library is planted, and what the loader must make of it.
struct Placement {
    const char* name;
    std::function<void(const std::string& module, const std::string& work)> plant;
    bool sameDirectory;       // the working directory is the module directory
    const char* loadedFrom;   // "module", "work" or "" for none
    const char* refusedFrom;  // where "Failed to open library" must name, or ""
};

// The system copied into a module directory, the service library planted,
// and the system's first call made from the working directory.
inline void CheckPlacement(const Placement& p) {
    SCOPED_TRACE(p.name);
    const std::string module = testsupport::MakeTempDir("module");
    const std::string work = p.sameDirectory ? module : testsupport::MakeTempDir("work");
    CopyWithMode(testsupport::BuiltLibrary(kSystem), At(module, kSystem), std::filesystem::perms(0755));
    p.plant(module, work);
    EXPECT_EQ(0, InChild(work, [&] {
                  testsupport::DebugOutputCapture capture;
                  void* vex = LoadLibraryAt(At(module, kSystem));
                  ASSERT_NE(nullptr, vex);
                  auto getVersion = reinterpret_cast<VersionFunction>(Symbol(vex, "vex_getversion"));
                  ASSERT_NE(nullptr, getVersion);
                  getVersion(nullptr, nullptr, nullptr, nullptr);
                  const std::string output = capture.Finish();
                  const std::string loaded = p.loadedFrom;
                  EXPECT_EQ(loaded == "module", platform::ModuleIsLoaded(At(module, kService)));
                  if (!p.sameDirectory) {
                      EXPECT_EQ(loaded == "work", platform::ModuleIsLoaded(At(work, kService)));
                  }
                  const std::string refused = p.refusedFrom;
                  if (!refused.empty()) {
                      const std::string line = "ServiceLoader: Failed to open library " +
                                               At(refused == "module" ? module : work, kService) + "\r\n";
                      EXPECT_NE(std::string::npos, output.find(line)) << output;
                  }
              }));
    const std::vector<std::string> records = testsupport::LogRecords(LogPath());
    const bool logged = !records.empty() && records[0] == "VEX informational: __VEX_LOG_FILE__";
    EXPECT_EQ(std::string(p.loadedFrom) != "", logged);
}

}  // namespace foundationtest

#endif  // VEX_TESTS_E2E_FOUNDATION_LOADING_H
