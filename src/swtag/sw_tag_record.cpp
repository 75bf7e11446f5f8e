/*
 * Builds the XML text of a new tag and carries values between the record and a parsed tag
 * document. A new tag takes the values through the two checks and then through ComposeNewTag,
 * which does not check them itself. An existing tag is read first, because reading overwrites the
 * record's fields; the values to be written are set after that. CompleteDocument then adds the
 * elements that are absent, and UpdateDocument fills them, since the update visits only elements
 * that exist. mChanged tells whether the update altered a text.
 */
#include "swtag/sw_tag_record.h"

#include <functional>

#include "swtag/swtag.h"
#include "swtag/tagging_log.h"
#include "swtag/xml_text.h"

namespace swtag {

namespace {

// Names are compared with their prefix, so an element bound to the same namespace under another
// prefix is not recognised.
const char kRoot[] = "sat:software_asset_tag";
const char kEntitlementRequired[] = "sat:entitlement_required";
const char kProductTitle[] = "sat:product_title";
const char kProductVersion[] = "sat:product_version";
// Used under both the product version and the manufacturer; the parent element decides which field
// it belongs to.
const char kName[] = "sat:name";
const char kNumeric[] = "sat:numeric";
const char kMajor[] = "sat:major";
const char kMinor[] = "sat:minor";
const char kBuild[] = "sat:build";
const char kReview[] = "sat:review";
const char kSoftwareManufacturer[] = "sat:software_manufacturer";
const char kGuid[] = "sat:guid";
const char kSoftwareId[] = "sat:software_id";
const char kUniqueId[] = "sat:unique_id";
const char kManufacturerDomain[] = "sat:software_manufacturer_domain";
const char kLicenseLinkage[] = "sat:license_linkage";
const char kActivationStatus[] = "sat:activation_status";
const char kChannelType[] = "sat:channel_type";
const char kCustomerType[] = "sat:customer_type";
const char kSerialNumber[] = "sat:serial_number";

// Goes into both xsi:schemaLocation and xmlns:sat, which have to name the same namespace.
const char kSchemaNamespace[] = "http://standards.iso.org/iso/19770/-2/2008/schema.xsd";
const char kInstanceNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";

// Takes ASCII digits alone, with no limit on length or value: "007" passes, while "1.0", "-1" and
// "1 " fail.
bool AllDigits(const std::string& text) {
    // Without this test an empty text would skip the loop and count as a number.
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Explicit ranges keep the answer independent of the locale and defined for negative char values,
// which isxdigit does not promise.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Accepts 32 hex digits of either case in groups of 8-4-4-4-12. With four dashes that makes 36
// characters, so a GUID in braces (38) fails on its length.
bool IsGuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // The first dash follows eight digits; each later one is four digits and a dash further
        // on: 8, 13, 18, 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !IsHexDigit(text[i])) return false;
    }
    return true;
}

// compare clips the range to the text's length, so a text shorter than the prefix is unequal and
// does not throw.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The new-tag text is built line by line: TAB indentation, CR LF between
// lines, none after the last.
class TagText {
public:
    // The separator goes in front of a line, which is why none follows the last. Empty content at
    // zero tabs gives a blank line, but not as the first call: mText would still be empty and the
    // next line would get no separator.
    void Line(int tabs, const std::string& content) {
        if (!mText.empty()) mText += "\r\n";
        mText.append(static_cast<size_t>(tabs), '\t');
        mText += content;
    }
    // Only the value is escaped; the name must already be a valid element name. An empty value
    // still gives a start and an end tag, not a self-closing one.
    void Leaf(int tabs, const char* name, const std::string& value) {
        Line(tabs, std::string("<") + name + ">" + EscapeXmlText(value) + "</" + name + ">");
    }
    // Nothing tracks open elements: the caller pairs each Start with an End of the same name and
    // tabs.
    void Start(int tabs, const char* name) { Line(tabs, std::string("<") + name + ">"); }
    void End(int tabs, const char* name) { Line(tabs, std::string("</") + name + ">"); }
    const std::string& text() const { return mText; }

private:
    std::string mText;
};

}  // namespace

// The path buffers start as empty C strings; only their first byte is set.
SWTagRecord::SWTagRecord()
    : mDirectoryReady(false), mExistingTagLoaded(false), mChanged(false), mEntitlementRequired(false) {
    mPreviousPath[0] = '\0';
    mTagPath[0] = '\0';
}

// Stores text unchecked, so a version of "v3" is accepted here and refused later by CheckForms.
bool SWTagRecord::SetValue(int code, const std::string& value) {
    switch (code) {
        case kSWTagEntitlementRequired:
            // The prefix match is case-sensitive: "trueish" sets the flag, "TRUE" is refused.
            if (StartsWith(value, "true")) {
                mEntitlementRequired = true;
            } else if (StartsWith(value, "false")) {
                mEntitlementRequired = false;
            } else {
                return false;
            }
            break;
        // The product title, unique ID and manufacturer domain have no code in this switch, so
        // they cannot be set through it, though CheckMandatory requires them.
        case kSWTagVersionName: mVersionName = value; break;
        case kSWTagVersionMajor: mVersionMajor = value; break;
        case kSWTagVersionMinor: mVersionMinor = value; break;
        case kSWTagVersionBuild: mVersionBuild = value; break;
        case kSWTagVersionReview: mVersionReview = value; break;
        case kSWTagManufacturerName: mManufacturerName = value; break;
        case kSWTagManufacturerGuid: mManufacturerGuid = value; break;
        case kSWTagActivationStatus: mActivationStatus = value; break;
        case kSWTagChannelType: mChannelType = value; break;
        case kSWTagCustomerType: mCustomerType = value; break;
        case kSWTagSerialNumber: mSerialNumber = value; break;
        // The result is still true, so a caller cannot tell an ignored code from a stored one.
        default: break;  // codes without a field leave the tag as it is
    }
    return true;
}

// The reason and the values are passed as arguments, not as the format, so a percent sign in them
// is printed as it stands.
void SWTagRecord::LogRejected(const char* firstLine) const {
    TaggingLogWrite("%s: %s: %s", "SWTAG", "_info_", firstLine);
    TaggingLogWrite("%s: %s: Unique ID = %s & Product Title = %s.\n", "SWTAG", "_info_", mUniqueId.c_str(),
                    mProductTitle.c_str());
}

// The entitlement flag is absent from the list because a bool has no empty state. Activation
// status, channel type, customer type and serial number may be empty.
bool SWTagRecord::CheckMandatory() const {
    const std::string* const mandatory[] = {
        &mProductTitle,  &mVersionName, &mVersionMajor,       &mVersionMinor,     &mVersionBuild,
        &mVersionReview, &mUniqueId,    &mManufacturerDomain, &mManufacturerGuid, &mManufacturerName};
    for (const std::string* value : mandatory) {
        if (value->empty()) {
            // Returning at the first empty value logs the pair of lines once, however many values
            // are missing.
            LogRejected("Error!! All Mandatory Flags are not present, tag file will not be created for\n");
            return false;
        }
    }
    return true;
}

// Run CheckMandatory first: an empty version number fails here too, but would be logged as invalid
// instead of missing.
bool SWTagRecord::CheckForms() const {
    // A value that passes here holds only digits, hex letters and dashes, so these five fields
    // need no place in the XML check below.
    bool valid = AllDigits(mVersionMajor) && AllDigits(mVersionMinor) && AllDigits(mVersionBuild) &&
                 AllDigits(mVersionReview) && IsGuid(mManufacturerGuid);
    // A value XML cannot carry would make a tag no reader accepts.
    const std::string* const texts[] = {&mManufacturerName, &mVersionName,        &mProductTitle,
                                        &mUniqueId,         &mManufacturerDomain, &mActivationStatus,
                                        &mChannelType,      &mCustomerType,       &mSerialNumber};
    for (const std::string* value : texts) {
        // The flag is only ever lowered, so a good value after a bad one cannot restore it, and
        // the rejection is logged once after the loop.
        if (!IsXmlText(*value)) valid = false;
    }
    if (!valid) LogRejected("Error!! All Data is not Valid, tag file will not be created for\n");
    return valid;
}

// The top-level order has to agree with CompleteDocument, which looks for each element behind the
// one before it; a different order here would make it add second copies to our own tags.
std::string SWTagRecord::ComposeNewTag() const {
    TagText t;
    t.Line(0, "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    // The start tag runs over two lines. To a parser the blanks, line break and tab are just space
    // between attributes, but they count in a byte-for-byte comparison.
    t.Line(0, std::string("<") + kRoot + " xsi:schemaLocation=\"" + kSchemaNamespace +
                  " software_asset_tag.xsd\" ");
    t.Line(1,
           std::string(" xmlns:sat=\"") + kSchemaNamespace + "\" xmlns:xsi=\"" + kInstanceNamespace + "\">");
    t.Line(0, "");
    t.Line(0, "<!--Mandatory Identity elements -->");
    t.Leaf(0, kEntitlementRequired, mEntitlementRequired ? "true" : "false");
    t.Leaf(0, kProductTitle, mProductTitle);
    t.Start(0, kProductVersion);
    t.Leaf(1, kName, mVersionName);
    t.Start(1, kNumeric);
    t.Leaf(2, kMajor, mVersionMajor);
    t.Leaf(2, kMinor, mVersionMinor);
    t.Leaf(2, kBuild, mVersionBuild);
    t.Leaf(2, kReview, mVersionReview);
    t.End(1, kNumeric);
    t.End(0, kProductVersion);
    t.Start(0, kSoftwareManufacturer);
    t.Leaf(1, kName, mManufacturerName);
    t.Leaf(1, kGuid, mManufacturerGuid);
    t.End(0, kSoftwareManufacturer);
    t.Start(0, kSoftwareId);
    t.Leaf(1, kUniqueId, mUniqueId);
    t.Leaf(1, kManufacturerDomain, mManufacturerDomain);
    t.End(0, kSoftwareId);
    t.Line(0, "");
    t.Line(0, "<!--Optional Identity elements -->");
    // Optional elements are written even when empty, so a later update finds them in place.
    t.Start(0, kLicenseLinkage);
    t.Leaf(1, kActivationStatus, mActivationStatus);
    t.Leaf(1, kChannelType, mChannelType);
    t.Leaf(1, kCustomerType, mCustomerType);
    t.End(0, kLicenseLinkage);
    t.Leaf(0, kSerialNumber, mSerialNumber);
    t.End(0, kRoot);
    return t.text();
}

namespace {

using LeafVisitor = std::function<void(int element, std::string SWTagRecord::*field)>;

// Calls visit for every known leaf under the root, in document order; the
// entitlement flag comes with a null field.
void VisitLeaves(const TagDocument& doc, int root, const LeafVisitor& visit) {
    // Pairs an element name with the record field it fills; a null name ends a table.
    struct Leaf {
        const char* name;
        std::string SWTagRecord::*field;
    };
    static const Leaf kNumericLeaves[] = {{kMajor, &SWTagRecord::mVersionMajor},
                                          {kMinor, &SWTagRecord::mVersionMinor},
                                          {kBuild, &SWTagRecord::mVersionBuild},
                                          {kReview, &SWTagRecord::mVersionReview},
                                          {nullptr, nullptr}};
    static const Leaf kManufacturerLeaves[] = {{kName, &SWTagRecord::mManufacturerName},
                                               {kGuid, &SWTagRecord::mManufacturerGuid},
                                               {nullptr, nullptr}};
    static const Leaf kIdLeaves[] = {{kUniqueId, &SWTagRecord::mUniqueId},
                                     {kManufacturerDomain, &SWTagRecord::mManufacturerDomain},
                                     {nullptr, nullptr}};
    static const Leaf kLinkageLeaves[] = {{kActivationStatus, &SWTagRecord::mActivationStatus},
                                          {kChannelType, &SWTagRecord::mChannelType},
                                          {kCustomerType, &SWTagRecord::mCustomerType},
                                          {nullptr, nullptr}};
    // Looks at direct children only and visits each match, so a repeated element is visited once
    // per occurrence and an unknown one is passed over.
    auto visitGroup = [&](int parent, const Leaf* leaves) {
        for (int c = doc.FirstChildElement(parent); c != TagDocument::kNone; c = doc.NextSiblingElement(c)) {
            for (const Leaf* leaf = leaves; leaf->name != nullptr; ++leaf) {
                if (doc.Name(c) == leaf->name) visit(c, leaf->field);
            }
        }
    };
    // The next sibling is taken from c after the visit, so a visitor may change c's text but has
    // to leave c in its place.
    for (int c = doc.FirstChildElement(root); c != TagDocument::kNone; c = doc.NextSiblingElement(c)) {
        const std::string& name = doc.Name(c);
        if (name == kEntitlementRequired) {
            // The flag is a bool and cannot be named by a string member pointer, so visitors must
            // test for null before using the field.
            visit(c, nullptr);
        } else if (name == kProductTitle) {
            visit(c, &SWTagRecord::mProductTitle);
        } else if (name == kProductVersion) {
            for (int v = doc.FirstChildElement(c); v != TagDocument::kNone; v = doc.NextSiblingElement(v)) {
                // Not a plain group: the name is a leaf, while the numeric parts lie one level
                // deeper.
                if (doc.Name(v) == kName) visit(v, &SWTagRecord::mVersionName);
                else if (doc.Name(v) == kNumeric) visitGroup(v, kNumericLeaves);
            }
        } else if (name == kSoftwareManufacturer) {
            visitGroup(c, kManufacturerLeaves);
        } else if (name == kSoftwareId) {
            visitGroup(c, kIdLeaves);
        } else if (name == kLicenseLinkage) {
            visitGroup(c, kLinkageLeaves);
        } else if (name == kSerialNumber) {
            visit(c, &SWTagRecord::mSerialNumber);
        }
    }
}

// Gives kNone when the document has another root, and the callers then leave record and document
// alone.
int FindRoot(const TagDocument& doc) {
    return doc.FindChildElement(TagDocument::kDocument, TagDocument::kNone, kRoot);
}

}  // namespace

// A field whose element is absent keeps its earlier value. With repeated elements the last one
// wins, as each visit overwrites the field.
void SWTagRecord::ReadDocument() {
    const int root = FindRoot(mDocument);
    if (root == TagDocument::kNone) return;
    mExistingTagLoaded = true;
    VisitLeaves(mDocument, root, [this](int element, std::string SWTagRecord::*field) {
        const std::string text = mDocument.GetText(element);
        // Stricter than SetValue: only the exact text "true" counts, so "TRUE" or "trueish" reads
        // as false.
        if (field == nullptr) mEntitlementRequired = text == "true";
        else this->*field = text;
    });
}

// Searches only behind after. With the title standing before the entitlement element, the title is
// not found behind it and a second one is inserted there.
int SWTagRecord::Ensure(int parent, int after, const char* name) {
    const int found = mDocument.FindChildElement(parent, after, name);
    if (found != TagDocument::kNone) return found;
    // With no element to follow, the new one becomes the parent's last child, and whatever is then
    // searched behind it is missing as well.
    return after != TagDocument::kNone ? mDocument.InsertElementAfter(after, name)
                                       : mDocument.AppendChildElement(parent, name);
}

// Unlike Ensure, this searches from the first child each time, so the order of existing children
// does not matter. The list must end with a null.
void SWTagRecord::EnsureAll(int parent, const char* const* names) {
    for (; *names != nullptr; ++names) {
        if (mDocument.FindChildElement(parent, TagDocument::kNone, *names) == TagDocument::kNone)
            mDocument.AppendChildElement(parent, *names);
    }
}

// Depends on ReadDocument having set mExistingTagLoaded; otherwise it does nothing.
void SWTagRecord::CompleteDocument() {
    if (!mExistingTagLoaded) return;
    const int root = FindRoot(mDocument);
    if (root == TagDocument::kNone) return;
    static const char* const kNumericNames[] = {kMajor, kMinor, kBuild, kReview, nullptr};
    static const char* const kManufacturerNames[] = {kName, kGuid, nullptr};
    static const char* const kIdNames[] = {kUniqueId, kManufacturerDomain, nullptr};
    static const char* const kLinkageNames[] = {kActivationStatus, kChannelType, kCustomerType, nullptr};

    // at holds the latest element found or added, and each search starts behind it.
    int at = Ensure(root, TagDocument::kNone, kEntitlementRequired);
    at = Ensure(root, at, kProductTitle);
    at = Ensure(root, at, kProductVersion);
    // The numeric group is sought behind the name; one that stands before the name stays, and a
    // second is added.
    const int name = Ensure(at, TagDocument::kNone, kName);
    EnsureAll(Ensure(at, name, kNumeric), kNumericNames);
    at = Ensure(root, at, kSoftwareManufacturer);
    EnsureAll(at, kManufacturerNames);
    at = Ensure(root, at, kSoftwareId);
    EnsureAll(at, kIdNames);
    at = Ensure(root, at, kLicenseLinkage);
    EnsureAll(at, kLinkageNames);
    Ensure(root, at, kSerialNumber);
}

// Compares decoded text, so an element that already has the wanted value is not rewritten and does
// not raise mChanged.
void SWTagRecord::Update(int element, const std::string& wanted) {
    if (mDocument.GetText(element) == wanted) return;
    mDocument.SetText(element, wanted);
    mChanged = true;
}

// Repeated elements all receive the same value, including copies that reading had overruled.
void SWTagRecord::UpdateDocument() {
    const int root = FindRoot(mDocument);
    if (root == TagDocument::kNone) return;
    VisitLeaves(mDocument, root, [this](int element, std::string SWTagRecord::*field) {
        // The flag is written in lower case, so an element holding "TRUE" differs from "true" and
        // counts as a change.
        Update(element, field == nullptr ? (mEntitlementRequired ? "true" : "false") : this->*field);
    });
}

}  // namespace swtag
