// "Did you mean": the known name a mistyped one was most likely meant to be.
#ifndef VEXCTL_SUGGEST_H
#define VEXCTL_SUGGEST_H

#include <string>
#include <vector>

namespace vexctl {

// Edit distance with case ignored, a swap of two neighbours counting as one.
size_t NameDistance(const std::string& a, const std::string& b);

// The known name nearest the given one, when it is near enough to be a slip
// (case ignored; one edit for names of up to four characters, two above);
// "" when none is, or when the name is itself known.
std::string NearestName(const std::string& given, const std::vector<std::string>& known);

}  // namespace vexctl

#endif  // VEXCTL_SUGGEST_H
