// The built library as an installer sees it: loaded with dlopen, entry points
// resolved by name, the service library found at run time beside it or in
// the working directory. Every scenario runs in a child process, since the
// service loader and the product log are process-wide.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testsupport::BuiltLibrary;
using testsupport::LogRecords;
using testsupport::MakeTempDir;
using testsupport::RunInForkedChild;
using testsupport::StderrCapture;

using VersionFunction = int (*)(int*, int*, int*, const char**);
using LegacyFunction = int (*)(...);

const char kService[] = "libkivservices.so";

std::string LogPath() { return testsupport::TempDir() + "/vex.log"; }

void CopyFile(const std::string& from, const std::string& to, mode_t mode) {
    testsupport::WriteFile(to, testsupport::ReadFile(from));
    ASSERT_EQ(0, ::chmod(to.c_str(), mode));
}

// True when this very file (not merely one of the same name) is loaded.
bool IsLoaded(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

void* Symbol(void* library, const char* name) {
    void* symbol = library != nullptr ? ::dlsym(library, name) : nullptr;
    EXPECT_NE(nullptr, symbol) << name;
    return symbol;
}

// Runs body in a child whose working directory is work; the child's exit
// status says whether its expectations held.
int InChild(const std::string& work, const std::function<void()>& body) {
    ::unlink(LogPath().c_str());
    return RunInForkedChild([&] {
        if (!work.empty() && ::chdir(work.c_str()) != 0) return 2;
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

TEST(Foundation, GetVersionWritesItsLinesThroughTheLoggingService) {
    EXPECT_EQ(0, InChild("", [] {
                  void* vex = ::dlopen(BuiltLibrary("libvex.so").c_str(), RTLD_NOW | RTLD_LOCAL);
                  ASSERT_NE(nullptr, vex) << ::dlerror();
                  auto getVersion = reinterpret_cast<VersionFunction>(Symbol(vex, "vex_getversion"));
                  ASSERT_NE(nullptr, getVersion);
                  getVersion(nullptr, nullptr, nullptr, nullptr);
                  int major = -1, minor = -1, revision = -1;
                  const char* text = nullptr;
                  getVersion(&major, &minor, &revision, &text);
                  EXPECT_EQ(2, major);
                  EXPECT_EQ(0, minor);
                  EXPECT_EQ(1, revision);
                  EXPECT_STREQ("2.0.1.10050,53.350203", text);
              }));
    const std::vector<std::string> oneCall = {"VEX informational: vex_getversion STARTED",
                                              "VEX informational: vex_getversion ENDED",
                                              "VEX informational: Releasing Logger"};
    std::vector<std::string> expected = {"VEX informational: __VEX_LOG_FILE__"};
    expected.insert(expected.end(), oneCall.begin(), oneCall.end());
    expected.insert(expected.end(), oneCall.begin(), oneCall.end());
    EXPECT_EQ(expected, LogRecords(LogPath()));
}

TEST(Foundation, LegacyEntryAnswers28UnderBothNamesWithoutLogging) {
    EXPECT_EQ(0, InChild("", [] {
                  void* vex = ::dlopen(BuiltLibrary("libvex.so").c_str(), RTLD_NOW | RTLD_LOCAL);
                  ASSERT_NE(nullptr, vex) << ::dlerror();
                  StderrCapture capture;
                  for (const char* name : {"vex_load_from_config_file", "vex_sa_get_licensable_entity"}) {
                      auto legacy = reinterpret_cast<LegacyFunction>(Symbol(vex, name));
                      ASSERT_NE(nullptr, legacy);
                      EXPECT_EQ(28, legacy()) << name;
                      EXPECT_EQ(28, legacy(1, "config.xml", nullptr)) << name;
                  }
                  EXPECT_EQ(Symbol(vex, "vex_load_from_config_file"),
                            Symbol(vex, "vex_sa_get_licensable_entity"));
                  EXPECT_EQ("", capture.Finish());
              }));
    EXPECT_FALSE(testsupport::FileExists(LogPath()));
}

TEST(Foundation, ExportsExactlyTheFifteenEntryPoints) {
    const std::string command = "nm -D --defined-only " + BuiltLibrary("libvex.so");
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::set<std::string> exported;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) exported.insert(name);
    }
    ASSERT_EQ(0, ::pclose(pipe));
    const std::set<std::string> expected = {"vex_beginInstall",
                                            "vex_abortInstall",
                                            "vex_commitInstall",
                                            "vex_beginUninstall",
                                            "vex_abortUninstall",
                                            "vex_commitUninstall",
                                            "vex_eula_accepted",
                                            "vex_set_payload_override",
                                            "vex_getversion",
                                            "vex_sa_get_payload_installpath",
                                            "vex_sa_cleanup",
                                            "vex_load_from_config_file",
                                            "vex_sa_get_licensable_entity",
                                            "kivconfig_process_file",
                                            "kivconfig_remove_payload"};
    EXPECT_EQ(expected, exported);
}

TEST(Foundation, EveryEntryPointSurvivesBadArgumentsWithAStatusOfItsTable) {
    const std::set<int> entryStatuses = {0, 1, 2, 4, 6, 8, 9, 10, 11, 28, 257};
    const std::set<int> kivconfigStatuses = {0, 3, 4, 5, 6, 257};
    const std::string longText(5000, 'a');
    const std::vector<const char*> texts = {nullptr, "", longText.c_str(), "\xff\xfe\xc3("};

    using Call = std::function<std::vector<int>(void* vex, const char* text)>;
    struct Case {
        const char* name;
        bool kivconfig;
        Call call;
    };
    using Begin =
        int (*)(const char*, const char*, const char*, const char*, const char*, const char**, const char*);
    using Text1 = int (*)(const char*);
    using Text4 = int (*)(const char*, const char*, const char*, const char*);
    using None = int (*)();
    auto none = [](const char* name) {
        return [name](void* vex, const char*) {
            return std::vector<int>{reinterpret_cast<None>(Symbol(vex, name))()};
        };
    };
    auto text1 = [](const char* name) {
        return [name](void* vex, const char* t) {
            return std::vector<int>{reinterpret_cast<Text1>(Symbol(vex, name))(t)};
        };
    };
    const Case cases[] = {
        {"vex_beginInstall", false,
         [](void* vex, const char* t) {
             auto begin = reinterpret_cast<Begin>(Symbol(vex, "vex_beginInstall"));
             const char* codes[] = {t, nullptr};
             return std::vector<int>{begin(t, t, t, t, t, nullptr, t),
                                     begin(t, t, t, nullptr, t, codes, nullptr)};
         }},
        {"vex_eula_accepted", false, text1("vex_eula_accepted")},
        {"vex_set_payload_override", false,
         [](void* vex, const char* t) {
             using Override = int (*)(const char*, const char*, const char*, int);
             auto override = reinterpret_cast<Override>(Symbol(vex, "vex_set_payload_override"));
             return std::vector<int>{override(t, t, t, 1), override(nullptr, t, t, 0)};
         }},
        {"vex_commitInstall", false, none("vex_commitInstall")},
        {"vex_abortInstall", false, none("vex_abortInstall")},
        {"vex_beginUninstall", false, text1("vex_beginUninstall")},
        {"vex_commitUninstall", false, none("vex_commitUninstall")},
        {"vex_abortUninstall", false, none("vex_abortUninstall")},
        {"vex_sa_get_payload_installpath", false,
         [](void* vex, const char* t) {
             using Query = int (*)(const char*, char**);
             auto query = reinterpret_cast<Query>(Symbol(vex, "vex_sa_get_payload_installpath"));
             char* path = nullptr;
             return std::vector<int>{query(t, nullptr), query(t, &path)};
         }},
        {"vex_sa_cleanup", false, none("vex_sa_cleanup")},
        {"vex_getversion", false,
         [](void* vex, const char*) {
             reinterpret_cast<VersionFunction>(Symbol(vex, "vex_getversion"))(nullptr, nullptr, nullptr,
                                                                              nullptr);
             return std::vector<int>{};  // no defined result; it must only not crash
         }},
        {"vex_load_from_config_file", false, none("vex_load_from_config_file")},
        {"vex_sa_get_licensable_entity", false, none("vex_sa_get_licensable_entity")},
        {"kivconfig_process_file", true,
         [](void* vex, const char* t) {
             auto process = reinterpret_cast<Text4>(Symbol(vex, "kivconfig_process_file"));
             return std::vector<int>{process(t, t, t, t), process(t, t, nullptr, nullptr)};
         }},
        {"kivconfig_remove_payload", true, text1("kivconfig_remove_payload")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            0, InChild("",
                       [&] {
                           void* vex = ::dlopen(BuiltLibrary("libvex.so").c_str(), RTLD_NOW | RTLD_LOCAL);
                           ASSERT_NE(nullptr, vex) << ::dlerror();
                           for (const char* text : texts) {
                               const std::set<int>& table = c.kivconfig ? kivconfigStatuses : entryStatuses;
                               for (int status : c.call(vex, text)) {
                                   EXPECT_EQ(1u, table.count(status))
                                       << c.name << " answered " << status << " for "
                                       << (text == nullptr ? "null" : "a text");
                               }
                           }
                       }))
            << c.name;
    }
}

// Where the service library is planted, and what the loader must make of it.
struct Placement {
    const char* name;
    std::function<void(const std::string& module, const std::string& work)> plant;
    bool sameDirectory;       // the working directory is the module directory
    const char* loadedFrom;   // "module", "work" or "" for none
    const char* refusedFrom;  // where "Failed to open library" must name, or ""
};

TEST(Foundation, LoaderFindsTheServiceLibraryBesideTheSystemThenInTheWorkingDirectory) {
    const std::string built = BuiltLibrary(kService);
    auto at = [](const std::string& dir) { return dir + "/" + kService; };
    const Placement placements[] = {
        {"beside the system wins over the working directory",
         [&](const std::string& m, const std::string& w) {
             CopyFile(built, at(m), 0755);
             CopyFile(built, at(w), 0755);
         },
         false, "module", ""},
        {"the working directory when there is none beside",
         [&](const std::string&, const std::string& w) { CopyFile(built, at(w), 0755); }, false, "work", ""},
        {"beside the system no ownership check applies",
         [&](const std::string& m, const std::string&) { CopyFile(built, at(m), 0757); }, false, "module",
         ""},
        {"working directory equal to the module directory",
         [&](const std::string& m, const std::string&) { CopyFile(built, at(m), 0757); }, true, "module", ""},
        {"working-directory copy writable by others is refused",
         [&](const std::string&, const std::string& w) { CopyFile(built, at(w), 0757); }, false, "", "work"},
        {"a directory named like the library is registered, then fails to open",
         [&](const std::string& m, const std::string& w) {
             ASSERT_EQ(0, ::mkdir(at(m).c_str(), 0755));
             CopyFile(built, at(w), 0755);
         },
         false, "", "module"},
    };
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.name);
        const std::string module = MakeTempDir("module");
        const std::string work = p.sameDirectory ? module : MakeTempDir("work");
        CopyFile(BuiltLibrary("libvex.so"), module + "/libvex.so", 0755);
        p.plant(module, work);
        EXPECT_EQ(0, InChild(work, [&] {
                      StderrCapture capture;
                      void* vex = ::dlopen((module + "/libvex.so").c_str(), RTLD_NOW | RTLD_LOCAL);
                      ASSERT_NE(nullptr, vex) << ::dlerror();
                      auto getVersion = reinterpret_cast<VersionFunction>(Symbol(vex, "vex_getversion"));
                      ASSERT_NE(nullptr, getVersion);
                      getVersion(nullptr, nullptr, nullptr, nullptr);
                      const std::string output = capture.Finish();
                      const std::string loaded = p.loadedFrom;
                      EXPECT_EQ(loaded == "module", IsLoaded(at(module)));
                      if (!p.sameDirectory) {
                          EXPECT_EQ(loaded == "work", IsLoaded(at(work)));
                      }
                      const std::string refused = p.refusedFrom;
                      if (!refused.empty()) {
                          const std::string line = "ServiceLoader: Failed to open library " +
                                                   at(refused == "module" ? module : work) + "\r\n";
                          EXPECT_NE(std::string::npos, output.find(line)) << output;
                      }
                  }));
        const std::vector<std::string> records = LogRecords(LogPath());
        const bool logged = !records.empty() && records[0] == "VEX informational: __VEX_LOG_FILE__";
        EXPECT_EQ(std::string(p.loadedFrom) != "", logged);
    }
}

TEST(Foundation, TheSystemsOwnDirectoryIsWhereItsFileIsReallyFound) {
    // libvex.so is loaded as <d>/current/../lib/libvex.so with current a link
    // to <d>/vendor/suite/bin: its directory is <d>/vendor/suite/lib. A copy
    // planted in <d>/lib, writable by others, is neither beside it nor trusted.
    const std::string d = MakeTempDir("layout");
    const std::string lib = d + "/vendor/suite/lib";
    ASSERT_EQ(0, ::system(("mkdir -p '" + d + "/vendor/suite/bin' '" + lib + "' '" + d + "/lib'").c_str()));
    ASSERT_EQ(0, ::symlink("vendor/suite/bin", (d + "/current").c_str()));
    CopyFile(BuiltLibrary("libvex.so"), lib + "/libvex.so", 0755);
    CopyFile(BuiltLibrary(kService), lib + "/" + kService, 0755);
    CopyFile(BuiltLibrary(kService), d + "/lib/" + kService, 0757);
    EXPECT_EQ(0, InChild(MakeTempDir("work"), [&] {
                  void* vex = ::dlopen((d + "/current/../lib/libvex.so").c_str(), RTLD_NOW | RTLD_LOCAL);
                  ASSERT_NE(nullptr, vex) << ::dlerror();
                  auto getVersion = reinterpret_cast<VersionFunction>(Symbol(vex, "vex_getversion"));
                  ASSERT_NE(nullptr, getVersion);
                  getVersion(nullptr, nullptr, nullptr, nullptr);
                  EXPECT_TRUE(IsLoaded(lib + "/" + kService));
                  EXPECT_FALSE(IsLoaded(d + "/lib/" + kService));
              }));
}

std::string GetVersionStderr(const std::string& module) {
    std::string output;
    const std::string saved = MakeTempDir("stderr") + "/output";
    const int status = InChild(MakeTempDir("work"), [&] {
        StderrCapture capture;
        void* vex = ::dlopen((module + "/libvex.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, vex) << ::dlerror();
        reinterpret_cast<VersionFunction>(Symbol(vex, "vex_getversion"))(nullptr, nullptr, nullptr, nullptr);
        testsupport::WriteFile(saved, capture.Finish());
    });
    EXPECT_EQ(0, status);
    return testsupport::ReadFile(saved);
}

TEST(Foundation, WithoutAServiceLibraryEveryLineGoesToTheDebugChannel) {
    const std::string module = MakeTempDir("module");
    CopyFile(BuiltLibrary("libvex.so"), module + "/libvex.so", 0755);
    const std::string logv = "Logging: failed to find C_KIVLogv\n\r\n";
    EXPECT_EQ(
        "ServiceLoader: Failed to find libkivservices.so\r\n"
        "ServiceLoader: ERROR: base services library failed to load\r\n"
        "Logging: failed to find C_KIVLoggerCreateFileLoggerWithPathAndSize\n\r\n" +
            logv + logv,
        GetVersionStderr(module));
    EXPECT_FALSE(testsupport::FileExists(LogPath()));
}

TEST(Foundation, AServiceLibraryWithoutItsLogCallCannotMakeTheLoaderRecurse) {
    const std::string module = MakeTempDir("module");
    CopyFile(BuiltLibrary("libvex.so"), module + "/libvex.so", 0755);
    CopyFile(VEX_FIXTURE_NO_LOGV, module + "/" + kService, 0755);
    // Each line meant for the logging service reports the missing entry point
    // on the debug channel, one level deep and no further.
    const std::string unable = "ServiceLoader: Unable to locate symbol C_KIVLogv in libkivservices.so\r\n";
    const std::string logv = "Logging: failed to find C_KIVLogv\n\r\n";
    const std::string loaderLine = unable + logv;       // "using logging service now", and any loader line
    const std::string productLine = loaderLine + logv;  // a product log line
    EXPECT_EQ(loaderLine + loaderLine +
                  "Logging: failed to find C_KIVLoggerCreateFileLoggerWithPathAndSize\n\r\n" + productLine +
                  productLine,
              GetVersionStderr(module));
    EXPECT_FALSE(testsupport::FileExists(LogPath()));
}

}  // namespace
