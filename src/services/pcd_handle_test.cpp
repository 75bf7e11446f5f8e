// The handle holder without a service library: the calls it makes, and so
// the debug lines they leave, depend on what Close is told to do with a
// handle the service never gave.
#include "services/pcd_handle.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "services/service_loader.h"
#include "support/test_support.h"

using services::KIVServiceLoader;
using services::PcdHandle;

namespace {

std::string Missing(const char* name) { return std::string("PCDService: failed to find ") + name + "\n\r\n"; }

TEST(PcdHandle, ClosesOnceAndOnlyWhatItWasToldToWithoutAService) {
    struct Case {
        PcdHandle::IfNull ifNull;
        bool create;
        std::string expected;
    };
    const std::string created = Missing("C_KIVPCDServiceCreate") + Missing("C_KIVPCDServiceBeginTransaction");
    const Case cases[] = {
        {PcdHandle::IfNull::kSkip, false, ""},
        {PcdHandle::IfNull::kEndAndRelease, false, ""},
        {PcdHandle::IfNull::kSkip, true, created},
        {PcdHandle::IfNull::kEndAndRelease, true,
         created + Missing("C_KIVPCDServiceEndTransaction") +
             "ServiceLoader: failed to find C_KIVRelease\n\r\n"},
    };
    const std::string empty = testsupport::MakeTempDir("empty");
    for (const Case& c : cases) {
        EXPECT_EQ(0, testsupport::RunInChild([&] {
                      if (!platform::ChangeDirectory(empty.c_str())) return 2;
                      KIVServiceLoader::GetInstance();  // its own lines are not the subject
                      testsupport::DebugOutputCapture capture;
                      {
                          PcdHandle handle(c.ifNull);
                          if (c.create) handle.Open();
                          EXPECT_EQ(nullptr, handle.get());
                          handle.Close();
                          handle.Close();
                      }
                      EXPECT_EQ(c.expected, capture.Finish());
                      return ::testing::Test::HasFailure() ? 1 : 0;
                  }))
            << static_cast<int>(c.ifNull) << " " << c.create;
    }
}

}  // namespace
