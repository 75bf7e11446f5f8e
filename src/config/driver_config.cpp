// The temporary driver configuration file: the three bookkeeping keys of a
// payload in the application.xml format, read back through the key path.
#include "config/driver_config.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <tinyxml.h>

#include "common/file_helpers.h"
#include "platform/platform.h"
#include "services/pcd_layout.h"

using services::kKeyDefaultDriverPayload;
using services::kKeyInstallDate;
using services::kKeyKIVConfigPath;

namespace config {

namespace {

const char kNamePrefix[] = "driver_";
const char kNameTemplate[] = "driver_XXXXXX";
constexpr size_t kNameSuffixLength = 6;
const char kLetters[] = "abcdefghijklmnopqrstuvwxyz";

// True when reading the text back as element text would change it. The
// writer escapes every control character, so only plain blanks are exposed to
// the reader, which trims them at both ends and folds runs of them into one.
bool ReaderWouldAlter(const std::string& text) {
    if (text.empty()) return false;
    return text.front() == ' ' || text.back() == ' ' || text.find("  ") != std::string::npos;
}

void AddData(TiXmlElement* payload, const char* key, const std::string& text) {
    TiXmlElement* data = new TiXmlElement("Data");
    data->SetAttribute("key", key);
    TiXmlText* node = new TiXmlText(text.c_str());
    // A path such as "My  App" must come back as written: CDATA keeps its
    // blanks, where escaped text would lose them. CDATA cannot hold "]]>", and
    // the loader turns a CR in it into LF, which escaped text keeps.
    if (ReaderWouldAlter(text) && text.find("]]>") == std::string::npos &&
        text.find('\r') == std::string::npos)
        node->SetCDATA(true);
    data->LinkEndChild(node);
    payload->LinkEndChild(data);
}

bool BuildDocument(TiXmlDocument* doc, const char* configPath, const char* payloadCode,
                   const char* driverCode) {
    // Stored as absolute so that a later call from another directory still
    // finds the file.
    std::string absolutePath;
    if (!platform::AbsolutePath(configPath, &absolutePath)) return false;
    doc->LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    TiXmlElement* root = new TiXmlElement("Configuration");
    doc->LinkEndChild(root);
    TiXmlElement* payload = new TiXmlElement("Payload");
    payload->SetAttribute("veloraCode", payloadCode);
    root->LinkEndChild(payload);
    AddData(payload, kKeyDefaultDriverPayload, driverCode);
    AddData(payload, kKeyInstallDate,
            std::to_string(static_cast<unsigned long long>(platform::UnixTimeSeconds())));
    AddData(payload, kKeyKIVConfigPath, absolutePath);
    return true;
}

// kDriverFileNotWritten, with what stood in the way for a caller that asked.
int NotWritten(ConfigFault* fault, const char* why) {
    SetConfigFault(fault, ConfigFaultKind::kNotWritten, 0, 0, why);
    return kDriverFileNotWritten;
}

// How many random names are tried once the 26 lettered ones are taken.
constexpr int kRandomNameAttempts = 64;

// Letters nobody can foresee for a fallback name: the system's random
// source, mixed with the clock and the attempt so that a weak source still
// gives a different name each time.
void FillRandomLetters(char* letters, size_t count, int attempt) {
    std::random_device source;
    uint64_t x = (static_cast<uint64_t>(source()) << 32) ^ source() ^
                 static_cast<uint64_t>(platform::UnixTimeMilliseconds()) ^
                 (static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15ULL);
    for (size_t i = 0; i < count; ++i) {
        x ^= x >> 31;
        x *= 0xBF58476D1CE4E5B9ULL;
        x ^= x >> 29;
        letters[i] = kLetters[x % (sizeof kLetters - 1)];
    }
}

// Creates the name in path exclusively and without following a link. Null
// with *taken set when the name is taken (also by a planted link or a file
// made meanwhile); null with it clear, and the system's reason in *error, on
// any other failure.
std::FILE* CreateIfFree(const char* path, bool* taken, platform::Error* error) {
    *taken = true;
    if (platform::EntryExists(path)) return nullptr;
    std::FILE* file = platform::OpenFile(path, platform::OpenMode::kCreateHeld, error);
    if (file == nullptr && *error != platform::Error::kExists) *taken = false;
    return file;
}

// Creates the first free "driver_<letter><five thread digits>"; a name that
// is taken moves on to the next letter. When all 26 are taken (planted by
// another user of the folder, say), "driver_" and six random letters are
// tried, so that no number of planted files keeps the file from a name.
// Null with the reason in *fault when no file was made.
std::FILE* CreateUniqueFile(char* path, ConfigFault* fault) {
    // path ends with the template; its first "X" is the letter.
    char* letter = path + std::strlen(path) - 6;
    unsigned long digits = platform::ThreadId() % 100000;
    for (int i = 4; i >= 0; --i) {
        letter[1 + i] = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    bool taken = true;
    platform::Error error = platform::Error::kNone;
    for (const char* l = kLetters; *l != '\0' && taken; ++l) {
        *letter = *l;
        std::FILE* file = CreateIfFree(path, &taken, &error);
        if (file != nullptr) return file;
    }
    for (int attempt = 0; attempt < kRandomNameAttempts && taken; ++attempt) {
        FillRandomLetters(letter, 6, attempt);
        std::FILE* file = CreateIfFree(path, &taken, &error);
        if (file != nullptr) return file;
    }
    if (taken) SetConfigFault(fault, ConfigFaultKind::kNoFreeName);
    else SetConfigFault(fault, ConfigFaultKind::kNotWritten, error);
    return nullptr;
}

}  // namespace

int create_driver_config_file(const char* configPath, const char* payloadCode, const char* driverCode,
                              char* pathBuffer, size_t pathBufferSize, platform::FileIdentity* written,
                              std::FILE** held, ConfigFault* fault) {
    if (configPath == nullptr || payloadCode == nullptr || driverCode == nullptr || pathBuffer == nullptr ||
        pathBufferSize == 0)
        return NotWritten(fault, "a path, a code or the path buffer is missing");
    TiXmlDocument doc;
    if (!BuildDocument(&doc, configPath, payloadCode, driverCode))
        return NotWritten(fault, "the configuration file's absolute path cannot be told");

    std::string reported;
    if (!platform::TempDirectory(&reported) || reported.empty()) {
        SetConfigFault(fault, ConfigFaultKind::kNoTempDirectory);
        return kDriverFileNoTempDirectory;
    }
    // A directory, separator and name that do not fit the buffer are refused, never cut.
    if (!common::TempDirectory(pathBuffer, pathBufferSize) ||
        !common::BoundedAppend(pathBuffer, platform::kPathSeparator, 1, pathBufferSize) ||
        !common::BoundedAppend(pathBuffer, kNameTemplate, sizeof kNameTemplate, pathBufferSize))
        return NotWritten(fault, "the file's path does not fit the path buffer");

    platform::SweepAbandonedFiles(reported.c_str(), kNamePrefix, kNameSuffixLength);
    std::FILE* file = CreateUniqueFile(pathBuffer, fault);
    if (file == nullptr) return kDriverFileNotWritten;
    bool saved = written == nullptr || platform::IdentityOf(file, written);
    saved = saved && doc.SaveFile(file);
    if (held != nullptr) {
        // Flushed for the read back by name; the stream keeps the hold.
        if (saved && std::fflush(file) == 0) {
            *held = file;
            return kDriverFileWritten;
        }
        saved = false;
    }
    if (std::fclose(file) != 0) saved = false;
    if (!saved) SetConfigFault(fault, ConfigFaultKind::kNotWritten, platform::Error::kIo);
    return saved ? kDriverFileWritten : kDriverFileNotWritten;
}

}  // namespace config
