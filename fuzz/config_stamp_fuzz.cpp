// Feeds arbitrary bytes to the application.xml loader as a file that the
// payload-code stamp may skip reading back: whenever the scan says the text
// round-trips, the saved document must give the reader exactly the keys of
// the stamped one.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tinyxml.h>

#include "config/config_document.h"
#include "config/parseconfig.h"

namespace {

// One key becomes its three texts and a closing P or U: a null code, key "ab", an empty value and
// isProtected 0 give -2:ab0:U. The lengths keep the borders between the texts clear whatever bytes
// they hold.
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
    view += ReadConfigKeys(root, Append, &view) == 0 ? "." : "!";
    return view;
}

// An unset or empty TMPDIR falls back to the current directory. The process id ends the name, so
// fuzzers running side by side keep apart: "stamp-input-" in process 42 then gives
// ./stamp-input-42.
std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && dir[0] != '\0' ? dir : ".") + "/" + name + std::to_string(::getpid());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = TempPath("stamp-input-");
    static const std::string output = TempPath("stamp-output-");
    // Truncates the file of the run before, so a shorter input leaves none of the old bytes
    // behind.
    std::FILE* in = std::fopen(input.c_str(), "wb");
    if (in == nullptr) std::abort();
    std::fwrite(data, 1, size, in);
    std::fclose(in);

    TiXmlDocument doc;
    bool roundTrips = false;
    TiXmlElement* root = LoadConfigDocument(input.c_str(), &doc, nullptr, &roundTrips);
    // Inputs outside the property end here quietly; an abort would count as a finding.
    if (root == nullptr || !roundTrips) return 0;
    TiXmlNode* node = root->FirstChild("Payload");
    TiXmlElement* payload = node != nullptr ? node->ToElement() : nullptr;
    if (payload == nullptr) return 0;
    payload->SetAttribute("veloraCode", "PAY-1");
    const std::string expected = View(root);

    std::FILE* out = std::fopen(output.c_str(), "w+b");
    if (out == nullptr || !doc.SaveFile(out) || std::fflush(out) != 0) std::abort();
    TiXmlDocument saved;
    const TiXmlElement* back = ParseConfigFile(out, &saved);
    // The null check comes first, so View gets a root that was read.
    if (back == nullptr || View(back) != expected) std::abort();
    std::fclose(out);
    return 0;
}
