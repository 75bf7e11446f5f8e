/*
 * Splits one command-line argument at its first '=' and the part before it at its first ':'.
 */
#include "commands.h"

namespace vexctl {

bool ParseOverrideKey(const std::string& text, bool isProtected, OverrideKey* out, std::string* error) {
    size_t equals = text.find('=');
    if (equals == std::string::npos) {
        *error = "'" + text + "' is not [CODE:]KEY=VALUE (no '=')";
        return false;
    }
    // The colon is looked for only here, so A:K=x:y=z gives code A, key K and value x:y=z.
    std::string left = text.substr(0, equals);
    OverrideKey key;
    size_t colon = left.find(':');
    if (colon != std::string::npos) {
        key.hasCode = true;
        key.code = left.substr(0, colon);
        key.key = left.substr(colon + 1);
    } else {
        key.key = left;
    }
    key.value = text.substr(equals + 1);
    key.isProtected = isProtected;
    *out = key;
    return true;
}

}  // namespace vexctl
