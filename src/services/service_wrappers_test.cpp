// The wrappers when the service library is nowhere on the search list.
#include "services/service_wrappers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "services/service_loader.h"
#include "support/test_support.h"

using services::KIVServiceLoader;

namespace {

using testsupport::DebugOutputCapture;
using testsupport::RunInChild;

// The loader is process-wide: each scenario runs in a child whose working
// directory is empty (the test executable's directory holds no service
// library), so the search finds nothing.
int InEmptyWorkingDirectory(const std::function<void()>& body) {
    const std::string empty = testsupport::MakeTempDir("empty");
    return RunInChild([&] {
        // Status 2 keeps a failed directory change apart from status 1, a failed expectation.
        // Without the change, the search would cover whatever directory the test was started from.
        if (!platform::ChangeDirectory(empty.c_str())) return 2;
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

TEST(ServiceWrappers, MissingLibraryIsReportedOnceWhenTheLoaderIsCreated) {
    EXPECT_EQ(0, InEmptyWorkingDirectory([] {
                  // Has to exist before the first GetInstance, as that call creates the loader and
                  // writes both lines.
                  DebugOutputCapture capture;
                  KIVServiceLoader::GetInstance();
                  KIVServiceLoader::GetInstance();
                  // The search reports its own failure first, then creation adds the error line. A
                  // second GetInstance returns the existing loader, so neither line appears twice.
                  EXPECT_EQ(std::string("ServiceLoader: Failed to find ") +
                                platform::kServiceLibraryFileName + "\r\n" +
                                "ServiceLoader: ERROR: base services library failed to load\r\n",
                            capture.Finish());
              }));
}

TEST(ServiceWrappers, EachAnswersItsFailureResultAndOneDebugLine) {
    EXPECT_EQ(
        0, InEmptyWorkingDirectory([] {
            KIVServiceLoader::GetInstance();  // its own lines are checked above
            // Handed to the wrappers that take an output buffer; the text must survive, as a
            // wrapper without its entry point writes nothing there.
            char buffer[16] = "untouched";
            // Goes through int so that it widens the way a wrapper's result does. 0xABAD10AD is
            // above INT_MAX and becomes -1414721363, which stays negative in intptr_t; widened
            // straight from unsigned to 64 bits it would be 2880245933 and never match.
            const intptr_t missing = static_cast<int>(0xABAD10ADu);  // kEntryPointMissing
            // Only its address is used, as a non-null handle. No entry point is reached, so
            // nothing reads it as a real object.
            int logger = 0;
            struct Case {
                const char* name;
                const char* category;
                // Brings handles, statuses and void calls to one integer type, so a single loop
                // can check them all. A null handle becomes 0.
                std::function<intptr_t()> call;
                intptr_t expected;
            };
            const Case cases[] = {
                {"C_KIVLoggingServiceCreateWithID", "Logging",
                 [] { return reinterpret_cast<intptr_t>(C_KIVLoggingServiceCreateWithID(0)); }, 0},
                {"C_KIVLoggerCreateFileLoggerWithPathAndSize", "Logging",
                 [] {
                     return reinterpret_cast<intptr_t>(C_KIVLoggerCreateFileLoggerWithPathAndSize("x", 1));
                 },
                 0},
                {"C_KIVLoggingServiceAddLogger", "Logging",
                 [&] {
                     C_KIVLoggingServiceAddLogger(&logger, &logger);
                     // The wrapper returns nothing, so this 0 matches by construction and the
                     // debug line is the real check.
                     return intptr_t{0};
                 },
                 0},
                {"C_KIVLogv", "Logging",
                 [] {
                     // C_KIVLog drops the status of C_KIVLogv, so only the line can be checked. It
                     // names C_KIVLogv, the entry point that was resolved, under "Logging" and not
                     // under the message's own category "VEX".
                     C_KIVLog(nullptr, "VEX", 4, kNoMessageCode, "%s", "lost");
                     return intptr_t{0};
                 },
                 0},
                {"C_KIVPCDServiceCreate", "PCDService",
                 [] { return reinterpret_cast<intptr_t>(C_KIVPCDServiceCreate()); }, 0},
                {"C_KIVPCDServiceCheckDatabase", "PCDService",
                 [] { return intptr_t{C_KIVPCDServiceCheckDatabase(nullptr, kMasterPCD)}; }, missing},
                {"C_KIVPCDServiceBeginTransaction", "PCDService",
                 [] { return intptr_t{C_KIVPCDServiceBeginTransaction(nullptr)}; }, missing},
                {"C_KIVPCDServiceEndTransaction", "PCDService",
                 [] { return intptr_t{C_KIVPCDServiceEndTransaction(nullptr)}; }, missing},
                {"C_KIVPCDServiceValueForKeyInSubDomain", "PCDService",
                 [&] {
                     return intptr_t{C_KIVPCDServiceValueForKeyInSubDomain(nullptr, buffer, sizeof buffer,
                                                                           "k", "s", kCachePCD)};
                 },
                 missing},
                {"C_KIVPCDServiceSetValueForKeyInSubDomain", "PCDService",
                 [] {
                     return intptr_t{
                         C_KIVPCDServiceSetValueForKeyInSubDomain(nullptr, "v", "k", "s", kMasterPCD)};
                 },
                 missing},
                {"C_KIVPCDServiceRemoveKeyInSubDomain", "PCDService",
                 [] { return intptr_t{C_KIVPCDServiceRemoveKeyInSubDomain(nullptr, "k", "s", kMasterPCD)}; },
                 missing},
                {"C_KIVPCDServiceRemoveAllKeysInSubDomain", "PCDService",
                 [] { return intptr_t{C_KIVPCDServiceRemoveAllKeysInSubDomain(nullptr, "s", kCachePCD)}; },
                 missing},
                {"C_KIVPCDServiceLicensingCodeForVeloraCode", "PCDService",
                 [&] {
                     return intptr_t{
                         C_KIVPCDServiceLicensingCodeForVeloraCode(nullptr, buffer, sizeof buffer, "p")};
                 },
                 missing},
                {"C_KIVRelease", "ServiceLoader", [&] { return intptr_t{C_KIVRelease(&logger)}; }, missing},
            };
            for (const Case& c : cases) {
                // A new capture for each case ties every line to its own wrapper and shows that
                // one call writes exactly one line.
                DebugOutputCapture capture;
                EXPECT_EQ(c.expected, c.call()) << c.name;
                // The wrapper's format ends in \n and the channel adds \r\n, hence both:
                // "PCDService: failed to find C_KIVPCDServiceCreate\n\r\n". The loader's own
                // message about an unregistered library is at debug level and doesn't appear here.
                EXPECT_EQ(std::string(c.category) + ": failed to find " + c.name + "\n\r\n", capture.Finish())
                    << c.name;
            }
            // Checked after the loop, so it covers both wrappers that were given the buffer.
            EXPECT_STREQ("untouched", buffer);
        }));
}

}  // namespace
