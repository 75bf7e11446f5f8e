// The connections of released PCD handles, kept for the next handles of the
// same process: opening the store, setting it up and preparing statements is
// done once per process rather than once per handle.
//
// A kept connection has no transaction open. It serves one handle at a time,
// so two handles never share a transaction. It belongs to the process that
// opened it: a forked child neither takes nor closes the parent's copies.
#ifndef KIVSERVICES_PCD_POOL_H
#define KIVSERVICES_PCD_POOL_H

#include <memory>
#include <string>

#include "pcd_connection.h"

namespace kiv {

// A connection to the store that $KIV_PCD_DIR names now: a kept one when one
// is still at that place, else a new one. Null and why when the store cannot
// be used. Its busy timeout is $KIV_PCD_BUSY_TIMEOUT_MS as it is now.
std::unique_ptr<PcdConnection> AcquireConnection(std::string* error);

// A kept connection of this process to the store at the path, taken out of
// the pool as it is (it may have moved); null when none is kept. Nothing is
// opened. Given back with KeepConnection.
std::unique_ptr<PcdConnection> TakeKeptConnection(const std::string& path);

// Keeps the connection of a released handle for the next one; one with a
// transaction still open is closed instead.
void KeepConnection(std::unique_ptr<PcdConnection> connection);

}  // namespace kiv

#endif  // KIVSERVICES_PCD_POOL_H
