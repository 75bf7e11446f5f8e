// Feeds arbitrary bytes to the tag record as an existing tag file: after
// completing and updating it, the document must still be well formed and
// read back as exactly the record's values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "swtag/sw_tag_record.h"

namespace {

void Fill(swtag::SWTagRecord* r) {
    r->mEntitlementRequired = true;
    r->mProductTitle = "Tools & <More>";
    r->mVersionName = "2026";
    r->mVersionMajor = "26";
    r->mVersionMinor = "0";
    r->mVersionBuild = "1187";
    r->mVersionReview = "3";
    r->mManufacturerName = "Maker";
    r->mManufacturerGuid = "C0DEC0DE-C0DE-C0DE-C0DE-C0DEC0DEC0DE";
    r->mUniqueId = "LC1234-en_US";
    r->mManufacturerDomain = "www.example.com";
    r->mActivationStatus = "activated";
    r->mChannelType = "";
    r->mCustomerType = "individual";
    r->mSerialNumber = "1234";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    swtag::SWTagRecord record;
    if (!record.mDocument.LoadBytes(std::string(reinterpret_cast<const char*>(data), size))) return 0;
    record.ReadDocument();
    if (!record.mExistingTagLoaded) return 0;
    Fill(&record);
    record.CompleteDocument();
    record.UpdateDocument();
    std::string saved;
    if (!record.mDocument.SaveBytes(&saved)) std::abort();

    swtag::SWTagRecord back;
    if (!back.mDocument.LoadBytes(saved)) std::abort();
    back.ReadDocument();
    swtag::SWTagRecord want;
    Fill(&want);
    if (!back.mExistingTagLoaded || back.ComposeNewTag() != want.ComposeNewTag()) std::abort();
    return 0;
}
