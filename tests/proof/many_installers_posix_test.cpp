// Eight installers at once, each installing and uninstalling its own payload
// round after round through the entry points, every third round all under
// one shared licensing code. No call fails, each payload holds exactly its
// own keys after its install and none after its uninstall, and the store,
// the tags and the shared directories are whole at the end. The short form
// runs 10 rounds, the long form ("long" label) 100.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kiv/kivservices_api.h"
#include "proof/proof_posix_test_util.h"
#include "support/store.h"

namespace {

using namespace prooftest;

const int kInstallers = 8;
const int kKeys = 50;
const char kSharedCode[] = "SHARED-1000";

bool SharedRound(int round) { return round % 3 == 2; }

// What the payload's subdomains hold after its install: its keys, the
// bookkeeping and the overrides (all queued for its own subdomain).
std::map<std::string, std::string> ExpectedKeys(PCDDatabase database, const Product& product,
                                                const std::vector<Override>& overrides) {
    std::map<std::string, std::string> keys;
    if (database == kMasterPCD) {
        keys["LicensingCode"] = product.licensingCode;
        keys["DefaultDriverPayload"] = product.payload;
        keys["KIVConfigPath"] = product.config;
        keys["MediaTag"] = "RET";
    }
    for (int i = 0; i < kKeys; ++i) {
        if ((i % 3 == 2) == (database == kCachePCD))
            keys["Key" + std::to_string(i)] = "value " + std::to_string(i) + " & caf\xc3\xa9";
    }
    for (const Override& o : overrides) {
        if (o.isProtected == (database == kMasterPCD)) keys[o.key] = o.value;
    }
    return keys;
}

// One installer's rounds; each failure says which round.
void Rounds(Vex& vex, const Product& own, const Product& shared, int rounds) {
    std::vector<Override> overrides = {{"", "Protected", "p", true}, {"", "Unprotected", "u", false}};
    for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE(own.payload + " round " + std::to_string(round));
        const Product& product = SharedRound(round) ? shared : own;
        std::vector<int> statuses;
        EXPECT_EQ(0, Install(vex, product, overrides, &statuses));
        EXPECT_EQ(std::vector<int>(overrides.size() + 3, 0), statuses) << "begin, EULA, overrides, commit";
        for (PCDDatabase database : {kMasterPCD, kCachePCD}) {
            std::map<std::string, std::string> stored =
                testsupport::ListSubdomain(product.payload.c_str(), database);
            stored.erase("InstallDate");
            EXPECT_EQ(ExpectedKeys(database, product, overrides), stored)
                << "database " << static_cast<int>(database);
        }
        EXPECT_EQ(0, Uninstall(vex, product.payload));
        for (PCDDatabase database : {kMasterPCD, kCachePCD}) {
            EXPECT_EQ((std::map<std::string, std::string>{}),
                      testsupport::ListSubdomain(product.payload.c_str(), database))
                << "database " << static_cast<int>(database);
        }
    }
}

TEST(ManyInstallers, EachKeepsItsOwnKeysAndNoCallFails) {
    const Scratch scratch = FreshScratch();
    const int rounds = LongRun() ? 100 : 10;
    std::vector<Product> own, shared;
    for (int i = 0; i < kInstallers; ++i) {
        const std::string payload = "MANY" + std::to_string(i) + "-10";
        own.push_back(MakeProduct(payload, "MANY" + std::to_string(i) + "-1000", kKeys));
        shared.push_back(MakeProduct(payload, kSharedCode, kKeys));
    }
    // The store exists before the installers start, as on a machine where
    // the suite has been installed once.
    const Outcome first = MakeStore();
    ASSERT_EQ(0, first.exitCode) << Describe(first);

    std::vector<pid_t> children;
    for (int i = 0; i < kInstallers; ++i) {
        children.push_back(StartChild(
            [&, i] {
                Vex vex;
                if (LoadVex(&vex)) Rounds(vex, own[i], shared[i], rounds);
            },
            rounds * 30));
    }
    for (int i = 0; i < kInstallers; ++i) EXPECT_EQ(0, WaitChild(children[i])) << own[i].payload;

    EXPECT_EQ("", StoreProblem());
    // Left behind, by design: each licensing code's link and EULA record
    // (an uninstall does not remove the licensing code's subdomain).
    std::set<Entry> expected;
    std::set<std::string> codes = {kSharedCode};
    for (const Product& product : own) codes.insert(product.licensingCode);
    for (const std::string& code : codes) {
        expected.insert({"master", code, "PayloadCode"});
        expected.insert({"cache", code, "EULA_ACCEPTED"});
        expected.insert({"cache", code, "EULA_LANGUAGE"});
    }
    std::set<Entry> stored;
    for (const auto& entry : ReadStore()) stored.insert(entry.first);
    EXPECT_EQ(expected, stored);

    // One whole tag per licensing code, and no temporary file anywhere.
    std::vector<std::string> tags;
    for (const std::string& code : codes) {
        std::string name;
        for (char c : code) {
            if (c != '-') name.push_back(c);
        }
        tags.push_back(name + "-" + code + "-MUL.swtag");
    }
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, DirectoryEntries(scratch.TagDirectory()));
    for (const std::string& tag : tags) {
        const std::string text = testsupport::ReadFile(scratch.TagDirectory() + "/" + tag);
        EXPECT_NE(std::string::npos, text.find("</sat:software_asset_tag>")) << tag;
    }
    for (const Product& product : own)
        EXPECT_EQ(std::vector<std::string>{"application.xml"}, DirectoryEntries(product.dir + "/KIV"));
    for (const Product& product : shared)
        EXPECT_EQ(std::vector<std::string>{"application.xml"}, DirectoryEntries(product.dir + "/KIV"));
    EXPECT_EQ(std::vector<std::string>{"vex.log"}, DirectoryEntries(scratch.tmp));
    EXPECT_EQ(std::vector<std::string>{"swtag.log"}, DirectoryEntries(scratch.temp));
}

}  // namespace
