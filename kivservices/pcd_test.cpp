// The PCD entry points within one process: storage rules, the long-value and
// null-argument rules, and the transaction rules two handles rely on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kivservices_test_util.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

using kivservicestest::Get;
using kivservicestest::kAbsent;
using kivservicestest::Kiv;
using kivservicestest::Log;
using kivservicestest::PcdTest;

// Each pass works on one database while the other already holds the same key and subdomain, so a
// call that mixed the two up would return or remove "other-db".
TEST_F(PcdTest, SetGetOverwriteAndRemoveInEachDatabaseKeepTheDatabasesApart) {
    auto& kiv = Kiv();
    for (PCDDatabase db : {PCDDatabase(kMasterPCD), PCDDatabase(kCachePCD)}) {
        SCOPED_TRACE(int(db));
        const PCDDatabase other = db == kMasterPCD ? kCachePCD : kMasterPCD;
        ASSERT_EQ(0, kiv.set(mPcd, "other-db", "K", "P", other));

        EXPECT_EQ(kAbsent, Get(mPcd, "K", "P", db));
        ASSERT_EQ(0, kiv.set(mPcd, "v1", "K", "P", db));
        ASSERT_EQ(0, kiv.set(mPcd, "v2", "K2", "P", db));
        ASSERT_EQ(0, kiv.set(mPcd, "q", "K", "Q", db));
        EXPECT_EQ("v1", Get(mPcd, "K", "P", db));
        // An empty text is a stored value, not a removal: the read has to give "" and not kAbsent.
        ASSERT_EQ(0, kiv.set(mPcd, "", "K", "P", db));
        EXPECT_EQ("", Get(mPcd, "K", "P", db));
        ASSERT_EQ(0, kiv.set(mPcd, "v3", "K", "P", db));
        EXPECT_EQ("v3", Get(mPcd, "K", "P", db));

        EXPECT_EQ(0, kiv.remove(mPcd, "K", "P", db));
        EXPECT_EQ(kAbsent, Get(mPcd, "K", "P", db));
        EXPECT_EQ("v2", Get(mPcd, "K2", "P", db));
        EXPECT_EQ(0, kiv.remove(mPcd, "K", "P", db)) << "nothing to remove is no failure";

        // By now P holds K2 alone, and the Q entry shares its key K with the one removed from P.
        // It survives only if the subdomain takes part in the match.
        EXPECT_EQ(0, kiv.removeAll(mPcd, "P", db));
        EXPECT_EQ(kAbsent, Get(mPcd, "K2", "P", db));
        EXPECT_EQ("q", Get(mPcd, "K", "Q", db));
        EXPECT_EQ(0, kiv.removeAll(mPcd, "P", db));

        EXPECT_EQ("other-db", Get(mPcd, "K", "P", other));
        // The second pass swaps the roles of the databases. Left in place, this pass's "other-db"
        // would be found by the next pass's first read of K in P, which expects nothing there.
        ASSERT_EQ(0, kiv.removeAll(mPcd, "P", other));
        ASSERT_EQ(0, kiv.removeAll(mPcd, "Q", db));
    }
    // This covers the reads of absent keys and the repeated removals too: none of them may count
    // as a failure in the log.
    EXPECT_EQ("", mLog->Text()) << "no failure, no line";
}

// One key is stored under a null, an empty and a literal "(null)" subdomain, and the three must
// stay separate entries. Folding null into either text would let one write replace another.
TEST_F(PcdTest, NullSubdomainIsANameOfItsOwn) {
    auto& kiv = Kiv();
    ASSERT_EQ(0, kiv.set(mPcd, "null", "K", nullptr, kMasterPCD));
    ASSERT_EQ(0, kiv.set(mPcd, "empty", "K", "", kMasterPCD));
    ASSERT_EQ(0, kiv.set(mPcd, "text", "K", "(null)", kMasterPCD));
    EXPECT_EQ("null", Get(mPcd, "K", nullptr, kMasterPCD));
    EXPECT_EQ("empty", Get(mPcd, "K", "", kMasterPCD));
    EXPECT_EQ(kAbsent, Get(mPcd, "K", nullptr, kCachePCD));

    // In SQL a comparison with = is never true for NULL, so a removal relying on it would report
    // success and leave the row behind.
    ASSERT_EQ(0, kiv.removeAll(mPcd, nullptr, kMasterPCD));
    EXPECT_EQ(kAbsent, Get(mPcd, "K", nullptr, kMasterPCD));
    EXPECT_EQ("empty", Get(mPcd, "K", "", kMasterPCD));
    EXPECT_EQ("text", Get(mPcd, "K", "(null)", kMasterPCD));
    // Stored again because removeAll has just emptied the null subdomain, and the removal of a
    // single key has to match null as well.
    ASSERT_EQ(0, kiv.set(mPcd, "again", "K", nullptr, kMasterPCD));
    ASSERT_EQ(0, kiv.remove(mPcd, "K", nullptr, kMasterPCD));
    EXPECT_EQ(kAbsent, Get(mPcd, "K", nullptr, kMasterPCD));
    EXPECT_EQ("empty", Get(mPcd, "K", "", kMasterPCD));
}

TEST_F(PcdTest, AValueMustLeaveRoomForItsNulOrTheBufferStaysUntouched) {
    auto& kiv = Kiv();
    // With the NUL, 511 characters fill 512 bytes exactly, while 512 characters need 513. Storing
    // sets no such limit, so both values go in and only the size given to a read decides.
    const std::string v511(511, 'a'), v512(512, 'b');
    ASSERT_EQ(0, kiv.set(mPcd, v511.c_str(), "fits", "P", kMasterPCD));
    ASSERT_EQ(0, kiv.set(mPcd, v512.c_str(), "long", "P", kMasterPCD));
    ASSERT_EQ(0, kiv.set(mPcd, "", "empty", "P", kMasterPCD));
    ASSERT_EQ(0, kiv.set(mPcd, "LC1", "LicensingCode", "P", kMasterPCD));

    struct Case {
        const char* key;
        // The size the call is told, not the real one: 600 bytes always lie behind it, so a write
        // past the stated size lands where the test can see it.
        int size;
        // True when the key exists and its length plus one is within size. The empty value
        // therefore needs 1 byte and fails at 0, and -1 must not pass as a huge unsigned size.
        bool fits;
    } cases[] = {{"fits", 512, true}, {"fits", 511, false}, {"long", 512, false}, {"long", 513, true},
                 {"empty", 1, true},  {"empty", 0, false},  {"empty", -1, false}, {"absent", 512, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " size " + std::to_string(c.size));
        std::vector<char> buffer(600, 'Z');
        int rc = kiv.value(mPcd, buffer.data(), c.size, c.key, "P", kMasterPCD);
        if (c.fits) {
            EXPECT_EQ(0, rc);
            std::string got(buffer.data());
            EXPECT_EQ(c.key == std::string("fits") ? v511 : c.key == std::string("long") ? v512 : "", got);
            // For "fits" the text ends at index 510 and the NUL is at 511, so index 512 must still
            // hold the filler.
            EXPECT_EQ('Z', buffer[got.size() + 1]) << "nothing written past the NUL";
        } else {
            EXPECT_NE(0, rc);
            // Comparing all 600 bytes rules out a partial copy as well as a lone NUL written at
            // the start.
            EXPECT_EQ(std::vector<char>(600, 'Z'), buffer);
        }
    }

    // The licensing code obeys the same rule: "LC1" needs 4 bytes, so size 4 succeeds and size 3
    // leaves all the filler in place.
    char code[4];
    std::memset(code, 'Z', sizeof code);
    EXPECT_EQ(0, kiv.licensingCode(mPcd, code, sizeof code, "P"));
    EXPECT_STREQ("LC1", code);
    std::memset(code, 'Z', sizeof code);
    EXPECT_NE(0, kiv.licensingCode(mPcd, code, 3, "P"));
    EXPECT_EQ(0, std::memcmp("ZZZZ", code, 4));
}

// P1 has a code in the cache database alone and P2 in the master one, so the call for P1 must fail
// and not fall back to the cached entry.
TEST_F(PcdTest, LicensingCodeComesFromThePayloadsMasterSubdomainOnly) {
    auto& kiv = Kiv();
    ASSERT_EQ(0, kiv.set(mPcd, "CACHED", "LicensingCode", "P1", kCachePCD));
    ASSERT_EQ(0, kiv.set(mPcd, "CLE-7", "LicensingCode", "P2", kMasterPCD));
    char buffer[512] = "untouched";
    EXPECT_NE(0, kiv.licensingCode(mPcd, buffer, sizeof buffer, "P1"));
    EXPECT_STREQ("untouched", buffer);
    EXPECT_EQ(0, kiv.licensingCode(mPcd, buffer, sizeof buffer, "P2"));
    EXPECT_STREQ("CLE-7", buffer);
}

TEST_F(PcdTest, NullHandlesTextsAndUnknownDatabasesAnswerNonZero) {
    auto& kiv = Kiv();
    KIVHandle released = kiv.create();
    ASSERT_EQ(0, kiv.release(released));
    char buffer[16] = "untouched";
    int dummy = 0;
    KIVHandle notOurs = &dummy;
    // Null, a handle already released, the address of a plain int and the handle mLog gives out:
    // every call has to turn each of them down.
    for (KIVHandle bad : {KIVHandle(nullptr), released, notOurs, mLog->service()}) {
        EXPECT_NE(0, kiv.checkDatabase(bad, kMasterPCD));
        EXPECT_NE(0, kiv.begin(bad));
        EXPECT_NE(0, kiv.end(bad));
        EXPECT_NE(0, kiv.value(bad, buffer, sizeof buffer, "K", "P", kMasterPCD));
        EXPECT_NE(0, kiv.set(bad, "v", "K", "P", kMasterPCD));
        EXPECT_NE(0, kiv.remove(bad, "K", "P", kMasterPCD));
        EXPECT_NE(0, kiv.removeAll(bad, "P", kMasterPCD));
        EXPECT_NE(0, kiv.licensingCode(bad, buffer, sizeof buffer, "P"));
    }
    EXPECT_NE(0, kiv.release(nullptr));
    EXPECT_NE(0, kiv.release(released));

    EXPECT_NE(0, kiv.set(mPcd, nullptr, "K", "P", kMasterPCD));
    EXPECT_NE(0, kiv.set(mPcd, "v", nullptr, "P", kMasterPCD));
    // The number 2 here, and 255, 7 and 3 below, name neither database. They must be refused, not
    // mapped onto one of the two.
    EXPECT_NE(0, kiv.set(mPcd, "v", "K", "P", 2));
    EXPECT_NE(0, kiv.value(mPcd, nullptr, 16, "K", "P", kMasterPCD));
    EXPECT_NE(0, kiv.value(mPcd, buffer, sizeof buffer, nullptr, "P", kMasterPCD));
    EXPECT_NE(0, kiv.value(mPcd, buffer, sizeof buffer, "K", "P", 255));
    EXPECT_NE(0, kiv.remove(mPcd, nullptr, "P", kMasterPCD));
    EXPECT_NE(0, kiv.removeAll(mPcd, "P", 7));
    EXPECT_NE(0, kiv.checkDatabase(mPcd, 3));
    EXPECT_NE(0, kiv.licensingCode(mPcd, buffer, sizeof buffer, nullptr));
    // The buffer has not been refilled since the top of the test, so this one check covers every
    // failed read above, those through bad handles included.
    EXPECT_STREQ("untouched", buffer);
    EXPECT_NE(std::string::npos, mLog->Text().find("PCDService error: "));
}

// Two handles take turns on one thread. In SQLite's WAL mode an open read transaction keeps its
// snapshot and can no longer write once another connection has committed, so the reader passes
// only if its early read leaves no such transaction open.
TEST_F(PcdTest, ReadsSeeCommittedWritesAndTheHandlesOwnButNoOtherHandlesOpenOnes) {
    auto& kiv = Kiv();
    KIVHandle reader = kiv.create();
    ASSERT_EQ(0, kiv.begin(reader));
    EXPECT_EQ(kAbsent, Get(reader, "K", "P", kMasterPCD)) << "a read early in the transaction";

    ASSERT_EQ(0, kiv.begin(mPcd));
    ASSERT_EQ(0, kiv.set(mPcd, "mine", "K", "P", kMasterPCD));
    EXPECT_EQ("mine", Get(mPcd, "K", "P", kMasterPCD));
    EXPECT_EQ(kAbsent, Get(reader, "K", "P", kMasterPCD));
    ASSERT_EQ(0, kiv.end(mPcd));

    EXPECT_EQ("mine", Get(reader, "K", "P", kMasterPCD)) << "Begin pinned no snapshot";
    EXPECT_EQ(0, kiv.set(reader, "later", "K", "P", kMasterPCD))
        << "a handle that read early still writes after another committed";
    EXPECT_EQ(0, kiv.end(reader));
    EXPECT_EQ(0, kiv.end(reader)) << "End may come twice";
    EXPECT_EQ("later", Get(mPcd, "K", "P", kMasterPCD));

    // Begin and End again on the same handles.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(0, kiv.begin(reader));
        // A second Begin before End is accepted and does not nest: the single End below is enough
        // for mPcd to see the value. The value changes each round, so a stale read would show.
        ASSERT_EQ(0, kiv.begin(reader));
        ASSERT_EQ(0, kiv.set(reader, std::to_string(round).c_str(), "R", "P", kCachePCD));
        ASSERT_EQ(0, kiv.end(reader));
        EXPECT_EQ(std::to_string(round), Get(mPcd, "R", "P", kCachePCD));
    }
    kiv.release(reader);
}

TEST_F(PcdTest, HandlesOfOneThreadNeverWaitOnEachOther) {
    auto& kiv = Kiv();
    // Were a same-thread writer to wait for the lock, this would hang for a minute.
    ASSERT_TRUE(platform::SetEnvironment("KIV_PCD_BUSY_TIMEOUT_MS", "60000"));
    KIVHandle session = kiv.create();
    KIVHandle processFile = kiv.create();
    ASSERT_EQ(0, kiv.begin(session));
    EXPECT_EQ(kAbsent, Get(session, "KIVConfigPath", "P", kMasterPCD));

    // The system's order: the standalone operation's own handle writes and
    // ends, then the session's handle writes.
    ASSERT_EQ(0, kiv.begin(processFile));
    ASSERT_EQ(0, kiv.checkDatabase(processFile, kMasterPCD));
    ASSERT_EQ(0, kiv.set(processFile, "LC", "LicensingCode", "P", kMasterPCD));
    ASSERT_EQ(0, kiv.end(processFile));
    char code[512] = {0};
    ASSERT_EQ(0, kiv.licensingCode(session, code, sizeof code, "P"));
    ASSERT_EQ(0, kiv.set(session, "1", "EULA_ACCEPTED", code, kCachePCD));

    // The other order: the second handle's write fails at once and says why.
    ASSERT_EQ(0, kiv.begin(processFile));
    EXPECT_EQ("LC", Get(processFile, "LicensingCode", "P", kMasterPCD)) << "reads never wait";
    EXPECT_NE(0, kiv.set(processFile, "x", "K", "P", kMasterPCD));
    EXPECT_NE(0, kiv.removeAll(processFile, "P", kMasterPCD));
    EXPECT_NE(std::string::npos, mLog->Text().find("held by the open write transaction"));
    KIVHandle fresh = kiv.create();
    EXPECT_EQ(0, kiv.checkDatabase(fresh, kMasterPCD)) << "opening and checking take no write lock";
    EXPECT_EQ("LC", Get(fresh, "LicensingCode", "P", kMasterPCD));
    kiv.release(fresh);
    ASSERT_EQ(0, kiv.end(session));
    EXPECT_EQ(0, kiv.set(processFile, "x", "K", "P", kMasterPCD));
    // Its write that succeeded is kept; End still tells of the two that failed.
    EXPECT_EQ(5, kiv.end(processFile));
    EXPECT_NE(std::string::npos,
              mLog->Text().find("C_KIVPCDServiceEndTransaction: a write of this transaction failed"));

    EXPECT_EQ("1", Get(mPcd, "EULA_ACCEPTED", "LC", kCachePCD));
    EXPECT_EQ("x", Get(mPcd, "K", "P", kMasterPCD));
    kiv.release(processFile);
    kiv.release(session);
}

TEST_F(PcdTest, AReleaseInsideAWriteTransactionDiscardsItsWritesAndSaysSo) {
    auto& kiv = Kiv();
    KIVHandle pcd = kiv.create();
    ASSERT_EQ(0, kiv.set(pcd, "kept", "Alone", "P", kMasterPCD)) << "outside Begin: committed";
    ASSERT_EQ(0, kiv.begin(pcd));
    ASSERT_EQ(0, kiv.set(pcd, "v", "K", "P", kMasterPCD));
    // The release succeeds even though it drops a write, so its return value tells the caller
    // nothing of the loss; the log line checked below does.
    ASSERT_EQ(0, kiv.release(pcd));
    EXPECT_EQ(kAbsent, Get(mPcd, "K", "P", kMasterPCD));
    EXPECT_EQ("kept", Get(mPcd, "Alone", "P", kMasterPCD));
    EXPECT_NE(std::string::npos, mLog->Text().find("PCDService error: C_KIVRelease: "));
    EXPECT_EQ(0, kiv.set(mPcd, "v", "K", "P", kMasterPCD)) << "the lock went with it";
}

// What one listing gathered. It reaches Collect as the context pointer of listKeys.
struct Listed {
    std::vector<std::string> rows;
    // Number of rows after which Collect asks to stop; 0 lets the listing run to its end.
    size_t stopAfter = 0;
};

int Collect(void* context, const char* subdomain, const char* key, const char* value) {
    auto* listed = static_cast<Listed*>(context);
    // A null subdomain needs its own mark: building a std::string from a null pointer is
    // undefined, and "" already stands for the empty subdomain.
    listed->rows.push_back(std::string(subdomain != nullptr ? subdomain : "<null>") + "|" + key + "|" +
                           value);
    // Tested after the row is added, so a stopAfter of 2 returns 0 at the first row and 1 at the
    // second, leaving two rows.
    return listed->stopAfter != 0 && listed->rows.size() >= listed->stopAfter;
}

TEST_F(PcdTest, ListingGivesOneDatabaseOrderedBySubdomainAndKey) {
    auto& kiv = Kiv();
    // Each row is subdomain, key, value, the reverse of the order set takes them in. B comes
    // before A and k2 before k1, so insertion order cannot pass for sorted order.
    const char* rows[][3] = {
        {"B", "k2", "b2"}, {"B", "k1", "b1"}, {"A", "k", "a"}, {nullptr, "n", "null"}, {"", "e", "empty"}};
    for (auto& row : rows) ASSERT_EQ(0, kiv.set(mPcd, row[2], row[1], row[0], kMasterPCD));
    ASSERT_EQ(0, kiv.set(mPcd, "cache", "k", "A", kCachePCD));

    Listed all;
    // With 1 as the third argument the listing spans all subdomains, and the null one sorts ahead
    // of the empty one.
    ASSERT_EQ(0, kiv.listKeys(mPcd, kMasterPCD, 1, nullptr, Collect, &all));
    EXPECT_EQ((std::vector<std::string>{"<null>|n|null", "|e|empty", "A|k|a", "B|k1|b1", "B|k2|b2"}),
              all.rows);
    Listed one;
    ASSERT_EQ(0, kiv.listKeys(mPcd, kMasterPCD, 0, "B", Collect, &one));
    EXPECT_EQ((std::vector<std::string>{"B|k1|b1", "B|k2|b2"}), one.rows);
    Listed null;
    // The same null pointer as in the first listing, but with 0 before it, it names the null
    // subdomain and selects one row.
    ASSERT_EQ(0, kiv.listKeys(mPcd, kMasterPCD, 0, nullptr, Collect, &null));
    EXPECT_EQ((std::vector<std::string>{"<null>|n|null"}), null.rows);
    Listed stopped;
    stopped.stopAfter = 2;
    // A listing cut short by its callback still counts as a success.
    ASSERT_EQ(0, kiv.listKeys(mPcd, kMasterPCD, 1, nullptr, Collect, &stopped));
    EXPECT_EQ(2u, stopped.rows.size());
    Listed cache;
    ASSERT_EQ(0, kiv.listKeys(mPcd, kCachePCD, 1, nullptr, Collect, &cache));
    EXPECT_EQ((std::vector<std::string>{"A|k|cache"}), cache.rows);
    EXPECT_NE(0, kiv.listKeys(mPcd, 2, 1, nullptr, Collect, &cache));
    EXPECT_NE(0, kiv.listKeys(mPcd, kMasterPCD, 1, nullptr, nullptr, &cache));
    EXPECT_NE(0, kiv.listKeys(nullptr, kMasterPCD, 1, nullptr, Collect, &cache));
}

TEST_F(PcdTest, TextsAreStoredAsGivenNeverAsSql) {
    auto& kiv = Kiv();
    // Each text serves as subdomain, key and value at once. Among them are a parameter mark,
    // printf conversions and a byte that is invalid in UTF-8, and all must come back byte for
    // byte.
    const char* texts[] = {"'; DROP TABLE entries; --", "?1", "%s%n", "\xC3\xA9\xFF", "a\nb"};
    for (const char* text : texts) ASSERT_EQ(0, kiv.set(mPcd, text, text, text, kCachePCD));
    // Read only after all are written, so a text that ran as a statement or replaced another entry
    // would be noticed.
    for (const char* text : texts) EXPECT_EQ(text, Get(mPcd, text, text, kCachePCD));
    EXPECT_EQ(0, kiv.checkDatabase(mPcd, kCachePCD));
}

}  // namespace
