/*
 * Checks, escapes and decodes XML character data held as byte strings. The check walks the text
 * one UTF-8 sequence at a time and tests each code point against the XML 1.0 character range;
 * decoding puts numeric references through the same range test before it encodes them back to
 * UTF-8. Escaping and decoding copy other bytes unchanged without checking their UTF-8, so a
 * caller that needs well-formed text has to run the check as well. Nothing is kept between calls.
 */
#include "swtag/xml_text.h"

#include <cstdint>

namespace swtag {

namespace {

// Reads one UTF-8 sequence at text[i]; false when it is malformed, overlong,
// a surrogate or beyond U+10FFFF.
bool NextCodePoint(const std::string& text, size_t* i, uint32_t* cp) {
    // *i must be below text.size(). On failure neither *i nor *cp is changed. The cast matters
    // where char is signed: 0xE2 would otherwise be negative and miss the range tests below.
    const unsigned char c = static_cast<unsigned char>(text[*i]);
    size_t extra;
    uint32_t value;
    if (c < 0x80) {
        *cp = c;
        ++*i;
        return true;
    } else if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        value = c & 0x07;
    } else {
        // Reached by a stray continuation byte (0x80 to 0xBF), by 0xC0 and 0xC1, which could only
        // start overlong forms, and by 0xF5 and up, which would pass U+10FFFF.
        return false;
    }
    if (*i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
        const unsigned char cc = static_cast<unsigned char>(text[*i + k]);
        if ((cc & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits: E2 82 AC gives 0x02, then 0x82, then 0x20AC.
        value = (value << 6) | (cc & 0x3F);
    }
    // Indexed by the number of continuation bytes. E0 80 80 yields 0, below 0x800, and is refused
    // as overlong; F4 90 80 80 yields 0x110000 and fails the upper bound.
    static const uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
    if (value < kMinimum[extra] || value > 0x10FFFF) return false;
    if (value >= 0xD800 && value <= 0xDFFF) return false;
    *cp = value;
    *i += extra + 1;
    return true;
}

// Surrogates and values above U+10FFFF pass here, so callers must have ruled them out first.
bool IsXmlChar(uint32_t cp) {
    if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
    return cp != 0xFFFE && cp != 0xFFFF;
}

// Expects a code point up to U+10FFFF that is no surrogate; it has no failure result.
void AppendUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The code point of a character reference body ("#123" or "#x7B"); false
// when it is malformed or names a character XML does not allow.
bool CharacterReference(const std::string& body, uint32_t* cp) {
    if (body.size() < 2 || body[0] != '#') return false;
    const bool hex = body[1] == 'x';
    size_t start = hex ? 2 : 1;
    // Eight digits at most keep value within 32 bits, even for "#xFFFFFFFF". The same test refuses
    // "#x", which has no digits.
    if (start >= body.size() || body.size() - start > 8) return false;
    uint32_t value = 0;
    for (size_t k = start; k < body.size(); ++k) {
        const char c = body[k];
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        value = value * (hex ? 16 : 10) + digit;
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) || !IsXmlChar(value)) return false;
    *cp = value;
    return true;
}

}  // namespace

bool IsXmlText(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp;
        if (!NextCodePoint(text, &i, &cp) || !IsXmlChar(cp)) return false;
    }
    return true;
}

std::string EscapeXmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // A bare CR would be read back as LF, while a character reference survives line-end
            // handling.
            case '\r': out += "&#13;"; break;
            default: out.push_back(c); break;
        }
    }
    return out;
}

std::string DecodeXmlText(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    size_t i = 0;
    while (i < raw.size()) {
        const char c = raw[i];
        if (c == '\r') {
            out.push_back('\n');
            // CR LF is consumed as a pair so that it gives one LF, not two. A CR written as
            // "&#13;" does not come through here and stays a CR.
            i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        if (c != '&') {
            out.push_back(c);
            ++i;
            continue;
        }
        // The longest reference is "&#x0010FFFF;"; the ";" is looked for no
        // further, so that a text full of "&" is still read in linear time.
        const size_t semi = raw.substr(i + 1, 11).find(';');
        if (semi == std::string::npos) {
            out.push_back(c);
            ++i;
            continue;
        }
        const std::string body = raw.substr(i + 1, semi);
        uint32_t cp;
        if (body == "lt") {
            out.push_back('<');
        } else if (body == "gt") {
            out.push_back('>');
        } else if (body == "amp") {
            out.push_back('&');
        } else if (body == "quot") {
            out.push_back('"');
        } else if (body == "apos") {
            out.push_back('\'');
        } else if (CharacterReference(body, &cp)) {
            AppendUtf8(cp, &out);
        } else {
            // Only the ampersand is copied and scanning resumes right after it, so in "&&lt;" the
            // second one still decodes and the result is "&<".
            out.push_back(c);
            ++i;
            continue;
        }
        // semi counts from the character after the ampersand: for "&lt;" it is 2 and i moves by 4.
        // Decoded output is not scanned again, so "&amp;lt;" becomes "&lt;".
        i += semi + 2;
    }
    return out;
}

}  // namespace swtag
