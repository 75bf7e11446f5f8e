// The install session: one install or uninstall transaction between its
// begin and its commit or abort. It owns a PCD service handle and keeps one
// PCD transaction open for its whole life.
#ifndef VEX_SESSION_INSTALL_SESSION_H
#define VEX_SESSION_INSTALL_SESSION_H

#include <stdint.h>

#include <list>
#include <stack>
#include <string>

#include "services/pcd_handle.h"

namespace session {

// What mEulaLanguage holds until the installer names a language.
constexpr const char kEulaSentinel[] = "This is an invalid ISO language code";

// One configuration key as the reader reports it and the session keeps it.
struct PayloadKey {
    std::string code;  // subdomain; empty when the key has none
    std::string key;
    std::string value;
    int isProtected;  // non-zero: Master PCD, zero: Cache PCD
};

// One payload of the transaction.
struct PayloadEntry {
    std::string payloadCode;
    std::string configPath;
    std::string overridePath;  // empty when the begin named none
    std::stack<PayloadKey> keys;
};

// The per-key callback an uninstall begin hands to parseconfig, with the
// session as user data: 1 (stop) without a session, else 0 after handing the
// key to SetPayloadInfo, whose refusals are skipped.
int CollectPayloadKey(void* session, const char* code, const char* key, const char* value, int isProtected);

// KIVConfigImpl, its members' m names and remove_payload_from_buffer are
// the names the interface text gives the session, kept as given.
class KIVConfigImpl {
public:
    KIVConfigImpl();
    virtual ~KIVConfigImpl();
    KIVConfigImpl(const KIVConfigImpl&) = delete;
    KIVConfigImpl& operator=(const KIVConfigImpl&) = delete;

    // What the transaction driver calls is virtual, so that its tests can
    // give it a session that fails on demand (transaction_driver.h).
    // mode: 0 install, 1 uninstall. Returns an entry status.
    virtual int Init(const char* driverCode, const char* payloadCode, const char* configPath,
                     const char* overridePath, uint8_t mode);
    virtual int EULAAccepted(const char* language);
    int SetPayloadInfo(const char* code, const char* key, const char* value, int isProtected);
    virtual int SetPayloadOverride(const char* code, const char* key, const char* value, int isProtected);
    virtual int Commit();

private:
    int remove_payload_from_buffer(const std::string& payloadCode, std::stack<PayloadKey> keys);
    void AddEntry(const char* payloadCode, const std::string& configPath, const std::string& overridePath);

    bool mBegun;
    std::list<PayloadEntry> mPayloads;
    uint8_t mMode;
    std::string mEulaLanguage;
    std::string mDriverCode;
    std::string mClePayloadCode;
    std::stack<PayloadKey> mOverrides;
    std::stack<PayloadKey> mAppKeys;
    services::PcdHandle mPCD;  // ended and released even when the service gave none
};

}  // namespace session

#endif  // VEX_SESSION_INSTALL_SESSION_H
