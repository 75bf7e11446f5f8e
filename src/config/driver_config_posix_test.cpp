// The stamp and the driver file on what POSIX alone has: links, FIFOs, file
// modes and a file-size limit, a temporary directory too long for the
// buffer, and configuration paths whose absolute form is the text itself
// (on Windows it gains a drive and loses trailing blanks).
#include "config/driver_config.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

using configtest::CopyFixture;
using configtest::DriverName;
using configtest::Fixture;
using configtest::Key;
using configtest::Recorder;
using configtest::RecordKey;
using testsupport::ReadFile;
using testsupport::WriteFile;

// ---- set_velora_code ---------------------------------------------------------

TEST(SetVeloraCode, RewritesALinkedFileWhereTheLinkPoints) {
    // An atomic rewrite that put the new file at the link's own path would replace the link and
    // leave the target stale. The target therefore has to carry the new code, and the link has to
    // stay a link.
    std::string target = CopyFixture("stamp_default.xml");
    std::string link = testsupport::MakeTempDir("linkdir") + "/application.xml";
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
    ::chmod(target.c_str(), 0640);
    ASSERT_EQ(0, set_velora_code(link.c_str(), "NEW"));
    struct stat st;
    // lstat looks at the link itself; stat further down follows it to the target.
    ASSERT_EQ(0, ::lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(std::string::npos, ReadFile(target).find("veloraCode=\"NEW\""));
    ASSERT_EQ(0, ::stat(target.c_str(), &st));
    // The rewritten file must take over the old file's mode, here 0640, rather than the one a
    // newly created file would get.
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

// The stamp keeps every key, value and protection as the reader reports
// them; a file the save would change in any of them is refused and left as
// it is. A second stamp of a stamped file changes nothing.
TEST(SetVeloraCode, AFailedSaveLeavesTheOldFileWhole) {
    std::string path = CopyFixture("stamp_default.xml");
    std::string before = ReadFile(path);
    // The limit and the ignored signal apply to the whole process, so they are set in a child and
    // end with it. Without ignoring SIGXFSZ, the first write past the limit would kill the child
    // instead of failing.
    int rc = testsupport::RunInChild([&] {
        // Writes past 16 bytes fail, so the new content cannot be saved.
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return set_velora_code(path.c_str(), "NEW");
    });
    // 1 is kStampSaveFailed: the file was accepted and only the save went wrong, unlike the -1 of
    // a refusal.
    EXPECT_EQ(1, rc);
    EXPECT_EQ(before, ReadFile(path));
    // No temporary file is left beside it.
    std::string dir = path.substr(0, path.rfind('/'));
    // "ls -A" also counts names that start with a dot, so a hidden temporary file would show. The
    // one entry allowed is application.xml itself.
    EXPECT_EQ(0, testsupport::RunInChild([&] {
                  std::string cmd = "test $(ls -A '" + dir + "' | wc -l) -eq 1";
                  return ::system(cmd.c_str()) == 0 ? 0 : 1;
              }));
}

// ---- create_driver_config_file ------------------------------------------------

TEST(DriverConfigFile, HoldsTheThreeProtectedKeysOfThePayload) {
    char path[1024];
    // The two clock readings bracket the call, so InstallDate can be checked as a range without
    // knowing the exact second.
    time_t before = ::time(nullptr);
    ASSERT_EQ(0, create_driver_config_file("/opt/p/application.xml", "PAY", "DRV", path, sizeof path));
    time_t after = ::time(nullptr);
    // The first letter is free here, so the name is "driver_a" and the last five digits of the
    // thread id.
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
    // The writer sets no "protected" attribute on its Data elements; the reader reports such keys
    // as protected, hence the 1.
    EXPECT_EQ((Key{"PAY", "DefaultDriverPayload", "DRV", 1}), r.keys[0]);
    EXPECT_EQ("InstallDate", r.keys[1].key);
    long long installDate = std::stoll(r.keys[1].value);
    EXPECT_GE(installDate, static_cast<long long>(before));
    EXPECT_LE(installDate, static_cast<long long>(after));
    // std::stoll stops quietly at the first character that is not a digit. Turning the number back
    // into text shows that the value holds nothing else.
    EXPECT_EQ(std::to_string(installDate), r.keys[1].value);
    EXPECT_EQ((Key{"PAY", "KIVConfigPath", "/opt/p/application.xml", 1}), r.keys[2]);
}

TEST(DriverConfigFile, EscapesCodesAndPathsAndReadsThemBackUnchanged) {
    const char* config = "/opt/a&b <c> \"d\" 'e'/application.xml";
    const char* payload = "P&<>\"'";
    // The driver code already looks escaped. Its "&" must be escaped once more, so that reading
    // gives back the text "&amp;" and not a bare "&".
    const char* driver = "D&amp;<x>";
    char path[1024];
    ASSERT_EQ(0, create_driver_config_file(config, payload, driver, path, sizeof path));
    std::string text = ReadFile(path);
    EXPECT_EQ(std::string::npos, text.find("a&b")) << text;
    EXPECT_EQ(std::string::npos, text.find("<c>")) << text;
    Recorder r;
    ASSERT_EQ(0, parseconfig(path, RecordKey, &r));
    ASSERT_EQ(3u, r.keys.size());
    // The payload code travels as an attribute and the driver code as element text, so both ways
    // of escaping are covered. The key between them, InstallDate, changes with each run and is not
    // compared here.
    EXPECT_EQ((Key{payload, "DefaultDriverPayload", driver, 1}), r.keys[0]);
    EXPECT_EQ((Key{payload, "KIVConfigPath", config, 1}), r.keys[2]);
}

TEST(DriverConfigFile, KeepsWhiteSpaceThatTheReaderWouldFold) {
    struct Case {
        const char* config;
        const char* driver;
    };
    // Text with a blank at either end or two in a row goes out as CDATA: "D  R", " lead", "trail "
    // and the path ending in a blank, whose tab is then kept as it is. The paths with a line break
    // or CR have no such blanks and are written as escaped text. The last path has a double blank
    // but also "]]>", which CDATA cannot hold.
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
        // The payload code is an attribute value, whose double blank is kept without any CDATA.
        EXPECT_EQ("P  Q", r.keys[0].code);
        EXPECT_EQ(c.driver, r.keys[0].value);
        if (std::string(c.config).find("]]>") == std::string::npos) {
            EXPECT_EQ(c.config, r.keys[2].value);
        } else {
            // Written as escaped text, the two blanks after "end" come back as one.
            EXPECT_EQ("/opt/cdata ]]> end x/application.xml", r.keys[2].value);
        }
        ::unlink(path);
    }
}

TEST(DriverConfigFile, NeverWritesThroughAPlantedLink) {
    std::string victim = testsupport::MakeTempDir("victim") + "/precious";
    WriteFile(victim, "precious");
    ASSERT_EQ(0, ::symlink(victim.c_str(), DriverName('a').c_str()));
    // A dangling link has no file behind it, yet its name is taken. Treating it as free would
    // create a file wherever the link points.
    ASSERT_EQ(0, ::symlink("/nonexistent/dangling", DriverName('b').c_str()));
    char path[1024];
    ASSERT_EQ(0, create_driver_config_file("/p/application.xml", "PAY", "PAY", path, sizeof path));
    EXPECT_EQ(DriverName('c'), path);
    EXPECT_EQ("precious", ReadFile(victim));
}

TEST(DriverConfigFile, IsReadBackOnlyAsTheVeryFileWritten) {
    const std::string planted = testsupport::MakeTempDir("attacker") + "/keys.xml";
    // The planted file is a valid configuration with one key, so if it were read, the recorder
    // would show it.
    WriteFile(planted,
              "<Configuration><Payload><Data key=\"KIVConfigPath\">/elsewhere/application.xml</Data>"
              "</Payload></Configuration>");
    const struct {
        const char* what;
        // The lambdas capture nothing and so convert to this plain function pointer; the void
        // return is what allows ASSERT_EQ inside them.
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
             // After the rename the path names a regular file again, so only the recorded identity
             // can tell it from the one written.
             WriteFile(path + ".new", ReadFile(p));
             ASSERT_EQ(0, ::rename((path + ".new").c_str(), path.c_str()));
         }},
        {"a FIFO swapped in",
         [](const std::string& path, const std::string&) {
             ASSERT_EQ(0, ::unlink(path.c_str()));
             // Opening a FIFO for reading normally waits for a writer. None comes here, so
             // anything but an immediate refusal would hang the test.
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
        // A refusal must come before any key is reported, since the callback's effects could not
        // be taken back.
        EXPECT_EQ(untouched ? 3u : 0u, r.keys.size());
        ::unlink(path);
    }
}

TEST(DriverConfigFile, RefusesAPathThatDoesNotFitTheBuffer) {
    int rc = testsupport::RunInChild([] {
        // 1011 characters of directory and the separator fit into 1024 bytes, but the 13
        // characters of the name and the terminator bring the total to 1026.
        std::string longDir = "/" + std::string(1010, 'd');
        ::setenv("TMPDIR", longDir.c_str(), 1);
        char path[1024];
        int status = create_driver_config_file("/p/application.xml", "PAY", "PAY", path, sizeof path);
        char small[16];
        ::setenv("TMPDIR", "/tmp", 1);
        // "/tmp", the separator, the name and the terminator take 19 bytes, three more than the
        // buffer has.
        int smallStatus = create_driver_config_file("/p/application.xml", "PAY", "PAY", small, sizeof small);
        return status == 2 && smallStatus == 2 ? 0 : 1;
    });
    EXPECT_EQ(0, rc);
}

}  // namespace
