// vexctl check as a lint: what the system's reader makes of an
// application.xml, and what in it is likely a slip that sends keys
// elsewhere, drops them, or costs the product its tag.
#ifndef VEXCTL_CONFIG_LINT_H
#define VEXCTL_CONFIG_LINT_H

#include <string>
#include <vector>

#include "tag_forecast.h"

namespace vexctl {

struct CheckedKey {
    bool hasCode;
    std::string code;
    std::string key;
    std::string value;
    bool isProtected;
};

struct LintWarning {
    int line;  // 0: the file as a whole
    std::string message;
};

struct FileCheck {
    std::string file;
    bool accepted = false;
    std::string reason;            // why the reader refuses it
    std::vector<CheckedKey> keys;  // as the reader reports them
    std::vector<LintWarning> warnings;
    bool forecast = false;  // the file holds the product's licensing-code keys
    TagForecast tag;
    std::string tagNote;  // without a forecast: why
};

// Reads the file with the system's reader, then looks for the slips.
FileCheck CheckFile(const std::string& path);

}  // namespace vexctl

#endif  // VEXCTL_CONFIG_LINT_H
