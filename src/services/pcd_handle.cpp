/*
 * Pairs creating a PCD service handle with ending its transaction and releasing it, with the
 * destructor calling Close for scopes that did not.
 */
#include "services/pcd_handle.h"

#include "services/service_wrappers.h"

namespace services {

PcdHandle::PcdHandle(IfNull ifNull) : mHandle(nullptr), mCreated(false), mIfNull(ifNull) {}

PcdHandle::~PcdHandle() {
    try {
        Close();
    } catch (...) {
        // A destructor lets nothing out; the wrappers throw nothing anyway.
    }
}

void PcdHandle::Create() {
    mHandle = C_KIVPCDServiceCreate();
    // Set even for a null handle, so that kEndAndRelease still makes its closing calls.
    mCreated = true;
}

int PcdHandle::Begin() { return C_KIVPCDServiceBeginTransaction(mHandle); }

void PcdHandle::Open() {
    Create();
    Begin();
}

void PcdHandle::Close() {
    if (!mCreated) return;
    // Cleared first, so a second Close returns at once.
    mCreated = false;
    if (mHandle == nullptr && mIfNull == IfNull::kSkip) return;
    KIVHandle handle = mHandle;
    mHandle = nullptr;
    C_KIVPCDServiceEndTransaction(handle);
    C_KIVRelease(handle);
}

}  // namespace services
