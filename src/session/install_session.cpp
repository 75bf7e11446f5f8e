// The install session: construction, Init and the three feeding calls.
#include "session/install_session.h"

#include "config/parseconfig.h"
#include "log/product_log.h"
#include "platform/platform.h"
#include "services/pcd_layout.h"
#include "services/pcd_value.h"
#include "vex/vex.h"

using config::parseconfig;
using productlog::VexLog;
using services::kKeyKIVConfigPath;
using services::PcdHandle;
using services::ReadMasterValue;

namespace session {

namespace {

bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

// A null or empty text equals only an empty stored text; otherwise the two
// must match byte for byte.
bool SameText(const char* given, const std::string& stored) {
    if (IsEmpty(given)) return stored.empty();
    return stored == given;
}

}  // namespace

int CollectPayloadKey(void* session, const char* code, const char* key, const char* value, int isProtected) {
    if (session == nullptr) return 1;
    // A refused key is skipped; the rest of the file is still collected.
    static_cast<KIVConfigImpl*>(session)->SetPayloadInfo(code, key, value, isProtected);
    return 0;
}

KIVConfigImpl::KIVConfigImpl()
    : mBegun(false), mMode(0), mEulaLanguage(kEulaSentinel), mPCD(PcdHandle::IfNull::kEndAndRelease) {
    mPCD.Open();
}

KIVConfigImpl::~KIVConfigImpl() {
    // Ending without a commit step: an aborted session has written nothing.
    mPCD.Close();
}

int KIVConfigImpl::Init(const char* driverCode, const char* payloadCode, const char* configPath,
                        const char* overridePath, uint8_t mode) {
    if (IsEmpty(payloadCode)) return kVexBadParameter;
    if (mode == 0) {
        if (IsEmpty(configPath)) return kVexBadParameter;
        if (overridePath != nullptr && overridePath[0] == '\0') return kVexBadParameter;
    }

    if (mBegun) {
        // A second begin only tells the caller whether it matches the open one.
        // A begin that was refused after it was accepted left no entry: then
        // there is nothing stored to match but empty texts.
        static const PayloadEntry kNoEntry;
        const PayloadEntry& first = mPayloads.empty() ? kNoEntry : mPayloads.front();
        bool same = SameText(driverCode, mDriverCode) && SameText(configPath, first.configPath) &&
                    mode == mMode && SameText(overridePath, first.overridePath);
        return same ? kVexSameSessionOpen : kVexOtherSessionOpen;
    }

    mBegun = true;
    std::string workingPath = (mode == 0) ? configPath : "";
    mDriverCode = IsEmpty(driverCode) ? payloadCode : driverCode;
    VexLog(kKIVLogInformational, "KIVConfigImpl::Init mode %d ", static_cast<int>(mode));

    if (mode == 1) {
        VexLog(kKIVLogInformational, "KIVConfigImpl::Init Uninstallation");
        int read = 0;
        workingPath = ReadMasterValue(mPCD.get(), kKeyKIVConfigPath, payloadCode, &read);
        if (read != 0) {
            VexLog(kKIVLogInformational, "KIVConfigImpl::Init Uninstallation KIVConfigPath not found!");
            return kVexDatabaseError;
        }
        VexLog(kKIVLogInformational, "KIVConfigImpl::Init Uninstallation KIVConfigPath=%s",
               workingPath.c_str());
        // A file that has gone is reported as missing below, not as unreadable.
        if (platform::EntryExists(workingPath.c_str()) &&
            parseconfig(workingPath.c_str(), CollectPayloadKey, this) != 0) {
            VexLog(kKIVLogInformational, "KIVConfigImpl::Init Uninstallation Application.xml syntax error");
            return kVexSyntaxError;
        }
    }

    if (overridePath != nullptr) {
        // application.xml itself is checked when the commit stores it.
        if (!platform::EntryExists(overridePath)) {
            VexLog(kKIVLogInformational, "KIVConfigImpl::Init %d Override file not found=%s",
                   static_cast<int>(mode), overridePath);
            return kVexFileNotFound;
        }
        AddEntry(payloadCode, workingPath, overridePath);
        mMode = mode;
        return kVexOK;
    }

    if (!platform::EntryExists(workingPath.c_str())) {
        VexLog(kKIVLogInformational, "KIVConfigImpl::Init %d  application.xml file not found=%s",
               static_cast<int>(mode), workingPath.c_str());
        return kVexFileNotFound;
    }
    AddEntry(payloadCode, workingPath, "");
    mMode = mode;
    return kVexOK;
}

void KIVConfigImpl::AddEntry(const char* payloadCode, const std::string& configPath,
                             const std::string& overridePath) {
    PayloadEntry entry;
    entry.payloadCode = payloadCode;
    entry.configPath = configPath;
    entry.overridePath = overridePath;
    entry.keys = mAppKeys;
    mPayloads.push_back(entry);
}

int KIVConfigImpl::EULAAccepted(const char* language) {
    if (!mBegun || mMode != 0) return kVexNotBegun;
    if (language == nullptr) {
        VexLog(kKIVLogInformational, "KIVConfigImpl::EULAAccepted lang code NULL");
        return kVexBadParameter;
    }
    mEulaLanguage = language;
    VexLog(kKIVLogInformational, "KIVConfigImpl::EULAAccepted lang code [%s]", mEulaLanguage.c_str());
    return kVexOK;
}

int KIVConfigImpl::SetPayloadInfo(const char* code, const char* key, const char* value, int isProtected) {
    if (!mBegun) {
        VexLog(kKIVLogInformational, "KIVConfigImpl::SetPayloadInfo vex_beginInstall Not called");
        return kVexNotBegun;
    }
    if (code == nullptr) {
        mAppKeys.push(PayloadKey{"", key != nullptr ? key : "", value != nullptr ? value : "", isProtected});
        return kVexOK;
    }
    if (IsEmpty(key) || IsEmpty(value)) {
        VexLog(kKIVLogInformational, "KIVConfigImpl::SetPayloadInfo Invalid param for payload %s", code);
        return kVexBadParameter;
    }
    if (code[0] == '\0') {
        VexLog(kKIVLogInformational, "KIVConfigImpl::SetPayloadInfo Empty payload param");
        return kVexBadParameter;
    }
    mAppKeys.push(PayloadKey{code, key, value, isProtected});
    return kVexOK;
}

int KIVConfigImpl::SetPayloadOverride(const char* code, const char* key, const char* value, int isProtected) {
    if (!mBegun) return kVexNotBegun;
    if (IsEmpty(key) || IsEmpty(value)) return kVexBadParameter;
    if (code != nullptr && code[0] == '\0') return kVexBadParameter;
    mOverrides.push(PayloadKey{code != nullptr ? code : "", key, value, isProtected});
    return kVexOK;
}

}  // namespace session
