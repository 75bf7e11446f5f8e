/*
 * Finds the closest known name by computing an edit distance to each candidate and keeping the
 * smallest one within a limit set by the length of the given name.
 */
#include "suggest.h"

#include <algorithm>
#include <cctype>

namespace vexctl {

namespace {

char Folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

size_t NameDistance(const std::string& a, const std::string& b) {
    // Optimal string alignment: three rows of the classic table.
    std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    // Row zero: building j characters from an empty prefix takes j insertions.
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = Folded(a[i - 1]) == Folded(b[j - 1]) ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // A swapped pair costs one step from the cell two rows and two columns back, so
            // "chekc" is 1 from "check", not 2.
            if (i > 1 && j > 1 && Folded(a[i - 1]) == Folded(b[j - 2]) &&
                Folded(a[i - 2]) == Folded(b[j - 1]))
                current[j] = std::min(current[j], before[j - 2] + 1);
        }
        // Rotates the rows: the finished row becomes previous and the oldest is reused as current.
        // This is why the result is read from previous.
        before.swap(previous);
        previous.swap(current);
    }
    return previous[b.size()];
}

std::string NearestName(const std::string& given, const std::vector<std::string>& known) {
    // This test respects case, so "Check" still yields a known "check", at distance 0.
    if (std::find(known.begin(), known.end(), given) != known.end()) return "";
    const size_t allowed = given.size() <= 4 ? 1 : 2;
    std::string best;
    // Starting one above the limit makes the strict comparison enforce it; on a tie the earlier
    // known name stays.
    size_t bestDistance = allowed + 1;
    for (const std::string& name : known) {
        size_t distance = NameDistance(given, name);
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace vexctl
