// kivconfig_process_file and kivconfig_remove_payload through the built
// system library, as an installer calls them, storing into the real service
// library; the store is then inspected through the service library itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/kivconfig_products.h"
#include "kiv/kivservices_api.h"
#include "platform/platform.h"
#include "platform/test_process.h"
#include "support/exports.h"
#include "support/log_messages.h"
#include "support/store.h"
#include "support/test_support.h"

namespace {

using kivconfigtest::DriverFile;
using kivconfigtest::HasLine;
using kivconfigtest::kApplicationXml;
using kivconfigtest::MakeProduct;
using kivconfigtest::Product;
using kivconfigtest::ThreadDigits;
using kivconfigtest::Tmp;
using testsupport::BuiltVex;
using testsupport::kNullSubdomain;
using testsupport::ListStore;
using testsupport::PutStore;
using testsupport::ReadFile;
using testsupport::StoreContents;
using testsupport::StoreEntry;
using testsupport::StoreLockHolder;
using testsupport::VexMessages;
using testsupport::WriteFile;

// The cases call the built library and then compare three results: the returned status, the log
// lines and the store as ListStore reads it back. Where a case needs its own environment or a
// fresh tree, it runs in a child whose exit code carries the outcome back, because expectations
// that fail there are not seen by the parent. This override text pairs with kApplicationXml: it
// gives the key cached a second value, adds o1 under an element without a code, and adds o2 under
// OCODE.
const char kOverrideXml[] = R"(<Configuration>
  <Payload><Data key="cached" protected="0">overridden</Data></Payload>
  <Other><Data key="o1">ov</Data></Other>
  <Other veloraCode="OCODE"><Data key="o2" protected="0">ov2</Data></Other>
</Configuration>
)";

// Drops the install date, which changes with the clock, after checking it.
void TakeInstallDate(StoreContents* contents, const std::string& payload) {
    // A fatal assertion leaves only this function, so when the key is missing the caller goes on
    // with its map unchanged. The check has to come first because the lines below read through the
    // iterator.
    auto it = contents->find(StoreEntry(kMasterPCD, payload, "InstallDate"));
    ASSERT_NE(contents->end(), it);
    // The two searches work as a pair: at least one digit, and nothing but digits. An empty value
    // would pass the second one alone.
    EXPECT_NE(std::string::npos, it->second.find_first_of("0123456789"));
    EXPECT_EQ(std::string::npos, it->second.find_first_not_of("0123456789"));
    // The date is in seconds since the Unix epoch and may lie up to 60 seconds from the present,
    // which leaves room for a slow run.
    EXPECT_NEAR(static_cast<double>(platform::UnixTimeSeconds()), std::stod(it->second), 60.0);
    // With the date gone, the caller can compare the rest of the map with fixed values.
    contents->erase(it);
}

// One call with both files, checked against the whole store and not key by key. A key that lands
// in the wrong database or subdomain therefore shows up twice, as one entry missing and one too
// many.
TEST(KivconfigProcessFile, StoresEveryKeyWhereItsFileAndElementSay) {
    Product p = MakeProduct(kApplicationXml, kOverrideXml);
    ASSERT_EQ(0, BuiltVex().processFile(p.config.c_str(), "PAY", "DRV", p.overrideDir.c_str()));

    StoreContents contents = ListStore();
    TakeInstallDate(&contents, "PAY");
    // Two choices decide each place. Keys marked protected="0" are expected in the cache and
    // unmarked ones in master. The subdomain is the element's veloraCode, then its
    // defaultVeloraCode, then none: e1 goes to ELEM, d1 to DEFCODE, n1 to the null subdomain.
    // Payload starts with the default OLD, yet its keys are under PAY because the stamp adds a
    // veloraCode.
    StoreContents expected = {
        // application.xml: the stamped payload code for "Payload", each
        // element's own code (or none) for "Other".
        {{kMasterPCD, "PAY", "LicensingCode"}, "CLE1"},
        {{kCachePCD, "PAY", "cached"}, "overridden"},  // the override wrote it again
        {{kMasterPCD, "PAY", "empty"}, ""},
        {{kMasterPCD, "ELEM", "e1"}, "v1"},
        {{kCachePCD, "DEFCODE", "d1"}, "v2"},
        {{kMasterPCD, kNullSubdomain, "n1"}, "v3"},
        // the override: elements without a code belong to the payload
        {{kMasterPCD, "PAY", "o1"}, "ov"},
        {{kCachePCD, "OCODE", "o2"}, "ov2"},
        // the driver configuration file
        {{kMasterPCD, "PAY", "DefaultDriverPayload"}, "DRV"},
        {{kMasterPCD, "PAY", "KIVConfigPath"}, p.config},
    };
    // Ten entries in all: six from application.xml, two that only the override has and two from
    // the driver file. An unexpected eleventh fails as well.
    EXPECT_EQ(expected, contents);

    // The stamp stays in application.xml; the driver file is gone.
    EXPECT_NE(std::string::npos,
              ReadFile(p.config).find("<Payload defaultVeloraCode=\"OLD\" veloraCode=\"PAY\">"));
    // The letter a is enough here, since the log of the same kind of call names that file as the
    // one created.
    EXPECT_FALSE(testsupport::FileExists(DriverFile('a')));
}

// The order of the lines matters as much as their text. DriverFile works out its name from the
// calling thread's id, so processFile has to run on the thread that builds the expected list.
TEST(KivconfigProcessFile, WritesExactlyTheseLinesForOneCall) {
    Product p = MakeProduct(kApplicationXml, kOverrideXml);
    ASSERT_EQ(0, BuiltVex().processFile(p.config.c_str(), "PAY", "DRV", p.overrideDir.c_str()));
    std::vector<std::string> expected = {
        "__VEX_LOG_FILE__",
        "vex STARTED",
        "  path:     " + p.config + "  payload:  PAY",
        "  driver:   DRV",
        "  override: " + p.overrideDir,
        "checking override directory...  " + p.overrideDir,
        "found application.xml.override",
        "created driver config file " + DriverFile('a'),
        "vex COMPLETED",
        "Releasing Logger",
    };
    EXPECT_EQ(expected, VexMessages());
    // The raw record count is compared too, so a record that does not appear among the messages
    // would still be noticed.
    EXPECT_EQ(expected.size(), testsupport::LogRecords(testsupport::ProductLogPath()).size());
}

// Each case changes only the override. Whatever becomes of it, the call must go on to store the
// driver keys, so a bad override alters the status to 6 but does not stop the work.
TEST(KivconfigProcessFile, OverrideDirectoryCases) {
    struct Case {
        const char* name;
        std::string overrideXml;  // "" for no file
        bool emptyPath;
        int status;
        // The directory is made inside the child, after this table is built, so its name can only
        // be filled in later.
        std::vector<std::string> lines;  // expected among the log lines ("%d" = the directory)
    };
    const std::vector<Case> cases = {
        {"no file", "", false, 0, {"nothing found=" + platform::JoinPath("%d", "application.xml.override")}},
        {"syntax error",
         "<Configuration><Other>",
         false,
         6,
         {"found application.xml.override", "failed to parse or load application.xml.override",
          "vex COMPLETED"}},
        {"missing key",
         "<Configuration><Other><Data>x</Data></Other></Configuration>",
         false,
         6,
         {"failed to parse or load application.xml.override"}},
        {"empty path", "", true, 0, {"  override: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A child for each case keeps the log lines and stored keys of one case from satisfying
        // the checks of the next.
        int rc = testsupport::RunInChild([&] {
            testsupport::UseFreshScratchDirs();
            // With an empty text MakeProduct still makes the override directory but writes no file
            // into it, which is just what the "no file" case needs.
            Product p = MakeProduct(kApplicationXml, c.overrideXml);
            const char* overridePath = c.emptyPath ? "" : p.overrideDir.c_str();
            int status = BuiltVex().processFile(p.config.c_str(), "PAY", "DRV", overridePath);
            EXPECT_EQ(c.status, status);
            // The line is taken by value because the directory name is written into this copy,
            // while the table itself is const.
            for (std::string line : c.lines) {
                // For the "no file" case, "%d" in "nothing found=%d/application.xml.override"
                // gives way to the real directory. Lines without the mark are compared as they
                // stand.
                size_t at = line.find("%d");
                if (at != std::string::npos) line.replace(at, 2, p.overrideDir);
                EXPECT_TRUE(HasLine(line)) << line;
            }
            // An empty path is logged but not searched, so the line that announces the search must
            // be absent.
            if (c.emptyPath) {
                EXPECT_FALSE(HasLine("checking override directory...  "));
            }
            // The driver keys are stored and the driver file is gone in every case.
            StoreContents contents = ListStore();
            // Indexing the map adds an empty value for a missing key, so a key that was not stored
            // fails the comparison and does not end the case.
            EXPECT_EQ("DRV", contents[StoreEntry(kMasterPCD, "PAY", "DefaultDriverPayload")]);
            EXPECT_EQ(p.config, contents[StoreEntry(kMasterPCD, "PAY", "KIVConfigPath")]);
            EXPECT_FALSE(testsupport::FileExists(DriverFile('a')));
            // The parent learns of failed expectations only through this value.
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        EXPECT_EQ(0, rc);
    }
}

// The override text is never written here; the length of the path alone has to give the status and
// the line of an unreadable file.
TEST(KivconfigProcessFile, AnOverridePathTooLongToNameItsFileCountsAsUnreadable) {
    Product p = MakeProduct(kApplicationXml);
    // The name is padded so that directory and padding come to 1024 bytes before the separator is
    // counted: a 40-byte directory gets 984 letters. The subtraction is unsigned, so the override
    // directory must not itself be longer than 1024 bytes.
    std::string longDir = platform::JoinPath(p.overrideDir, std::string(1024 - p.overrideDir.size(), 'o'));
    EXPECT_EQ(6, BuiltVex().processFile(p.config.c_str(), "PAY", "DRV", longDir.c_str()));
    EXPECT_TRUE(HasLine("checking override directory...  " + longDir));
    EXPECT_TRUE(HasLine("failed to parse or load application.xml.override"));
    // The driver step still ran after the override failed.
    EXPECT_EQ("DRV", ListStore()[StoreEntry(kMasterPCD, "PAY", "DefaultDriverPayload")]);
}

TEST(KivconfigProcessFile, APayloadWithoutDriverCodeIsItsOwnDriver) {
    // The cast gives both list elements the type const char*. A bare nullptr beside a string
    // literal would leave the loop without one common type to deduce.
    for (const char* driver : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(driver == nullptr ? "null" : "empty");
        int rc = testsupport::RunInChild([&] {
            testsupport::UseFreshScratchDirs();
            Product p = MakeProduct(kApplicationXml);
            // The override is null here, which is logged as "not specified"; an empty string is
            // logged as an empty value instead.
            EXPECT_EQ(0, BuiltVex().processFile(p.config.c_str(), "PAY", driver, nullptr));
            EXPECT_EQ("PAY", ListStore()[StoreEntry(kMasterPCD, "PAY", "DefaultDriverPayload")]);
            EXPECT_TRUE(HasLine("payload is a driver"));
            EXPECT_TRUE(HasLine("  driver:   PAY"));
            EXPECT_TRUE(HasLine("  override: not specified"));
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        EXPECT_EQ(0, rc);
    }
}

TEST(KivconfigProcessFile, ASecondCallStoresTheKeysAgainWithANewInstallDate) {
    Product p = MakeProduct(kApplicationXml);
    ASSERT_EQ(0, BuiltVex().processFile(p.config.c_str(), "PAY", "DRV", nullptr));
    StoreContents first = ListStore();
    // Both values are spoiled between the calls, so the second call has to write them again to
    // pass. Without this, a call that skipped existing keys would look the same.
    PutStore({{{kMasterPCD, "PAY", "InstallDate"}, "old"}, {{kMasterPCD, "ELEM", "e1"}, "changed"}});
    ASSERT_EQ(0, BuiltVex().processFile(p.config.c_str(), "PAY", "DRV", nullptr));
    StoreContents second = ListStore();
    // This runs before TakeInstallDate, which erases the key.
    EXPECT_NE("old", second[StoreEntry(kMasterPCD, "PAY", "InstallDate")]);
    // The first copy was read before the values were spoiled, so it still holds a real date and
    // passes the same check.
    TakeInstallDate(&first, "PAY");
    TakeInstallDate(&second, "PAY");
    // Equality also shows that e1 is back from "changed" to "v1".
    EXPECT_EQ(first, second);
}

// A Latin-1 byte before an entity: in a file read as UTF-8 the byte takes the
// "&" with it, and every stamp would add another "amp;", a new key each
// install. Such a file is refused untouched; read byte by byte it is stamped,
// and three installs store the same keys.
TEST(KivconfigProcessFile, RepeatedInstallsNeverDriftAKey) {
    // The byte 0xE9 opens a three-byte sequence in UTF-8 but is a whole character in ISO-8859-1,
    // so one body serves both cases and only the declaration in front of it differs.
    const std::string body =
        "<Configuration><Payload><Data key=\"caf\xe9&amp;\" protected=\"0\">caf\xe9&amp;co</Data></Payload>"
        "<Other veloraCode=\"R&amp;D\"><Data key=\"k\">\xe9&amp;</Data></Other></Configuration>";
    struct Case {
        const char* name;
        std::string text;
        bool stamped;
    };
    const std::vector<Case> cases = {
        {"read as UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + body, false},
        {"read byte by byte", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int rc = testsupport::RunInChild([&] {
            testsupport::UseFreshScratchDirs();
            Product p = MakeProduct(c.text);
            std::vector<StoreContents> stored;
            std::vector<std::string> files;
            // All three installs work on the same file, so each one reads what the one before it
            // left. An entity that grew by one step per stamp would differ by the second round.
            for (int install = 0; install < 3; ++install) {
                EXPECT_EQ(c.stamped ? 0 : 257,
                          BuiltVex().processFile(p.config.c_str(), "PAY", "DRV", nullptr));
                stored.push_back(ListStore());
                // A refused file stores nothing, so there is no date to take in that case.
                if (c.stamped) TakeInstallDate(&stored.back(), "PAY");
                files.push_back(ReadFile(p.config));
            }
            // The refusal must leave no trace: the same bytes in the file and an empty store, even
            // after three attempts.
            if (!c.stamped) {
                EXPECT_TRUE(HasLine("failed to set velora code in application.xml"));
                EXPECT_EQ(c.text, files.back());
                EXPECT_TRUE(stored.back().empty());
                return ::testing::Test::HasFailure() ? 1 : 0;
            }
            // Entities are decoded on the way to the store, in keys, values and codes alike:
            // "R&amp;D" in the file becomes the subdomain "R&D", and the Latin-1 byte is kept as
            // it is.
            const StoreContents expected = {
                {{kCachePCD, "PAY", "caf\xe9&"}, "caf\xe9&co"},
                {{kMasterPCD, "R&D", "k"}, "\xe9&"},
                {{kMasterPCD, "PAY", "DefaultDriverPayload"}, "DRV"},
                {{kMasterPCD, "PAY", "KIVConfigPath"}, p.config},
            };
            for (int install = 0; install < 3; ++install) {
                EXPECT_EQ(expected, stored[install]) << "install " << install + 1;
                // The first copy was read after the first install and so already has the stamp;
                // later installs must leave the file byte for byte the same.
                EXPECT_EQ(files[0], files[install]) << "install " << install + 1;
            }
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        EXPECT_EQ(0, rc);
    }
}

TEST(KivconfigProcessFile, ARelativeConfigPathIsStoredAbsolute) {
    Product p = MakeProduct(kApplicationXml);
    // The working directory belongs to the whole process, so it is changed in a child and the
    // later tests keep theirs.
    int rc = testsupport::RunInChild([&] {
        // Each step has its own exit code, so the number in a failure message tells which one went
        // wrong.
        if (!platform::ChangeDirectory(p.dir.c_str())) return 10;
        if (BuiltVex().processFile("./application.xml", "PAY", "DRV", nullptr) != 0) return 11;
        return ListStore()[StoreEntry(kMasterPCD, "PAY", "KIVConfigPath")] == p.config ? 0 : 12;
    });
    EXPECT_EQ(0, rc);
}

TEST(KivconfigProcessFile, FailuresReportTheirLineAndStatus) {
    // The table keeps only a pointer into this string, so it has to outlive the loop over the
    // cases.
    const std::string missing =
        platform::JoinPath(platform::JoinPath(testsupport::TempDir(), "nothing"), "application.xml");
    // The attributes are named a0 to a99999. They must differ, because a repeated name would
    // already make the element malformed and the case would no longer be about their number.
    std::string crowded = "<Configuration><Payload><Data key=\"k\"";
    for (int i = 0; i < 100000; ++i) crowded += " a" + std::to_string(i) + "=\"\"";
    crowded += ">v</Data></Payload></Configuration>";
    struct Case {
        const char* name;
        std::string applicationXml;  // "" leaves the config path as given below
        const char* configPath;      // used when applicationXml is ""
        const char* payload;
        int status;
        const char* line;
        // True only for "Data without key": its first Data element is stored before the second one
        // fails, and the call does not take that key back.
        bool anyStored;
    };
    // The order of the checks shows in the data: the null and empty payload cases pass a valid
    // file, so that the config path cannot be what is refused.
    const std::vector<Case> cases = {
        {"null config path", "", nullptr, "PAY", 4, "invalid config_file_path", false},
        {"empty config path", "", "", "PAY", 4, "invalid config_file_path", false},
        {"nothing at the path", "", missing.c_str(), "PAY", 3,
         "config_file_path does not point to a file that exists", false},
        {"null payload", kApplicationXml, nullptr, nullptr, 4, "invalid payload_code", false},
        {"empty payload", kApplicationXml, nullptr, "", 4, "invalid payload_code", false},
        {"no Payload element", "<Configuration><Other><Data key=\"k\">v</Data></Other></Configuration>",
         nullptr, "PAY", 257, "failed to set velora code in application.xml", false},
        {"not well formed", "<Configuration><Payload>", nullptr, "PAY", 257,
         "failed to set velora code in application.xml", false},
        {"Data without key",
         "<Configuration><Payload><Data key=\"k\">v</Data><Data/></Payload></Configuration>", nullptr, "PAY",
         257, "failed to parse or load application.xml", true},
        {"100,000 attributes on one element", crowded, nullptr, "PAY", 257,
         "failed to set velora code in application.xml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int rc = testsupport::RunInChild([&] {
            testsupport::UseFreshScratchDirs();
            std::string config = c.configPath != nullptr ? c.configPath : "";
            const char* configArg = c.configPath;
            // A case with XML text gets a real file. The variable config is declared outside this
            // block because configArg points into it during the call.
            if (!c.applicationXml.empty()) {
                config = MakeProduct(c.applicationXml).config;
                configArg = config.c_str();
            }
            EXPECT_EQ(c.status, BuiltVex().processFile(configArg, c.payload, "DRV", nullptr));
            std::vector<std::string> lines = VexMessages();
            // The failure line is written, the work stops there, and the log
            // is still released.
            EXPECT_TRUE(HasLine(c.line)) << c.line;
            EXPECT_FALSE(HasLine("vex COMPLETED"));
            // The guard keeps back() from being called on an empty list, which would be undefined.
            EXPECT_EQ("Releasing Logger", lines.empty() ? "" : lines.back());
            StoreContents contents = ListStore();
            EXPECT_EQ(c.anyStored, !contents.empty());
            // The driver keys come after application.xml, so no failure in this table may leave
            // them behind.
            EXPECT_EQ(0u, contents.count(StoreEntry(kMasterPCD, "PAY", "KIVConfigPath")));
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        EXPECT_EQ(0, rc);
    }
}

// The status must be 5 and the file unstamped: the store is tried before application.xml is
// changed, so a failed install can be repeated from the same file.
TEST(KivconfigProcessFile, AnUnusableStoreGivesFive) {
    int rc = testsupport::RunInChild([] {
        std::string notADirectory = platform::JoinPath(testsupport::TempDir(), "pcd-file");
        // A regular file stands where the store's directory should be, so nothing can be created
        // beneath it.
        WriteFile(notADirectory, "x");
        // The variable is set in the child, so the parent's store location is not affected.
        platform::SetEnvironment("KIV_PCD_DIR", notADirectory.c_str());
        Product p = MakeProduct(kApplicationXml);
        std::string before = ReadFile(p.config);
        EXPECT_EQ(5, BuiltVex().processFile(p.config.c_str(), "PAY", "DRV", nullptr));
        EXPECT_TRUE(HasLine("master PCD DB Failed to create"));
        EXPECT_EQ(before, ReadFile(p.config));  // stopped before the stamp
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(0, rc);
}

TEST(KivconfigProcessFile, SucceedsWhenAllTwentySixDriverNamesAreTaken) {
    // Another user of the temporary folder planted every lettered name of
    // this thread: the file takes a name of random letters instead. The
    // planted files are held here, so that the sweep leaves them as it leaves
    // another user's files, which it cannot open for writing.
    int rc = testsupport::RunInChild([] {
        std::vector<std::FILE*> planted;
        for (char l = 'a'; l <= 'z'; ++l) {
            planted.push_back(platform::OpenFile(DriverFile(l).c_str(), platform::OpenMode::kCreateHeld));
            EXPECT_TRUE(planted.back() != nullptr && std::fputs("leftover", planted.back()) >= 0 &&
                        std::fflush(planted.back()) == 0);
        }
        Product p = MakeProduct(kApplicationXml);
        EXPECT_EQ(0, BuiltVex().processFile(p.config.c_str(), "PAY", "DRV", nullptr));
        const std::string created = "created driver config file " + platform::JoinPath(Tmp(), "driver_");
        size_t named = 0;
        for (const std::string& line : testsupport::VexMessages()) {
            if (line.compare(0, created.size(), created) == 0) {
                EXPECT_EQ(created.size() + 6, line.size()) << line;
                ++named;
            }
        }
        EXPECT_EQ(1u, named);
        EXPECT_FALSE(HasLine("failed to create driver config file"));
        EXPECT_EQ(1u, ListStore().count(StoreEntry(kMasterPCD, "PAY", "KIVConfigPath")));
        // Read once let go: on Windows a held file is shared for reading
        // only with an opener that lets it be deleted too.
        for (std::FILE* file : planted)
            if (file != nullptr) std::fclose(file);
        for (char l = 'a'; l <= 'z'; ++l) EXPECT_EQ("leftover", ReadFile(DriverFile(l)));
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(0, rc);
}

TEST(KivconfigProcessFile, DriverFileFailures) {
    int rc = 0;
    // A temporary directory whose driver file path converts to more than 259
    // units: the file is made but cannot be read back, and it stays. Just
    // past the limit (a directory Windows still reports), and far past it.
    for (size_t length : {246, 260}) {
        if (length > platform::kLongestTempDirectory) continue;
        SCOPED_TRACE(std::to_string(length) + " bytes of temporary directory");
        rc = testsupport::RunInChild([length] {
            std::string dir = testsupport::TempDir();
            while (dir.size() < length) {
                dir = platform::JoinPath(dir, std::string(std::min<size_t>(60, length - dir.size()), 't'));
                platform::MakeDirectory(dir.c_str());
            }
            platform::SetEnvironment(platform::kTempDirectoryVariable, dir.c_str());
            Product p = MakeProduct(kApplicationXml);
            EXPECT_EQ(257, BuiltVex().processFile(p.config.c_str(), "PAY", "DRV", nullptr));
            std::string driverFile = platform::JoinPath(dir, "driver_a" + ThreadDigits());
            EXPECT_TRUE(HasLine("created driver config file " + driverFile));
            EXPECT_TRUE(HasLine("failed to parse or load driver config file"));
            EXPECT_TRUE(testsupport::FileExists(driverFile));
            EXPECT_EQ(0u, ListStore().count(StoreEntry(kMasterPCD, "PAY", "KIVConfigPath")));
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        EXPECT_EQ(0, rc);
    }
}

TEST(KivconfigProcessFile, KeysThatCouldNotBeWrittenAreNotReportedAsSuccess) {
    // Nothing of the system is loaded yet, so the holder forks clean.
    platform::SetEnvironment("KIV_PCD_BUSY_TIMEOUT_MS", "50");
    Product p = MakeProduct(kApplicationXml, "<Configuration><Other>");
    int plain, withBadOverride;
    {
        StoreLockHolder lock;
        ASSERT_TRUE(lock.holding());
        plain = BuiltVex().processFile(p.config.c_str(), "PAY", "DRV", nullptr);
        withBadOverride = BuiltVex().processFile(p.config.c_str(), "PAY", "DRV", p.overrideDir.c_str());
    }
    EXPECT_EQ(5, plain);
    // The end of the transaction tells of the lost keys, in place of the
    // override's own status.
    EXPECT_EQ(5, withBadOverride);
    EXPECT_TRUE(HasLine("failed to commit the PCD transaction"));
    EXPECT_TRUE(HasLine("vex COMPLETED"));
    EXPECT_EQ(0u, ListStore().count(StoreEntry(kMasterPCD, "PAY", "KIVConfigPath")));
}

// ---- kivconfig_remove_payload --------------------------------------------------

TEST(KivconfigRemovePayload, ClearsTheLicensingRelatedAndPayloadSubdomains) {
    // The values under PAY name the other subdomains to clear: WirelinkCode1 holds W1, so the
    // master keys of W1 go. The licensing code CLE and PAY itself are cleared in both databases,
    // which is why EULA_ACCEPTED goes although it is in the cache.
    StoreContents before = {
        {{kMasterPCD, "PAY", "LicensingCode"}, "CLE"},
        {{kMasterPCD, "PAY", "WirelinkCode"}, "W0"},
        {{kMasterPCD, "PAY", "WirelinkCode1"}, "W1"},
        {{kMasterPCD, "PAY", "WirelinkCode2"}, "W2"},
        {{kMasterPCD, "PAY", "WirelinkCode3"}, "W3"},
        {{kMasterPCD, "PAY", "VeloraUpdaterCode"}, "UPD"},
        {{kMasterPCD, "PAY", "own"}, "x"},
        {{kCachePCD, "PAY", "own"}, "y"},
        {{kMasterPCD, "CLE", "PayloadCode"}, "PAY"},
        {{kCachePCD, "CLE", "EULA_ACCEPTED"}, "1"},
        {{kMasterPCD, "W0", "k"}, "v"},
        {{kMasterPCD, "W1", "k"}, "v"},
        {{kMasterPCD, "W2", "k"}, "v"},
        {{kMasterPCD, "W3", "k"}, "v"},
        {{kMasterPCD, "UPD", "k"}, "v"},
        {{kCachePCD, "W1", "k"}, "cache stays"},  // related codes are cleared in Master only
        {{kMasterPCD, "OTHER", "k"}, "unrelated"},
    };
    PutStore(before);
    ASSERT_EQ(0, BuiltVex().removePayload("PAY"));
    StoreContents expected = {
        {{kCachePCD, "W1", "k"}, "cache stays"},
        {{kMasterPCD, "OTHER", "k"}, "unrelated"},
    };
    EXPECT_EQ(expected, ListStore());
    // The related codes are reported before the payload's own keys, and they have to be read
    // first, since clearing PAY removes the values that name them.
    std::vector<std::string> lines = {
        "__VEX_LOG_FILE__",
        "vex uninstall STARTED",
        "uninstall payload PAY",
        "Removing data for LicensingCode CLE",
        "Removing data for WirelinkCode W0",
        "Removing data for WirelinkCode1 W1",
        "Removing data for WirelinkCode2 W2",
        "Removing data for WirelinkCode3 W3",
        "Removing data for VeloraUpdaterCode UPD",
        "Removing remaining payload keys for PAY",
        "vex uninstall END",
        "Releasing Logger",
    };
    EXPECT_EQ(lines, VexMessages());
}

TEST(KivconfigRemovePayload, APayloadWithoutLicensingCodeIsStillCleared) {
    // Neither key names a licensing code, so only the payload's own subdomain is left to clear, in
    // both databases.
    PutStore({{{kMasterPCD, "PAY", "own"}, "x"}, {{kCachePCD, "PAY", "own"}, "y"}});
    ASSERT_EQ(0, BuiltVex().removePayload("PAY"));
    EXPECT_TRUE(ListStore().empty());
    EXPECT_TRUE(HasLine("No LicensingCode found for PAY"));
    EXPECT_TRUE(HasLine("vex uninstall END"));

    // And one the store never heard of.
    ASSERT_EQ(0, BuiltVex().removePayload("NEVER"));
    EXPECT_TRUE(HasLine("No LicensingCode found for NEVER"));
}

// Removals whose calls a busy store refused: nothing was removed, and the end
// of each transaction says so, though the calls themselves go unexamined.
TEST(KivconfigRemovePayload, RemovalsABusyStoreRefusedAreNotReportedAsSuccess) {
    platform::SetEnvironment("KIV_PCD_BUSY_TIMEOUT_MS", "50");
    Product p = MakeProduct(kApplicationXml);
    ASSERT_EQ(0, BuiltVex().processFile(p.config.c_str(), "PAY", nullptr, nullptr));
    const StoreContents before = ListStore();
    ASSERT_FALSE(before.empty());
    int removal = 0, uninstallBegin = 0, uninstallCommit = 0;
    {
        StoreLockHolder lock;
        ASSERT_TRUE(lock.holding());
        removal = BuiltVex().removePayload("PAY");
        uninstallBegin = BuiltVex().beginUninstall("PAY");  // reads never wait
        uninstallCommit = BuiltVex().commitUninstall();
    }
    EXPECT_EQ(5, removal);
    EXPECT_TRUE(HasLine("failed to commit the PCD transaction"));
    EXPECT_EQ(0, uninstallBegin);
    EXPECT_EQ(10, uninstallCommit);
    EXPECT_TRUE(HasLine("vex_commitUninstall ENDED=10"));
    StoreContents after = ListStore();
    after.erase({kMasterPCD, "holder", "Holder"});  // the holder's own commit
    EXPECT_EQ(before, after) << testsupport::Describe(after);
}

TEST(KivconfigRemovePayload, RefusesAMissingPayloadCode) {
    // The two entries sit in the null and the empty subdomain, where a removal that took the
    // missing code literally would delete them.
    PutStore({{{kMasterPCD, kNullSubdomain, "k"}, "v"}, {{kMasterPCD, "", "k"}, "v"}});
    EXPECT_EQ(4, BuiltVex().removePayload(nullptr));
    EXPECT_EQ(4, BuiltVex().removePayload(""));
    EXPECT_EQ(2u, ListStore().size());
    std::vector<std::string> lines = {
        "__VEX_LOG_FILE__", "vex uninstall STARTED", "cannot remove null payload", "Releasing Logger",
        "__VEX_LOG_FILE__", "vex uninstall STARTED", "cannot remove null payload", "Releasing Logger",
    };
    // The second call appends to the marked file: no second marker.
    lines.erase(lines.begin() + 4);
    EXPECT_EQ(lines, VexMessages());
}

// Without a service library every call fails at its wrapper, and the removal
// still ends and releases the handle it asked for, as the wrappers show.
TEST(KivconfigRemovePayload, EndsAndReleasesItsHandleEvenWithoutAServiceLibrary) {
    const std::string module = testsupport::MakeTempDir("module");
    const std::string library = platform::JoinPath(module, platform::kSystemLibraryFileName);
    WriteFile(library, ReadFile(testsupport::BuiltLibrary(platform::kSystemLibraryFileName)));
    const std::string saved = platform::JoinPath(testsupport::MakeTempDir("stderr"), "output");
    int rc = testsupport::RunInChild([&] {
        if (!platform::ChangeDirectory(testsupport::MakeTempDir("work").c_str())) return 2;
        testsupport::VexExports vex;
        std::string error;
        if (!testsupport::LoadVexExports(library, &vex, &error)) return 3;
        testsupport::DebugOutputCapture capture;
        int status = vex.removePayload("PAY");
        WriteFile(saved, capture.Finish());
        return status;
    });
    // Nothing was removed, and the end of the transaction says so.
    EXPECT_EQ(5, rc);
    const std::string output = ReadFile(saved);
    const std::string ending =
        "PCDService: failed to find C_KIVPCDServiceRemoveAllKeysInSubDomain\n\r\n"
        "PCDService: failed to find C_KIVPCDServiceEndTransaction\n\r\n"
        "ServiceLoader: failed to find C_KIVRelease\n\r\n"
        "Logging: failed to find C_KIVLogv\n\r\n";  // "failed to commit the PCD transaction"
    ASSERT_GE(output.size(), ending.size()) << output;
    EXPECT_EQ(ending, output.substr(output.size() - ending.size())) << output;
}

}  // namespace
