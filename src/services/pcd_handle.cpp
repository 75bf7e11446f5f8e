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

bool PcdHandle::Skipped() const { return !mCreated || (mHandle == nullptr && mIfNull == IfNull::kSkip); }

int PcdHandle::End() { return Skipped() ? 0 : C_KIVPCDServiceEndTransaction(mHandle); }

int PcdHandle::Close() {
    const bool skipped = Skipped();
    mCreated = false;
    if (skipped) return 0;
    KIVHandle handle = mHandle;
    mHandle = nullptr;
    int ended = C_KIVPCDServiceEndTransaction(handle);
    C_KIVRelease(handle);
    return ended;
}

}  // namespace services
