#include "proof/proof_test_util.h"

namespace prooftest {

// A limit of the address space would take a job object around the child,
// which the test layer does not make: the time limit holds alone.
bool LimitAddressSpace(size_t) { return false; }

}  // namespace prooftest
