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

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the parser, finding no node, gave up: the first byte that is not
// blank (after a byte order mark). False when the text holds none.
bool FirstMarkupPlace(const std::string& text, int* line, int* column) {
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    *line = 1;
    size_t lineStart = 0;
    for (; at < text.size() && IsBlank(text[at]); ++at) {
        if (text[at] != '\n') continue;
        ++*line;
        lineStart = at + 1;
    }
    *column = static_cast<int>(at - lineStart) + 1;
    return at < text.size();
}

// The parser's refusal as a fault. Where it found no node at all, its words
// ("Error document empty.") would wrongly call a file of text empty.
void NotWellFormed(const TiXmlDocument& doc, bool hasMarkupPlace, int line, int column, ConfigFault* fault) {
    if (doc.ErrorId() == TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY) {
        if (hasMarkupPlace)
            SetConfigFault(fault, ConfigFaultKind::kNotWellFormed, line, column,
                           "text where an element should start");
        else SetConfigFault(fault, ConfigFaultKind::kNotWellFormed, 0, 0, "the file is empty");
        return;
    }
    SetConfigFault(fault, ConfigFaultKind::kNotWellFormed, doc.ErrorRow(), doc.ErrorCol(),
                   doc.ErrorDesc() != nullptr ? doc.ErrorDesc() : "parse error");
}

// Checks the nesting and the attributes, then lets the parser read the same
// open file from its start, so the document is what the parser's own loader
// makes of the bytes.
bool ParseOpenFile(std::FILE* file, TiXmlDocument* doc, bool* roundTrips, ConfigFault* fault) {
    std::string bytes;
    if (!ReadAll(file, &bytes)) {
        SetConfigFault(fault, ConfigFaultKind::kCannotRead, platform::Error::kIo);
        return false;
    }
    switch (CheckMarkupLimits(&bytes, kMaxElementDepth, kMaxElementAttributes, roundTrips)) {
        case MarkupLimit::kWithin: break;
        case MarkupLimit::kTooDeep: SetConfigFault(fault, ConfigFaultKind::kTooDeep); return false;
        case MarkupLimit::kTooManyAttributes:
            SetConfigFault(fault, ConfigFaultKind::kTooManyAttributes);
            return false;
    }
    int line = 0;
    int column = 0;
    const bool hasMarkupPlace = FirstMarkupPlace(bytes, &line, &column);
    std::string().swap(bytes);
    std::rewind(file);
    if (doc->LoadFile(file)) return true;
    NotWellFormed(*doc, hasMarkupPlace, line, column, fault);
    return false;
}

TiXmlElement* ConfigurationRoot(TiXmlDocument* doc, ConfigFault* fault) {
    TiXmlElement* root = doc->RootElement();
    if (root != nullptr && std::strcmp(root->Value(), kRootName) == 0) return root;
    if (root != nullptr)
        SetConfigFault(fault, ConfigFaultKind::kWrongRoot, root->Row(), root->Column(), root->Value());
    else SetConfigFault(fault, ConfigFaultKind::kWrongRoot);
    return nullptr;
}

}  // namespace

TiXmlElement* LoadConfigDocument(const char* path, TiXmlDocument* doc, const platform::FileIdentity* written,
                                 bool* roundTrips, ConfigFault* fault) {
    char16_t wide[kWidePathUnits];
    if (!ConvertConfigPath(path, wide, fault)) return nullptr;
    // A FIFO or a device is refused at once, never waited on or read without end.
    platform::Error error = platform::Error::kNone;
    FileCloser file(platform::OpenFile(
        path, written != nullptr ? platform::OpenMode::kReadNoFollow : platform::OpenMode::kRead, &error));
    if (file.get() == nullptr) {
        SetConfigFault(fault,
                       error == platform::Error::kNotFound     ? ConfigFaultKind::kNotFound
                       : error == platform::Error::kNotRegular ? ConfigFaultKind::kNotRegularFile
                                                               : ConfigFaultKind::kCannotRead,
                       error);
        return nullptr;
    }
    if (written != nullptr) {
        platform::FileIdentity opened;
        if (!platform::IdentityOf(file.get(), &opened) || !(opened == *written)) {
            SetConfigFault(fault, ConfigFaultKind::kNotTheFileWritten);
            return nullptr;
        }
    }
    bool parsed = ParseOpenFile(file.get(), doc, roundTrips, fault);
    file.Close();
    if (!parsed) return nullptr;
    return ConfigurationRoot(doc, fault);
}

TiXmlElement* ParseConfigFile(std::FILE* file, TiXmlDocument* doc, ConfigFault* fault) {
    std::rewind(file);
    if (!ParseOpenFile(file, doc, nullptr, fault)) return nullptr;
    return ConfigurationRoot(doc, fault);
}

}  // namespace config
