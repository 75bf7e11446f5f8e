// One PCD service handle and its transaction, held for a scope: created,
// begun, then ended and released exactly once, on every way out.
#ifndef VEX_SERVICES_PCD_HANDLE_H
#define VEX_SERVICES_PCD_HANDLE_H

#include "services/kivservices_api.h"

namespace services {

class PcdHandle {
public:
    // What Close does when the service gave no handle. Callers differ, and
    // each keeps the calls it makes when no service library can be had.
    enum class IfNull { kSkip, kEndAndRelease };

    // Holds nothing until Create or Open.
    explicit PcdHandle(IfNull ifNull = IfNull::kSkip);
    ~PcdHandle();
    PcdHandle(const PcdHandle&) = delete;
    PcdHandle& operator=(const PcdHandle&) = delete;

    // Asks the service for a handle.
    void Create();
    // Begins the handle's transaction; its result is the service's.
    int Begin();
    // Create, then Begin.
    void Open();
    // Ends the transaction and releases the handle, once; a null handle only
    // when IfNull says so. Nothing happens before Create.
    void Close();

    KIVHandle get() const { return mHandle; }
    // Create was called, whatever it gave.
    bool created() const { return mCreated; }

private:
    KIVHandle mHandle;
    bool mCreated;
    IfNull mIfNull;
};

}  // namespace services

#endif  // VEX_SERVICES_PCD_HANDLE_H
