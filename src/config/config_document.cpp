#include "config/config_document.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <tinyxml.h>

#include "config/path_conversion.h"
#include "config/xml_nesting.h"
#include "platform/platform.h"

namespace config {

namespace {

const char kRootName[] = "Configuration";

// Closes the file exactly once, also when the parse throws.
class FileCloser {
public:
    explicit FileCloser(std::FILE* file) : mFile(file) {}
    ~FileCloser() { Close(); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
    std::FILE* get() const { return mFile; }
    void Close() {
        if (mFile != nullptr) std::fclose(mFile);
        mFile = nullptr;
    }

private:
    std::FILE* mFile;
};

bool ReadAll(std::FILE* file, std::string* out) {
    // Room for the whole file at once where its length can be told, rather
    // than growing (and copying) the text in steps.
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long length = std::ftell(file);
        if (length > 0) out->reserve(static_cast<size_t>(length));
    }
    std::rewind(file);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) out->append(buf, n);
    return std::ferror(file) == 0;
}

// Checks the nesting and the attributes, then lets the parser read the same
// open file from its start, so the document is what the parser's own loader
// makes of the bytes.
bool ParseOpenFile(std::FILE* file, TiXmlDocument* doc, bool* roundTrips) {
    std::string bytes;
    if (!ReadAll(file, &bytes)) return false;
    if (CheckMarkupLimits(&bytes, kMaxElementDepth, kMaxElementAttributes, roundTrips) !=
        MarkupLimit::kWithin)
        return false;
    std::string().swap(bytes);
    std::rewind(file);
    return doc->LoadFile(file);
}

TiXmlElement* ConfigurationRoot(TiXmlDocument* doc) {
    TiXmlElement* root = doc->RootElement();
    if (root == nullptr || std::strcmp(root->Value(), kRootName) != 0) return nullptr;
    return root;
}

}  // namespace

TiXmlElement* LoadConfigDocument(const char* path, TiXmlDocument* doc, const platform::FileIdentity* written,
                                 bool* roundTrips) {
    char16_t wide[kWidePathUnits];
    if (!ConvertConfigPath(path, wide)) return nullptr;
    // A FIFO or a device is refused at once, never waited on or read without end.
    FileCloser file(platform::OpenFile(
        path, written != nullptr ? platform::OpenMode::kReadNoFollow : platform::OpenMode::kRead));
    if (file.get() == nullptr) return nullptr;
    if (written != nullptr) {
        platform::FileIdentity opened;
        if (!platform::IdentityOf(file.get(), &opened) || !(opened == *written)) return nullptr;
    }
    bool parsed = ParseOpenFile(file.get(), doc, roundTrips);
    file.Close();
    if (!parsed) return nullptr;
    return ConfigurationRoot(doc);
}

TiXmlElement* ParseConfigFile(std::FILE* file, TiXmlDocument* doc) {
    std::rewind(file);
    if (!ParseOpenFile(file, doc, nullptr)) return nullptr;
    return ConfigurationRoot(doc);
}

}  // namespace config
