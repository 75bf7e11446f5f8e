// The install directory of a payload, derived from the path of its
// application.xml.
#ifndef VEX_RECORD_INSTALL_PATH_H
#define VEX_RECORD_INSTALL_PATH_H

#include <stddef.h>

#include <string>

namespace record {

// What is cut from a configuration path when no relative path is stored:
// the length of "/KIV/application.xml". The cut characters are not compared.
constexpr size_t kConfigPathSuffixLength = sizeof("/KIV/application.xml") - 1;
static_assert(kConfigPathSuffixLength == 20, "the suffix is 20 characters");

// With a relative path (non-empty): the longest common tail of the two is
// cut together with the one character before it, unless the whole
// configuration path is that tail. Without one: the last 20 characters are
// cut, when there are at least 20.
std::string TrimConfigPath(const std::string& configPath, const std::string& relativePath);

}  // namespace record

#endif  // VEX_RECORD_INSTALL_PATH_H
