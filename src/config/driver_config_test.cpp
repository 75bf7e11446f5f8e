#include "config/driver_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "config/config_test_util.h"
#include "config/parseconfig.h"
#include "platform/platform.h"
#include "support/test_support.h"

using config::ConfigFault;
using config::ConfigFaultKind;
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

TEST(SetVeloraCode, AddsTheCodeAfterTheOtherAttributesAndKeepsTheRest) {
    std::string path = CopyFixture("stamp_default.xml");
    ASSERT_EQ(0, set_velora_code(path.c_str(), "NEW"));
    std::string text = ReadFile(path);
    // A new attribute goes behind the existing ones, and defaultVeloraCode stays as it was.
    EXPECT_NE(std::string::npos,
              text.find("<Payload defaultVeloraCode=\"DEF\" name=\"app\" veloraCode=\"NEW\">"))
        << text;
    EXPECT_NE(std::string::npos, text.find("<!-- product configuration -->"));
    EXPECT_NE(std::string::npos, text.find("<!-- a comment inside -->"));
    // Only the first Payload is stamped; a code on another element is not touched.
    EXPECT_NE(std::string::npos, text.find("<Other veloraCode=\"OTH\">"));
    Recorder r;
    ASSERT_EQ(0, parseconfig(path.c_str(), RecordKey, &r));
    // Payload now has both codes, and its key is reported with "NEW": the element's own code wins
    // over the default "DEF".
    std::vector<Key> expected = {{"NEW", "k1", "one", 0}, {"OTH", "o", "1", 1}};
    EXPECT_EQ(expected, r.keys);
}

TEST(SetVeloraCode, ReplacesAnotherCodeInPlace) {
    std::string path = CopyFixture("stamp_other_code.xml");
    ASSERT_EQ(0, set_velora_code(path.c_str(), "NEW"));
    // A code that is already there changes its value only and keeps its position before
    // defaultVeloraCode.
    EXPECT_NE(std::string::npos,
              ReadFile(path).find("<Payload veloraCode=\"NEW\" defaultVeloraCode=\"DEF\">"));
}

TEST(SetVeloraCode, RefusesFilesItCannotStampAndLeavesThemAlone) {
    const struct {
        const char* name;
        ConfigFaultKind fault;
    } cases[] = {
        {"others_only.xml", ConfigFaultKind::kNoPayload},
        {"comment_payload.xml", ConfigFaultKind::kNoPayload},
        {"wrong_root.xml", ConfigFaultKind::kWrongRoot},
        {"malformed.xml", ConfigFaultKind::kNotWellFormed},
        {"empty.xml", ConfigFaultKind::kNotWellFormed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = CopyFixture(c.name);
        std::string before = ReadFile(path);
        ConfigFault fault;
        EXPECT_EQ(-1, set_velora_code(path.c_str(), "NEW", &fault));
        EXPECT_EQ(c.fault, fault.kind);
        EXPECT_EQ(before, ReadFile(path));
    }
    ConfigFault absent;
    EXPECT_EQ(-1, set_velora_code((testsupport::TempDir() + "/absent.xml").c_str(), "NEW", &absent));
    EXPECT_EQ(ConfigFaultKind::kNotFound, absent.kind);
    std::string path = CopyFixture("stamp_default.xml");
    EXPECT_EQ(-1, set_velora_code(path.c_str(), nullptr));
}

TEST(SetVeloraCode, RefusesAFileOverTheParsersLimits) {
    // Both texts are well formed and have a Payload to stamp, so only their size can get them
    // refused: 300 nested elements in one, 100000 attributes on a single element in the other.
    std::string deep = "<Configuration><Payload>";
    for (int i = 0; i < 300; ++i) deep += "<x>";
    for (int i = 0; i < 300; ++i) deep += "</x>";
    deep += "</Payload></Configuration>";
    std::string crowded = "<Configuration><Payload";
    // The attribute names are numbered because a repeated name would make the element malformed
    // and hide the limit being tested.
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
    // Eight bytes are the three of the mark and the five of "<?xml".
    EXPECT_EQ("\xef\xbb\xbf<?xml", text.substr(0, 8));
    // The search starts at byte 3, just behind the first mark, so it finds only a second one.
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
    // The value contains a double quote, so the writer puts it in single quotes; both kinds of
    // quote are escaped inside it as well.
    EXPECT_NE(std::string::npos, text.find("veloraCode='a&amp;b&lt;c&gt;d&quot;e&apos;f'")) << text;
    Recorder r;
    ASSERT_EQ(0, parseconfig(path.c_str(), RecordKey, &r));
    // Stops the test before keys[0] is read from an empty list.
    ASSERT_FALSE(r.keys.empty());
    EXPECT_EQ(code, r.keys[0].code);
}

TEST(SetVeloraCode, StampsOnlyFilesWhoseKeysReadBackUnchanged) {
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    struct Case {
        const char* name;
        std::string text;
        std::vector<Key> keys;  // empty: refused
    };
    // Under UTF-8 the byte 0xE9 announces a sequence of three, so the parser takes it together
    // with "&a" and the entity is never decoded. With Latin-1 declared, or with no declaration, it
    // stands alone and "&amp;" becomes "&". A refusal is thus about what the save would do to the
    // keys, not about the byte itself.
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
        // The first save may lay the text out differently from the input, so the second result is
        // compared with the first one. A save that altered the text each time, such as one adding
        // another "amp;", would show here.
        ASSERT_EQ(0, set_velora_code(path.c_str(), "NEW"));
        EXPECT_EQ(stamped, ReadFile(path));
        Recorder r;
        ASSERT_EQ(0, parseconfig(path.c_str(), RecordKey, &r));
        EXPECT_EQ(c.keys, r.keys);
    }
}

// The keys the stamp reports from its one parse are those a read of the
// saved file gives, also where the parser may change the text.
TEST(SetVeloraCode, ReportsTheKeysOfTheSavedFile) {
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    for (const std::string& text :
         {utf8 +
              "<Configuration><Payload><Data key=\"k&amp;\" protected=\"0\">caf\xc3\xa9 &amp; &#x41;</Data>"
              "</Payload><Other veloraCode=\"&lt;o&gt;\"><Data key=\"o\">&quot;x&quot;</Data></Other>"
              "</Configuration>",
          std::string(
              "<Configuration><Payload><Data key=\"k\">caf\xe9&amp;co</Data><Data key=\"e\"/></Payload>"
              "<Other><Data key=\"o\">  a  b </Data></Other></Configuration>"),
          std::string("<Configuration><Payload><Data key=\"k\">v</Data><Data>no key</Data></Payload>"
                      "</Configuration>")}) {
        SCOPED_TRACE(text);
        const std::string path = testsupport::MakeTempDir("product") + "/application.xml";
        WriteFile(path, text);
        Recorder reported;
        int read = 1;
        ASSERT_EQ(0, config::StampAndReadKeys(path.c_str(), "NEW", RecordKey, &reported, &read));
        Recorder saved;
        EXPECT_EQ(parseconfig(path.c_str(), RecordKey, &saved), read);
        EXPECT_EQ(saved.keys, reported.keys);
    }
    const std::string refused = testsupport::MakeTempDir("product") + "/application.xml";
    WriteFile(refused, "<Configuration><Other/></Configuration>");
    int read = 0;
    EXPECT_EQ(-1, config::StampAndReadKeys(refused.c_str(), "NEW", RecordKey, nullptr, &read));
    EXPECT_EQ(-1, read);
}

// ---- create_driver_config_file ------------------------------------------------

TEST(DriverConfigFile, StoresTheConfigPathInAbsoluteForm) {
    std::string dir = testsupport::MakeTempDir("cwd");
    // The working directory belongs to the whole process, so it is changed in a child. Each step
    // has its own exit code from 10 to 13, which tells the parent where it failed.
    int rc = testsupport::RunInChild([&] {
        if (!platform::ChangeDirectory(dir.c_str())) return 10;
        char path[1024];
        // Neither "sub" nor "app" is created, so the dots have to be resolved without the
        // directories existing: "sub/.." cancels out, "." disappears, and "app/application.xml"
        // under the new directory remains.
        if (create_driver_config_file("sub/../app/./application.xml", "PAY", "PAY", path, sizeof path) != 0)
            return 11;
        Recorder r;
        if (parseconfig(path, RecordKey, &r) != 0 || r.keys.size() != 3) return 12;
        return r.keys[2].value == platform::JoinPath(platform::JoinPath(dir, "app"), "application.xml") ? 0
                                                                                                        : 13;
    });
    EXPECT_EQ(0, rc);
}

// The 26 lettered names come first; once another user of the folder has
// planted all of them, each file still finds a name of random letters.
// The system's reason comes back when the file cannot be made, the path
// when it does not fit.
TEST(DriverConfigFile, SaysWhyNoFileWasWritten) {
    std::string saved;
    ASSERT_TRUE(platform::GetEnvironment(platform::kTempDirectoryVariable, &saved));
    const std::string missing = platform::JoinPath(testsupport::TempDir(), "gone");
    ASSERT_TRUE(platform::SetEnvironment(platform::kTempDirectoryVariable, missing.c_str()));
    char path[1024];
    ConfigFault gone;
    EXPECT_EQ(2, create_driver_config_file("/p/application.xml", "PAY", "PAY", path, sizeof path, nullptr,
                                           nullptr, &gone));
    char small[8];
    ConfigFault tight;
    EXPECT_EQ(2, create_driver_config_file("/p/application.xml", "PAY", "PAY", small, sizeof small, nullptr,
                                           nullptr, &tight));
    ASSERT_TRUE(platform::SetEnvironment(platform::kTempDirectoryVariable, saved.c_str()));
    EXPECT_EQ(ConfigFaultKind::kNotWritten, gone.kind);
    EXPECT_EQ(platform::Error::kNotFound, gone.osError);
    EXPECT_EQ("not written: not found", config::DescribeConfigFault(gone));
    EXPECT_EQ("not written: the file's path does not fit the path buffer",
              config::DescribeConfigFault(tight));
}

TEST(DriverConfigFile, TakesTheFirstFreeLetterThenARandomNameOnceAllAreTaken) {
    // Held, as by files in use: a sweep leaves them, so their names stay taken.
    std::vector<std::FILE*> taken;
    for (char l = 'a'; l < 'z'; ++l) {
        taken.push_back(platform::OpenFile(DriverName(l).c_str(), platform::OpenMode::kCreateHeld));
        ASSERT_NE(nullptr, taken.back());
        ASSERT_EQ(0, std::fputs("leftover", taken.back()) < 0 ? -1 : std::fflush(taken.back()));
    }
    char path[1024];
    taken.push_back(nullptr);
    ASSERT_EQ(0, create_driver_config_file("/p/application.xml", "PAY", "PAY", path, sizeof path, nullptr,
                                           &taken.back()));
    EXPECT_EQ(DriverName('z'), path);
    std::vector<std::string> fallbacks;
    for (int i = 0; i < 2; ++i) {
        taken.push_back(nullptr);
        ASSERT_EQ(0, create_driver_config_file("/p/application.xml", "PAY", "PAY", path, sizeof path, nullptr,
                                               &taken.back()));
        const std::string name = path;
        const std::string prefix = platform::JoinPath(testsupport::TempDir(), "driver_");
        ASSERT_EQ(prefix.size() + 6, name.size()) << name;
        EXPECT_EQ(prefix, name.substr(0, prefix.size()));
        EXPECT_EQ(std::string::npos, name.find_first_not_of("abcdefghijklmnopqrstuvwxyz", prefix.size()));
        Recorder r;
        EXPECT_EQ(0, parseconfig(path, RecordKey, &r));
        EXPECT_EQ(3u, r.keys.size());
        fallbacks.push_back(name);
    }
    EXPECT_NE(fallbacks[0], fallbacks[1]);
    for (std::FILE* file : taken) std::fclose(file);
    EXPECT_EQ("leftover", ReadFile(DriverName('a')));  // read once let go, as Windows allows
}

// A driver file is a leftover only when nothing holds it: the writer holds
// its own from the making to the removal, so another install's sweep leaves
// it, and once it is let go (a killed install) the next making removes it.
// Only names of the driver file's form are looked at.
TEST(DriverConfigFile, SweepsOnlyTheDriverFilesNobodyHolds) {
    const std::string dir = testsupport::TempDir();
    auto at = [&](const std::string& name) { return platform::JoinPath(dir, name); };
    const std::vector<std::string> others = {"driver_abc", "driver_a123456", "driver_a1234-", "other"};
    for (const std::string& name : others) WriteFile(at(name), "x");
    WriteFile(at("driver_a12345"), "abandoned");
    WriteFile(at("driver_qwerty"), "abandoned");
    ASSERT_TRUE(platform::MakeDirectory(at("driver_dir000").c_str()));
    auto listing = [&] {
        std::vector<std::string> names;
        for (const std::string& name : testsupport::DirectoryEntries(dir))
            if (name.compare(0, 7, "driver_") == 0 || name == "other") names.push_back(name);
        std::sort(names.begin(), names.end());
        return names;
    };
    auto expected = [&](std::vector<std::string> names) {
        names.insert(names.end(), others.begin(), others.end());
        names.push_back("driver_dir000");
        std::sort(names.begin(), names.end());
        return names;
    };

    char first[1024];
    platform::FileIdentity written;
    std::FILE* held = nullptr;
    ASSERT_EQ(0, create_driver_config_file("/p/application.xml", "PAY", "PAY", first, sizeof first, &written,
                                           &held));
    ASSERT_NE(nullptr, held);
    const std::string firstName = std::string(first).substr(dir.size() + 1);
    EXPECT_EQ(expected({firstName}), listing());
    Recorder r;
    EXPECT_EQ(0, parseconfig_written_file(first, written, RecordKey, &r));
    EXPECT_EQ(3u, r.keys.size());

    // Another install's making leaves the held file.
    char second[1024];
    std::FILE* alsoHeld = nullptr;
    ASSERT_EQ(0, create_driver_config_file("/p/application.xml", "PAY", "PAY", second, sizeof second, nullptr,
                                           &alsoHeld));
    const std::string secondName = std::string(second).substr(dir.size() + 1);
    EXPECT_EQ(expected({firstName, secondName}), listing());
    EXPECT_TRUE(platform::RemoveHeldFile(alsoHeld, second));

    // Let go without its removal, as by a killed install: the next making takes it.
    std::fclose(held);
    char third[1024];
    ASSERT_EQ(0, create_driver_config_file("/p/application.xml", "PAY", "PAY", third, sizeof third));
    EXPECT_EQ(expected({std::string(third).substr(dir.size() + 1)}), listing());
}

}  // namespace
