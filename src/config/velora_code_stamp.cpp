// The payload-code stamp: "veloraCode" of the first "Payload" element.
#include <cstdio>
#include <cstring>
#include <string>

#include <tinyxml.h>

#include "config/config_document.h"
#include "config/driver_config.h"
#include "config/parseconfig.h"
#include "platform/platform.h"

namespace config {

namespace {

void AppendField(std::string* out, const char* text) {
    if (text == nullptr) {
        *out += '-';  // a null code, apart from every text
        return;
    }
    const size_t length = std::strlen(text);
    *out += std::to_string(length);
    *out += ':';
    out->append(text, length);
}

int AppendKey(void* userData, const char* code, const char* key, const char* value, int isProtected) {
    std::string* out = static_cast<std::string*>(userData);
    AppendField(out, code);
    AppendField(out, key);
    AppendField(out, value);
    *out += isProtected != 0 ? 'P' : 'U';
    return 0;
}

// Every key the reader reports from the document, with its code, value and
// protection, and where the reading ends, as one text to compare.
std::string ReaderView(const TiXmlElement* root) {
    std::string view;
    int result = ReadConfigKeys(root, AppendKey, &view);
    view += result == 0 ? "." : "!";
    return view;
}

// A code of printable ASCII is written as an escaped attribute value and
// read back as it was, whatever the file's encoding.
bool IsPlainAscii(const char* text) {
    for (; *text != '\0'; ++text)
        if (static_cast<unsigned char>(*text) < 0x20 || static_cast<unsigned char>(*text) >= 0x7F)
            return false;
    return true;
}

// The saved file read back as the reader will read it must give exactly the
// keys the stamped document holds.
bool ReadsBackAs(std::FILE* saved, const std::string& expected) {
    TiXmlDocument doc;
    const TiXmlElement* root = ParseConfigFile(saved, &doc);
    return root != nullptr && ReaderView(root) == expected;
}

// Loads the file and sets the code in the document. False when there is no
// "Payload" element to stamp. *compare tells whether the saved file must be
// read back, and *expected is then what it must read as.
bool StampDocument(const char* configPath, const char* payloadCode, TiXmlDocument* doc, bool* compare,
                   std::string* expected, ConfigFault* fault) {
    bool roundTrips = false;
    TiXmlElement* root = LoadConfigDocument(configPath, doc, nullptr, &roundTrips, fault);
    if (root == nullptr) return false;
    // Found with the reader's search, so a comment reading "Payload" that
    // comes first is refused here just as the reader refuses it.
    TiXmlNode* node = root->FirstChild("Payload");
    TiXmlElement* payload = node != nullptr ? node->ToElement() : nullptr;
    if (payload == nullptr) {
        SetConfigFault(fault, ConfigFaultKind::kNoPayload);
        return false;
    }
    payload->SetAttribute("veloraCode", payloadCode);
    // The parser does not always read back what its writer wrote: bytes that
    // are not UTF-8 in a UTF-8 file swallow the "&" of the next entity, so
    // every save would add another "amp;" to a key or a value. Where the text
    // holds anything of the kind, the saved file is read back and compared.
    *compare = !roundTrips || !IsPlainAscii(payloadCode);
    if (*compare) *expected = ReaderView(root);
    return true;
}

}  // namespace

StampCheck CheckVeloraCodeStamp(const char* configPath) {
    TiXmlDocument doc;
    bool compare = false;
    std::string expected;
    if (!StampDocument(configPath, "PAYLOAD-CODE", &doc, &compare, &expected, nullptr))
        return StampCheck::kRefused;
    if (!compare) return StampCheck::kKept;
    // A scratch stream, never the file itself.
    std::FILE* scratch = std::tmpfile();
    if (scratch == nullptr) return StampCheck::kCannotTell;
    bool saved = doc.SaveFile(scratch) && std::fflush(scratch) == 0;
    doc.Clear();
    bool kept = saved && ReadsBackAs(scratch, expected);
    std::fclose(scratch);
    return !saved ? StampCheck::kCannotTell : kept ? StampCheck::kKept : StampCheck::kChangesKeys;
}

int set_velora_code(const char* configPath, const char* payloadCode, ConfigFault* fault) {
    return StampAndReadKeys(configPath, payloadCode, nullptr, nullptr, nullptr, fault);
}

int StampAndReadKeys(const char* configPath, const char* payloadCode, ParseConfigCallback callback,
                     void* userData, int* readResult, ConfigFault* fault) {
    if (readResult != nullptr) *readResult = kParseConfigFailed;
    if (payloadCode == nullptr) {
        SetConfigFault(fault, ConfigFaultKind::kNotWritten);
        return kStampRefused;
    }
    TiXmlDocument doc;
    bool compare = false;
    std::string expected;
    if (!StampDocument(configPath, payloadCode, &doc, &compare, &expected, fault)) return kStampRefused;

    // The file is replaced only once the new content is safely on disk; an
    // application.xml reached through a link is rewritten where it points.
    platform::AtomicRewrite rewrite;
    platform::Error error = platform::Error::kNone;
    if (!rewrite.Begin(configPath, /*refuseLinks=*/false, &error)) {
        SetConfigFault(fault, ConfigFaultKind::kNotWritten, error);
        return kStampRefused;
    }
    if (!doc.SaveFile(rewrite.stream()) || std::fflush(rewrite.stream()) != 0) {
        rewrite.Abandon();
        SetConfigFault(fault, ConfigFaultKind::kNotWritten, platform::Error::kIo);
        return kStampSaveFailed;
    }
    // The keys come from a document that reads as the saved file does: the
    // stamped one where the parser gives back what it wrote, else the saved
    // file read back (and then compared), so the file is parsed once.
    TiXmlDocument savedDoc;
    const TiXmlElement* keysRoot = doc.RootElement();
    if (compare) {
        doc.Clear();  // one document in memory at a time
        keysRoot = ParseConfigFile(rewrite.stream(), &savedDoc);
        if (keysRoot == nullptr || ReaderView(keysRoot) != expected) {
            // A file the stamp would change in anything but the payload's
            // code is left as it is.
            rewrite.Abandon();
            SetConfigFault(fault, ConfigFaultKind::kStampChangesKeys);
            return kStampRefused;
        }
    }
    if (!rewrite.Commit(nullptr, &error)) {
        SetConfigFault(fault, ConfigFaultKind::kNotWritten, error);
        return kStampSaveFailed;
    }
    if (readResult != nullptr) *readResult = ReadConfigKeys(keysRoot, callback, userData, fault);
    return kStampWritten;
}

}  // namespace config
