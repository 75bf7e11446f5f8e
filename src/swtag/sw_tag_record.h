// The identity data of one product's tag: its values as tag elements, the
// two paths of its tag file and the document of an existing tag file. It
// checks the values before writing, composes the text of a new tag, reads
// an existing tag, and completes and updates an existing document.
#ifndef VEX_SWTAG_SW_TAG_RECORD_H
#define VEX_SWTAG_SW_TAG_RECORD_H

#include <string>

#include "common/file_helpers.h"
#include "swtag/tag_directory.h"
#include "swtag/tag_document.h"

namespace swtag {

class SWTagRecord {
public:
    SWTagRecord();

    // Stores value into the field of the value code; codes without a field
    // are ignored. Code 0 takes a value beginning with "true" or "false";
    // anything else is refused (false) and changes nothing.
    bool SetValue(int code, const std::string& value);

    // The checks before writing; each logs its two lines when it fails.
    // The form check also refuses values that XML 1.0 cannot carry.
    bool CheckMandatory() const;
    bool CheckForms() const;

    // The complete text of a new tag file, values escaped.
    std::string ComposeNewTag() const;

    // Reads mDocument into the record; sets mExistingTagLoaded when its root
    // is the tag's root element.
    void ReadDocument();
    // Adds the expected elements the document lacks (empty), without
    // setting mChanged; only when an existing tag was loaded.
    void CompleteDocument();
    // Brings every known element's text in line with the record, setting
    // mChanged when one differed.
    void UpdateDocument();

    char mPreviousPath[common::kPathBufferSize];
    char mTagPath[common::kPathBufferSize];
    TagDocument mDocument;
    bool mDirectoryReady;
    HeldFolders mHeldFolders;  // the tag directory and the folders above it
    bool mExistingTagLoaded;
    bool mChanged;
    bool mEntitlementRequired;
    std::string mManufacturerName;
    std::string mManufacturerGuid;
    std::string mVersionMajor;
    std::string mVersionMinor;
    std::string mVersionBuild;
    std::string mVersionReview;
    std::string mVersionName;
    std::string mProductTitle;
    std::string mUniqueId;
    std::string mManufacturerDomain;
    std::string mActivationStatus;
    std::string mChannelType;
    std::string mCustomerType;
    std::string mSerialNumber;

private:
    void LogRejected(const char* firstLine) const;
    void Update(int element, const std::string& wanted);
    int Ensure(int parent, int after, const char* name);
    void EnsureAll(int parent, const char* const* names);
};

}  // namespace swtag

#endif  // VEX_SWTAG_SW_TAG_RECORD_H
