// The install session's commit: storing the payload, the EULA record and the
// overrides at an install, removing the payload's records at an uninstall.
#include "kivconfig/kivconfig.h"
#include "log/product_log.h"
#include "services/pcd_layout.h"
#include "services/pcd_value.h"
#include "services/service_wrappers.h"
#include "session/install_session.h"
#include "vex/vex.h"

using productlog::VexLog;
using services::kKeyEulaAccepted;
using services::kKeyEulaLanguage;
using services::kKeyLicensingCode;
using services::ReadMasterValue;

namespace session {

namespace {

// A non-zero kivconfig status as an entry status: 3->6, 4->9, 5->10, 6->11,
// anything else 257.
int MapKivStatus(int kivStatus) {
    switch (kivStatus) {
        case kKivFileNotFound: return kVexFileNotFound;
        case kKivBadArgument: return kVexBadParameter;
        case kKivDatabaseError: return kVexDatabaseError;
        case kKivOverrideError: return kVexOverrideError;
        default: return kVexFailure;
    }
}

// Records keep absent texts as empty strings; the service sees them as null.
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

PCDDatabase DatabaseOf(const PayloadKey& record) { return record.isProtected != 0 ? kMasterPCD : kCachePCD; }

}  // namespace

int KIVConfigImpl::Commit() {
    if (!mBegun) {
        VexLog(kKIVLogInformational, "KIVConfigImpl::Commit vex_beginXX not called");
        return kVexNotBegun;
    }
    if (mPayloads.empty()) {
        VexLog(kKIVLogInformational, "KIVConfigImpl::Commit Empty Payloads!");
        return kVexFailure;
    }
    mClePayloadCode = mPayloads.front().payloadCode;

    if (mMode == 1) {
        VexLog(kKIVLogInformational, "KIVConfigImpl::Commit Uninstall");
        for (const PayloadEntry& entry : mPayloads) {
            int rc = remove_payload_from_buffer(entry.payloadCode, entry.keys);
            if (rc != 0) return MapKivStatus(rc);
        }
        return kVexOK;
    }

    VexLog(kKIVLogInformational, "KIVConfigImpl::Commit Install");
    for (const PayloadEntry& entry : mPayloads) {
        int rc = kivconfig::ProcessFile(OrNull(entry.configPath), entry.payloadCode.c_str(),
                                        mDriverCode.c_str(), OrNull(entry.overridePath));
        if (rc != 0) {
            VexLog(kKIVLogInformational, "KIVConfigImpl::Commit Install error %d", rc);
            return MapKivStatus(rc);
        }
    }

    int read = 0;
    std::string cleText = ReadMasterValue(mPCD.get(), kKeyLicensingCode, mClePayloadCode, &read);
    if (read != 0) {
        VexLog(kKIVLogInformational, "KIVConfigImpl::Commit Install CLE not found for payload %s",
               mDriverCode.c_str());
        cleText.clear();
    }
    const char* cle = cleText.c_str();

    if (mEulaLanguage != kEulaSentinel && cle[0] != '\0') {
        int rc = C_KIVPCDServiceSetValueForKeyInSubDomain(mPCD.get(), "1", kKeyEulaAccepted, cle, kCachePCD);
        if (rc != 0) {
            VexLog(kKIVLogInformational,
                   "KIVConfigImpl::Commit Install EULA_ACCEPTED key can not be written for CLE %s [%d]", cle,
                   rc);
            return kVexDatabaseError;
        }
        // An empty language is a language the installer named: it is stored as "".
        rc = C_KIVPCDServiceSetValueForKeyInSubDomain(mPCD.get(), mEulaLanguage.c_str(), kKeyEulaLanguage,
                                                      cle, kCachePCD);
        if (rc != 0) {
            VexLog(kKIVLogInformational,
                   "KIVConfigImpl::Commit Install EULA_LANGUAGE key can not be written for CLE %s [%d]", cle,
                   rc);
            return kVexDatabaseError;
        }
    }

    // Last queued, first written: the first override of a key is what stays.
    const std::string& storedPayload = mPayloads.back().payloadCode;
    while (!mOverrides.empty()) {
        PayloadKey record = mOverrides.top();
        const std::string& subdomain = record.code.empty() ? mDriverCode : record.code;
        VexLog(kKIVLogInformational, "KIVConfigImpl::Commit Install Overrides payload code %s",
               storedPayload.c_str());
        int rc = C_KIVPCDServiceSetValueForKeyInSubDomain(
            mPCD.get(), record.value.c_str(), record.key.c_str(), OrNull(subdomain), DatabaseOf(record));
        mOverrides.pop();
        if (rc != 0) {
            while (!mOverrides.empty()) mOverrides.pop();
            VexLog(kKIVLogInformational, "KIVConfigImpl::Commit Install Overrides Error %d", rc);
            return kVexDatabaseError;
        }
    }
    // The EULA keys and the overrides are kept only once the session's
    // transaction ends; the destructor's second end then has nothing to do.
    int ended = mPCD.End();
    if (ended != 0) {
        VexLog(kKIVLogInformational, "KIVConfigImpl::Commit Install PCD transaction not committed [%d]",
               ended);
        return kVexDatabaseError;
    }
    return kVexOK;
}

int KIVConfigImpl::remove_payload_from_buffer(const std::string& payloadCode, std::stack<PayloadKey> keys) {
    if (payloadCode.empty()) return kKivBadArgument;

    // The licensing code is read only for the line below.
    std::string cle = ReadMasterValue(mPCD.get(), kKeyLicensingCode, payloadCode);
    VexLog(kKIVLogInformational, "KIVConfigImpl::remove_payload_from_buffer payloadcode %s CLE %s",
           payloadCode.c_str(), cle.c_str());

    // The removals' answers are not examined, save that a removal whose
    // entry point is missing was never made: the uninstall must not say it
    // was. The others are made all the same.
    bool made = true;
    // Reverse order of reading: the stack's top is the last key read.
    while (!keys.empty()) {
        const PayloadKey& record = keys.top();
        made &= C_KIVPCDServiceRemoveKeyInSubDomain(mPCD.get(), record.key.c_str(), OrNull(record.code),
                                                    DatabaseOf(record)) != kEntryPointMissing;
        keys.pop();
    }

    made &= C_KIVPCDServiceRemoveAllKeysInSubDomain(mPCD.get(), payloadCode.c_str(), kCachePCD) !=
            kEntryPointMissing;
    VexLog(kKIVLogInformational, "KIVConfigImpl::remove_payload_from_buffer Removed Cached hive");
    made &= C_KIVPCDServiceRemoveAllKeysInSubDomain(mPCD.get(), payloadCode.c_str(), kMasterPCD) !=
            kEntryPointMissing;
    VexLog(kKIVLogInformational, "KIVConfigImpl::remove_payload_from_buffer Removed Master hive");

    // The removals become durable here, or not at all: only this answer
    // says whether anything was removed. The destructor ends the
    // transaction again.
    int ended = mPCD.End();
    if (ended != 0) {
        VexLog(kKIVLogInformational,
               "KIVConfigImpl::remove_payload_from_buffer PCD transaction not committed [%d]", ended);
        return kKivDatabaseError;
    }
    return made ? kKivOK : kKivDatabaseError;
}

}  // namespace session
