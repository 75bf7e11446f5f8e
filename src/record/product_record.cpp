#include "record/product_record.h"

#include "log/product_log.h"
#include "services/pcd_layout.h"
#include "services/pcd_value.h"
#include "services/service_wrappers.h"
#include "vex/vex.h"

using productlog::VexLog;
using services::kKeyKIVConfigPath;
using services::kKeyLicensingCode;
using services::kKeyMediaTag;
using services::kKeyPayloadCode;
using services::PcdHandle;
using services::ReadMasterValue;

namespace record {

namespace {

constexpr const char kDefaultMediaTag[] = "RET";

bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

// mIsInstall starts true: a commit on a record that never had Init (the
// standalone query's record) then has nothing to write and removes nothing.
VEX2Impl::VEX2Impl()
    : mInited(true), mIsInstall(true), mInstallPathBuffer(nullptr), mPCD(PcdHandle::IfNull::kSkip) {
    mPCD.Open();
}

VEX2Impl::~VEX2Impl() {
    // A whole commit has ended its writes' transaction already; what is
    // ended here is what a failed or absent commit left (nothing is undone).
    mPCD.Close();
    // The buffer starts as null, and deleting null does nothing, so no check is needed.
    delete[] mInstallPathBuffer;
}

// An install needs a payload code and a product text; an uninstall needs only the payload code. If
// one is missing, mInited becomes false and a later Commit returns kVexNotBegun. The list of
// licensing codes may be null and otherwise must end with a null pointer.
int VEX2Impl::Init(const char* payloadCode, const char* productText, const char** licensingCodes,
                   const char* mediaTag, bool isInstall) {
    VexLog(kKIVLogInformational, "VEX2Impl::Init STARTED");
    int status = kVexOK;
    mIsInstall = isInstall;
    if (isInstall) {
        if (IsEmpty(payloadCode) || IsEmpty(productText)) {
            mInited = false;
            status = kVexBadParameter;
        } else {
            mProductText = productText;
            mCle.clear();
            mCleList.clear();
            for (const char** code = licensingCodes; code != nullptr && *code != nullptr; ++code) {
                // The codes are joined without a separator for the log line, so "LC1" and "LC2"
                // show as "LC1LC2". Commit works with the separate list.
                mCle += *code;
                mCleList.push_back(*code);
            }
            mMediaTag = mediaTag != nullptr ? mediaTag : "";
            if (mMediaTag.empty()) mMediaTag = kDefaultMediaTag;
            mPayloadCode = payloadCode;
            mInited = true;
        }
    } else if (IsEmpty(payloadCode)) {
        mInited = false;
        status = kVexBadParameter;
    } else {
        mPayloadCode = payloadCode;
        mInited = true;
    }
    VexLog(kKIVLogInformational, "VEX2Impl::Init ENDED stat = %d CLE [%s] MediaTag [%s] payloadcode [%s]",
           status, mCle.empty() ? "none" : mCle.c_str(), mMediaTag.c_str(), mPayloadCode.c_str());
    return status;
}

int VEX2Impl::Commit() {
    VexLog(kKIVLogInformational, "VEX2Impl::Commit STARTED");
    // An uninstall tags while the payload's records are still there.
    if (!mIsInstall) DoISOTagging(mPayloadCode);
    if (!mInited) {
        VexLog(kKIVLogError, "VEX has not been inited");
        return kVexNotBegun;
    }
    if (mIsInstall) {
        if (!mMediaTag.empty() &&
            C_KIVPCDServiceSetValueForKeyInSubDomain(mPCD.get(), mMediaTag.c_str(), kKeyMediaTag,
                                                     mPayloadCode.c_str(), kMasterPCD) != 0) {
            VexLog(kKIVLogError, "PCD Error, Failed to write media tag into the Master PCD");
            return kVexDatabaseError;
        }
        // A payload that already belongs to a licensing code stays linked to it.
        std::string storedCle = ReadMasterValue(mPCD.get(), kKeyLicensingCode, mPayloadCode);
        if (!storedCle.empty() && !mCleList.empty() && storedCle != mCleList.front()) {
            mCleList.assign(1, storedCle);
        }
        if (!mCleList.empty() &&
            C_KIVPCDServiceSetValueForKeyInSubDomain(mPCD.get(), mPayloadCode.c_str(), kKeyPayloadCode,
                                                     mCleList.front().c_str(), kMasterPCD) != 0) {
            VexLog(kKIVLogError,
                   "PCD Error, Failed to write payloade code against the CLE into the Master PCD");
            return kVexDatabaseError;
        }
    } else {
        if (C_KIVPCDServiceRemoveKeyInSubDomain(mPCD.get(), kKeyMediaTag, mPayloadCode.c_str(), kMasterPCD) !=
            0)
            VexLog(kKIVLogError, "PCD Error, Failed to remove media tag from Master PCD");
        if (C_KIVPCDServiceRemoveKeyInSubDomain(mPCD.get(), kKeyLicensingCode, mPayloadCode.c_str(),
                                                kMasterPCD) != 0)
            VexLog(kKIVLogError, "PCD Error, Failed to remove CLE from Master PCD");
    }
    if (!KeepWrites()) return kVexDatabaseError;
    VexLog(kKIVLogInformational, "VEX2Impl::Commit ENDED");
    if (mIsInstall) DoISOTagging(mPayloadCode);
    return kVexOK;
}

bool VEX2Impl::KeepWrites() {
    int ended = mPCD.End();
    // A fresh transaction for what follows on the handle (the tagging of an
    // install reads through its own, the destructor ends this one), as if
    // the commit had not ended it.
    mPCD.Begin();
    if (ended == 0) return true;
    VexLog(kKIVLogError, "PCD Error, Failed to commit the writes into the Master PCD [%d]", ended);
    return false;
}

// A path that is not found comes back as an empty string; the words "Not Found" appear only in the
// log.
std::string VEX2Impl::GetKIVPath(std::string payloadCode) {
    VexLog(kKIVLogInformational, "VEX2Impl::GetKIVPath STARTED");
    std::string path = ReadMasterValue(mPCD.get(), kKeyKIVConfigPath, payloadCode);
    VexLog(kKIVLogInformational, "VEX2Impl::GetKIVPath ENDED path=%s",
           path.empty() ? "Not Found" : path.c_str());
    return path;
}

}  // namespace record
