// The new-tag checks and the new-tag text on values of any bytes.
#include <string>

#include "fuzz/fuzz_checks.h"
#include "swtag/sw_tag_record.h"
#include "swtag/swtag.h"

using swtag::kSWTagActivationStatus;
using swtag::kSWTagChannelType;
using swtag::kSWTagCustomerType;
using swtag::kSWTagEntitlementRequired;
using swtag::kSWTagManufacturerGuid;
using swtag::kSWTagManufacturerName;
using swtag::kSWTagSerialNumber;
using swtag::kSWTagVersionBuild;
using swtag::kSWTagVersionMajor;
using swtag::kSWTagVersionMinor;
using swtag::kSWTagVersionName;
using swtag::kSWTagVersionReview;

namespace fuzzcheck {

namespace {

using Field = std::string swtag::SWTagRecord::*;

// The values a tagging run sets, as a real run sets them: the start's
// values directly, the value codes through SetValue.
struct Value {
    int code;     // a value code for SetValue, or -1
    Field field;  // the field the value lands in
};

const Value kValues[] = {
    {kSWTagEntitlementRequired, nullptr},
    {1, nullptr},  // a code without a field
    {kSWTagVersionName, &swtag::SWTagRecord::mVersionName},
    {kSWTagVersionMajor, &swtag::SWTagRecord::mVersionMajor},
    {kSWTagVersionMinor, &swtag::SWTagRecord::mVersionMinor},
    {kSWTagVersionBuild, &swtag::SWTagRecord::mVersionBuild},
    {kSWTagVersionReview, &swtag::SWTagRecord::mVersionReview},
    {kSWTagManufacturerName, &swtag::SWTagRecord::mManufacturerName},
    {kSWTagManufacturerGuid, &swtag::SWTagRecord::mManufacturerGuid},
    {kSWTagActivationStatus, &swtag::SWTagRecord::mActivationStatus},
    {kSWTagChannelType, &swtag::SWTagRecord::mChannelType},
    {kSWTagCustomerType, &swtag::SWTagRecord::mCustomerType},
    {kSWTagSerialNumber, &swtag::SWTagRecord::mSerialNumber},
    {-1, &swtag::SWTagRecord::mProductTitle},
    {-1, &swtag::SWTagRecord::mUniqueId},
    {-1, &swtag::SWTagRecord::mManufacturerDomain},
};
constexpr size_t kValueCount = sizeof kValues / sizeof kValues[0];

// A record that passes both checks, as a tagging run builds it.
void FillValid(swtag::SWTagRecord* r) {
    r->mProductTitle = "Velora Demo Studio";
    r->mUniqueId = "DEMOSTUDIO-1000-en_US";
    r->mManufacturerDomain = "www.example.com";
    r->mManufacturerName = "Example Software Ltd.";
    r->mManufacturerGuid = "C0DEC0DE-C0DE-C0DE-C0DE-C0DEC0DEC0DE";
    r->mVersionName = "10.0";
    r->mVersionMajor = "10";
    r->mVersionMinor = "0";
    r->mVersionBuild = "0";
    r->mVersionReview = "0";
}

// The input is a run of values: one byte choosing the value, one byte of
// length, then that many bytes (fewer at the end of the input).
void SetValues(const std::string& input, swtag::SWTagRecord* r) {
    size_t i = 0;
    while (i + 2 <= input.size()) {
        const Value& v = kValues[static_cast<unsigned char>(input[i]) % kValueCount];
        const size_t length = static_cast<unsigned char>(input[i + 1]);
        const std::string value = input.substr(i + 2, length);
        i += 2 + value.size();
        if (v.code >= 0) {
            r->SetValue(v.code, value);
        } else {
            r->*v.field = value;
        }
    }
}

size_t CountLines(const std::string& text) {
    size_t lines = 1;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
    return lines;
}

}  // namespace

std::string CheckNewTag(const std::string& input) {
    swtag::SWTagRecord record;
    FillValid(&record);
    SetValues(input, &record);
    if (!record.CheckMandatory() || !record.CheckForms()) return "";

    const std::string text = record.ComposeNewTag();
    if (CountLines(text) != 33) return "the new tag has " + std::to_string(CountLines(text)) + " lines";
    swtag::SWTagRecord back;
    if (!back.mDocument.Parse(text)) return "the new tag is not well formed:\n" + text;
    if (back.mDocument.Serialize() != text)
        return "the document model does not give the new tag back as read";
    back.ReadDocument();
    if (!back.mExistingTagLoaded) return "the new tag has no tag root";
    if (back.mEntitlementRequired != record.mEntitlementRequired)
        return "the entitlement flag reads back changed";
    for (const Value& v : kValues) {
        if (v.field == nullptr) continue;
        if (back.*v.field != record.*v.field)
            return "value \"" + record.*v.field + "\" reads back as \"" + back.*v.field + "\"";
    }
    return "";
}

}  // namespace fuzzcheck
