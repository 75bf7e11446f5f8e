/*
 * Checks how stored texts become a licensing state, reading through the real PCD source. Each test
 * seeds keys under a licensing code, reads the state back through a new handle and compares its
 * items. The cases concentrate on the edges of the accepted forms, where a value either just
 * passes or gives way to its fallback.
 */
#include "record/licensing_state.h"

#include "record/record_test_util.h"

using record::PCDLicensingStateSource;
using record::ProductLicensingState;
using services::PcdHandle;

namespace {

using recordtest::RecordTest;

class LicensingStateTest : public RecordTest {
protected:
    bool OpenLogInSetUp() const override { return false; }

    // Opens a handle of its own for each call, so a test can seed new values between two reads.
    ProductLicensingState ReadState(const std::string& licensingCode = "LC1") {
        PcdHandle pcd(PcdHandle::IfNull::kEndAndRelease);
        pcd.Open();
        PCDLicensingStateSource source;
        return source.Read(pcd.get(), licensingCode);
    }
};

// These are the values the struct starts with, so they show that no stored text was taken over.
void ExpectFallbacks(const ProductLicensingState& state) {
    EXPECT_EQ(0, state.productNumber);
    EXPECT_FALSE(state.hasLanguage);
    EXPECT_EQ(0u, state.productInfoStatus);
    EXPECT_FALSE(state.hasVersion);
    EXPECT_EQ("false", state.entitlementRequired);
    EXPECT_EQ("", state.activationStatus);
    EXPECT_EQ("", state.category);
    EXPECT_EQ("", state.serialNumber);
}

TEST_F(LicensingStateTest, NothingStoredGivesTheFallbacks) {
    // Keys of another licensing code, or empty ones, are not this product's.
    Seed("LC2", "LicensingState.ProductNumber", "7");
    Seed("LC2", "LicensingState.ProductVersion", "3.1");
    // An empty version is treated like an absent one, so hasVersion stays false.
    Seed("LC1", "LicensingState.ProductVersion", "");
    Seed("LC1", "LicensingState.ActivationStatus", "");
    ExpectFallbacks(ReadState());
}

TEST_F(LicensingStateTest, ReadsEveryItemFromTheLicensingCodesSubdomain) {
    Seed("LC1", "LicensingState.ProductNumber", "7");
    Seed("LC1", "LicensingState.LanguageKind", "3");
    // Includes 0 and 255, the ends of the byte range, and uses different values so that a wrong
    // order would show.
    Seed("LC1", "LicensingState.LanguageFlags", "9,0,255,0,16");
    Seed("LC1", "LicensingState.ProductInfoStatus", "4294967295");
    // The stored text has 20 characters, of which the first 15 are kept: "1234567890.1234".
    Seed("LC1", "LicensingState.ProductVersion", "1234567890.123456789");
    Seed("LC1", "LicensingState.EntitlementRequired", "true");
    Seed("LC1", "LicensingState.ActivationStatus", "Activated");
    Seed("LC1", "LicensingState.Category", "Retail");
    Seed("LC1", "LicensingState.SerialNumber", "SN-1");
    // The Cache PCD is not where the state lives.
    Seed("LC1", "LicensingState.SerialNumber", "cached", kCachePCD);
    ProductLicensingState state = ReadState();
    EXPECT_EQ(7, state.productNumber);
    ASSERT_TRUE(state.hasLanguage);
    EXPECT_EQ(3, state.language.kind);
    const uint8_t flags[5] = {9, 0, 255, 0, 16};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(flags[i], state.language.flags[i]) << i;
    EXPECT_EQ(4294967295u, state.productInfoStatus);
    EXPECT_TRUE(state.hasVersion);
    EXPECT_EQ("1234567890.1234", state.version);
    EXPECT_EQ("true", state.entitlementRequired);
    EXPECT_EQ("Activated", state.activationStatus);
    EXPECT_EQ("Retail", state.category);
    EXPECT_EQ("SN-1", state.serialNumber);
}

TEST_F(LicensingStateTest, NumbersOnlyInTheirForm) {
    // Each row tests two independent keys at once. The signed number takes a leading "-" and the
    // unsigned status does not. Both refuse blanks, "+" and trailing text, while leading zeros
    // pass, so "007" gives 7. One step past either upper limit, 2147483648 or 4294967296, gives 0
    // instead of a wrapped or clamped number.
    struct Case {
        const char* number;
        int32_t productNumber;
        const char* status;
        uint32_t productInfoStatus;
    } cases[] = {
        {"-2147483648", INT32_MIN, "0", 0},
        {"2147483647", INT32_MAX, "12", 12},
        {"2147483648", 0, "4294967296", 0},
        {"12abc", 0, "-1", 0},
        {" 7", 0, "+5", 0},
        {"-", 0, "1.5", 0},
        {"007", 7, "0x10", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        Seed("LC1", "LicensingState.ProductNumber", c.number);
        Seed("LC1", "LicensingState.ProductInfoStatus", c.status);
        ProductLicensingState state = ReadState();
        EXPECT_EQ(c.productNumber, state.productNumber);
        EXPECT_EQ(c.productInfoStatus, state.productInfoStatus);
    }
}

TEST_F(LicensingStateTest, LanguageNeedsAKindAndWellFormedFlags) {
    // The kind decides whether there is a description at all: if it is missing or above 65535,
    // even good flags are ignored. With a valid kind, bad flags only leave the bytes at zero.
    // "9,,0,0,0" does have five parts, but the empty one is no number, so its leading 9 is not
    // kept either.
    struct Case {
        const char* kind;   // null: not stored
        const char* flags;  // null: not stored
        bool hasLanguage;
        uint16_t expectedKind;
        uint8_t f0;
        uint8_t f4;
    } cases[] = {
        {"65535", "1,2,3,4,5", true, 65535, 1, 5},
        {"0", "9,0,0,0,0", true, 0, 9, 0},
        {"65536", "1,2,3,4,5", false, 0, 0, 0},
        {"-1", "1,2,3,4,5", false, 0, 0, 0},
        {"en", "1,2,3,4,5", false, 0, 0, 0},
        {nullptr, "1,2,3,4,5", false, 0, 0, 0},
        {"3", nullptr, true, 3, 0, 0},
        {"3", "9,0,0,0", true, 3, 0, 0},
        {"3", "9,0,0,0,0,0", true, 3, 0, 0},
        {"3", "256,0,0,0,0", true, 3, 0, 0},
        {"3", "9,,0,0,0", true, 3, 0, 0},
        {"3", "9, 0,0,0,0", true, 3, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A null entry means that the key is not stored, so every case needs a licensing code of
        // its own. Under a shared one, the value from an earlier case would still be found.
        std::string code = "LC" + std::to_string(++n);
        SCOPED_TRACE(code);
        if (c.kind != nullptr) Seed(code, "LicensingState.LanguageKind", c.kind);
        if (c.flags != nullptr) Seed(code, "LicensingState.LanguageFlags", c.flags);
        ProductLicensingState state = ReadState(code);
        EXPECT_EQ(c.hasLanguage, state.hasLanguage);
        EXPECT_EQ(c.expectedKind, state.language.kind);
        EXPECT_EQ(c.f0, state.language.flags[0]);
        EXPECT_EQ(c.f4, state.language.flags[4]);
    }
}

TEST_F(LicensingStateTest, EntitlementIsTrueOrFalseExactly) {
    // Only the exact text "true" turns the item on. Other spellings fall back to "false", which
    // looks the same as a stored "false".
    struct Case {
        const char* stored;
        const char* entitlement;
    } cases[] = {
        {"true", "true"}, {"false", "false"}, {"TRUE", "false"}, {"yes", "false"}, {"true ", "false"}};
    for (const Case& c : cases) {
        Seed("LC1", "LicensingState.EntitlementRequired", c.stored);
        EXPECT_EQ(c.entitlement, ReadState().entitlementRequired) << c.stored;
    }
}

}  // namespace
