// vexctl check: reads an application.xml with the system's own reader and
// lists every key it would store, or says why the file would be refused.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <tinyxml.h>

#include "commands.h"
#include "config/parseconfig.h"
#include "config/path_conversion.h"
#include "config/xml_nesting.h"
#include "output.h"
#include "platform/platform.h"

namespace vexctl {

namespace {

struct CheckedKey {
    bool hasCode;
    std::string code;
    std::string key;
    std::string value;
    bool isProtected;
};

int CollectKey(void* userData, const char* code, const char* key, const char* value,
               int isProtected) {
    auto* keys = static_cast<std::vector<CheckedKey>*>(userData);
    keys->push_back({code != nullptr, code != nullptr ? code : "", key, value, isProtected != 0});
    return 0;
}

std::string Where(const TiXmlNode* node) {
    return "line " + std::to_string(node->Row()) + ", column " + std::to_string(node->Column());
}

// The first element of a "Payload" or "Other" element that the reader
// would refuse, in the order the reader walks them.
std::string ElementFault(const TiXmlNode* node, const char* name) {
    if (node->ToElement() == nullptr)
        return "a \"" + std::string(name) + "\" that is not an element (" + Where(node) + ")";
    for (const TiXmlNode* data = node->FirstChild("Data"); data != nullptr;
         data = data->NextSibling("Data")) {
        const TiXmlElement* element = data->ToElement();
        if (element == nullptr)
            return "a \"Data\" that is not an element (" + Where(data) + ")";
        if (element->Attribute("key") == nullptr)
            return "a \"Data\" element without a \"key\" attribute (" + Where(data) + ")";
    }
    return "";
}

bool ReadAll(std::FILE* file, std::string* out) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) out->append(buf, n);
    return std::ferror(file) == 0;
}

// Why the reader refused the file. The reader answers only -1, so this
// looks at the file again, in the reader's order, to name the first fault.
std::string RefusalReason(const std::string& path) {
    // The reader converts the path into 260 UTF-16 units, terminator included.
    char16_t wide[kWidePathUnits];
    platform::ConvertResult converted = platform::Utf8ToUtf16(path.c_str(), wide, kWidePathUnits);
    // The reader has then written its messages, which end without a line end.
    if (converted != platform::ConvertResult::kOk) std::cerr << std::endl;
    switch (converted) {
        case platform::ConvertResult::kOk: break;
        case platform::ConvertResult::kInsufficientBuffer:
            return "the path is longer than the reader takes (259 UTF-16 units); move the file";
        default: return "the path is not valid UTF-8";
    }
    if (!platform::EntryExists(path.c_str())) return "no such file: " + path;
    if (platform::IsDirectory(path.c_str())) return path + " is a directory; name the application.xml in it";
    std::FILE* file = platform::OpenFile(path.c_str(), platform::OpenMode::kRead);
    if (file == nullptr) return "cannot open " + path + ": " + std::strerror(errno);
    // The parser recurses once per level: it must not see what the reader
    // would not give it.
    std::string bytes;
    if (!ReadAll(file, &bytes)) {
        int error = errno;
        std::fclose(file);
        return "cannot read " + path + ": " + std::strerror(error);
    }
    if (!NestingWithinLimit(bytes.data(), bytes.size(), kMaxElementDepth)) {
        std::fclose(file);
        return "elements are nested deeper than " + std::to_string(kMaxElementDepth) + " levels";
    }
    std::rewind(file);
    TiXmlDocument document;
    bool loaded = document.LoadFile(file);
    std::fclose(file);
    if (!loaded) {
        std::string reason = "not well-formed XML: ";
        reason += document.ErrorDesc() != nullptr ? document.ErrorDesc() : "parse error";
        if (document.ErrorRow() > 0)
            reason += " (line " + std::to_string(document.ErrorRow()) + ", column " +
                      std::to_string(document.ErrorCol()) + ")";
        return reason;
    }
    const TiXmlElement* root = document.RootElement();
    if (root == nullptr) return "the document has no root element; expected \"Configuration\"";
    if (std::strcmp(root->Value(), "Configuration") != 0)
        return "the root element is \"" + std::string(root->Value()) +
               "\"; expected \"Configuration\"";
    const TiXmlNode* payload = root->FirstChild("Payload");
    std::string fault = payload != nullptr ? ElementFault(payload, "Payload") : "";
    for (const TiXmlNode* other = root->FirstChild("Other"); fault.empty() && other != nullptr;
         other = other->NextSibling("Other"))
        fault = ElementFault(other, "Other");
    if (!fault.empty()) return "the file holds " + fault;
    return "the reader refused the file";
}

const char* DatabaseOf(const CheckedKey& key) { return key.isProtected ? "Master" : "Cache"; }

}  // namespace

int RunCheck(const GlobalOptions& global, const std::string& file) {
    std::vector<CheckedKey> keys;
    int result = parseconfig(file.c_str(), CollectKey, &keys);
    std::string reason = result == 0 ? "" : RefusalReason(file);

    if (global.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const CheckedKey& k : keys) {
            list.push_back({{"code", k.hasCode ? nlohmann::json(k.code) : nlohmann::json(nullptr)},
                            {"key", k.key},
                            {"value", k.value},
                            {"protected", k.isProtected},
                            {"database", DatabaseOf(k)}});
        }
        nlohmann::json out = {{"file", file}, {"accepted", result == 0}, {"keys", list}};
        if (result != 0) out["reason"] = reason;
        PrintJson(out);
    } else if (result == 0) {
        std::cout << file << ": accepted, " << keys.size() << (keys.size() == 1 ? " key" : " keys")
                  << std::endl;
        if (!keys.empty()) {
            size_t codeWidth = 4, keyWidth = 3;
            for (const CheckedKey& k : keys) {
                codeWidth = std::max(codeWidth, k.hasCode ? k.code.size() : 6);
                keyWidth = std::max(keyWidth, k.key.size());
            }
            std::cout << std::left << std::setw(static_cast<int>(codeWidth)) << "CODE" << "  "
                      << std::setw(static_cast<int>(keyWidth)) << "KEY" << "  "
                      << std::setw(8) << "DATABASE" << "  VALUE" << std::endl;
            for (const CheckedKey& k : keys) {
                std::cout << std::left << std::setw(static_cast<int>(codeWidth))
                          << (k.hasCode ? k.code : "(none)") << "  "
                          << std::setw(static_cast<int>(keyWidth)) << k.key << "  "
                          << std::setw(8) << DatabaseOf(k) << "  " << k.value << std::endl;
            }
        }
    }
    if (result != 0) {
        PrintError(file + ": refused: " + reason);
        if (!keys.empty())
            PrintError(std::to_string(keys.size()) + (keys.size() == 1 ? " key was" : " keys were") +
                       " read before the fault; an install would already have stored them");
        return kExitStatus;
    }
    return kExitOk;
}

}  // namespace vexctl
