// The tag record on bytes of any kind as an existing tag file: after
// completing and updating it, the document must still be well formed and
// read back as exactly the record's values.
#include <string>

#include "fuzz/fuzz_checks.h"
#include "swtag/sw_tag_record.h"

namespace fuzzcheck {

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

std::string CheckTagRecord(const std::string& input) {
    swtag::SWTagRecord record;
    if (!record.mDocument.LoadBytes(input)) return "";
    record.ReadDocument();
    if (!record.mExistingTagLoaded) return "";
    Fill(&record);
    record.CompleteDocument();
    record.UpdateDocument();
    std::string saved;
    if (!record.mDocument.SaveBytes(&saved)) return "the updated tag cannot be saved";

    swtag::SWTagRecord back;
    if (!back.mDocument.LoadBytes(saved)) return "the updated tag does not load again";
    back.ReadDocument();
    swtag::SWTagRecord want;
    Fill(&want);
    if (!back.mExistingTagLoaded) return "the updated tag lost its root";
    if (back.ComposeNewTag() != want.ComposeNewTag())
        return "the updated tag does not read back as the record";
    return "";
}

}  // namespace fuzzcheck
