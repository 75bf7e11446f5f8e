// RunInChild in both forms: the child's exit code and signal, the results
// of earlier calls as the test goes on, the scratch tree and environment the
// child shares with its parent, and expectations that count only from the
// child's own call on.
#include <gtest/gtest.h>

#include <cstdlib>

#include <string>

#include "platform/platform.h"
#include "platform/test_process.h"
#include "support/test_support.h"

namespace {

using testsupport::RunInChild;

TEST(RunInChild, AnswersTheChildsExitCodeOrSignalCallAfterCall) {
    EXPECT_EQ(3, RunInChild([] { return 3; }));
    EXPECT_EQ(platform::kAbortExitStatus, RunInChild([] {
                  std::abort();
                  return 0;
              }));
    EXPECT_EQ(99, RunInChild([]() -> int { throw 1; }));
    EXPECT_EQ(5, RunInChild([] { return 5; }));
}

TEST(RunInChild, TheChildSharesTheScratchTreeAndTheEnvironmentOfItsCall) {
    const std::string dir = testsupport::MakeTempDir("shared");
    ASSERT_TRUE(platform::SetEnvironment("VEX_TEST_CHILD_PROBE", "given"));
    EXPECT_EQ(0, RunInChild([&] {
                  std::string probe;
                  if (!platform::GetEnvironment("VEX_TEST_CHILD_PROBE", &probe) || probe != "given") return 1;
                  testsupport::WriteFile(dir + "/from-child", "written");
                  return 0;
              }));
    EXPECT_EQ("written", testsupport::ReadFile(dir + "/from-child"));
    // What the parent changed after the first call, the second child sees.
    testsupport::WriteFile(dir + "/from-parent", "later");
    EXPECT_EQ(0, RunInChild([&] { return testsupport::ReadFile(dir + "/from-parent") == "later" ? 0 : 1; }));
}

TEST(RunInChild, AChildCountsOnlyTheExpectationsOfItsOwnCall) {
    EXPECT_EQ(0, RunInChild([] { return ::testing::Test::HasFailure() ? 1 : 0; }));
    EXPECT_EQ(1, RunInChild([] {
                  ADD_FAILURE() << "expected: the child's own failure";
                  return ::testing::Test::HasFailure() ? 1 : 0;
              }));
}

}  // namespace
