#include "config/xml_nesting.h"

#include <cstring>
#include <string>

namespace config {

namespace {

// The scan walks the text the way the parser does, token by token, so that
// no markup it skips (a comment, a quoted value, a declaration) can hide
// elements the parser would open. The parser's own quirks are followed:
// - it normalises CR LF and CR to LF and stops at the first NUL;
// - a byte from 0x7F up counts as a letter, so it may start a name;
// - in UTF-8 mode (a byte order mark, or a first declaration whose encoding
//   is empty, "UTF-8" or "UTF8") a lead byte in text or in a quoted value
//   takes the next one to three bytes with it, whatever they are;
// - any syntax error ends the parse, so nothing after it is reached.
//
// Its writer does not always give back what it read: a character reference
// is written as the character (a blank it stood for is then trimmed), an "&"
// that starts no entity is dropped (the blanks around it then meet and are
// folded into one), a value of the declaration is written as it is,
// unescaped, an unquoted value gets quotes, and in UTF-8 mode a lead byte
// takes along bytes that do not continue its character, such as the "&" of
// an entity written after it. The scan notes where the text holds any of
// these.

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsLetter(unsigned char c) { return c >= 0x7F || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsNameChar(unsigned char c) {
    return IsLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The parser's prefix comparison; p is NUL-terminated.
bool StartsWith(const char* p, const char* text, bool ignoreCase) {
    for (; *text != '\0'; ++p, ++text) {
        if (*p == '\0') return false;
        if (ignoreCase ? Lower(*p) != Lower(*text) : *p != *text) return false;
    }
    return true;
}

class Scan {
public:
    Scan(const char* text, size_t maxDepth, size_t maxAttributes)
        : mText(text), mMaxDepth(maxDepth), mMaxAttributes(maxAttributes) {}

    // False when the text holds something the parser's writer may not give
    // back as it was read (above); valid after Run.
    bool roundTrips() const { return mRoundTrips; }

    MarkupLimit Run() {
        const char* p = mText;
        const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
        bool encodingKnown = false;
        if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
            mUtf8 = true;
            encodingKnown = true;
        }
        size_t depth = 0;
        p = SkipSpace(p);
        while (p != nullptr && *p != '\0') {
            if (*p != '<') {
                if (depth == 0) return MarkupLimit::kWithin;  // the parser stops at text outside the root
                p = Text(p);
            } else if (depth > 0 && p[1] == '/') {
                p = EndTag(p);
                --depth;
            } else if (StartsWith(p, "<?xml", true)) {
                std::string encoding;
                bool plain = true;
                p = Declaration(p, &encoding, &plain);
                if (p != nullptr && depth == 0 && !encodingKnown) {
                    // The parser decodes the value; a value that needs decoding
                    // leaves the mode in doubt, and doubt is refused.
                    if (!plain) return MarkupLimit::kTooDeep;
                    mUtf8 = encoding.empty() || StartsWith(encoding.c_str(), "UTF-8", true) ||
                            StartsWith(encoding.c_str(), "UTF8", true);
                    encodingKnown = true;
                }
            } else if (StartsWith(p, "<!--", false)) {
                p = SkipPast(p + 4, "-->");
            } else if (StartsWith(p, "<![CDATA[", false)) {
                p = SkipPast(p + 9, "]]>");
            } else if (p[1] == '_' || IsLetter(static_cast<unsigned char>(p[1]))) {
                // An element that is not empty counts, also one whose start
                // tag the parser fails on.
                bool empty = false;
                p = StartTag(p, &empty);
                if (mTooManyAttributes) return MarkupLimit::kTooManyAttributes;
                if (!empty && ++depth > mMaxDepth) return MarkupLimit::kTooDeep;
            } else {
                // A doctype, and a processing instruction too: the parser
                // ends any other "<?" or "<!" at its first ">", not at "?>",
                // and reads what follows as markup, so the scan must as well.
                p = SkipPast(p + 1, ">");
            }
            if (mOverrun) return MarkupLimit::kTooDeep;
            if (p != nullptr) p = SkipSpace(p);
        }
        // Where the scan lost the parser's track (an unterminated quote in a
        // declaration after the root, say) the parser may still have read a
        // document, and what its writer gives back is in doubt.
        if (p == nullptr) mRoundTrips = false;
        return MarkupLimit::kWithin;
    }

private:
    const char* SkipSpace(const char* p) const {
        const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
        for (;;) {
            if (mUtf8 && u[0] == 0xEF &&
                ((u[1] == 0xBB && u[2] == 0xBF) || (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)))) {
                u += 3;
            } else if (IsSpace(static_cast<char>(*u))) {
                ++u;
            } else {
                return reinterpret_cast<const char*>(u);
            }
        }
    }

    // Just past the next occurrence of end, or null (the parse ends there).
    static const char* SkipPast(const char* p, const char* end) {
        for (; *p != '\0'; ++p)
            if (StartsWith(p, end, false)) {
                while (*end++ != '\0') ++p;
                return p;
            }
        return nullptr;
    }

    // One character as the parser takes it in text and quoted values.
    const char* Char(const char* p) {
        unsigned char b = static_cast<unsigned char>(*p);
        int length = 1;
        if (mUtf8)
            length = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
        for (int i = 1; i < length; ++i) {
            if (p[i] == '\0') {
                mOverrun = true;  // the parser would read past the end
                return nullptr;
            }
            if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) mRoundTrips = false;
        }
        return p + length;
    }

    // Text content, up to the "<" that ends it.
    const char* Text(const char* p) {
        while (p != nullptr && *p != '\0' && *p != '<') p = Char(p);
        return p != nullptr && *p == '<' && p[1] != '\0' ? p : nullptr;
    }

    // A quoted value from its opening quote; just past the closing one.
    const char* Quoted(const char* p, std::string* value, bool* plain) {
        char quote = *p++;
        const char* start = p;
        while (p != nullptr && *p != '\0' && *p != quote) p = Char(p);
        if (p == nullptr || *p == '\0') return nullptr;
        if (value != nullptr) value->assign(start, p);
        if (plain != nullptr && value != nullptr && value->find('&') != std::string::npos) *plain = false;
        return p + 1;
    }

    // name, "=", value. Null where the parser fails.
    const char* Attribute(const char* p, std::string* value, bool* plain) {
        p = SkipSpace(p);
        if (*p != '_' && !IsLetter(static_cast<unsigned char>(*p))) return nullptr;
        while (*p == '_' || IsNameChar(static_cast<unsigned char>(*p))) ++p;
        p = SkipSpace(p);
        if (*p != '=') return nullptr;
        p = SkipSpace(p + 1);
        if (*p == '"' || *p == '\'') return Quoted(p, value, plain);
        mRoundTrips = false;
        const char* start = p;
        while (*p != '\0' && !IsSpace(*p) && *p != '/' && *p != '>') {
            if (*p == '"' || *p == '\'') return nullptr;
            ++p;
        }
        if (value != nullptr) value->assign(start, p);
        return p;
    }

    // From "<name"; just past ">" or "/>", or null. Every attribute the
    // parser takes counts, a duplicate too: it is compared with all earlier
    // ones before the parser refuses it.
    const char* StartTag(const char* p, bool* empty) {
        ++p;
        while (*p == '_' || IsNameChar(static_cast<unsigned char>(*p))) ++p;
        size_t attributes = 0;
        for (;;) {
            p = SkipSpace(p);
            if (*p == '\0') return nullptr;
            if (*p == '/') {
                if (p[1] != '>') return nullptr;
                *empty = true;
                return p + 2;
            }
            if (*p == '>') return p + 1;
            p = Attribute(p, nullptr, nullptr);
            if (p == nullptr) return nullptr;
            if (++attributes > mMaxAttributes) {
                mTooManyAttributes = true;
                return nullptr;
            }
        }
    }

    // From "</"; a name that does not match the open element ends the parse,
    // so reaching the first ">" is all that matters.
    static const char* EndTag(const char* p) { return SkipPast(p + 2, ">"); }

    // From "<?xml": the parser reads version, encoding and standalone as
    // attributes (quoted values may hold ">") and steps over anything else.
    const char* Declaration(const char* p, std::string* encoding, bool* plain) {
        p += 5;
        while (*p != '\0') {
            if (*p == '>') return p + 1;
            p = SkipSpace(p);
            const bool isEncoding = StartsWith(p, "encoding", true);
            if (isEncoding || StartsWith(p, "version", true) || StartsWith(p, "standalone", true)) {
                std::string value;
                bool valuePlain = true;
                p = Attribute(p, &value, &valuePlain);
                if (value.find_first_of("&\"'") != std::string::npos) mRoundTrips = false;
                if (isEncoding) {
                    *encoding = value;
                    *plain = valuePlain;
                }
            } else {
                while (*p != '\0' && *p != '>' && !IsSpace(*p)) ++p;
            }
            if (p == nullptr) return nullptr;
        }
        return nullptr;
    }

    const char* mText;
    size_t mMaxDepth;
    size_t mMaxAttributes;
    bool mUtf8 = false;
    bool mOverrun = false;
    bool mTooManyAttributes = false;
    bool mRoundTrips = true;
};

// The text as the parser's file loader hands it on: up to the first NUL,
// with CR LF and a lone CR as LF. In place, since the text only shrinks, and
// in runs from one CR to the next rather than byte by byte: every file read
// goes through here whole.
void Normalize(std::string* text) {
    const size_t nul = text->find('\0');
    char* const begin = &(*text)[0];
    const char* const end = begin + (nul != std::string::npos ? nul : text->size());
    char* out = begin;
    for (const char* p = begin; p < end;) {
        const void* found = std::memchr(p, '\r', static_cast<size_t>(end - p));
        const char* cr = found != nullptr ? static_cast<const char*>(found) : end;
        if (out != p) std::memmove(out, p, static_cast<size_t>(cr - p));
        out += cr - p;
        if (cr == end) break;
        *out++ = '\n';
        p = cr + 1;
        if (p < end && *p == '\n') ++p;
    }
    text->resize(static_cast<size_t>(out - begin));
}

// True when every "&" of the text starts one of the five named entities. An
// "&" anywhere counts, a comment's included: a cheap test that errs only on
// the safe side.
bool OnlyNamedEntities(const std::string& text) {
    static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1)) {
        bool named = false;
        for (const char* entity : kEntities)
            named = named || text.compare(at, std::strlen(entity), entity) == 0;
        if (!named) return false;
    }
    return true;
}

}  // namespace

MarkupLimit CheckMarkupLimits(const char* data, size_t size, size_t maxDepth, size_t maxAttributes,
                              bool* roundTrips) {
    if (data == nullptr) {
        if (roundTrips != nullptr) *roundTrips = true;
        return MarkupLimit::kWithin;
    }
    std::string text(data, size);
    return CheckMarkupLimits(&text, maxDepth, maxAttributes, roundTrips);
}

MarkupLimit CheckMarkupLimits(std::string* text, size_t maxDepth, size_t maxAttributes, bool* roundTrips) {
    if (roundTrips != nullptr) *roundTrips = true;
    Normalize(text);
    Scan scan(text->c_str(), maxDepth, maxAttributes);
    MarkupLimit result = scan.Run();
    if (roundTrips != nullptr) *roundTrips = scan.roundTrips() && OnlyNamedEntities(*text);
    return result;
}

}  // namespace config
