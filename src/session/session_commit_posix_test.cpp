// The install session's commit on what POSIX alone has: a file-size limit
// that fails a store write, a linked directory, FIFOs and devices.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "services/pcd_layout.h"
#include "session/install_session.h"
#include "session/session_test_util.h"
#include "support/test_support.h"
#include "vex/vex.h"

using services::kKeyKIVConfigPath;
using session::KIVConfigImpl;

namespace sessiontest {
namespace {

TEST_F(SessionCommitTest, FailingOverrideWriteDiscardsTheRest) {
    std::string config = WriteAppXml("app", AppXml(kPayloadWithCle));
    KIVConfigImpl session;
    ASSERT_EQ(kVexOK, session.Init("DRV", "PAY", config.c_str(), nullptr, 0));
    // Written in reverse: "C" first, then the value the store cannot take,
    // then "A", which must never be attempted.
    ASSERT_EQ(kVexOK, session.SetPayloadOverride("X", "A", "a", 1));
    const std::string huge(64u << 20, 'h');
    ASSERT_EQ(kVexOK, session.SetPayloadOverride("X", "B", huge.c_str(), 1));
    ASSERT_EQ(kVexOK, session.SetPayloadOverride("X", "C", "c", 1));

    // The store's files may not grow past a few megabytes while the commit
    // runs, so writing the huge value fails in the store.
    struct rlimit saved;
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
    struct rlimit limited = saved;
    limited.rlim_cur = 4u << 20;
    void (*oldHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limited));
    int status = session.Commit();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(kVexDatabaseError, status);
    bool errorLine = false;
    int attempts = 0;
    for (const std::string& line : LogMessages()) {
        if (line.rfind("KIVConfigImpl::Commit Install Overrides Error ", 0) == 0) errorLine = true;
        if (line == "KIVConfigImpl::Commit Install Overrides payload code PAY") ++attempts;
    }
    EXPECT_TRUE(errorLine);
    EXPECT_EQ(2, attempts);
    std::string value;
    EXPECT_FALSE(PcdGet("A", "X", kMasterPCD, &value));
}

TEST_F(SessionCommitTest, AnInstallBehindALinkedDirectoryIsUninstalledFromItsOwnFile) {
    // <scratch>/current links to <scratch>/vendor/suite/bin: <scratch>/current/../KIV
    // is the suite's KIV directory. <scratch>/KIV belongs to another product.
    ASSERT_EQ(
        0, ::system(
               ("mkdir -p '" + mScratch + "/vendor/suite/bin' '" + mScratch + "/vendor/suite/KIV'").c_str()));
    testsupport::WriteFile(mScratch + "/vendor/suite/KIV/application.xml",
                           AppXml("    <Data key=\"Mine\">1</Data>\n",
                                  "  <Other veloraCode=\"SHARED\"><Data key=\"OurKey\">o</Data></Other>\n"));
    WriteAppXml("KIV",
                AppXml("", "  <Other veloraCode=\"SHARED\"><Data key=\"TheirKey\">t</Data></Other>\n"));
    ASSERT_EQ(0, ::symlink("vendor/suite/bin", (mScratch + "/current").c_str()));
    PcdSet("t", "TheirKey", "SHARED", kMasterPCD);
    const std::string given = mScratch + "/current/../KIV/application.xml";
    {
        KIVConfigImpl session;
        ASSERT_EQ(kVexOK, session.Init("PAY", "PAY", given.c_str(), nullptr, 0));
        ASSERT_EQ(kVexOK, session.Commit());
    }
    char* real = ::realpath((mScratch + "/vendor/suite/KIV/application.xml").c_str(), nullptr);
    ASSERT_NE(nullptr, real);
    const std::string ours = real;
    ::free(real);
    std::string stored;
    ASSERT_TRUE(PcdGet(kKeyKIVConfigPath, "PAY", kMasterPCD, &stored));
    EXPECT_EQ(ours, stored);
    {
        KIVConfigImpl session;
        ASSERT_EQ(kVexOK, session.Init("PAY", "PAY", nullptr, nullptr, 1));
        EXPECT_TRUE(Logged("KIVConfigImpl::Init Uninstallation KIVConfigPath=" + ours));
        ASSERT_EQ(kVexOK, session.Commit());
    }
    // Our key went; the other product's stayed.
    EXPECT_EQ((KeyMap{{"TheirKey", "t"}}), PcdKeys("SHARED", kMasterPCD));
}

TEST_F(SessionCommitTest, AFifoOrDeviceWhereAFileBelongsIsRefusedAtOnce) {
    const struct {
        const char* what;
        bool fifoConfig;    // a FIFO as application.xml
        bool devZero;       // /dev/zero as the config path
        bool fifoOverride;  // a FIFO as application.xml.override
        int status;
    } cases[] = {{"FIFO as application.xml", true, false, false, kVexFailure},
                 {"/dev/zero as application.xml", false, true, false, kVexFailure},
                 {"FIFO as the override", false, false, true, kVexOverrideError}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string config =
            c.devZero ? "/dev/zero" : NewDir("app" + std::to_string(n)) + "/application.xml";
        const std::string overrideDir = NewDir("override" + std::to_string(n++));
        if (c.fifoConfig) {
            ASSERT_EQ(0, ::mkfifo(config.c_str(), 0600));
        } else if (!c.devZero) {
            testsupport::WriteFile(config, AppXml(kPayloadWithCle));
        }
        if (c.fifoOverride) {
            ASSERT_EQ(0, ::mkfifo((overrideDir + "/application.xml.override").c_str(), 0600));
        }
        KIVConfigImpl session;
        ASSERT_EQ(kVexOK, session.Init("PAY", "PAY", config.c_str(), overrideDir.c_str(), 0));
        // A commit that waits on the FIFO is ended here.
        ::alarm(1);
        EXPECT_EQ(c.status, session.Commit());
        ::alarm(0);
    }
}

}  // namespace
}  // namespace sessiontest
