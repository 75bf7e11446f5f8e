// The built library as an installer sees it: loaded at run time, entry
// points resolved by name, the service library found at run time beside it
// or in the working directory. Every scenario runs in a child process, since
// the service loader and the product log are process-wide.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "e2e/foundation_loading.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

using foundationtest::At;
using foundationtest::CheckPlacement;
using foundationtest::InChild;
using foundationtest::kService;
using foundationtest::kSystem;
using foundationtest::LegacyFunction;
using foundationtest::LoadLibraryAt;
using foundationtest::LogPath;
using foundationtest::Placement;
using foundationtest::Symbol;
using foundationtest::VersionFunction;
using testsupport::BuiltLibrary;
using testsupport::DebugOutputCapture;
using testsupport::LogRecords;
using testsupport::MakeTempDir;

// A copy that only its owner may change.
void CopyFile(const std::string& from, const std::string& to) {
    // Group and others get no write bit, which a copy in the working directory needs to be
    // accepted by the loader.
    foundationtest::CopyWithMode(from, to, std::filesystem::perms(0755));
}

// Two calls are made in one child to show what is written once per process and what is written
// once per call. InChild removes the log beforehand, so the records read at the end come from this
// child.
TEST(Foundation, GetVersionWritesItsLinesThroughTheLoggingService) {
    EXPECT_EQ(0, InChild("", [] {
                  void* vex = LoadLibraryAt(BuiltLibrary(kSystem));
                  ASSERT_NE(nullptr, vex);
                  auto getVersion = reinterpret_cast<VersionFunction>(Symbol(vex, "vex_getversion"));
                  ASSERT_NE(nullptr, getVersion);
                  // Null has to be accepted for all four outputs, and this call must log the same
                  // lines as the one with real pointers.
                  getVersion(nullptr, nullptr, nullptr, nullptr);
                  // The start values differ from the expected ones, so an output that is left
                  // unwritten fails the checks below.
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
    // The header record appears once, ahead of both calls, and each call adds its three lines,
    // which makes seven records in all.
    std::vector<std::string> expected = {"VEX informational: __VEX_LOG_FILE__"};
    expected.insert(expected.end(), oneCall.begin(), oneCall.end());
    expected.insert(expected.end(), oneCall.begin(), oneCall.end());
    EXPECT_EQ(expected, LogRecords(LogPath()));
}

// The two names must behave as one function: the same status whatever the arguments, the same
// address, and no output on either the debug channel or the log.
TEST(Foundation, LegacyEntryAnswers28UnderBothNamesWithoutLogging) {
    EXPECT_EQ(0, InChild("", [] {
                  void* vex = LoadLibraryAt(BuiltLibrary(kSystem));
                  ASSERT_NE(nullptr, vex);
                  // The capture starts after the library is loaded, so it covers the symbol
                  // lookups and the legacy calls but not the loading.
                  DebugOutputCapture capture;
                  for (const char* name : {"vex_load_from_config_file", "vex_sa_get_licensable_entity"}) {
                      // The variadic function type lets one pointer be called both without
                      // arguments and with three.
                      auto legacy = reinterpret_cast<LegacyFunction>(Symbol(vex, name));
                      ASSERT_NE(nullptr, legacy);
                      EXPECT_EQ(28, legacy()) << name;
                      EXPECT_EQ(28, legacy(1, "config.xml", nullptr)) << name;
                  }
                  // Equal addresses show that the second name is an alias and not a second
                  // function that happens to answer 28.
                  EXPECT_EQ(Symbol(vex, "vex_load_from_config_file"),
                            Symbol(vex, "vex_sa_get_licensable_entity"));
                  EXPECT_EQ("", capture.Finish());
              }));
    // InChild deleted the log before the child ran, so a log file found here would have been
    // created by these calls.
    EXPECT_FALSE(testsupport::FileExists(LogPath()));
}

// What is checked is that a call returns and that its status belongs to the set for its group.
// Which status a given bad argument yields is left open, so a change from one listed status to
// another passes here.
TEST(Foundation, EveryEntryPointSurvivesBadArgumentsWithAStatusOfItsTable) {
    const std::set<int> entryStatuses = {0, 1, 2, 4, 6, 8, 9, 10, 11, 28, 257};
    const std::set<int> kivconfigStatuses = {0, 3, 4, 5, 6, 257};
    const std::string longText(5000, 'a');
    // The inputs are null, the empty string, 5000 characters, and bytes that are not UTF-8: FF and
    // FE never occur in it, and C3 must be followed by a continuation byte, which "(" is not. The
    // third pointer refers into longText, so longText must outlive this vector.
    const std::vector<const char*> texts = {nullptr, "", longText.c_str(), "\xff\xfe\xc3("};

    using Call = std::function<std::vector<int>(void* vex, const char* text)>;
    // call returns the statuses of all the calls it made, so one row can try several argument
    // patterns and an empty vector means there is no status to check.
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
    // These helpers build the call for entry points of one shape. The symbol is looked up when the
    // call runs, inside the child, because the library is not loaded in the parent.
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
             // With a null text the array starts with its terminator, so the second call below
             // passes an empty list; the first passes no array at all.
             const char* codes[] = {t, nullptr};
             return std::vector<int>{begin(t, t, t, t, t, nullptr, t),
                                     begin(t, t, t, nullptr, t, codes, nullptr)};
         }},
        {"vex_eula_accepted", false, text1("vex_eula_accepted")},
        {"vex_set_payload_override", false,
         [](void* vex, const char* t) {
             using Override = int (*)(const char*, const char*, const char*, int);
             auto override = reinterpret_cast<Override>(Symbol(vex, "vex_set_payload_override"));
             // The first call gives the text for all three strings; the second sets the first one
             // to null even when the text is not.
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
             // The output pointer is tried as null and as a real address, each with the same text.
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
    // Each entry point gets its own child, so a crash is reported under its name and the remaining
    // rows still run. The four texts share that child, so a later text meets whatever state the
    // earlier ones left.
    for (const Case& c : cases) {
        EXPECT_EQ(0, InChild("",
                             [&] {
                                 void* vex = LoadLibraryAt(BuiltLibrary(kSystem));
                                 ASSERT_NE(nullptr, vex);
                                 for (const char* text : texts) {
                                     const std::set<int>& table =
                                         c.kivconfig ? kivconfigStatuses : entryStatuses;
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

// The cases fix the search order and where the search ends: the module directory comes first, and
// the working directory is used when nothing with the library's name is found there.
TEST(Foundation, LoaderFindsTheServiceLibraryBesideTheSystemThenInTheWorkingDirectory) {
    const std::string built = BuiltLibrary(kService);
    const Placement placements[] = {
        {"beside the system wins over the working directory",
         [&](const std::string& m, const std::string& w) {
             CopyFile(built, At(m, kService));
             CopyFile(built, At(w, kService));
         },
         false, "module", ""},
        {"the working directory when there is none beside",
         [&](const std::string&, const std::string& w) { CopyFile(built, At(w, kService)); }, false, "work",
         ""},
        {"a directory named like the library is registered, then fails to open",
         [&](const std::string& m, const std::string& w) {
             // A directory carries the library's name beside the system, so the search stops
             // there. The usable copy in the working directory must not be tried after the open
             // fails, hence an empty loadedFrom and a refusal naming the module path.
             platform::MakeDirectory(At(m, kService).c_str());
             CopyFile(built, At(w, kService));
         },
         false, "", "module"},
    };
    for (const Placement& p : placements) CheckPlacement(p);
}

// What the system's first call writes to the debug channel when loaded from
// module, the working directory a fresh one.
std::string GetVersionDebugOutput(const std::string& module) {
    std::string output;
    // The child cannot hand a string back through its exit status, so it writes the captured text
    // to a file whose path is settled before it starts.
    const std::string saved = platform::JoinPath(MakeTempDir("stderr"), "output");
    const int status = InChild(MakeTempDir("work"), [&] {
        // The capture begins before the load, so lines written while the library is being loaded
        // are part of the result.
        DebugOutputCapture capture;
        void* vex = LoadLibraryAt(At(module, kSystem));
        ASSERT_NE(nullptr, vex);
        reinterpret_cast<VersionFunction>(Symbol(vex, "vex_getversion"))(nullptr, nullptr, nullptr, nullptr);
        testsupport::WriteFile(saved, capture.Finish());
    });
    // A fatal ASSERT is not possible in a function that returns a value, so a failed child is
    // recorded here and the file is read regardless.
    EXPECT_EQ(0, status);
    return testsupport::ReadFile(saved);
}

TEST(Foundation, WithoutAServiceLibraryEveryLineGoesToTheDebugChannel) {
    const std::string module = MakeTempDir("module");
    CopyFile(BuiltLibrary(kSystem), At(module, kSystem));
    // The report brings its own LF and the channel's CR LF follows. The output is compared byte
    // for byte, so both line ends belong in the expected text.
    const std::string logv = "Logging: failed to find C_KIVLogv\n\r\n";
    // The order is the failed search, the failed creation of the file logger, then one report for
    // each of two log lines. As the whole output is compared, the text of those log lines must not
    // appear in it.
    EXPECT_EQ("ServiceLoader: Failed to find " + std::string(kService) +
                  "\r\n"
                  "ServiceLoader: ERROR: base services library failed to load\r\n"
                  "Logging: failed to find C_KIVLoggerCreateFileLoggerWithPathAndSize\n\r\n" +
                  logv + logv,
              GetVersionDebugOutput(module));
    EXPECT_FALSE(testsupport::FileExists(LogPath()));
}

TEST(Foundation, AServiceLibraryWithoutItsLogCallCannotMakeTheLoaderRecurse) {
    const std::string module = MakeTempDir("module");
    CopyFile(BuiltLibrary(kSystem), At(module, kSystem));
    // The fixture is planted under the service library's own name beside the system, so it is
    // found and opened, and it is the lookup of C_KIVLogv that fails.
    CopyFile(VEX_FIXTURE_NO_LOGV, At(module, kService));
    // Each line meant for the logging service reports the missing entry point
    // on the debug channel, one level deep and no further.
    const std::string unable =
        "ServiceLoader: Unable to locate symbol C_KIVLogv in " + std::string(kService) + "\r\n";
    const std::string logv = "Logging: failed to find C_KIVLogv\n\r\n";
    const std::string loaderLine = unable + logv;       // "using logging service now", and any loader line
    const std::string productLine = loaderLine + logv;  // a product log line
    // Written out, this is eleven lines: four that cannot locate the symbol, six about C_KIVLogv
    // and one about the file logger. A deeper recursion would add lines and break the equality.
    EXPECT_EQ(loaderLine + loaderLine +
                  "Logging: failed to find C_KIVLoggerCreateFileLoggerWithPathAndSize\n\r\n" + productLine +
                  productLine,
              GetVersionDebugOutput(module));
    // The file logger could not be created either, so no log file may appear although a service
    // library was loaded.
    EXPECT_FALSE(testsupport::FileExists(LogPath()));
}

}  // namespace
