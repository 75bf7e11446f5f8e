// The UTF-8 <-> UTF-16 conversions on texts of any bytes, held against a
// table of the well-formed UTF-8 byte sequences.
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "platform/platform.h"

namespace fuzzcheck {

namespace {

using platform::ConvertResult;

// The well-formed sequences: a lead byte range, the range of the byte after
// it, and how many bytes the sequence has; every further byte is 80..BF.
struct Sequence {
    unsigned char leadLow, leadHigh, secondLow, secondHigh;
    size_t length;
};
// The narrowed second-byte ranges shut out what a plain 80..BF would let in: overlong forms after
// E0 and F0, surrogates after ED, values above U+10FFFF after F4. C0, C1 and F5..FF stand in no
// row, so they can't lead. The lead ranges don't overlap, so at most one row matches a byte.
const Sequence kSequences[] = {
    {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
    {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
    {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

bool InRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

bool IsWellFormedUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const Sequence* found = nullptr;
        for (const Sequence& s : kSequences) {
            if (InRange(lead, s.leadLow, s.leadHigh)) found = &s;
        }
        // The length is checked before the further bytes are read: E2 82 at the end of the text
        // needs 3 bytes, has 2 and is refused.
        if (found == nullptr || i + found->length > text.size()) return false;
        for (size_t k = 1; k < found->length; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (k == 1 ? !InRange(c, found->secondLow, found->secondHigh) : !InRange(c, 0x80, 0xBF))
                return false;
        }
        i += found->length;
    }
    return true;
}

// Accepts a high surrogate only with a low one right after it: D83D DE00 passes, DE00 D83D fails
// on its first unit, and a lone D83D at the end fails for want of a partner.
bool IsWellFormedUtf16(const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xDC00 && u <= 0xDFFF) return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            // Steps over the low half, which the test at the top of the loop would refuse as
            // unpaired.
            ++i;
        }
    }
    return true;
}

std::string CheckUtf8(const std::string& text) {
    std::u16string wide;
    const bool converted = platform::Utf8ToUtf16String(text, &wide);
    // Acceptance is compared both ways before the round trip; an ill-formed text that was refused
    // holds the property and ends the check.
    if (converted != IsWellFormedUtf8(text))
        return converted ? "ill-formed UTF-8 was converted" : "well-formed UTF-8 was refused";
    if (!converted) return "";
    std::string back;
    if (!platform::Utf16ToUtf8String(wide, &back)) return "the UTF-16 of a UTF-8 text does not convert back";
    if (back != text) return "UTF-8 does not round-trip through UTF-16";
    return "";
}

std::string CheckUtf16(const std::u16string& wide) {
    std::string narrow;
    const bool converted = platform::Utf16ToUtf8String(wide, &narrow);
    if (converted != IsWellFormedUtf16(wide))
        return converted ? "ill-formed UTF-16 was converted" : "well-formed UTF-16 was refused";
    if (!converted) return "";
    std::u16string back;
    if (!platform::Utf8ToUtf16String(narrow, &back))
        return "the UTF-8 of a UTF-16 text does not convert back";
    if (back != wide) return "UTF-16 does not round-trip through UTF-8";
    return "";
}

// The buffer form on the text up to its first NUL, in buffers around the
// size it needs: the same outcome as the whole-string form, never a unit
// written past the buffer, and a zeroed buffer on failure.
std::string CheckBufferForm(const std::string& text) {
    // Cuts at the first NUL, as the buffer form takes a C text with no length. So this text can
    // convert where the whole input doesn't: 61 00 FF becomes 61.
    const std::string terminated = text.c_str();
    std::u16string wide;
    const bool converted = platform::Utf8ToUtf16String(terminated, &wide);
    // One unit more for the terminator: "abc" needs 4, so the sizes tried are 1, 3, 4, 5 and 260.
    const size_t needed = wide.size() + 1;
    const size_t sizes[] = {1, needed - 1, needed, needed + 1, 260};
    const char16_t kGuard = 0xBEEF;
    for (size_t units : sizes) {
        // An empty text makes needed - 1 zero; a zero size has its own outcome, tested after the
        // loop.
        if (units == 0) continue;
        // Holds one unit beyond the size told to the conversion, to show a write past the end. The
        // fill isn't zero, so units left untouched show up too.
        std::vector<char16_t> buffer(units + 1, kGuard);
        const ConvertResult result = platform::Utf8ToUtf16(terminated.c_str(), buffer.data(), units);
        // Ill-formed text comes before lack of room: it must give kNoUnicodeTranslation even in a
        // buffer of one unit.
        const ConvertResult expected = !converted       ? ConvertResult::kNoUnicodeTranslation
                                       : units < needed ? ConvertResult::kInsufficientBuffer
                                                        : ConvertResult::kOk;
        const std::string where = " in a buffer of " + std::to_string(units) + " units";
        if (result != expected)
            return "the buffer form's outcome differs from the whole-string form's" + where;
        if (buffer[units] != kGuard) return "the buffer form wrote past its buffer" + where;
        for (size_t i = 0; i < units; ++i) {
            // On success the rest of the buffer must be zero as well: "abc" in 260 units leaves
            // units 3 to 259 zero.
            const char16_t want = result == ConvertResult::kOk && i < wide.size() ? wide[i] : 0;
            if (buffer[i] != want) return "the buffer form left unit " + std::to_string(i) + " wrong" + where;
        }
    }
    char16_t one[1];
    if (platform::Utf8ToUtf16(nullptr, one, 1) != ConvertResult::kInvalidParameter ||
        platform::Utf8ToUtf16(terminated.c_str(), nullptr, 1) != ConvertResult::kInvalidParameter ||
        platform::Utf8ToUtf16(terminated.c_str(), one, 0) != ConvertResult::kInvalidParameter)
        return "a null argument or an empty buffer was not refused";
    return "";
}

}  // namespace

std::string CheckUtf(const std::string& input) {
    std::string failure = CheckUtf8(input);
    if (failure.empty()) failure = CheckBufferForm(input);
    if (failure.empty()) {
        // The same bytes as little-endian UTF-16 units (an odd last byte dropped).
        std::u16string wide;
        // The casts keep a byte above 7F from being sign-extended over the upper half: where char
        // is signed, E9 00 would otherwise give FFE9 instead of 00E9.
        for (size_t i = 0; i + 1 < input.size(); i += 2)
            wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(input[i]) |
                                                 static_cast<unsigned char>(input[i + 1]) << 8));
        failure = CheckUtf16(wide);
    }
    return failure;
}

}  // namespace fuzzcheck
