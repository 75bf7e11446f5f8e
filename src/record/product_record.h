// The product record: what the installer says about the product of one
// transaction (payload code, licensing codes, media tag). Its commit writes
// the media tag and the licensing-code link and runs the tagging driver; it
// also answers the install path query.
#ifndef VEX_RECORD_PRODUCT_RECORD_H
#define VEX_RECORD_PRODUCT_RECORD_H

#include <stddef.h>

#include <list>
#include <string>

#include "record/licensing_state.h"
#include "services/pcd_handle.h"

namespace record {

// VEX2Impl and its members' names are the ones the interface text gives the
// record, kept as given.
class VEX2Impl {
public:
    VEX2Impl();
    virtual ~VEX2Impl();
    VEX2Impl(const VEX2Impl&) = delete;
    VEX2Impl& operator=(const VEX2Impl&) = delete;

    // What the transaction driver calls is virtual, so that its tests can
    // give it a record that fails on demand (transaction_driver.h).
    // Returns kVexOK or kVexBadParameter. mediaTag is never null.
    virtual int Init(const char* payloadCode, const char* productText, const char** licensingCodes,
                     const char* mediaTag, bool isInstall);
    // Returns kVexOK, kVexNotBegun or kVexDatabaseError.
    virtual int Commit();
    // The configuration path stored for the payload, or "".
    std::string GetKIVPath(std::string payloadCode);
    // Returns kVexOK, kVexNotBegun or kVexBadParameter; the path handed out
    // stays owned by the record.
    virtual int GetPayloadInstallPath(const char* payloadCode, char** out);
    // The tagging driver (tagging_driver.h), with the real tagging operations
    // and the PCD's licensing state.
    void DoISOTagging(std::string payloadCode);
    // The locale name of a language description, at most 10 characters,
    // into locale (size bytes, NUL-terminated).
    static void SetLocales(const LanguageDescription& language, char* locale, size_t size);

private:
    // Ends the commit's transaction, so that its writes are kept or known
    // lost before the commit answers, and begins a new one. False, with the
    // error line, when they are lost.
    bool KeepWrites();

    bool mInited;
    std::string mProductText;
    std::list<std::string> mCleList;
    std::string mCle;
    std::string mMediaTag;
    std::string mPayloadCode;
    bool mIsInstall;
    char* mInstallPathBuffer;
    services::PcdHandle mPCD;  // a null handle is neither ended nor released
};

}  // namespace record

#endif  // VEX_RECORD_PRODUCT_RECORD_H
