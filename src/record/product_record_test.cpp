#include "record/product_record.h"

#include <sqlite3.h>

#include <cstdlib>
#include <memory>

#include "platform/platform.h"
#include "platform/test_process.h"
#include "record/record_test_util.h"
#include "vex/vex.h"

using record::VEX2Impl;

namespace {

using recordtest::RecordTest;

using ProductRecordTest = RecordTest;

// One call of Init with the status and the closing log record it must give.
struct InitCase {
    const char* name;
    bool isInstall;
    const char* payloadCode;
    const char* productText;
    std::vector<const char*> codes;  // null-terminated when not empty; empty: a null array
    const char* mediaTag;
    int status;
    // The message without its level; Info() puts the level prefix in front before comparing.
    const char* endLine;
};

// The codes are logged joined without a separator, so {"A", "B", null} shows as [AB], and reading
// stops at the first null, so {null, "A", null} shows as [none]. An empty media tag becomes RET. A
// refused install keeps nothing, not even the arguments that were valid. An uninstall needs only
// the payload code: null product text is accepted, and the media tag passed in is not taken over.
TEST_F(ProductRecordTest, InitChecksArgumentsAndReportsWhatItKeeps) {
    const InitCase cases[] = {
        {"two codes",
         true,
         "P1",
         "Product",
         {"A", "B", nullptr},
         "DVD",
         kVexOK,
         "VEX2Impl::Init ENDED stat = 0 CLE [AB] MediaTag [DVD] payloadcode [P1]"},
        {"empty media tag",
         true,
         "P1",
         "Product",
         {"A", nullptr},
         "",
         kVexOK,
         "VEX2Impl::Init ENDED stat = 0 CLE [A] MediaTag [RET] payloadcode [P1]"},
        {"null code array",
         true,
         "P1",
         "Product",
         {},
         "RET",
         kVexOK,
         "VEX2Impl::Init ENDED stat = 0 CLE [none] MediaTag [RET] payloadcode [P1]"},
        {"first code null",
         true,
         "P1",
         "Product",
         {nullptr, "A", nullptr},
         "RET",
         kVexOK,
         "VEX2Impl::Init ENDED stat = 0 CLE [none] MediaTag [RET] payloadcode [P1]"},
        {"empty product text",
         true,
         "P1",
         "",
         {"A", nullptr},
         "RET",
         kVexBadParameter,
         "VEX2Impl::Init ENDED stat = 9 CLE [none] MediaTag [] payloadcode []"},
        {"null product text",
         true,
         "P1",
         nullptr,
         {"A", nullptr},
         "RET",
         kVexBadParameter,
         "VEX2Impl::Init ENDED stat = 9 CLE [none] MediaTag [] payloadcode []"},
        {"empty payload code",
         true,
         "",
         "Product",
         {"A", nullptr},
         "RET",
         kVexBadParameter,
         "VEX2Impl::Init ENDED stat = 9 CLE [none] MediaTag [] payloadcode []"},
        {"null payload code",
         true,
         nullptr,
         "Product",
         {"A", nullptr},
         "RET",
         kVexBadParameter,
         "VEX2Impl::Init ENDED stat = 9 CLE [none] MediaTag [] payloadcode []"},
        {"uninstall",
         false,
         "P1",
         nullptr,
         {},
         "RET",
         kVexOK,
         "VEX2Impl::Init ENDED stat = 0 CLE [none] MediaTag [] payloadcode [P1]"},
        {"uninstall empty payload code",
         false,
         "",
         nullptr,
         {},
         "RET",
         kVexBadParameter,
         "VEX2Impl::Init ENDED stat = 9 CLE [none] MediaTag [] payloadcode []"},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        VEX2Impl record;
        // Init takes a const char**, which the data() of a const vector does not give, hence the
        // copy.
        std::vector<const char*> codes = c.codes;
        // An empty vector's data() need not be null, so the null array is passed explicitly.
        EXPECT_EQ(c.status, record.Init(c.payloadCode, c.productText, codes.empty() ? nullptr : codes.data(),
                                        c.mediaTag, c.isInstall));
        std::vector<std::string> log = Log();
        // The log keeps growing over the cases, so only its last two records belong to this one.
        // Their being neighbours also shows that Init logs nothing in between, even when it
        // refuses.
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(Info("VEX2Impl::Init STARTED"), log[log.size() - 2]);
        EXPECT_EQ(Info(c.endLine), log.back());
    }
}

// Of the three values logged, a later uninstall Init replaces only the payload code: P1 becomes
// P2, while code A and tag DVD survive the null codes and the RET of the second call.
TEST_F(ProductRecordTest, UninstallInitKeepsWhatAnEarlierInstallInitSet) {
    VEX2Impl record;
    const char* codes[] = {"A", nullptr};
    ASSERT_EQ(kVexOK, record.Init("P1", "Product", codes, "DVD", true));
    ASSERT_EQ(kVexOK, record.Init("P2", nullptr, nullptr, "RET", false));
    EXPECT_EQ(Info("VEX2Impl::Init ENDED stat = 0 CLE [A] MediaTag [DVD] payloadcode [P2]"), Log().back());
}

// With no licensing code stored for P1, the link goes to the first code given: A gets PayloadCode
// = P1 and B gets nothing.
TEST_F(ProductRecordTest, InstallCommitWritesMediaTagAndLinkThenTags) {
    {
        VEX2Impl record;
        const char* codes[] = {"A", "B", nullptr};
        ASSERT_EQ(kVexOK, record.Init("P1", "Product", codes, "DVD", true));
        EXPECT_EQ(kVexOK, record.Commit());
    }
    std::string value;
    EXPECT_TRUE(Stored("P1", "MediaTag", &value));
    EXPECT_EQ("DVD", value);
    EXPECT_TRUE(Stored("A", "PayloadCode", &value));
    EXPECT_EQ("P1", value);
    EXPECT_FALSE(Stored("B", "PayloadCode"));
    // The tag belongs in the master PCD alone. The null value argument is there only to reach the
    // database parameter behind it.
    EXPECT_FALSE(Stored("P1", "MediaTag", nullptr, kCachePCD));

    std::vector<std::string> log = Log();
    int started = IndexOf(log, Info("VEX2Impl::Commit STARTED"));
    int ended = IndexOf(log, Info("VEX2Impl::Commit ENDED"));
    int tagging = IndexOf(log, Info("VEX2Impl::DoISOTagging STARTED"));
    // IndexOf gives -1 for a missing record, so this check and the chain of comparisons below also
    // prove that the later records exist.
    ASSERT_GE(started, 0);
    EXPECT_LT(started, ended);
    // An install tags after Commit has logged its end, so the entries are already written when the
    // driver starts.
    EXPECT_LT(ended, tagging);
    EXPECT_EQ(1, Count(log, Info("VEX2Impl::DoISOTagging STARTED")));
    EXPECT_EQ(Info("VEX2Impl::DoISOTagging mPayloadCode = P1"), log[tagging + 1]);
}

// One install: what the store holds beforehand, what Init is given and where the link must end up.
struct CleCase {
    const char* name;
    // Null means that nothing is seeded, which differs from storing an empty code.
    const char* stored;              // "LicensingCode" of the payload, or null
    std::vector<const char*> codes;  // given to Init, null-terminated
    const char* linkedIn;            // subdomain that gets "PayloadCode", or null
};

// A stored licensing code wins over the codes given to Init: with X stored and A, B given, the
// link goes to X. It is used in its stored spelling, so a stored "a" is linked as "a" although
// Init was given "A". The given codes still decide whether there is a link at all: with none
// given, even a stored X gets none.
TEST_F(ProductRecordTest, StoredLicensingCodeDecidesWhereThePayloadIsLinked) {
    const CleCase cases[] = {
        {"other code stored", "X", {"A", "B", nullptr}, "X"},
        {"first code stored", "A", {"A", "B", nullptr}, "A"},
        {"nothing stored", nullptr, {"A", "B", nullptr}, "A"},
        {"codes differ in case", "a", {"A", nullptr}, "a"},
        {"no codes given", "X", {nullptr}, nullptr},
    };
    int n = 0;
    for (const CleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so each takes a payload of its own, P1 to P5, and does not
        // meet the licensing code seeded for another.
        std::string payload = "P" + std::to_string(++n);
        if (c.stored != nullptr) Seed(payload, "LicensingCode", c.stored);
        std::vector<const char*> codes = c.codes;
        {
            VEX2Impl record;
            ASSERT_EQ(kVexOK, record.Init(payload.c_str(), "Product", codes.data(), "RET", true));
            EXPECT_EQ(kVexOK, record.Commit());
        }
        for (const char* subdomain : {"A", "B", "X", "a"}) {
            std::string value;
            // The value has to be compared too, because links of earlier cases stay in the store.
            // In the last case X still holds P1 from the first one, which must not count as a link
            // to P5.
            bool linked = Stored(subdomain, "PayloadCode", &value) && value == payload;
            EXPECT_EQ(c.linkedIn != nullptr && std::string(c.linkedIn) == subdomain, linked) << subdomain;
        }
        std::string tag;
        // The media tag does not depend on the link: it is written even in the case that links
        // nothing.
        EXPECT_TRUE(Stored(payload, "MediaTag", &tag));
        EXPECT_EQ("RET", tag);
    }
}

// Uninstall removes MediaTag and LicensingCode from the payload's own subdomain and nothing else.
// Other keys of P1 stay, and so does the link under A that points back to P1.
TEST_F(ProductRecordTest, UninstallCommitTagsFirstThenRemovesItsTwoKeys) {
    Seed("P1", "MediaTag", "DVD");
    Seed("P1", "LicensingCode", "A");
    Seed("P1", "Other", "stays");
    Seed("A", "PayloadCode", "P1");
    {
        VEX2Impl record;
        ASSERT_EQ(kVexOK, record.Init("P1", nullptr, nullptr, "RET", false));
        EXPECT_EQ(kVexOK, record.Commit());
    }
    EXPECT_FALSE(Stored("P1", "MediaTag"));
    EXPECT_FALSE(Stored("P1", "LicensingCode"));
    EXPECT_TRUE(Stored("P1", "Other"));
    EXPECT_TRUE(Stored("A", "PayloadCode"));

    std::vector<std::string> log = Log();
    int started = IndexOf(log, Info("VEX2Impl::Commit STARTED"));
    int taggingStarted = IndexOf(log, Info("VEX2Impl::DoISOTagging STARTED"));
    int taggingEnded = IndexOf(log, Info("VEX2Impl::DoISOTagging ENDED"));
    int ended = IndexOf(log, Info("VEX2Impl::Commit ENDED"));
    ASSERT_GE(started, 0);
    // Here tagging lies between Commit's start and end records, the reverse of an install. It has
    // to run before the removals, while the payload's licensing code is still in the store.
    EXPECT_LT(started, taggingStarted);
    EXPECT_LT(taggingStarted, taggingEnded);
    EXPECT_LT(taggingEnded, ended);
    EXPECT_EQ(1, Count(log, Info("VEX2Impl::DoISOTagging STARTED")));
}

TEST_F(ProductRecordTest, CommitOfARefusedRecordWritesNothing) {
    // The install pass must come first. The log is not reset between passes, so tagging records of
    // an uninstall pass would otherwise be found when the install pass looks for none.
    for (bool isInstall : {true, false}) {
        SCOPED_TRACE(isInstall ? "install" : "uninstall");
        Seed("P1", "MediaTag", "OLD");
        {
            VEX2Impl record;
            const char* codes[] = {"A", nullptr};
            // Each pass is refused for its own reason: the install for its empty product text, the
            // uninstall for its empty payload code.
            ASSERT_EQ(kVexBadParameter, record.Init(isInstall ? "P1" : "", "", codes, "DVD", isInstall));
            EXPECT_EQ(kVexNotBegun, record.Commit());
        }
        std::string value;
        EXPECT_TRUE(Stored("P1", "MediaTag", &value));
        // The old tag must survive both passes: the install may not overwrite it with DVD, and the
        // uninstall may not remove it.
        EXPECT_EQ("OLD", value);
        EXPECT_FALSE(Stored("A", "PayloadCode"));
        std::vector<std::string> log = Log();
        EXPECT_EQ(Error("VEX has not been inited"), log.back());
        EXPECT_EQ(-1, IndexOf(log, Info("VEX2Impl::Commit ENDED")));
        // An uninstall tags before the check, an install never gets there.
        int started = IndexOf(log, Info("VEX2Impl::Commit STARTED"));
        int tagging = IndexOf(log, Info("VEX2Impl::DoISOTagging STARTED"), started);
        EXPECT_EQ(isInstall, tagging == -1);
    }
}

// Follows the stored state into the tag file. Kind 3 leaves the choice of locale to the flags; in
// "0,0,4,0,0" the third byte has bit 2 set, which selects ja_JP. The file name is then the product
// name stored under KEEL_APP_5, the licensing code LC1 and that locale. Version 4.2 is split into
// major 4 and minor 2.
TEST_F(ProductRecordTest, InstallCommitWritesTheTagFromTheStoredLicensingState) {
    // Marks P1 as a payload to be tagged.
    Seed("P1", "DefaultDriverPayload", "P1");
    Seed("P1", "LicensingCode", "LC1");
    Seed("LC1", "KEEL_APP_5", "Product Five");
    Seed("LC1", "LicensingState.ProductNumber", "5");
    Seed("LC1", "LicensingState.LanguageKind", "3");
    Seed("LC1", "LicensingState.LanguageFlags", "0,0,4,0,0");
    Seed("LC1", "LicensingState.ProductVersion", "4.2");
    Seed("LC1", "LicensingState.SerialNumber", "SN-42");
    {
        VEX2Impl record;
        const char* codes[] = {"LC1", nullptr};
        ASSERT_EQ(kVexOK, record.Init("P1", "Product", codes, "RET", true));
        EXPECT_EQ(kVexOK, record.Commit());
    }
    std::string tag =
        testsupport::ReadFile(testsupport::AppDataDir() + "/Velora/ISO-19770/Product Five-LC1-ja_JP.swtag");
    ASSERT_FALSE(tag.empty());
    EXPECT_NE(std::string::npos, tag.find("SN-42"));
    EXPECT_NE(std::string::npos, tag.find("<sat:name>4.2</sat:name>"));
    EXPECT_NE(std::string::npos, tag.find("<sat:minor>2</sat:minor>"));
    EXPECT_NE(-1, IndexOf(Log(), Info("VEX2Impl::DoISOTagging productVersion = 4.2,productMajorVersion = 4, "
                                      "productMinorVersion = 2")));
}

// Makes the store refuse every new entry under key, while other writes of the
// same transaction still succeed.
void RefuseKey(const std::string& key) {
    std::string dir;
    // The fixture has pointed this variable at the test's own directory, so the trigger goes into
    // that store only.
    platform::GetEnvironment("KIV_PCD_DIR", &dir);
    std::string path = platform::JoinPath(dir, "pcd.sqlite");
    sqlite3* db = nullptr;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    // The trigger is stored in the database file, so it also acts on the connection of the service
    // library. ABORT undoes just the refused statement and leaves earlier writes in place. The
    // entries table must exist already, so a test seeds something before calling this. The key is
    // put into the SQL text as it is and must not contain a quote.
    std::string sql = "CREATE TRIGGER refuse_key BEFORE INSERT ON entries WHEN NEW.key = '" + key +
                      "' BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The media tag is written before the link, so refusing PayloadCode stops Commit halfway: it
// returns the database error at once, without its end record and without tagging, although P1 is
// set up to be tagged.
TEST_F(ProductRecordTest, FailedLinkWriteEndsInstallCommitAndKeepsTheMediaTag) {
    Seed("P1", "DefaultDriverPayload", "P1");  // the payload would be tagged
    RefuseKey("PayloadCode");
    {
        VEX2Impl record;
        const char* codes[] = {"A", nullptr};
        ASSERT_EQ(kVexOK, record.Init("P1", "Product", codes, "DVD", true));
        EXPECT_EQ(kVexDatabaseError, record.Commit());
        std::vector<std::string> log = Log();
        EXPECT_EQ(Error("PCD Error, Failed to write payloade code against the CLE into the Master PCD"),
                  log.back());
        EXPECT_EQ(-1, IndexOf(log, Info("VEX2Impl::Commit ENDED")));
        EXPECT_EQ(-1, IndexOf(log, Info("VEX2Impl::DoISOTagging STARTED")));
    }
    // Nothing already written is undone.
    std::string value;
    EXPECT_TRUE(Stored("P1", "MediaTag", &value));
    EXPECT_EQ("DVD", value);
    EXPECT_FALSE(Stored("A", "PayloadCode"));
}

// A complete and accepted Init is not enough to change the store; letting the record go without
// Commit drops what it holds.
TEST_F(ProductRecordTest, DestroyingWithoutCommitWritesNothing) {
    {
        VEX2Impl record;
        const char* codes[] = {"A", nullptr};
        ASSERT_EQ(kVexOK, record.Init("P1", "Product", codes, "DVD", true));
    }
    EXPECT_FALSE(Stored("P1", "MediaTag"));
    EXPECT_FALSE(Stored("A", "PayloadCode"));
}

// The query needs no Init before it. For a payload without a stored path the caller gets an empty
// string, while the log says "Not Found".
TEST_F(ProductRecordTest, GetKIVPathReadsTheStoredConfigurationPath) {
    Seed("P1", "KIVConfigPath", "/opt/P/KIV/application.xml");
    VEX2Impl record;
    EXPECT_EQ("/opt/P/KIV/application.xml", record.GetKIVPath("P1"));
    EXPECT_EQ(Info("VEX2Impl::GetKIVPath ENDED path=/opt/P/KIV/application.xml"), Log().back());
    EXPECT_EQ("", record.GetKIVPath("P2"));
    std::vector<std::string> log = Log();
    EXPECT_EQ(Info("VEX2Impl::GetKIVPath STARTED"), log[log.size() - 2]);
    EXPECT_EQ(Info("VEX2Impl::GetKIVPath ENDED path=Not Found"), log.back());
}

// A store that cannot be used: every write and removal of the record fails.
class UnusableStoreTest : public RecordTest {
protected:
    void SetUp() override {
        // The blocker is a regular file, so no directory can be created beneath it and the store's
        // path cannot come into being.
        std::string blocker = platform::JoinPath(testsupport::TestRoot(), "blocker");
        testsupport::WriteFile(blocker, "a file where the store's directory would be");
        platform::SetEnvironment("KIV_PCD_DIR", platform::JoinPath(blocker, "pcd").c_str());
        RecordTest::SetUp();
    }
    // Otherwise the shared SetUp would point KIV_PCD_DIR at a fresh directory, and the writes
    // would succeed.
    bool UseFreshStore() const override { return false; }
};

// The media tag is the first write of an install, so its failure ends Commit before the link is
// tried or anything is tagged.
TEST_F(UnusableStoreTest, FailedMediaTagWriteEndsInstallCommit) {
    VEX2Impl record;
    const char* codes[] = {"A", nullptr};
    ASSERT_EQ(kVexOK, record.Init("P1", "Product", codes, "DVD", true));
    EXPECT_EQ(kVexDatabaseError, record.Commit());
    std::vector<std::string> log = Log();
    EXPECT_EQ(Error("PCD Error, Failed to write media tag into the Master PCD"), log.back());
    EXPECT_EQ(-1, IndexOf(log, Info("VEX2Impl::Commit ENDED")));
    EXPECT_EQ(-1, IndexOf(log, Info("VEX2Impl::DoISOTagging STARTED")));
}

// Each failed removal is logged and the commit goes on; the end of the
// transaction then says that nothing of it was kept.
TEST_F(UnusableStoreTest, FailedRemovalsAreLoggedAndTheUninstallCommitFailsAtItsEnd) {
    VEX2Impl record;
    ASSERT_EQ(kVexOK, record.Init("P1", nullptr, nullptr, "RET", false));
    EXPECT_EQ(kVexDatabaseError, record.Commit());
    std::vector<std::string> log = Log();
    int tagging = IndexOf(log, Info("VEX2Impl::DoISOTagging ENDED"));
    int media = IndexOf(log, Error("PCD Error, Failed to remove media tag from Master PCD"));
    int cle = IndexOf(log, Error("PCD Error, Failed to remove CLE from Master PCD"));
    ASSERT_GE(tagging, 0);
    EXPECT_LT(tagging, media);
    EXPECT_LT(media, cle);
    EXPECT_EQ(0u, log.back().find(Error("PCD Error, Failed to commit the writes into the Master PCD [")))
        << log.back();
    EXPECT_EQ(-1, IndexOf(log, Info("VEX2Impl::Commit ENDED")));
}

// Without the service library every PCD call fails in its wrapper.
TEST(ProductRecordWithoutServicesTest, FailsAsTheMissingLibraryDictates) {
    // Only a process that has not loaded the stand-in yet can show this; the
    // working directory of a test run does not hold it.
    std::string lib = testsupport::BuiltLibrary(platform::kServiceLibraryFileName);
    if (platform::ModuleIsLoaded(lib)) GTEST_SKIP() << "stand-in already loaded";
    // The loader also searches the working directory, so the test moves to one without the
    // library.
    ASSERT_TRUE(platform::ChangeDirectory(testsupport::TestRoot().c_str()));
    testsupport::StderrCapture quiet;
    {
        VEX2Impl record;
        const char* codes[] = {"A", nullptr};
        ASSERT_EQ(kVexOK, record.Init("P1", "Product", codes, "DVD", true));
        // The install fails as it does with an unusable store, since its first write cannot be
        // made.
        EXPECT_EQ(kVexDatabaseError, record.Commit());
    }
    {
        VEX2Impl record;
        ASSERT_EQ(kVexOK, record.Init("P1", nullptr, nullptr, "RET", false));
        // The uninstall succeeds all the same, because failed removals do not change its status.
        EXPECT_EQ(kVexOK, record.Commit());
        EXPECT_EQ("", record.GetKIVPath("P1"));
        // Starts as null so that the check below proves the call has set it: a path that cannot be
        // found is handed out as an empty string, not as null.
        char* path = nullptr;
        EXPECT_EQ(kVexOK, record.GetPayloadInstallPath("P1", &path));
        ASSERT_NE(nullptr, path);
        // The record owns the path, so it is read before the block ends.
        EXPECT_STREQ("", path);
    }
    quiet.Finish();
}

}  // namespace
