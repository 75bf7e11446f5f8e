#include "config/driver_config.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/config_test_util.h"
#include "config/parseconfig.h"
#include "support/test_support.h"

using config::create_driver_config_file;
using config::parseconfig;
using config::parseconfig_written_file;
using config::set_velora_code;

namespace {

using configtest::Fixture;
using configtest::Key;
using configtest::Recorder;
using configtest::RecordKey;
using testsupport::ReadFile;
using testsupport::WriteFile;

// A copy of a fixture in a fresh directory, as a product's application.xml.
std::string CopyFixture(const std::string& name) {
    std::string path = testsupport::MakeTempDir("product") + "/application.xml";
    WriteFile(path, ReadFile(Fixture(name)));
    return path;
}

// ---- set_velora_code ---------------------------------------------------------

TEST(SetVeloraCode, AddsTheCodeAfterTheOtherAttributesAndKeepsTheRest) {
    std::string path = CopyFixture("stamp_default.xml");
    ASSERT_EQ(0, set_velora_code(path.c_str(), "NEW"));
    std::string text = ReadFile(path);
    EXPECT_NE(std::string::npos,
              text.find("<Payload defaultVeloraCode=\"DEF\" name=\"app\" veloraCode=\"NEW\">"))
        << text;
    EXPECT_NE(std::string::npos, text.find("<!-- product configuration -->"));
    EXPECT_NE(std::string::npos, text.find("<!-- a comment inside -->"));
    EXPECT_NE(std::string::npos, text.find("<Other veloraCode=\"OTH\">"));
    Recorder r;
    ASSERT_EQ(0, parseconfig(path.c_str(), RecordKey, &r));
    std::vector<Key> expected = {{"NEW", "k1", "one", 0}, {"OTH", "o", "1", 1}};
    EXPECT_EQ(expected, r.keys);
}

TEST(SetVeloraCode, ReplacesAnotherCodeInPlace) {
    std::string path = CopyFixture("stamp_other_code.xml");
    ASSERT_EQ(0, set_velora_code(path.c_str(), "NEW"));
    EXPECT_NE(std::string::npos,
              ReadFile(path).find("<Payload veloraCode=\"NEW\" defaultVeloraCode=\"DEF\">"));
}

TEST(SetVeloraCode, RefusesFilesItCannotStampAndLeavesThemAlone) {
    for (const char* name :
         {"others_only.xml", "comment_payload.xml", "wrong_root.xml", "malformed.xml", "empty.xml"}) {
        SCOPED_TRACE(name);
        std::string path = CopyFixture(name);
        std::string before = ReadFile(path);
        EXPECT_EQ(-1, set_velora_code(path.c_str(), "NEW"));
        EXPECT_EQ(before, ReadFile(path));
    }
    EXPECT_EQ(-1, set_velora_code((testsupport::TempDir() + "/absent.xml").c_str(), "NEW"));
    std::string path = CopyFixture("stamp_default.xml");
    EXPECT_EQ(-1, set_velora_code(path.c_str(), nullptr));
}

TEST(SetVeloraCode, RefusesAFileOverTheParsersLimits) {
    std::string deep = "<Configuration><Payload>";
    for (int i = 0; i < 300; ++i) deep += "<x>";
    for (int i = 0; i < 300; ++i) deep += "</x>";
    deep += "</Payload></Configuration>";
    std::string crowded = "<Configuration><Payload";
    for (int i = 0; i < 100000; ++i) crowded += " a" + std::to_string(i) + "=\"\"";
    crowded += "/></Configuration>";
    for (const std::string& text : {deep, crowded}) {
        std::string path = testsupport::MakeTempDir("limits") + "/application.xml";
        WriteFile(path, text);
        EXPECT_EQ(-1, set_velora_code(path.c_str(), "NEW"));
        EXPECT_EQ(text, ReadFile(path));
    }
}

TEST(SetVeloraCode, KeepsAByteOrderMarkOnlyWhenThereWasOne) {
    std::string withBom = CopyFixture("bom.xml");
    ASSERT_EQ(0, set_velora_code(withBom.c_str(), "NEW"));
    std::string text = ReadFile(withBom);
    EXPECT_EQ("\xef\xbb\xbf<?xml", text.substr(0, 8));
    EXPECT_EQ(std::string::npos, text.find("\xef\xbb\xbf", 3));  // written once
    Recorder r;
    ASSERT_EQ(0, parseconfig(withBom.c_str(), RecordKey, &r));
    EXPECT_EQ((std::vector<Key>{{"NEW", "k1", "caf\xc3\xa9", 1}}), r.keys);

    std::string without = CopyFixture("stamp_default.xml");
    ASSERT_EQ(0, set_velora_code(without.c_str(), "NEW"));
    EXPECT_EQ("<?xml", ReadFile(without).substr(0, 5));
}

TEST(SetVeloraCode, EscapesTheCodeAndReadsItBackUnchanged) {
    const char* code = "a&b<c>d\"e'f";
    std::string path = CopyFixture("stamp_default.xml");
    ASSERT_EQ(0, set_velora_code(path.c_str(), code));
    std::string text = ReadFile(path);
    EXPECT_NE(std::string::npos, text.find("veloraCode='a&amp;b&lt;c&gt;d&quot;e&apos;f'")) << text;
    Recorder r;
    ASSERT_EQ(0, parseconfig(path.c_str(), RecordKey, &r));
    ASSERT_FALSE(r.keys.empty());
    EXPECT_EQ(code, r.keys[0].code);
}

TEST(SetVeloraCode, RewritesALinkedFileWhereTheLinkPoints) {
    std::string target = CopyFixture("stamp_default.xml");
    std::string link = testsupport::MakeTempDir("linkdir") + "/application.xml";
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
    ::chmod(target.c_str(), 0640);
    ASSERT_EQ(0, set_velora_code(link.c_str(), "NEW"));
    struct stat st;
    ASSERT_EQ(0, ::lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(std::string::npos, ReadFile(target).find("veloraCode=\"NEW\""));
    ASSERT_EQ(0, ::stat(target.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

// The stamp keeps every key, value and protection as the reader reports
// them; a file the save would change in any of them is refused and left as
// it is. A second stamp of a stamped file changes nothing.
TEST(SetVeloraCode, StampsOnlyFilesWhoseKeysReadBackUnchanged) {
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    struct Case {
        const char* name;
        std::string text;
        std::vector<Key> keys;  // empty: refused
    };
    const std::vector<Case> cases = {
        // A byte that is not UTF-8 takes the "&" of the entity with it, so
        // every save would add another "amp;".
        {"latin-1 before an entity in a value",
         utf8 + "<Configuration><Payload><Data key=\"k\">caf\xe9&amp;co</Data></Payload></Configuration>",
         {}},
        {"in a key",
         utf8 + "<Configuration><Payload><Data key=\"caf\xe9&amp;\">v</Data></Payload></Configuration>",
         {}},
        {"in an element's code",
         utf8 + "<Configuration><Payload/><Other veloraCode=\"\xe9&amp;\"><Data key=\"k\">v</Data></Other>"
                "</Configuration>",
         {}},
        {"the same without a declaration, read byte by byte",
         "<Configuration><Payload><Data key=\"k\">caf\xe9&amp;co</Data></Payload></Configuration>",
         {{"NEW", "k", "caf\xe9&co", 1}}},
        // A blank from a character reference would be trimmed once written out.
        {"leading blank from a reference",
         "<Configuration><Payload><Data key=\"k\">&#x20;v</Data></Payload></Configuration>",
         {}},
        // The parser drops the lone "&", and the blanks around it are folded
        // into one when the saved file is read.
        {"lone &", "<Configuration><Payload><Data key=\"k\">a & b</Data></Payload></Configuration>", {}},
        {"latin-1 declared",
         latin1 + "<Configuration><Payload><Data key=\"k\">caf\xe9&amp;co</Data></Payload></Configuration>",
         {{"NEW", "k", "caf\xe9&co", 1}}},
        {"utf-8 and entities",
         utf8 + "<Configuration><Payload><Data key=\"k&amp;\" protected=\"0\">caf\xc3\xa9 &amp; &#x41;</Data>"
                "</Payload><Other veloraCode=\"&lt;o&gt;\"><Data key=\"o\">&quot;x&quot;</Data></Other>"
                "</Configuration>",
         {{"NEW", "k&", "caf\xc3\xa9 & A", 0}, {"<o>", "o", "\"x\"", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = testsupport::MakeTempDir("product") + "/application.xml";
        WriteFile(path, c.text);
        if (c.keys.empty()) {
            EXPECT_EQ(-1, set_velora_code(path.c_str(), "NEW"));
            EXPECT_EQ(c.text, ReadFile(path));
            continue;
        }
        ASSERT_EQ(0, set_velora_code(path.c_str(), "NEW"));
        const std::string stamped = ReadFile(path);
        ASSERT_EQ(0, set_velora_code(path.c_str(), "NEW"));
        EXPECT_EQ(stamped, ReadFile(path));
        Recorder r;
        ASSERT_EQ(0, parseconfig(path.c_str(), RecordKey, &r));
        EXPECT_EQ(c.keys, r.keys);
    }
}

TEST(SetVeloraCode, AFailedSaveLeavesTheOldFileWhole) {
    std::string path = CopyFixture("stamp_default.xml");
    std::string before = ReadFile(path);
    int rc = testsupport::RunInChild([&] {
        // Writes past 16 bytes fail, so the new content cannot be saved.
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return set_velora_code(path.c_str(), "NEW");
    });
    EXPECT_EQ(1, rc);
    EXPECT_EQ(before, ReadFile(path));
    // No temporary file is left beside it.
    std::string dir = path.substr(0, path.rfind('/'));
    EXPECT_EQ(0, testsupport::RunInChild([&] {
                  std::string cmd = "test $(ls -A '" + dir + "' | wc -l) -eq 1";
                  return ::system(cmd.c_str()) == 0 ? 0 : 1;
              }));
}

// ---- create_driver_config_file ------------------------------------------------

std::string ThreadDigits() {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05lu", static_cast<unsigned long>(::syscall(SYS_gettid)) % 100000);
    return digits;
}

std::string DriverName(char letter) { return testsupport::TempDir() + "/driver_" + letter + ThreadDigits(); }

TEST(DriverConfigFile, HoldsTheThreeProtectedKeysOfThePayload) {
    char path[1024];
    time_t before = ::time(nullptr);
    ASSERT_EQ(0, create_driver_config_file("/opt/p/application.xml", "PAY", "DRV", path, sizeof path));
    time_t after = ::time(nullptr);
    EXPECT_EQ(DriverName('a'), path);
    struct stat st;
    ASSERT_EQ(0, ::lstat(path, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);

    std::string text = ReadFile(path);
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\" ?>", text.substr(0, text.find('\n')));

    Recorder r;
    ASSERT_EQ(0, parseconfig(path, RecordKey, &r));
    ASSERT_EQ(3u, r.keys.size());
    EXPECT_EQ((Key{"PAY", "DefaultDriverPayload", "DRV", 1}), r.keys[0]);
    EXPECT_EQ("InstallDate", r.keys[1].key);
    long long installDate = std::stoll(r.keys[1].value);
    EXPECT_GE(installDate, static_cast<long long>(before));
    EXPECT_LE(installDate, static_cast<long long>(after));
    EXPECT_EQ(std::to_string(installDate), r.keys[1].value);
    EXPECT_EQ((Key{"PAY", "KIVConfigPath", "/opt/p/application.xml", 1}), r.keys[2]);
}

TEST(DriverConfigFile, StoresTheConfigPathInAbsoluteForm) {
    std::string dir = testsupport::MakeTempDir("cwd");
    int rc = testsupport::RunInChild([&] {
        if (::chdir(dir.c_str()) != 0) return 10;
        char path[1024];
        if (create_driver_config_file("sub/../app/./application.xml", "PAY", "PAY", path, sizeof path) != 0)
            return 11;
        Recorder r;
        if (parseconfig(path, RecordKey, &r) != 0 || r.keys.size() != 3) return 12;
        return r.keys[2].value == dir + "/app/application.xml" ? 0 : 13;
    });
    EXPECT_EQ(0, rc);
}

TEST(DriverConfigFile, EscapesCodesAndPathsAndReadsThemBackUnchanged) {
    const char* config = "/opt/a&b <c> \"d\" 'e'/application.xml";
    const char* payload = "P&<>\"'";
    const char* driver = "D&amp;<x>";
    char path[1024];
    ASSERT_EQ(0, create_driver_config_file(config, payload, driver, path, sizeof path));
    std::string text = ReadFile(path);
    EXPECT_EQ(std::string::npos, text.find("a&b")) << text;
    EXPECT_EQ(std::string::npos, text.find("<c>")) << text;
    Recorder r;
    ASSERT_EQ(0, parseconfig(path, RecordKey, &r));
    ASSERT_EQ(3u, r.keys.size());
    EXPECT_EQ((Key{payload, "DefaultDriverPayload", driver, 1}), r.keys[0]);
    EXPECT_EQ((Key{payload, "KIVConfigPath", config, 1}), r.keys[2]);
}

TEST(DriverConfigFile, KeepsWhiteSpaceThatTheReaderWouldFold) {
    struct Case {
        const char* config;
        const char* driver;
    };
    const std::vector<Case> cases = {
        {"/opt/My  App/application.xml", "D  R"},
        {"/opt/tab\there/application.xml ", " lead"},
        {"/opt/line\nbreak/application.xml", "trail "},
        {"/opt/cr\rhere/application.xml", "c\r\nr"},         // kept as escaped text
        {"/opt/cdata ]]> end  x/application.xml", "plain"},  // cannot be kept; still read back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        char path[1024];
        ASSERT_EQ(0, create_driver_config_file(c.config, "P  Q", c.driver, path, sizeof path));
        Recorder r;
        ASSERT_EQ(0, parseconfig(path, RecordKey, &r));
        ASSERT_EQ(3u, r.keys.size());
        EXPECT_EQ("P  Q", r.keys[0].code);
        EXPECT_EQ(c.driver, r.keys[0].value);
        if (std::string(c.config).find("]]>") == std::string::npos) {
            EXPECT_EQ(c.config, r.keys[2].value);
        } else {
            EXPECT_EQ("/opt/cdata ]]> end x/application.xml", r.keys[2].value);
        }
        ::unlink(path);
    }
}

TEST(DriverConfigFile, TakesTheFirstFreeLetterAndFailsWhenAllAreTaken) {
    for (char l = 'a'; l < 'z'; ++l) WriteFile(DriverName(l), "leftover");
    char path[1024];
    ASSERT_EQ(0, create_driver_config_file("/p/application.xml", "PAY", "PAY", path, sizeof path));
    EXPECT_EQ(DriverName('z'), path);
    EXPECT_EQ("leftover", ReadFile(DriverName('a')));
    EXPECT_EQ(2, create_driver_config_file("/p/application.xml", "PAY", "PAY", path, sizeof path));
}

TEST(DriverConfigFile, NeverWritesThroughAPlantedLink) {
    std::string victim = testsupport::MakeTempDir("victim") + "/precious";
    WriteFile(victim, "precious");
    ASSERT_EQ(0, ::symlink(victim.c_str(), DriverName('a').c_str()));
    ASSERT_EQ(0, ::symlink("/nonexistent/dangling", DriverName('b').c_str()));
    char path[1024];
    ASSERT_EQ(0, create_driver_config_file("/p/application.xml", "PAY", "PAY", path, sizeof path));
    EXPECT_EQ(DriverName('c'), path);
    EXPECT_EQ("precious", ReadFile(victim));
}

TEST(DriverConfigFile, IsReadBackOnlyAsTheVeryFileWritten) {
    const std::string planted = testsupport::MakeTempDir("attacker") + "/keys.xml";
    WriteFile(planted,
              "<Configuration><Payload><Data key=\"KIVConfigPath\">/elsewhere/application.xml</Data>"
              "</Payload></Configuration>");
    const struct {
        const char* what;
        void (*swap)(const std::string& path, const std::string& planted);
    } cases[] = {
        {"left alone", [](const std::string&, const std::string&) {}},
        {"a link swapped in",
         [](const std::string& path, const std::string& p) {
             ASSERT_EQ(0, ::unlink(path.c_str()));
             ASSERT_EQ(0, ::symlink(p.c_str(), path.c_str()));
         }},
        {"another file renamed over it",
         [](const std::string& path, const std::string& p) {
             WriteFile(path + ".new", ReadFile(p));
             ASSERT_EQ(0, ::rename((path + ".new").c_str(), path.c_str()));
         }},
        {"a FIFO swapped in",
         [](const std::string& path, const std::string&) {
             ASSERT_EQ(0, ::unlink(path.c_str()));
             ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char path[1024];
        platform::FileIdentity written;
        ASSERT_EQ(0,
                  create_driver_config_file("/p/application.xml", "PAY", "DRV", path, sizeof path, &written));
        c.swap(path, planted);
        Recorder r;
        const bool untouched = std::string(c.what) == "left alone";
        EXPECT_EQ(untouched ? 0 : -1, parseconfig_written_file(path, written, RecordKey, &r));
        EXPECT_EQ(untouched ? 3u : 0u, r.keys.size());
        ::unlink(path);
    }
}

TEST(DriverConfigFile, RefusesAPathThatDoesNotFitTheBuffer) {
    int rc = testsupport::RunInChild([] {
        std::string longDir = "/" + std::string(1010, 'd');
        ::setenv("TMPDIR", longDir.c_str(), 1);
        char path[1024];
        int status = create_driver_config_file("/p/application.xml", "PAY", "PAY", path, sizeof path);
        char small[16];
        ::setenv("TMPDIR", "/tmp", 1);
        int smallStatus = create_driver_config_file("/p/application.xml", "PAY", "PAY", small, sizeof small);
        return status == 2 && smallStatus == 2 ? 0 : 1;
    });
    EXPECT_EQ(0, rc);
}

}  // namespace
