// The transaction driver's exception barriers, with an install session and
// a product record whose behaviour the test controls (the real ones never
// throw on demand), given to the driver through its one seam; the product
// log is the real one, on the stand-in.
#include "installer/transaction_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "record/product_record.h"
#include "session/install_session.h"
#include "support/log_messages.h"
#include "support/test_support.h"
#include "vex/vex.h"

using record::VEX2Impl;
using session::KIVConfigImpl;

namespace {

// What the controlled objects do, and what became of them.
struct Script {
    // The throwing switches are read by the fakes below when they are called, so a test can let a
    // begin succeed and make a later step of the same transaction throw.
    bool throwInSessionInit = false;
    bool throwInSessionCommit = false;
    bool throwInFeed = false;
    int sessionCommitStatus = kVexOK;
    // Constructions minus destructions: 1 means the driver still holds a session, 0 that it was
    // destroyed. The counter alive says the same of the product record.
    int sessionsAlive = 0;
    bool throwInInit = false;
    bool throwInCommit = false;
    bool throwInQuery = false;
    int alive = 0;
    // Counts calls to the record's Commit, including those that throw.
    int commits = 0;
} gScript;

class ScriptedSession : public KIVConfigImpl {
public:
    ScriptedSession() { ++gScript.sessionsAlive; }
    ~ScriptedSession() override { --gScript.sessionsAlive; }
    int Init(const char*, const char*, const char*, const char*, uint8_t) override {
        if (gScript.throwInSessionInit) throw std::bad_alloc();
        return kVexOK;
    }
    int EULAAccepted(const char*) override {
        if (gScript.throwInFeed) throw std::runtime_error("eula");
        return kVexOK;
    }
    int SetPayloadOverride(const char*, const char*, const char*, int) override {
        if (gScript.throwInFeed) throw std::runtime_error("override");
        return kVexOK;
    }
    int Commit() override {
        if (gScript.throwInSessionCommit) throw std::runtime_error("commit");
        return gScript.sessionCommitStatus;
    }
};

class ScriptedRecord : public VEX2Impl {
public:
    ScriptedRecord() { ++gScript.alive; }
    ~ScriptedRecord() override { --gScript.alive; }
    int Init(const char*, const char*, const char**, const char*, bool) override {
        if (gScript.throwInInit) throw std::runtime_error("init");
        return kVexOK;
    }
    int Commit() override {
        ++gScript.commits;
        if (gScript.throwInCommit) throw std::bad_alloc();
        return kVexOK;
    }
    int GetPayloadInstallPath(const char*, char**) override {
        if (gScript.throwInQuery) throw std::runtime_error("query");
        return kVexOK;
    }
};

KIVConfigImpl* NewScriptedSession() { return new ScriptedSession(); }
VEX2Impl* NewScriptedRecord() { return new ScriptedRecord(); }

}  // namespace

namespace {

std::string LogPath() { return testsupport::ProductLogPath(); }

// Matches a whole message, not a part of it, so spacing counts: "ENDED = 257" and "ENDED=257" are
// different lines, and the driver writes both forms.
bool Has(const std::vector<std::string>& messages, const std::string& line) {
    return std::find(messages.begin(), messages.end(), line) != messages.end();
}

class TransactionDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The service loader finds the stand-in in the working directory.
        ASSERT_TRUE(platform::ChangeDirectory(testsupport::BuiltLibrary("").c_str()));
        mConfig = platform::JoinPath(testsupport::MakeTempDir("product"), "application.xml");
        gScript = Script();
        installer::SetDriverObjects({NewScriptedSession, NewScriptedRecord});
        mLogStart = testsupport::LogRecords(LogPath()).size();
    }
    void TearDown() override { installer::SetDriverObjects({nullptr, nullptr}); }
    // The driver's lines since SetUp, so that tests may also share a process.
    std::vector<std::string> Messages() const {
        const std::string prefix = "VEX informational: ";
        std::vector<std::string> records = testsupport::LogRecords(LogPath());
        std::vector<std::string> messages;
        for (size_t i = mLogStart; i < records.size(); ++i) {
            if (records[i].compare(0, prefix.size(), prefix) == 0)
                messages.push_back(records[i].substr(prefix.size()));
        }
        return messages;
    }
    std::string mConfig;
    size_t mLogStart = 0;
};

// The list is passed without a length; the null entry marks its end.
const char* kCodes[] = {"CLE-A", nullptr};

// An exception met by one of the driver's calls: what the call answers and
// logs, what it leaves alive, and the call that removes what is left.
struct ExceptionCase {
    const char* name;
    bool Script::*thrower;
    bool begunFirst;  // the exception comes after a whole begin
    int (*call)();
    int status;
    std::vector<std::string> logged;
    std::vector<std::string> notLogged;
    int sessionsLeft;
    int recordsLeft;
    int recordCommits;
    int (*release)();
    std::vector<std::string> releaseLogged;
};
void PrintTo(const ExceptionCase& c, std::ostream* out) { *out << c.name; }

const ExceptionCase kExceptionCases[] = {
    // The record's result is only logged: the commit answers the session's
    // status. Kept, the record would hold its PCD transaction open for as long
    // as the installer runs; nothing is left for a later commit or cleanup.
    {"InRecordCommitStillEndsTheRecord",
     &Script::throwInCommit,
     true,
     vex_commitInstall,
     kVexOK,
     {"vex2_commit EXCEPTION", "vex_commitInstall ENDED = 0"},
     {"vex2_commit ENDED=257"},
     0,
     0,
     1,
     vex_sa_cleanup,
     {}},
    // Session and record are left for the abort to remove.
    {"InRecordInitAnswers257",
     &Script::throwInInit,
     false,
     nullptr,
     kVexFailure,
     {"vex2_init EXCEPTION", "vex_beginInstall ENDED = 257"},
     {},
     1,
     1,
     0,
     vex_abortInstall,
     {}},
    // A failed session commit does not go on to the record.
    {"InSessionCommitKeepsTheSessionForTheAbort",
     &Script::throwInSessionCommit,
     true,
     vex_commitInstall,
     kVexFailure,
     {"vex_commit EXCEPTION", "vex_commit ENDED=257", "vex_commitInstall ENDED = 257"},
     {"vex2_commit STARTED"},
     1,
     1,
     0,
     vex_abortInstall,
     {}},
    {"InSessionInitLeavesTheSessionAndSkipsTheRecord",
     &Script::throwInSessionInit,
     false,
     nullptr,
     kVexFailure,
     {"vex_init EXCEPTION", "vex_beginInstall ENDED = 257"},
     {"vex_init ENDED=257", "vex2_init STARTED"},
     1,
     0,
     0,
     vex_abortUninstall,
     {}},
    {"InInstallPathQueryAnswers257",
     &Script::throwInQuery,
     false,
     [] {
         char* path = nullptr;
         int status = vex_sa_get_payload_installpath("PAY", &path);
         EXPECT_EQ(nullptr, path);
         return status;
     },
     kVexFailure,
     {"vex_sa_get_payload_installpath EXCEPTION", "vex_sa_get_payload_installpath ENDED=257"},
     {},
     0,
     1,
     0,
     vex_sa_cleanup,
     {"vex_sa_cleanup ENDED=0"}},
};

class ExceptionTest : public TransactionDriverTest, public ::testing::WithParamInterface<ExceptionCase> {};

TEST_P(ExceptionTest, IsCaughtAndWhatItLeftIsRemovedOnce) {
    const ExceptionCase& c = GetParam();
    if (c.begunFirst) {
        ASSERT_EQ(kVexOK,
                  vex_beginInstall(nullptr, "PAY", mConfig.c_str(), nullptr, "Demo", kCodes, nullptr));
        ASSERT_EQ(1, gScript.alive);
    }
    gScript.*c.thrower = true;
    int status = c.call != nullptr
                     ? c.call()
                     : vex_beginInstall(nullptr, "PAY", mConfig.c_str(), nullptr, "Demo", kCodes, nullptr);
    EXPECT_EQ(c.status, status);
    std::vector<std::string> messages = Messages();
    for (const std::string& line : c.logged) EXPECT_TRUE(Has(messages, line)) << line;
    for (const std::string& line : c.notLogged) EXPECT_FALSE(Has(messages, line)) << line;
    EXPECT_EQ(c.sessionsLeft, gScript.sessionsAlive);
    EXPECT_EQ(c.recordsLeft, gScript.alive);
    EXPECT_EQ(c.recordCommits, gScript.commits);

    EXPECT_EQ(kVexOK, c.release());
    EXPECT_EQ(0, gScript.sessionsAlive);
    EXPECT_EQ(0, gScript.alive);
    EXPECT_EQ(kVexNotBegun, vex_commitInstall());
    EXPECT_EQ(c.recordCommits, gScript.commits);
    for (const std::string& line : c.releaseLogged) EXPECT_TRUE(Has(Messages(), line)) << line;
}

INSTANTIATE_TEST_SUITE_P(TransactionDriverTest, ExceptionTest, ::testing::ValuesIn(kExceptionCases),
                         [](const ::testing::TestParamInfo<ExceptionCase>& info) { return info.param.name; });

TEST_F(TransactionDriverTest, FailedSessionCommitEndsTheSessionButKeepsTheRecord) {
    ASSERT_EQ(kVexOK, vex_beginInstall(nullptr, "PAY", mConfig.c_str(), nullptr, "Demo", kCodes, nullptr));
    gScript.sessionCommitStatus = kVexFileNotFound;
    EXPECT_EQ(kVexFileNotFound, vex_commitInstall());
    // The session's own status is passed through unchanged and logged as its number, here 6, not
    // turned into the 257 of an exception.
    EXPECT_TRUE(Has(Messages(), "vex_commitInstall ENDED = 6"));
    EXPECT_EQ(0, gScript.sessionsAlive);
    EXPECT_EQ(0, gScript.commits);
    EXPECT_EQ(1, gScript.alive);
    // A second commit finds no session.
    EXPECT_EQ(kVexNotBegun, vex_commitInstall());
    // With the session gone, the cleanup is what ends the record that the failed commit left
    // behind.
    EXPECT_EQ(kVexOK, vex_sa_cleanup());
    EXPECT_EQ(0, gScript.alive);
}

TEST_F(TransactionDriverTest, ExceptionWhileFeedingTheSessionAnswers257) {
    ASSERT_EQ(kVexOK, vex_beginInstall(nullptr, "PAY", mConfig.c_str(), nullptr, "Demo", kCodes, nullptr));
    gScript.throwInFeed = true;
    EXPECT_EQ(kVexFailure, vex_eula_accepted("en"));
    EXPECT_EQ(kVexFailure, vex_set_payload_override(nullptr, "k", "v", 1));
    std::vector<std::string> messages = Messages();
    // The element type is std::string because the list holds plain literals, which could not be
    // joined with + to the endings below.
    for (const std::string entry : {"vex_eula_accepted", "vex_set_payload_override"}) {
        EXPECT_TRUE(Has(messages, entry + " EXCEPTION")) << entry;
        EXPECT_TRUE(Has(messages, entry + " ENDED=257")) << entry;
    }
    // The session is still there to commit.
    gScript.throwInFeed = false;
    EXPECT_EQ(kVexOK, vex_commitInstall());
    EXPECT_EQ(0, gScript.sessionsAlive);
}

TEST_F(TransactionDriverTest, QueryRefusesBadParametersWithoutARecord) {
    char* path = nullptr;
    EXPECT_EQ(kVexBadParameter, vex_sa_get_payload_installpath("", &path));
    EXPECT_EQ(kVexBadParameter, vex_sa_get_payload_installpath(nullptr, &path));
    EXPECT_EQ(kVexBadParameter, vex_sa_get_payload_installpath("PAY", nullptr));
    // Zero shows that an empty code, a null code and a null output pointer are all refused before
    // a record is constructed.
    EXPECT_EQ(0, gScript.alive);
    EXPECT_TRUE(Has(Messages(), "vex_sa_get_payload_installpath Bad param"));
}

TEST_F(TransactionDriverTest, CleanupWithoutRecordOrLogWritesNothing) {
    // A fresh temporary directory holds no log yet, so a log file found after the cleanup could
    // only have been created by it. The start count taken in SetUp belongs to the earlier
    // location, so this test checks for the file instead of reading messages.
    ASSERT_TRUE(
        platform::SetEnvironment(platform::kTempDirectoryVariable, testsupport::MakeTempDir("tmp").c_str()));
    EXPECT_EQ(kVexOK, vex_sa_cleanup());
    EXPECT_FALSE(testsupport::FileExists(LogPath()));
}

}  // namespace
