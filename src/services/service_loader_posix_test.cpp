#include "services/service_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/file_helpers.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "services/service_wrappers.h"
#include "support/test_support.h"

using services::KIVServiceLoader;

namespace {

using testsupport::RunInForkedChild;
using testsupport::StderrCapture;

const char kAnchor = 0;

// The directory of this executable, as the loader should see it.
std::string ModuleDirectory() {
    std::string path;
    std::string absolute;
    char directory[common::kPathBufferSize];
    if (!platform::ModulePathOf(&kAnchor, &path) || !platform::AbsolutePath(path.c_str(), &absolute) ||
        !common::DirectoryOf(absolute.c_str(), directory, sizeof directory))
        return "";
    return directory;
}

// The loader is process-wide: each scenario runs in a child that first
// changes into workingDirectory. The service library is on neither path, so
// the loader's own lines go to the debug-output channel.
int InChild(const std::string& workingDirectory, const std::function<void()>& body) {
    return RunInForkedChild([&] {
        if (::chdir(workingDirectory.c_str()) != 0) return 2;
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

void CopyLibrary(const std::string& from, const std::string& to, mode_t mode) {
    testsupport::WriteFile(to, testsupport::ReadFile(from));
    ASSERT_EQ(0, ::chmod(to.c_str(), mode));
}

TEST(ServiceLoader, SearchesTheModuleDirectoryThenTheWorkingDirectory) {
    const std::string moduleDirectory = ModuleDirectory();
    ASSERT_FALSE(moduleDirectory.empty());
    const std::string work = testsupport::MakeTempDir("work");
    EXPECT_EQ(0, InChild(work, [&] {
                  EXPECT_EQ((std::vector<std::string>{moduleDirectory, work}),
                            KIVServiceLoader::GetInstance()->SearchPaths());
              }));
    // The same directory is searched once.
    EXPECT_EQ(0, InChild(moduleDirectory, [&] {
                  EXPECT_EQ(std::vector<std::string>{moduleDirectory},
                            KIVServiceLoader::GetInstance()->SearchPaths());
              }));
}

TEST(ServiceLoader, AddSearchPathKeepsOneAbsoluteCopyOfEachDirectory) {
    const std::string work = testsupport::MakeTempDir("work");
    EXPECT_EQ(0, InChild(work, [&] {
                  ::mkdir("sub", 0700);
                  KIVServiceLoader* loader = KIVServiceLoader::GetInstance();
                  loader->AddSearchPath("sub");
                  loader->AddSearchPath("./sub/../sub");
                  loader->AddSearchPath(work.c_str());
                  loader->AddSearchPath("");
                  const std::vector<std::string>& paths = loader->SearchPaths();
                  ASSERT_EQ(3u, paths.size());
                  EXPECT_EQ(work + "/sub", paths[2]);
              }));
}

TEST(ServiceLoader, ASecondAddLibraryDoesNotSearchAgain) {
    const std::string work = testsupport::MakeTempDir("work");
    testsupport::WriteFile(work + "/libother.so", "");
    EXPECT_EQ(0, InChild(work, [&] {
                  KIVServiceLoader* loader = KIVServiceLoader::GetInstance();
                  StderrCapture capture;
                  EXPECT_TRUE(loader->AddLibrary("libother.so"));
                  ASSERT_EQ(0, ::unlink("libother.so"));
                  EXPECT_TRUE(loader->AddLibrary("libother.so"));  // registered: not looked for again
                  EXPECT_FALSE(loader->AddLibrary("libabsent.so"));
                  EXPECT_EQ("ServiceLoader: Failed to find libabsent.so\r\n", capture.Finish());
              }));
}

TEST(ServiceLoader, ADirectoryNamedLikeALibraryIsRegisteredAndFailsToOpenEachTime) {
    const std::string work = testsupport::MakeTempDir("work");
    ASSERT_EQ(0, ::mkdir((work + "/libdir.so").c_str(), 0700));
    EXPECT_EQ(0, InChild(work, [&] {
                  KIVServiceLoader* loader = KIVServiceLoader::GetInstance();
                  EXPECT_TRUE(loader->AddLibrary("libdir.so"));
                  StderrCapture capture;
                  EXPECT_EQ(nullptr, loader->GetSymbol("libdir.so", "anything"));
                  EXPECT_EQ(nullptr, loader->GetSymbol("libdir.so", "anything"));
                  const std::string line = "ServiceLoader: Failed to open library " + work + "/libdir.so\r\n";
                  EXPECT_EQ(line + line, capture.Finish());
              }));
}

TEST(ServiceLoader, SymbolOfAnUnregisteredLibraryIsNullWithoutALine) {
    const std::string work = testsupport::MakeTempDir("work");
    EXPECT_EQ(0, InChild(work, [&] {
                  KIVServiceLoader* loader = KIVServiceLoader::GetInstance();
                  StderrCapture capture;
                  EXPECT_EQ(nullptr, loader->GetSymbol("libnever.so", "C_KIVRelease"));
                  EXPECT_EQ("", capture.Finish());  // a debug-level line, below the channel's filter
              }));
}

TEST(ServiceLoader, FoundSymbolsAreCachedAndMissingOnesAskedAgain) {
    const std::string work = testsupport::MakeTempDir("work");
    CopyLibrary(VEX_FIXTURE_NO_LOGV, work + "/libtarget.so", 0755);
    EXPECT_EQ(0, InChild(work, [&] {
                  KIVServiceLoader* loader = KIVServiceLoader::GetInstance();
                  ASSERT_TRUE(loader->AddLibrary("libtarget.so"));
                  // The lookups are the calls of the call table's dlsym row,
                  // counted from here.
                  ASSERT_TRUE(platform::faults::SetPlan(""));
                  void* first = loader->GetSymbol("libtarget.so", "C_KIVRelease");
                  ASSERT_NE(nullptr, first);
                  EXPECT_EQ(first, loader->GetSymbol("libtarget.so", "C_KIVRelease"));
                  EXPECT_EQ(1u, platform::faults::CallCount("dlsym"));

                  StderrCapture capture;
                  EXPECT_EQ(nullptr, loader->GetSymbol("libtarget.so", "C_KIVNoSuchEntry"));
                  EXPECT_EQ(nullptr, loader->GetSymbol("libtarget.so", "C_KIVNoSuchEntry"));
                  EXPECT_EQ(3u, platform::faults::CallCount("dlsym"));
                  const std::string line =
                      "ServiceLoader: Unable to locate symbol C_KIVNoSuchEntry in libtarget.so\r\n";
                  EXPECT_EQ(line + line, capture.Finish());
              }));
}

TEST(ServiceLoader, WorkingDirectoryLibraryMustBeSafeFromOtherUsers) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant;
        bool loads;
    };
    const std::string store = testsupport::MakeTempDir("store");
    CopyLibrary(VEX_FIXTURE_NO_LOGV, store + "/libtrusted.so", 0755);
    std::vector<Case> cases = {
        {"owned and not writable by others",
         [](const std::string& p) { CopyLibrary(VEX_FIXTURE_NO_LOGV, p, 0755); }, true},
        {"writable by the group", [](const std::string& p) { CopyLibrary(VEX_FIXTURE_NO_LOGV, p, 0775); },
         false},
        {"writable by others", [](const std::string& p) { CopyLibrary(VEX_FIXTURE_NO_LOGV, p, 0757); },
         false},
        {"a link to a trusted file",
         [&](const std::string& p) {
             ASSERT_EQ(0, ::symlink((store + "/libtrusted.so").c_str(), p.c_str()));
         },
         false},
    };
    if (::geteuid() == 0) {
        cases.push_back({"owned by another user",
                         [](const std::string& p) {
                             CopyLibrary(VEX_FIXTURE_NO_LOGV, p, 0755);
                             ASSERT_EQ(0, ::chown(p.c_str(), 65534, 65534));
                         },
                         false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string work = testsupport::MakeTempDir("work");
        const std::string path = work + "/libtarget.so";
        c.plant(path);
        EXPECT_EQ(0, InChild(work, [&] {
                      KIVServiceLoader* loader = KIVServiceLoader::GetInstance();
                      ASSERT_TRUE(loader->AddLibrary("libtarget.so"));
                      StderrCapture capture;
                      void* symbol = loader->GetSymbol("libtarget.so", "C_KIVRelease");
                      EXPECT_EQ(c.loads, symbol != nullptr);
                      EXPECT_EQ(c.loads ? "" : "ServiceLoader: Failed to open library " + path + "\r\n",
                                capture.Finish());
                  }));
    }
}

}  // namespace

namespace {

// Once the service library is found, every loader line, whatever its level,
// goes to the logging service (a null service: the newest one) and none to
// the debug-output channel.
TEST(ServiceLoader, WithTheServiceFoundItsLinesReachTheLoggingServiceAtTheirLevels) {
    const std::string work = testsupport::MakeTempDir("work");
    CopyLibrary(testsupport::BuiltLibrary(platform::kServiceLibraryFileName),
                work + "/" + platform::kServiceLibraryFileName, 0755);
    ASSERT_EQ(0, ::mkdir((work + "/libdir.so").c_str(), 0700));
    const std::string extra = testsupport::MakeTempDir("extra");
    const std::string logPath = testsupport::MakeTempDir("log") + "/loader.log";
    const std::string moduleDirectory = ModuleDirectory();
    EXPECT_EQ(0, InChild(work, [&] {
                  StderrCapture capture;
                  KIVServiceLoader* loader = KIVServiceLoader::GetInstance();
                  KIVHandle logger = C_KIVLoggerCreateFileLoggerWithPathAndSize(logPath.c_str(), 102400000);
                  KIVHandle service = C_KIVLoggingServiceCreateWithID(0);
                  ASSERT_NE(nullptr, logger);
                  ASSERT_NE(nullptr, service);
                  C_KIVLoggingServiceAddLogger(service, logger);
                  C_KIVRelease(logger);

                  loader->AddSearchPath(extra.c_str());
                  loader->AddSearchPath(extra.c_str());  // known: no line
                  EXPECT_FALSE(loader->AddLibrary("libabsent.so"));
                  EXPECT_TRUE(loader->AddLibrary("libdir.so"));
                  EXPECT_EQ(nullptr, loader->GetSymbol("libdir.so", "C_KIVRelease"));
                  EXPECT_EQ(nullptr,
                            loader->GetSymbol(platform::kServiceLibraryFileName, "C_KIVNoSuchEntry"));
                  EXPECT_EQ(nullptr, loader->GetSymbol("libnever.so", "C_KIVRelease"));
                  EXPECT_EQ("", capture.Finish());
                  C_KIVRelease(service);
              }));
    const std::string prefix = "ServiceLoader ";
    EXPECT_EQ((std::vector<std::string>{
                  prefix + "informational: adding search path: " + extra,
                  prefix + "debug: looking for library " + moduleDirectory + "/libabsent.so",
                  prefix + "debug: looking for library " + work + "/libabsent.so",
                  prefix + "debug: looking for library " + extra + "/libabsent.so",
                  prefix + "warning: Failed to find libabsent.so",
                  prefix + "debug: looking for library " + moduleDirectory + "/libdir.so",
                  prefix + "debug: looking for library " + work + "/libdir.so",
                  prefix + "debug: Found library " + work + "/libdir.so",
                  prefix + "error: Failed to open library " + work + "/libdir.so",
                  prefix + "error: Unable to locate symbol C_KIVNoSuchEntry in libkivservices.so",
                  prefix + "debug: Symbol C_KIVRelease can't be found in library libnever.so because the "
                           "library has not been added to the loader",
              }),
              testsupport::LogRecords(logPath));
}

}  // namespace
