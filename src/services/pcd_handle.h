// One PCD service handle and its transaction, held for a scope: created,
// begun, then ended and released exactly once, on every way out.
#ifndef VEX_SERVICES_PCD_HANDLE_H
#define VEX_SERVICES_PCD_HANDLE_H

#include "kiv/kivservices_api.h"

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
    // Ends the transaction and keeps the handle, so that a new one may be
    // begun on it. The service's answer says whether the writes since Begin
    // were kept: 0 when they were (or there were none), non-zero when they
    // are lost. 0 without a call when Close would skip the handle (before
    // Create, or a null handle under kSkip).
    int End();
    // Ends the transaction and releases the handle, once; a null handle only
    // when IfNull says so. End's answer, or 0 when nothing was ended.
    int Close();

    KIVHandle get() const { return mHandle; }
    // Create was called, whatever it gave.
    bool created() const { return mCreated; }

private:
    // Nothing to end: never created, or a null handle that IfNull skips.
    bool Skipped() const;

    KIVHandle mHandle;
    bool mCreated;
    IfNull mIfNull;
};

}  // namespace services

#endif  // VEX_SERVICES_PCD_HANDLE_H
