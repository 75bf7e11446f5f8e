#include "config_lint.h"

#include <tinyxml.h>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>

#include "config/config_document.h"
#include "config/driver_config.h"
#include "config/parseconfig.h"
#include "platform/platform.h"
#include "record/licensing_state.h"
#include "services/pcd_layout.h"
#include "suggest.h"

using config::CheckVeloraCodeStamp;
using config::ConfigFault;
using config::ConfigFaultKind;
using config::DescribeConfigFault;
using config::kParseConfigRead;
using config::LoadConfigDocument;
using config::ReadConfigKeys;
using config::StampCheck;
using record::kKeyStateActivationStatus;
using record::kKeyStateCategory;
using record::kKeyStateEntitlementRequired;
using record::kKeyStateLanguageFlags;
using record::kKeyStateLanguageKind;
using record::kKeyStateProductInfoStatus;
using record::kKeyStateProductNumber;
using record::kKeyStateProductVersion;
using record::kKeyStateSerialNumber;
using record::ParseLicensingState;
using record::ProductLicensingState;
using services::kKeyLicensingCode;
using services::kKeyProductNamePrefix;

namespace vexctl {

namespace {

// Called by the reader for each key, with the key list as user data. A null code and an empty one
// are different places, so hasCode records which it was before null becomes an empty text.
int CollectKey(void* userData, const char* code, const char* key, const char* value, int isProtected) {
    auto* keys = static_cast<std::vector<CheckedKey>*>(userData);
    keys->push_back({code != nullptr, code != nullptr ? code : "", key, value, isProtected != 0});
    return 0;
}

// Why the reader refused the file, from the reader's own reason, with what
// a user can do about it where that is plain.
std::string RefusalReason(const std::string& path, const ConfigFault& fault) {
    switch (fault.kind) {
        case ConfigFaultKind::kPathTooLong:
        case ConfigFaultKind::kPathNotUtf8:
            // The reader has then written its messages, which end without a line end.
            std::cerr << std::endl;
            if (fault.kind == ConfigFaultKind::kPathTooLong)
                return DescribeConfigFault(fault) + "; move the file";
            break;
        case ConfigFaultKind::kNotFound: return "no such file: " + path;
        case ConfigFaultKind::kNotRegularFile:
            if (platform::IsDirectory(path.c_str()))
                return path + " is a directory; name the application.xml in it";
            return path + " is not a regular file (a FIFO or a device?)";
        case ConfigFaultKind::kCannotRead:
            return "cannot read " + path + ": " + platform::ErrorText(fault.osError);
        case ConfigFaultKind::kDataWithoutKey: {
            // The reader names the element's attributes: one may be a slip of "key".
            std::string names = fault.detail;
            for (size_t start = 0, end; (end = names.find(' ', start)) != std::string::npos;
                 start = end + 1) {
                const std::string name = names.substr(start, end - start);
                if (NearestName(name, {"key"}) == "key")
                    return DescribeConfigFault(fault) + "; it has \"" + name + "\": did you mean key?";
            }
            break;
        }
        case ConfigFaultKind::kNone: return "the reader refused the file";
        default: break;
    }
    return DescribeConfigFault(fault);
}

std::string Lower(std::string text) {
    // tolower is undefined for negative values, which a byte above 127 can be in a plain char,
    // hence the cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Gives an ending to append to a message, or an empty text when no known name is near, so callers
// need no test of their own.
std::string DidYouMean(const std::string& given, const std::vector<std::string>& known) {
    std::string near = NearestName(given, known);
    return near.empty() ? "" : "; did you mean " + near + "?";
}

// Where a key lands: the payload's subdomain, an element's code, or the null subdomain.
struct Place {
    bool payload;
    bool hasCode;
    std::string code;
    std::string Text() const {
        return payload && !hasCode ? "the payload's subdomain"
               : hasCode           ? "subdomain \"" + code + "\""
                                   : "the null subdomain";
    }
    // The key under which definitions are grouped. The \x01 keeps the two places without a code
    // apart from a code spelled "payload" or "null". A Payload with a code gets that code as its
    // Id and so shares a place with an Other of the same code. A new marker must not begin with a
    // hex digit, which the escape would swallow.
    std::string Id() const { return payload && !hasCode ? "\x01payload" : hasCode ? code : "\x01null"; }
};

// One definition of a key. The sites of a key are kept in file order, so the last is the value
// that counts.
struct KeySite {
    int line;
    bool isProtected;
    std::string value;
};

// Serves one file: Run fills mSites element by element and reads it at the end, so a second file
// needs a new Linter.
class Linter {
public:
    explicit Linter(FileCheck* check) : mCheck(check) {}

    void Run(const TiXmlDocument& document, const TiXmlElement* root, const std::string& bytes) {
        CheckEncoding(document, bytes);
        // The root has no known attributes, so each one it carries is reported.
        CheckAttributes(root, {});
        bool payloadSeen = false;
        for (const TiXmlElement* child = root->FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement()) {
            std::string name = child->Value();
            if (name == "Payload" && payloadSeen) {
                Warn(child, "a second Payload element is ignored, and its keys with it");
            } else if (name == "Payload" || name == "Other") {
                // Set at the first Payload whatever it holds, so even an empty one makes a later
                // Payload a second one.
                payloadSeen = payloadSeen || name == "Payload";
                CheckElement(child, name == "Payload");
            } else {
                Warn(child, "unknown element \"" + name + "\": the reader ignores it and its keys" +
                                DidYouMean(name, {"Payload", "Other"}));
            }
        }
        // Has to be last: the keys that decide the tag may lie in any Other element, before or
        // after the Payload that names them.
        CheckLicensingState();
    }

private:
    // Without a node the line is 0, which stands for the whole file and is sorted to the end.
    void Warn(const TiXmlNode* node, const std::string& message) {
        mCheck->warnings.push_back({node != nullptr ? node->Row() : 0, message});
    }

    void CheckAttributes(const TiXmlElement* element, const std::vector<std::string>& known) {
        for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
            std::string name = a->Name();
            if (std::find(known.begin(), known.end(), name) != known.end()) continue;
            Warn(element, "unknown attribute \"" + name + "\" of " + element->Value() +
                              ": the reader ignores it" + DidYouMean(name, known));
        }
    }

    void CheckEncoding(const TiXmlDocument& document, const std::string& bytes) {
        const TiXmlNode* first = document.FirstChild();
        // Only a declaration that is the very first node is considered; an empty or absent
        // encoding passes without a warning.
        const TiXmlDeclaration* declaration = first != nullptr ? first->ToDeclaration() : nullptr;
        if (declaration != nullptr && declaration->Encoding() != nullptr &&
            declaration->Encoding()[0] != '\0') {
            std::string encoding = Lower(declaration->Encoding());
            if (encoding != "utf-8" && encoding != "utf8")
                Warn(declaration,
                     "the file declares the encoding \"" + std::string(declaration->Encoding()) +
                         "\": the reader does not convert it, values are stored as the file's bytes; "
                         "write the file in UTF-8");
        }
        int line = 1;
        size_t start = 0;
        // Checked line by line so the warning can name a line; a newline byte is never part of a
        // longer UTF-8 sequence, so no character is cut. For "a\n", 2 bytes, start goes 0, 2, 3:
        // the empty rest at 2 is still tried, which substr allows, and then the loop ends.
        while (start <= bytes.size()) {
            size_t end = bytes.find('\n', start);
            // The last line has no newline after it. Left as npos, end + 1 would wrap to 0 and the
            // loop would start over without end.
            if (end == std::string::npos) end = bytes.size();
            std::u16string ignored;
            if (!platform::Utf8ToUtf16String(bytes.substr(start, end - start), &ignored)) {
                mCheck->warnings.push_back({line,
                                            "bytes that are not UTF-8: they are stored as they are, and "
                                            "tools show them as U+FFFD; write the file in UTF-8"});
                return;  // one warning says it
            }
            start = end + 1;
            ++line;
        }
    }

    void CheckElement(const TiXmlElement* element, bool isPayload) {
        CheckAttributes(element, {"veloraCode", "defaultVeloraCode"});
        const char* code = element->Attribute("veloraCode");
        if (code != nullptr && element->Attribute("defaultVeloraCode") != nullptr)
            Warn(element, "defaultVeloraCode is not used: veloraCode is there");
        // The default counts only when veloraCode is absent. An empty veloraCode is still there,
        // so it wins and gives a place with an empty code, not the null subdomain.
        if (code == nullptr) code = element->Attribute("defaultVeloraCode");
        if (!isPayload && code == nullptr)
            Warn(element, "an Other element without a code (veloraCode): its keys go to the null subdomain");
        Place place{isPayload, code != nullptr, code != nullptr ? code : ""};
        for (const TiXmlElement* child = element->FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement()) {
            std::string name = child->Value();
            if (name != "Data") {
                Warn(child, "unknown element \"" + name + "\" in " + element->Value() +
                                ": the reader ignores it" + DidYouMean(name, {"Data"}));
                continue;
            }
            CheckData(child, place);
        }
    }

    void CheckData(const TiXmlElement* data, const Place& place) {
        CheckAttributes(data, {"key", "protected"});
        const char* key = data->Attribute("key");
        if (key == nullptr) return;  // the reader refuses the file then
        const char* protection = data->Attribute("protected");
        // Only the exact text "0" makes a key unprotected. No attribute, "1", "false" and "00" all
        // leave it protected, and the last two also get the warning below.
        bool isProtected = protection == nullptr || std::strcmp(protection, "0") != 0;
        if (protection != nullptr && std::strcmp(protection, "0") != 0 && std::strcmp(protection, "1") != 0)
            Warn(data,
                 "protected=\"" + std::string(protection) + "\" of key \"" + key +
                     "\" makes it protected (Master PCD): only \"0\" makes a key unprotected (Cache PCD)");
        const TiXmlNode* first = data->FirstChild();
        // Tells a value that is lost from one that is simply empty. With a comment first and the
        // text 5 after it, the first child is not text, so the value is empty although a 5 stands
        // there. The loop looks for such later text and warns once.
        if (first != nullptr && first->ToText() == nullptr && data->GetText() == nullptr) {
            for (const TiXmlNode* n = first; n != nullptr; n = n->NextSibling()) {
                if (n->ToText() == nullptr) continue;
                Warn(data, "the value of key \"" + std::string(key) +
                               "\" is empty: only text that comes first inside Data is its value");
                break;
            }
        }
        if (data->FirstChildElement() != nullptr)
            Warn(data->FirstChildElement(),
                 "elements inside Data are ignored (key \"" + std::string(key) + "\")");
        const TiXmlText* text = first != nullptr ? first->ToText() : nullptr;
        // Only the first child counts: text 5, then an element, then text 6 gives the value "5".
        std::string value = text != nullptr ? text->Value() : "";
        KeySite site{data->Row(), isProtected, value};
        auto& sites = mSites[{place.Id(), key}];
        for (const KeySite& earlier : sites) {
            if (earlier.isProtected == site.isProtected) {
                Warn(data, "key \"" + std::string(key) + "\" of " + place.Text() +
                               " is defined again (first on line " + std::to_string(earlier.line) +
                               "): the later value is the one kept");
            } else {
                Warn(data, "key \"" + std::string(key) + "\" of " + place.Text() +
                               " is defined for both the Master and the Cache PCD (first on line " +
                               std::to_string(earlier.line) + ")");
            }
            break;
        }
        // Added after the comparison, so a definition is not compared with itself. An entry in
        // mSites thus holds at least one site, which the calls to back() rely on.
        sites.push_back(site);
        // A later Payload is not walked, so its keys all share one place and this sets the same
        // value each time.
        if (place.payload) mPayloadId = place.Id();
    }

    // The product's licensing code names the subdomain the tagger reads.
    void CheckLicensingState() {
        auto code = mSites.find({mPayloadId, kKeyLicensingCode});
        if (code == mSites.end()) {
            mCheck->tagNote =
                "the payload sets no LicensingCode: its product's tag comes from another payload";
            return;
        }
        // The last definition is the one kept, so its value and its protection are the ones
        // judged.
        const KeySite& licensing = code->second.back();
        if (!licensing.isProtected)
            mCheck->warnings.push_back({licensing.line,
                                        "LicensingCode is unprotected (Cache PCD): the system reads "
                                        "it from the Master PCD only"});
        const std::string& licensingCode = licensing.value;
        // Stands in for the Master PCD's view of the product's subdomain: it takes the protected
        // keys only, since that is all the tagger would find there.
        std::map<std::string, std::string> master;
        bool held = false;
        for (const auto& entry : mSites) {
            // The value of LicensingCode is compared with the places: with the value ABC, the keys
            // of an element whose code is ABC are taken. An unprotected key there still marks the
            // subdomain as held but does not reach the master map.
            if (entry.first.first != licensingCode) continue;
            held = true;
            const KeySite& last = entry.second.back();
            const std::string& key = entry.first.second;
            // rfind with position 0 tests the beginning only, so this is a prefix test.
            bool stateKey = key.rfind("LicensingState.", 0) == 0;
            if (!last.isProtected && (stateKey || key.rfind(kKeyProductNamePrefix, 0) == 0))
                mCheck->warnings.push_back({last.line, "\"" + key +
                                                           "\" is unprotected (Cache PCD): the tagger reads "
                                                           "the Master PCD only"});
            if (stateKey) CheckStateKey(key, last);
            if (last.isProtected) master[key] = last.value;
        }
        if (!held) {
            mCheck->tagNote = "the product's tag is decided by the keys of subdomain \"" + licensingCode +
                              "\", which this file does not hold";
            return;
        }
        // Set only here, and the output reads the tag only when it is set; on the earlier returns
        // tagNote says why there is none.
        mCheck->forecast = true;
        // A key the file lacks is answered with an empty text, the same as a key with an empty
        // value. The callback refers to the local map, so it must not outlive this function.
        mCheck->tag = ForecastTag(licensingCode, [&master](const char* key) {
            auto found = master.find(key);
            return found != master.end() ? found->second : std::string();
        });
        // A tag and a disabled tag are both proper results. Other outcomes become a warning
        // without a line, so they count under --strict.
        if (mCheck->tag.outcome != TagForecast::Outcome::kTag &&
            mCheck->tag.outcome != TagForecast::Outcome::kDisabled)
            mCheck->warnings.push_back({0, "no tag: " + mCheck->tag.reason});
    }

    void CheckStateKey(const std::string& key, const KeySite& site) {
        // Has to name the keys the tagger reads: one left out here would be reported as unknown.
        static const std::vector<std::string> known = {
            kKeyStateProductNumber,     kKeyStateLanguageKind,   kKeyStateLanguageFlags,
            kKeyStateProductInfoStatus, kKeyStateProductVersion, kKeyStateEntitlementRequired,
            kKeyStateActivationStatus,  kKeyStateCategory,       kKeyStateSerialNumber};
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            mCheck->warnings.push_back({site.line, "unknown licensing state key \"" + key +
                                                       "\": the tagger does not read it" +
                                                       DidYouMean(key, known)});
            return;
        }
        // Values the tagger does not take fall back silently.
        ProductLicensingState state =
            ParseLicensingState([&](const char* k) { return key == k ? site.value : std::string(); });
        // Only the language kind and the entitlement are tested: a kind that yields no language,
        // or an entitlement that comes back changed, was not taken. An empty value is as good as
        // absent and is not reported.
        bool dropped = !site.value.empty() &&
                       ((key == kKeyStateLanguageKind && !state.hasLanguage) ||
                        (key == kKeyStateEntitlementRequired && state.entitlementRequired != site.value));
        if (dropped)
            mCheck->warnings.push_back({site.line, "\"" + site.value + "\" is not a value of " + key +
                                                       ": the tagger takes it as absent"});
    }

    FileCheck* mCheck;
    std::map<std::pair<std::string, std::string>, std::vector<KeySite>> mSites;  // (place, key)
    std::string mPayloadId;  // where the payload's own keys are kept
};

}  // namespace

FileCheck CheckFile(const std::string& path) {
    FileCheck check;
    check.file = path;
    const char* p = path.c_str();
    // The reader's own steps (parseconfig is this load and this reading), so
    // that the document is at hand for the lint. A FIFO or a device is refused
    // without waiting on it.
    ConfigFault fault;
    TiXmlDocument document;
    const TiXmlElement* root = LoadConfigDocument(p, &document, nullptr, nullptr, &fault);
    check.accepted = ReadConfigKeys(root, CollectKey, &check.keys, &fault) == kParseConfigRead;
    if (!check.accepted) {
        check.reason = RefusalReason(path, fault);
        return check;
    }
    // An install stamps the payload code into the file first, and refuses
    // (257) a file the stamp would change in more than the code.
    switch (CheckVeloraCodeStamp(p)) {
        case StampCheck::kChangesKeys:
            // The stamp comes first: an install stores none of the keys.
            check.accepted = false;
            check.keys.clear();
            check.reason =
                "an install refuses it (257): the file would not read back the same once the payload "
                "code is stamped into it, as bytes that are not UTF-8 come before an entity (&...;) "
                "and swallow its \"&\"; write the file in UTF-8";
            return check;
        case StampCheck::kCannotTell:
            check.warnings.push_back({0,
                                      "whether an install can stamp the payload code into the file "
                                      "cannot be told: no scratch file could be written"});
            break;
        case StampCheck::kKept:
        case StampCheck::kRefused: break;  // no Payload: an override, or refused by the stamp alone
    }
    std::string bytes;
    if (root == nullptr || !platform::ReadWholeFile(path.c_str(), true, &bytes)) return check;
    Linter(&check).Run(document, root, bytes);
    // In the file's order; what concerns the file as a whole comes last.
    std::stable_sort(check.warnings.begin(), check.warnings.end(),
                     [](const LintWarning& a, const LintWarning& b) {
                         return (a.line == 0 ? INT_MAX : a.line) < (b.line == 0 ? INT_MAX : b.line);
                     });
    return check;
}

}  // namespace vexctl
