#include "run_log_copy.h"

#include <cstdio>

#include "platform/platform.h"

namespace vexctl {

bool RunLogCopy::Write(std::string* why) const {
    std::string text;
    auto section = [&text](const std::string& title, const std::string& log,
                           const std::vector<std::string>& lines) {
        text += "== " + title + " " + (log.empty() ? std::string("(none)") : log) + "\n";
        for (const std::string& line : lines) text += line + "\n";
    };
    section("product log", mLogs.productLog(), mLogs.ProductLines());
    section("tagging log", mLogs.taggingLog(), mLogs.TaggingLines());
    std::FILE* file = platform::OpenFile(mFile.c_str(), platform::OpenMode::kWriteTruncate);
    if (file == nullptr) {
        *why = "cannot write " + mFile;
        return false;
    }
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fclose(file) == 0 && written;
    if (!written) *why = "cannot write " + mFile;
    return written;
}

}  // namespace vexctl
