#include "proof/proof_test_util.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace prooftest {

void EndAfter(int seconds) {
    // _Exit, not exit: a hung thread may hold the locks that exit's
    // flushing and destructors would wait for.
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::_Exit(kOutOfTime);
    }).detach();
}

// A limit of the address space would take a job object around the child,
// which the test layer does not make: the time limit holds alone.
bool LimitAddressSpace(size_t) { return false; }

}  // namespace prooftest
