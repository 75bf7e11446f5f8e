// What the product log's tests read of the log's process-wide state.
#ifndef VEX_LOG_LOG_TEST_UTIL_H
#define VEX_LOG_LOG_TEST_UTIL_H

#include <stdint.h>

#include "log/product_log.h"

namespace logtest {

inline KIVHandle Service() { return productlog::CurrentProductLogState().service; }
inline int32_t OpenCount() { return productlog::CurrentProductLogState().openCount; }
inline bool Initialized() { return productlog::CurrentProductLogState().initialized; }

}  // namespace logtest

#endif  // VEX_LOG_LOG_TEST_UTIL_H
