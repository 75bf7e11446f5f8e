// Strict UTF-8 <-> UTF-16 conversion with the outcomes of the Windows routines.
// It holds no operating-system call, so every platform shares it.
#include "platform/platform.h"

#include <cstring>

namespace platform {

namespace {

// Decodes one code point at s[i]; advances i. False on any ill-formed
// sequence: overlong forms, surrogates, values past U+10FFFF, bad continuation.
bool DecodeUtf8(const unsigned char* s, size_t len, size_t* i, char32_t* cp) {
    // The caller guarantees *i < len. On failure neither *i nor *cp is changed.
    unsigned char b0 = s[*i];
    if (b0 < 0x80) {
        *cp = b0;
        *i += 1;
        return true;
    }
    int extra;
    char32_t value;
    char32_t minimum;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        value = b0 & 0x1F;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        value = b0 & 0x0F;
        minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        value = b0 & 0x07;
        minimum = 0x10000;
    } else {
        // A stray continuation byte (0x80 to 0xBF) or 0xF8 and above cannot start a sequence.
        return false;
    }
    // The last continuation byte sits at *i + extra, so that index must lie inside the input: E2
    // 82 alone gives 0 + 2 >= 2 and fails before the loop could read past the end.
    if (*i + static_cast<size_t>(extra) >= len) return false;
    for (int k = 1; k <= extra; ++k) {
        unsigned char b = s[*i + static_cast<size_t>(k)];
        if ((b & 0xC0) != 0x80) return false;
        value = (value << 6) | (b & 0x3F);
    }
    // The bit patterns alone admit these: C0 80 yields 0, below its minimum of 0x80; ED A0 80
    // yields 0xD800; F4 90 80 80 yields 0x110000.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    *cp = value;
    *i += static_cast<size_t>(extra) + 1;
    return true;
}

// Relies on DecodeUtf8 having refused surrogates and values past U+10FFFF; neither is checked
// here.
void AppendUtf16(char32_t cp, std::u16string* out) {
    if (cp < 0x10000) {
        out->push_back(static_cast<char16_t>(cp));
    } else {
        // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
        // give DE00.
        cp -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

}  // namespace

bool Utf8ToUtf16String(const std::string& in, std::u16string* out) {
    std::u16string result;
    // Enough for any input: one to three bytes make one unit, and four bytes make two.
    result.reserve(in.size());
    const unsigned char* s = reinterpret_cast<const unsigned char*>(in.data());
    size_t i = 0;
    while (i < in.size()) {
        char32_t cp;
        if (!DecodeUtf8(s, in.size(), &i, &cp)) return false;
        AppendUtf16(cp, &result);
    }
    // Reached only when the whole input decoded, so a failure leaves *out as it was.
    out->swap(result);
    return true;
}

bool Utf16ToUtf8String(const std::u16string& in, std::string* out) {
    std::string result;
    // Only a starting size, since one unit can need three bytes.
    result.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
            // Reverses AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            // Skips the low half, which the next pass would otherwise refuse as unpaired.
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        // Picks the shortest form, the only one DecodeUtf8 accepts: U+20AC becomes E2 82 AC.
        if (cp < 0x80) {
            result.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            result.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            result.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            result.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            result.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            result.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    out->swap(result);
    return true;
}

ConvertResult Utf8ToUtf16(const char* in, char16_t* out, size_t outUnits) {
    if (in == nullptr || out == nullptr || outUnits == 0) return ConvertResult::kInvalidParameter;
    // Clears the buffer before the input is read, so the two must not overlap. Later failures
    // leave an empty string, and success gets its terminator from here.
    std::memset(out, 0, outUnits * sizeof(char16_t));
    std::u16string wide;
    if (!Utf8ToUtf16String(std::string(in), &wide)) return ConvertResult::kNoUnicodeTranslation;
    // The extra unit is the terminator: three units of text need outUnits of at least 4. Nothing
    // is truncated to fit.
    if (wide.size() + 1 > outUnits) return ConvertResult::kInsufficientBuffer;
    std::memcpy(out, wide.data(), wide.size() * sizeof(char16_t));
    return ConvertResult::kOk;
}

}  // namespace platform
