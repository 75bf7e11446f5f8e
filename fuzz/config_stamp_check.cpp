// The application.xml loader on files that the payload-code stamp may skip
// reading back: whenever the scan says the text round-trips, the saved
// document must give the reader exactly the keys of the stamped one.
#include <cstdio>
#include <cstring>
#include <string>

#include <tinyxml.h>

#include "config/config_document.h"
#include "config/parseconfig.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/work_files.h"
#include "platform/platform.h"

using config::LoadConfigDocument;
using config::ParseConfigFile;
using config::ReadConfigKeys;

namespace fuzzcheck {

namespace {

// Writes each text as its length, a colon and the text, so different key lists can't run together
// into one view: "ab", "c" gives 2:ab1:c, while "a", "bc" gives 1:a2:bc. A null text gives "-",
// apart from an empty one, which gives "0:".
int Append(void* userData, const char* code, const char* key, const char* value, int isProtected) {
    std::string* out = static_cast<std::string*>(userData);
    for (const char* field : {code, key, value}) {
        if (field == nullptr) {
            *out += '-';
        } else {
            *out += std::to_string(std::strlen(field)) + ':' + field;
        }
    }
    *out += isProtected != 0 ? 'P' : 'U';
    return 0;
}

std::string View(const TiXmlElement* root) {
    std::string view;
    // ReadConfigKeys runs Append on the view before its result is added, so the mark comes last. A
    // failed read thus differs from a successful one even when both delivered the same keys.
    view += ReadConfigKeys(root, Append, &view) == 0 ? "." : "!";
    return view;
}

}  // namespace

std::string CheckConfigRoundTrip(const std::string& input) {
    const std::string dir = WorkDir() + platform::kPathSeparator;
    const std::string inputPath = dir + "stamp-input.xml";
    if (!WriteFileBytes(inputPath, input)) return "cannot write " + inputPath;

    TiXmlDocument doc;
    bool roundTrips = false;
    TiXmlElement* root = LoadConfigDocument(inputPath.c_str(), &doc, nullptr, &roundTrips);
    if (root == nullptr || !roundTrips) return "";
    TiXmlNode* node = root->FirstChild("Payload");
    // FirstChild matches nodes by value, so a comment whose text is Payload can be found too;
    // ToElement gives null for it and the input is passed over.
    TiXmlElement* payload = node != nullptr ? node->ToElement() : nullptr;
    if (payload == nullptr) return "";
    payload->SetAttribute("veloraCode", "PAY-1");
    // Taken after the attribute is set, because the saved file holds the stamp as well.
    const std::string expected = View(root);

    const std::string outputPath = dir + "stamp-output.xml";
    std::FILE* out = std::fopen(outputPath.c_str(), "w+b");
    if (out == nullptr) return "cannot write " + outputPath;
    std::string failure;
    // C requires a flush between writing a stream and reading it; the flush also brings out write
    // errors still held back in the buffer.
    if (!doc.SaveFile(out) || std::fflush(out) != 0) {
        failure = "the document cannot be saved";
    } else {
        TiXmlDocument saved;
        const TiXmlElement* back = ParseConfigFile(out, &saved);
        if (back == nullptr) {
            failure = "a text the scan calls round-tripping is not read back after a save";
        } else if (View(back) != expected) {
            failure = "a text the scan calls round-tripping reads back with other keys";
        }
    }
    std::fclose(out);
    return failure;
}

}  // namespace fuzzcheck
