/*
 * Derives a payload's install directory by cutting the tail off its stored configuration path, and
 * hands it out as a C string. GetPayloadInstallPath gathers the two inputs, one through GetKIVPath
 * and one from the master database, and TrimConfigPath does the cutting on plain strings. The
 * result sits in mInstallPathBuffer, so a caller's pointer lasts at most until the next query that
 * gets past the argument checks.
 */
#include "record/install_path.h"

#include <cstring>

#include "log/product_log.h"
#include "record/product_record.h"
#include "services/pcd_layout.h"
#include "services/pcd_value.h"
#include "vex/vex.h"

using productlog::VexLog;
using services::kKeyKIVConfigRelativePath;
using services::ReadMasterValue;

namespace record {

std::string TrimConfigPath(const std::string& configPath, const std::string& relativePath) {
    size_t length = configPath.size();
    if (relativePath.empty()) {
        return length >= kConfigPathSuffixLength ? configPath.substr(0, length - kConfigPathSuffixLength)
                                                 : configPath;
    }
    size_t matched = 0;
    // Counts equal characters from the end backwards, with no regard to directory boundaries.
    // "/P/App/KIV/application.xml" has 26 characters and "App/KIV/application.xml" has 23, so
    // matched ends at 23 and 26 - 23 - 1 = 2 characters remain: "/P".
    while (matched < length && matched < relativePath.size() &&
           configPath[length - 1 - matched] == relativePath[relativePath.size() - 1 - matched]) {
        ++matched;
    }
    if (matched == length) return configPath;
    // matched is below length here, so the unsigned subtraction cannot wrap.
    return configPath.substr(0, length - matched - 1);
}

int VEX2Impl::GetPayloadInstallPath(const char* payloadCode, char** out) {
    VexLog(kKIVLogInformational, "VEX2Impl::GetPayloadInstallPath STARTED");
    int status = kVexOK;
    if (!mInited) {
        VexLog(kKIVLogError, "VEX  has not been inited");
        return kVexNotBegun;
    }
    if (payloadCode == nullptr || payloadCode[0] == '\0' || out == nullptr) {
        status = kVexBadParameter;
    } else {
        VexLog(kKIVLogError, "VEX2Impl::GetPayloadInstallPath payload code %s", payloadCode);
        std::string configPath = GetKIVPath(payloadCode);
        VexLog(kKIVLogError, "VEX2Impl::GetPayloadInstallPath KIVConfigPath found %s in cache db",
               configPath.empty() ? "NONE" : configPath.c_str());

        int read = 0;
        std::string relativePath = ReadMasterValue(mPCD.get(), kKeyKIVConfigRelativePath, payloadCode, &read);
        if (read == 0) {
            VexLog(kKIVLogError,
                   "VEX2Impl::GetPayloadInstallPath KIVConfigRelativePath found %s in master db",
                   relativePath.c_str());
        } else {
            // A failed read counts as no relative path, which selects the fixed 20-character cut.
            relativePath.clear();
        }
        std::string installPath = TrimConfigPath(configPath, relativePath);

        // The previous answer goes first, so a failed allocation leaves
        // nothing dangling.
        delete[] mInstallPathBuffer;
        mInstallPathBuffer = nullptr;
        // TrimConfigPath returns its input or a prefix of it, so the configuration path's size
        // plus one for the terminator is enough.
        char* buffer = new char[configPath.size() + 1];
        std::memcpy(buffer, installPath.c_str(), installPath.size() + 1);
        mInstallPathBuffer = buffer;
        *out = buffer;
    }
    // With status 9 nothing was handed out, so *out is not looked at.
    VexLog(kKIVLogInformational, "VEX2Impl::GetPayloadInstallPath ENDED stat = %d path =%s", status,
           status == kVexOK ? *out : "NULL");
    return status;
}

}  // namespace record
