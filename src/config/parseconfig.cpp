#include "config/parseconfig.h"

#include <cstring>
#include <string>

#include <tinyxml.h>

#include "config/config_document.h"

namespace config {

namespace {

enum class ElementResult { kDone, kStopped, kFailed };

// The code of an element's keys: "veloraCode", else "defaultVeloraCode",
// else none.
const char* ElementCode(const TiXmlElement* element) {
    const char* code = element->Attribute("veloraCode");
    // Only an absent attribute falls through to the default: veloraCode="" is kept as an empty
    // code.
    if (code == nullptr) code = element->Attribute("defaultVeloraCode");
    return code;
}

// The text of the first child node when it is text (CDATA included), else "".
const char* DataValue(const TiXmlElement* data) {
    // In <Data key="a"><!--x-->v</Data> the first child is the comment, so the value is ""
    // although text follows.
    const TiXmlNode* first = data->FirstChild();
    const TiXmlText* text = first != nullptr ? first->ToText() : nullptr;
    return text != nullptr ? text->Value() : "";
}

// A refusal at node, for a caller that asked.
ElementResult Refused(ConfigFault* fault, ConfigFaultKind kind, const TiXmlNode* node, std::string detail) {
    SetConfigFault(fault, kind, node->Row(), node->Column(), std::move(detail));
    return ElementResult::kFailed;
}

std::string AttributeNames(const TiXmlElement* element) {
    std::string names;
    for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next())
        names += std::string(a->Name()) + " ";
    return names;
}

ElementResult ReadElement(const TiXmlNode* node, const char* name, ParseConfigCallback callback,
                          void* userData, ConfigFault* fault) {
    // The search by value also matches comments and text; those are not keys.
    const TiXmlElement* element = node->ToElement();
    if (element == nullptr) return Refused(fault, ConfigFaultKind::kNotAnElement, node, name);
    if (std::strcmp(element->Value(), "Payload") != 0 && std::strcmp(element->Value(), "Other") != 0)
        return Refused(fault, ConfigFaultKind::kNotAnElement, node, name);
    const char* code = ElementCode(element);
    for (const TiXmlNode* child = element->FirstChild("Data"); child != nullptr;
         child = child->NextSibling("Data")) {
        const TiXmlElement* data = child->ToElement();
        if (data == nullptr) return Refused(fault, ConfigFaultKind::kNotAnElement, child, "Data");
        const char* key = data->Attribute("key");
        if (key == nullptr)
            return Refused(fault, ConfigFaultKind::kDataWithoutKey, data, AttributeNames(data));
        // Only an explicit "0" makes a key unprotected.
        const char* protection = data->Attribute("protected");
        int isProtected = protection == nullptr || std::strcmp(protection, "0") != 0 ? 1 : 0;
        if (callback != nullptr && callback(userData, code, key, DataValue(data), isProtected) != 0)
            return ElementResult::kStopped;
    }
    return ElementResult::kDone;
}

}  // namespace

int ReadConfigKeys(const TiXmlElement* root, ParseConfigCallback callback, void* userData,
                   ConfigFault* fault) {
    if (root == nullptr) return kParseConfigFailed;
    // The first "Payload" only, then every "Other" wherever it stands.
    const TiXmlNode* payload = root->FirstChild("Payload");
    if (payload != nullptr) {
        ElementResult result = ReadElement(payload, "Payload", callback, userData, fault);
        if (result == ElementResult::kFailed) return kParseConfigFailed;
        if (result == ElementResult::kStopped) return kParseConfigRead;
    }
    for (const TiXmlNode* other = root->FirstChild("Other"); other != nullptr;
         other = other->NextSibling("Other")) {
        ElementResult result = ReadElement(other, "Other", callback, userData, fault);
        if (result == ElementResult::kFailed) return kParseConfigFailed;
        if (result == ElementResult::kStopped) return kParseConfigRead;
    }
    return kParseConfigRead;
}

int parseconfig(const char* path, ParseConfigCallback callback, void* userData, ConfigFault* fault) {
    TiXmlDocument doc;
    return ReadConfigKeys(LoadConfigDocument(path, &doc, nullptr, nullptr, fault), callback, userData, fault);
}

int parseconfig_written_file(const char* path, const platform::FileIdentity& written,
                             ParseConfigCallback callback, void* userData, ConfigFault* fault) {
    TiXmlDocument doc;
    return ReadConfigKeys(LoadConfigDocument(path, &doc, &written, nullptr, fault), callback, userData,
                          fault);
}

}  // namespace config
