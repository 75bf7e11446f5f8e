#include "config/xml_nesting.h"

#include <cstring>

namespace {

bool StartsWith(const char* p, const char* end, const char* text) {
    size_t n = std::strlen(text);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, text, n) == 0;
}

// Position just past the first occurrence of text at or after p, or end.
const char* SkipPast(const char* p, const char* end, const char* text) {
    size_t n = std::strlen(text);
    for (; static_cast<size_t>(end - p) >= n; ++p) {
        if (std::memcmp(p, text, n) == 0) return p + n;
    }
    return end;
}

// The characters that may start an element name: letters, "_" and every byte
// of a multi-byte sequence, as the parser accepts them.
bool StartsName(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

}  // namespace

bool NestingWithinLimit(const char* data, size_t size, size_t maxDepth) {
    if (data == nullptr) return true;
    const char* p = data;
    const char* end = data + size;
    size_t depth = 0;
    while (p < end) {
        if (*p != '<') {
            ++p;
            continue;
        }
        if (StartsWith(p, end, "<!--")) {
            p = SkipPast(p + 4, end, "-->");
        } else if (StartsWith(p, end, "<![CDATA[")) {
            p = SkipPast(p + 9, end, "]]>");
        } else if (StartsWith(p, end, "</")) {
            p = SkipPast(p + 2, end, ">");
            if (depth > 0) --depth;
        } else if (p + 1 < end && StartsName(static_cast<unsigned char>(p[1]))) {
            // A start tag: ">" inside a quoted attribute value does not end it.
            const char* q = p + 1;
            char quote = '\0';
            while (q < end) {
                if (quote != '\0') {
                    if (*q == quote) quote = '\0';
                } else if (*q == '"' || *q == '\'') {
                    quote = *q;
                } else if (*q == '>') {
                    break;
                }
                ++q;
            }
            bool empty = q < end && q[-1] == '/' && quote == '\0';
            p = q < end ? q + 1 : end;
            if (!empty && ++depth > maxDepth) return false;
        } else {
            // Declarations, processing instructions and other markup end at
            // the first ">", which is where the parser ends them too.
            p = SkipPast(p + 1, end, ">");
        }
    }
    return true;
}
