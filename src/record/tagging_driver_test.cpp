#include "record/tagging_driver.h"

#include "record/record_test_util.h"
#include "swtag/swtag.h"

using record::LicensingStateSource;
using record::PCDLicensingStateSource;
using record::ProductLicensingState;
using record::ProductNameKey;
using record::RunISOTagging;
using record::SplitVersion;
using record::TaggingApi;
using swtag::swtag_end;
using swtag::SWTAG_NO_TAG_DIRECTORY;
using swtag::SWTAG_OK;
using swtag::swtag_start;

namespace {

using recordtest::RecordTest;

// Records every tagging call; Start answers startResult, or what the real
// swtag_start answers when forwardStart is set.
class RecordingTagging : public TaggingApi {
public:
    std::vector<std::string> calls;
    uint16_t startResult = SWTAG_OK;
    bool forwardStart = false;

    uint16_t Start(const char* productName, const char* licensingCode, const char* locale) override {
        calls.push_back(std::string("start ") + productName + "|" + licensingCode + "|" + locale);
        return forwardStart ? swtag_start(productName, licensingCode, locale) : startResult;
    }
    uint16_t SetValue(int code, const char* value) override {
        calls.push_back("set " + std::to_string(code) + "=" + value);
        return SWTAG_OK;
    }
    uint16_t Write() override {
        calls.push_back("write");
        return SWTAG_OK;
    }
    uint16_t End() override {
        calls.push_back("end");
        return SWTAG_OK;
    }
};

class FixedLicensing : public LicensingStateSource {
public:
    ProductLicensingState state;
    int reads = 0;
    std::string readFor;
    ProductLicensingState Read(KIVHandle, const std::string& licensingCode) override {
        ++reads;
        readFor = licensingCode;
        return state;
    }
};

// The ten value calls for the given texts, in the driver's order.
std::vector<std::string> ValueCalls(const std::string& entitlement, const std::string& activation,
                                    const std::string& serial, const std::string& category,
                                    const std::string& version, const std::string& major,
                                    const std::string& minor) {
    return {"set 0=" + entitlement,
            "set 11=" + activation,
            "set 14=" + serial,
            "set 12=" + category,
            "set 13=" + category,
            "set 2=" + version,
            "set 3=" + major,
            "set 4=" + minor,
            "set 5=0",
            "set 6=0"};
}

class TaggingDriverTest : public RecordTest {
protected:
    // P1 is its own driver, licensed under LC1, whose product is "Prod".
    void SeedDriverPayload() {
        Seed("P1", "DefaultDriverPayload", "P1");
        Seed("P1", "LicensingCode", "LC1");
        Seed("LC1", "KEEL_APP", "Prod");
    }
    RecordingTagging tagging;
    FixedLicensing licensing;
};

TEST_F(TaggingDriverTest, DriverPayloadIsTaggedWithTheLicensingState) {
    SeedDriverPayload();
    licensing.state.hasLanguage = true;
    licensing.state.language.kind = 3;
    licensing.state.language.flags[0] = 8;  // de_DE
    licensing.state.productInfoStatus = 42;
    licensing.state.hasVersion = true;
    licensing.state.version = "10.0.2";
    licensing.state.entitlementRequired = "true";
    licensing.state.activationStatus = "Activated";
    licensing.state.category = "Retail";
    licensing.state.serialNumber = "SN-1";
    RunISOTagging("P1", tagging, licensing);

    std::vector<std::string> expected = {"start Prod|LC1|de_DE"};
    for (const std::string& call : ValueCalls("true", "Activated", "SN-1", "Retail", "10.0.2", "10", "0.2"))
        expected.push_back(call);
    expected.push_back("write");
    expected.push_back("end");
    EXPECT_EQ(expected, tagging.calls);
    EXPECT_EQ("LC1", licensing.readFor);

    std::vector<std::string> log = Log();
    int start = IndexOf(log, Info("VEX2Impl::DoISOTagging STARTED"));
    ASSERT_GE(start, 0);
    const std::vector<std::string> lines = {
        Info("VEX2Impl::DoISOTagging STARTED"),
        Info("VEX2Impl::DoISOTagging mPayloadCode = P1"),
        Info("VEX2Impl::DoISOTagging driverCode = P1, stat = 0"),
        Info("VEX2Impl::DoISOTagging keel_app = KEEL_APP"),
        Info("VEX2Impl::SetLocales STARTED"),
        Info("VEX2Impl::SetLocales ENDED"),
        Info("VEX2Impl::DoISOTagging prodName = Prod,licensingCode = LC1, prodLocale = de_DE, svrStat = 42 "),
        Info("VEX2Impl::DoISOTagging productVersion = 10.0.2,productMajorVersion = 10, productMinorVersion = "
             "0.2"),
        Info("VEX2Impl::DoISOTagging ENDED"),
    };
    EXPECT_EQ(lines, std::vector<std::string>(log.begin() + start, log.end()));
}

TEST_F(TaggingDriverTest, OnlyTheDriverPayloadTags) {
    struct Case {
        const char* name;
        const char* driverCode;  // null: no "DefaultDriverPayload"
        const char* logged;
    } cases[] = {
        {"another driver", "P2", "P2"},
        {"no driver key", nullptr, ""},
        {"driver differs in case", "p1", "p1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string subdomain = "Q" + std::to_string(++n);
        // Each case gets its own payload so the stored keys do not mix.
        if (c.driverCode != nullptr) Seed(subdomain, "DefaultDriverPayload", c.driverCode);
        Seed(subdomain, "LicensingCode", "LC1");
        RecordingTagging calls;
        FixedLicensing source;
        RunISOTagging(subdomain, calls, source);
        EXPECT_TRUE(calls.calls.empty());
        EXPECT_EQ(0, source.reads);
        std::vector<std::string> log = Log();
        ASSERT_GE(log.size(), 5u);
        std::vector<std::string> tail(log.end() - 5, log.end());
        EXPECT_EQ(Info("VEX2Impl::DoISOTagging STARTED"), tail[0]);
        EXPECT_EQ(Info("VEX2Impl::DoISOTagging mPayloadCode = " + subdomain), tail[1]);
        EXPECT_EQ(0u, tail[2].find(Info(std::string("VEX2Impl::DoISOTagging driverCode = ") + c.logged +
                                        ", stat = ")));
        EXPECT_EQ(Info("VEX2Impl::DoISOTagging Only Driver can create tag files!!"), tail[3]);
        EXPECT_EQ(Info("VEX2Impl::DoISOTagging ENDED"), tail[4]);
    }
}

TEST_F(TaggingDriverTest, TaggingDisabledStopsOnlyForItsThreeValues) {
    SeedDriverPayload();
    struct Case {
        const char* value;
        bool tags;
    } cases[] = {{"true", false}, {"True", false}, {"1", false}, {"TRUE", true},
                 {"0", true},     {"false", true}, {"", true},   {"true ", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("ISO_TAGGING_DISABLED=") + c.value);
        Seed("LC1", "ISO_TAGGING_DISABLED", c.value);
        RecordingTagging calls;
        RunISOTagging("P1", calls, licensing);
        EXPECT_EQ(c.tags, !calls.calls.empty());
        std::vector<std::string> log = Log();
        // A disabled run stops silently right after the driver code line.
        if (!c.tags) {
            EXPECT_EQ(Info("VEX2Impl::DoISOTagging ENDED"), log[log.size() - 1]);
            EXPECT_EQ(Info("VEX2Impl::DoISOTagging driverCode = P1, stat = 0"), log[log.size() - 2]);
        }
    }
}

TEST_F(TaggingDriverTest, ProductNumberChoosesTheProductNameKey) {
    SeedDriverPayload();
    Seed("LC1", "KEEL_APP_7", "Seven");
    Seed("LC1", "KEEL_APP_214748364", "Cut");
    struct Case {
        int32_t number;
        const char* key;
        const char* name;
    } cases[] = {{0, "KEEL_APP", "Prod"},
                 {-3, "KEEL_APP", "Prod"},
                 {7, "KEEL_APP_7", "Seven"},
                 {2147483647, "KEEL_APP_214748364", "Cut"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(c.key, ProductNameKey(c.number));
        licensing.state.productNumber = c.number;
        RecordingTagging calls;
        RunISOTagging("P1", calls, licensing);
        ASSERT_FALSE(calls.calls.empty());
        EXPECT_EQ(std::string("start ") + c.name + "|LC1|", calls.calls[0]);
        EXPECT_NE(-1, IndexOf(Log(), Info(std::string("VEX2Impl::DoISOTagging keel_app = ") + c.key)));
    }
}

TEST_F(TaggingDriverTest, LanguageDescriptionGivesTheTagLocale) {
    SeedDriverPayload();
    struct Case {
        const char* name;
        bool hasLanguage;
        uint16_t kind;
        uint8_t f0;
        const char* locale;
    } cases[] = {
        {"no description", false, 0, 0, ""},
        {"kind 0 through ot_OT", true, 0, 8, "MUL"},
        {"kind 1", true, 1, 8, "MUL"},
        {"kind 2 without the table", true, 2, 8, "MUL"},
        {"kind 4", true, 4, 8, "ln_DEFAULT"},
        {"kind 3, F0 = 9", true, 3, 9, "ar_AE"},
        {"kind 3, no flags", true, 3, 0, "ln_DEFAULT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        licensing.state.hasLanguage = c.hasLanguage;
        licensing.state.language.kind = c.kind;
        licensing.state.language.flags[0] = c.f0;
        int before = Count(Log(), Info("VEX2Impl::SetLocales STARTED"));
        RecordingTagging calls;
        RunISOTagging("P1", calls, licensing);
        ASSERT_FALSE(calls.calls.empty());
        EXPECT_EQ(std::string("start Prod|LC1|") + c.locale, calls.calls[0]);
        bool consulted = Count(Log(), Info("VEX2Impl::SetLocales STARTED")) > before;
        EXPECT_EQ(c.hasLanguage && c.kind != 1 && c.kind != 2, consulted);
    }
}

TEST_F(TaggingDriverTest, VersionTextIsSplitIntoMajorAndMinor) {
    SeedDriverPayload();
    struct Case {
        bool hasVersion;
        const char* version;
        const char* sent;
        const char* major;
        const char* minor;
    } cases[] = {
        {false, "", "0.0", "0", "0"},
        {true, "10.0.2", "10.0.2", "10", "0.2"},
        {true, "10", "10", "10", ""},
        {true, "10.", "10.", "10", ""},
        {true, "1234567890.123456", "1234567890.1234", "1234567890", "1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        licensing.state.hasVersion = c.hasVersion;
        licensing.state.version = c.version;
        RecordingTagging calls;
        RunISOTagging("P1", calls, licensing);
        ASSERT_EQ(13u, calls.calls.size());
        EXPECT_EQ(std::string("set 2=") + c.sent, calls.calls[6]);
        EXPECT_EQ(std::string("set 3=") + c.major, calls.calls[7]);
        EXPECT_EQ(std::string("set 4=") + c.minor, calls.calls[8]);
    }
}

TEST(SplitVersionTest, SplitsAtTheFirstDot) {
    struct Case {
        const char* version;
        const char* major;
        const char* minor;
    } cases[] = {{"10.0.2", "10", "0.2"}, {"10", "10", ""}, {"10.", "10", ""}, {"", "", ""},
                 {".5", "", "5"},         {"0.0", "0", "0"}};
    for (const Case& c : cases) {
        std::string major = "junk";
        std::string minor = "junk";
        SplitVersion(c.version, &major, &minor);
        EXPECT_EQ(c.major, major) << c.version;
        EXPECT_EQ(c.minor, minor) << c.version;
    }
}

TEST_F(TaggingDriverTest, FailedStartEndsTheRunWithoutFurtherCalls) {
    SeedDriverPayload();
    tagging.startResult = SWTAG_NO_TAG_DIRECTORY;
    RunISOTagging("P1", tagging, licensing);
    EXPECT_EQ(std::vector<std::string>{"start Prod|LC1|"}, tagging.calls);
    EXPECT_EQ(Info("VEX2Impl::DoISOTagging ENDED"), Log().back());
}

TEST_F(TaggingDriverTest, MissingProductNameMakesTheRealStartFail) {
    Seed("P1", "DefaultDriverPayload", "P1");
    Seed("P1", "LicensingCode", "LC1");
    tagging.forwardStart = true;
    RunISOTagging("P1", tagging, licensing);
    EXPECT_EQ(std::vector<std::string>{"start |LC1|"}, tagging.calls);
    EXPECT_NE(
        -1,
        IndexOf(Log(),
                Info("VEX2Impl::DoISOTagging prodName = ,licensingCode = LC1, prodLocale = , svrStat = 0 ")));
    EXPECT_EQ(Info("VEX2Impl::DoISOTagging ENDED"), Log().back());
    swtag_end();
}

TEST_F(TaggingDriverTest, NothingInTheStoreGivesTheFallbackValues) {
    SeedDriverPayload();
    PCDLicensingStateSource pcdState;
    RunISOTagging("P1", tagging, pcdState);
    std::vector<std::string> expected = {"start Prod|LC1|"};
    for (const std::string& call : ValueCalls("false", "", "", "", "0.0", "0", "0")) expected.push_back(call);
    expected.push_back("write");
    expected.push_back("end");
    EXPECT_EQ(expected, tagging.calls);
}

}  // namespace
