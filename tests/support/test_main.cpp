// Main of every test executable: a fresh scratch tree per process, so no
// test touches /var/lib, a user's home or another test's files.
#include <gtest/gtest.h>

#include "platform/test_process.h"
#include "support/store.h"
#include "support/test_support.h"

int main(int argc, char** argv) {
    // The helper processes a test may start are this program again.
    platform::RunDebugOutputReaderIfAsked(argc, argv);
    testsupport::RunStoreLockHolderIfAsked(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    testsupport::PrepareChildRuns(argc, argv);
    testsupport::TestRoot();  // creates the tree and sets the variables
    const int result = RUN_ALL_TESTS();
    testsupport::FinishChildRun();
    return result;
}
