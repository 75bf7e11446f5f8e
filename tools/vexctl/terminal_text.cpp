#include "terminal_text.h"

#include <iostream>
#include <streambuf>

namespace vexctl {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

void AppendEscape(std::string* out, unsigned char c) {
    static const char kHex[] = "0123456789abcdef";
    *out += "\\x";
    *out += kHex[c >> 4];
    *out += kHex[c & 0x0F];
}

// Escapes as it writes through to the stream's own buffer. A C1 control is
// U+0080..U+009F, the bytes C2 80..C2 9F: the lead byte waits for the next.
class EscapingBuffer : public std::streambuf {
public:
    explicit EscapingBuffer(std::streambuf* target) : mTarget(target) {}

protected:
    int overflow(int ch) override {
        if (ch == traits_type::eof()) return traits_type::not_eof(ch);
        unsigned char c = static_cast<unsigned char>(ch);
        std::string out;
        if (mPendingLead) {
            mPendingLead = false;
            if (c >= 0x80 && c <= 0x9F) {
                AppendEscape(&out, 0xC2);
                AppendEscape(&out, c);
                return Put(out) ? ch : traits_type::eof();
            }
            out += static_cast<char>(0xC2);
        }
        if (c == 0xC2) mPendingLead = true;
        else if (c != '\n' && IsControl(c)) AppendEscape(&out, c);
        else out += static_cast<char>(c);
        return Put(out) ? ch : traits_type::eof();
    }

    int sync() override {
        if (mPendingLead) {
            // A lead byte alone at a flush: a sequence split by a flush is rare,
            // and the byte by itself is no control.
            mPendingLead = false;
            if (!Put(std::string(1, static_cast<char>(0xC2)))) return -1;
        }
        return mTarget->pubsync();
    }

private:
    bool Put(const std::string& text) {
        return mTarget->sputn(text.data(), static_cast<std::streamsize>(text.size())) ==
               static_cast<std::streamsize>(text.size());
    }

    std::streambuf* mTarget;
    bool mPendingLead = false;
};

void Install(std::ostream& stream) {
    // Lives as long as the program: the stream is written until exit.
    static EscapingBuffer* buffers[2] = {nullptr, nullptr};
    EscapingBuffer*& slot = &stream == &std::cout ? buffers[0] : buffers[1];
    if (slot != nullptr) return;
    slot = new EscapingBuffer(stream.rdbuf());
    stream.rdbuf(slot);
}

}  // namespace

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            AppendEscape(&out, c);
            AppendEscape(&out, static_cast<unsigned char>(text[++i]));
        } else if (IsControl(c)) {
            AppendEscape(&out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void EscapeControlBytes(bool standardOutput) {
    Install(std::cerr);
    if (standardOutput) Install(std::cout);
}

}  // namespace vexctl
