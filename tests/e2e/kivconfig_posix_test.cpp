// kivconfig_process_file through the built library on what POSIX alone
// has: linked directories and planted links, FIFOs and devices.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/kivconfig_products.h"
#include "kiv/kivservices_api.h"
#include "support/exports.h"
#include "support/store.h"
#include "support/test_support.h"

namespace {

using kivconfigtest::DriverFile;
using kivconfigtest::HasLine;
using kivconfigtest::kApplicationXml;
using kivconfigtest::MakeProduct;
using kivconfigtest::Product;
using testsupport::BuiltVex;
using testsupport::ListStore;
using testsupport::ReadFile;
using testsupport::StoreEntry;
using testsupport::WriteFile;

TEST(KivconfigProcessFile, AConfigPathBehindALinkedDirectoryIsStoredAsTheFileSystemResolvesIt) {
    // <d>/current links to <d>/vendor/suite/bin, so <d>/current/../KIV is the
    // suite's own KIV directory, never <d>/KIV.
    const std::string d = testsupport::MakeTempDir("layout");
    ASSERT_EQ(
        0,
        ::system(
            ("mkdir -p '" + d + "/vendor/suite/bin' '" + d + "/vendor/suite/KIV' '" + d + "/KIV'").c_str()));
    const std::string ours = d + "/vendor/suite/KIV/application.xml";
    const std::string other = d + "/KIV/application.xml";
    // Both files start with the same content, so choosing the wrong one would still succeed and is
    // noticed only through the checks on the stored path and on the second file.
    WriteFile(ours, kApplicationXml);
    WriteFile(other, kApplicationXml);
    // The link target is relative to <d>. Following it first makes ".." mean <d>/vendor/suite,
    // whereas shortening the path as text would lead to <d>/KIV.
    ASSERT_EQ(0, ::symlink("vendor/suite/bin", (d + "/current").c_str()));
    int rc = testsupport::RunInForkedChild([&] {
        EXPECT_EQ(0, BuiltVex().processFile((d + "/current/../KIV/application.xml").c_str(), "PAY", "DRV",
                                            nullptr));
        // The expected path goes through realpath too, because the temporary directory may itself
        // lie behind a link. With a null second argument realpath allocates the result, which is
        // freed below.
        char* real = ::realpath(ours.c_str(), nullptr);
        EXPECT_EQ(std::string(real != nullptr ? real : ""),
                  ListStore()[StoreEntry(kMasterPCD, "PAY", "KIVConfigPath")]);
        ::free(real);
        // The code is written into the suite's own file, while the other must keep exactly the
        // text it was given.
        EXPECT_NE(std::string::npos, ReadFile(ours).find("veloraCode=\"PAY\""));
        EXPECT_EQ(kApplicationXml, ReadFile(other));
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(0, rc);
}

TEST(KivconfigProcessFile, AFifoOrDeviceIsRefusedAtOnce) {
    struct Case {
        const char* name;
        bool fifoConfig;     // a FIFO as application.xml
        const char* device;  // else this device as the config path, or null
        bool fifoOverride;   // a FIFO as application.xml.override
        int status;
        const char* line;
    };
    // In the first two rows the config itself is not a regular file, so the call fails with 257.
    // In the third the config is usable and only the override is refused, which gives 6.
    const std::vector<Case> cases = {
        {"FIFO as application.xml", true, nullptr, false, 257,
         "failed to set velora code in application.xml"},
        {"/dev/zero as application.xml", false, "/dev/zero", false, 257,
         "failed to set velora code in application.xml"},
        {"FIFO as the override", false, nullptr, true, 6, "failed to parse or load application.xml.override"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int rc = testsupport::RunInChild([&] {
            // Fresh directories keep a log line or store entry of an earlier case from satisfying
            // the checks of this one.
            testsupport::UseFreshScratchDirs();
            Product p = MakeProduct(kApplicationXml);
            if (c.fifoConfig) {
                ::unlink(p.config.c_str());
                // mkfifo fails when the name exists, so the regular file made by MakeProduct has
                // to be unlinked first.
                EXPECT_EQ(0, ::mkfifo(p.config.c_str(), 0600));
            }
            if (c.fifoOverride) {
                EXPECT_EQ(0, ::mkfifo((p.overrideDir + "/application.xml.override").c_str(), 0600));
            }
            // A device replaces the config path, but the override directory still comes from the
            // product.
            const std::string config = c.device != nullptr ? c.device : p.config;
            // Called once before the timer starts, so that any one-time work in it does not use up
            // the one second allowed.
            BuiltVex();
            // A call that waits on the FIFO or reads the device without end is ended here.
            ::alarm(1);
            // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero has
            // no end. If the call hangs, SIGALRM ends the child by default and the final check on
            // rc fails.
            EXPECT_EQ(c.status, BuiltVex().processFile(config.c_str(), "PAY", "DRV", p.overrideDir.c_str()));
            ::alarm(0);
            EXPECT_TRUE(HasLine(c.line)) << c.line;
            // Only an unreadable override lets the rest be stored.
            EXPECT_EQ(c.fifoOverride ? 1u : 0u,
                      ListStore().count(StoreEntry(kMasterPCD, "PAY", "KIVConfigPath")));
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        EXPECT_EQ(0, rc);
    }
}

// The link occupies the driver file name ending in 'a' before the call. The call has to pass over
// the taken name and create the file for 'b', still answering 0.
TEST(KivconfigProcessFile, APlantedLinkAtTheDriverFileNameIsNotFollowed) {
    std::string victim = testsupport::MakeTempDir("victim") + "/precious";
    WriteFile(victim, "precious");
    ASSERT_EQ(0, ::symlink(victim.c_str(), DriverFile('a').c_str()));
    Product p = MakeProduct(kApplicationXml);
    EXPECT_EQ(0, BuiltVex().processFile(p.config.c_str(), "PAY", "DRV", nullptr));
    EXPECT_TRUE(HasLine("created driver config file " + DriverFile('b')));
    // Writing through the link would have replaced this content.
    EXPECT_EQ("precious", ReadFile(victim));
    // The first name is still taken afterwards, so the link was stepped over and not removed to
    // make room.
    EXPECT_TRUE(testsupport::FileExists(DriverFile('a')));
}

}  // namespace
