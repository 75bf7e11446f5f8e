#include "services/debug_output.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/platform.h"

namespace services {

namespace {
// One debug string: at most this many message characters, then CR LF NUL.
constexpr size_t kDebugBufferSize = 4096;
constexpr size_t kMaxMessageChars = kDebugBufferSize - 3;
}  // namespace

void WriteDebugLineV(const char* category, const char* format, va_list args) {
    if (category == nullptr || format == nullptr) return;
    // The category is part of the format, so one print makes the whole line.
    const size_t categoryLength = std::strlen(category);
    const size_t formatLength = std::strlen(format);
    const size_t joinedSize = categoryLength + 2 + formatLength + 1;
    std::unique_ptr<char[]> joined(new (std::nothrow) char[joinedSize]);
    if (!joined) return;
    std::memcpy(joined.get(), category, categoryLength);
    std::memcpy(joined.get() + categoryLength, ": ", 2);
    std::memcpy(joined.get() + categoryLength + 2, format, formatLength + 1);

    char line[kDebugBufferSize];
    const int printed = std::vsnprintf(line, kMaxMessageChars + 1, joined.get(), args);
    if (printed <= 0) return;
    size_t length = static_cast<size_t>(printed);
    if (length > kMaxMessageChars) length = kMaxMessageChars;
    line[length] = '\r';
    line[length + 1] = '\n';
    line[length + 2] = '\0';
    platform::WriteDebugOutput(line);
}

void WriteDebugLine(const char* category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteDebugLineV(category, format, args);
    va_end(args);
}

}  // namespace services
