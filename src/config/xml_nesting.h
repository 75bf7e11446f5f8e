// A byte scan of an XML text, run before the parser sees it, that refuses
// what would make the parser's work blow up: it recurses once per level of
// nesting, and checks each attribute of an element against all earlier ones,
// in time that grows with the square of their number. It also tells whether
// the parser's own writer would give the text back as read.
#ifndef VEX_CONFIG_XML_NESTING_H
#define VEX_CONFIG_XML_NESTING_H

#include <stddef.h>

#include <string>

namespace config {

// Far above any real configuration file (they nest four levels deep and give
// an element at most three attributes). The parser's attribute check costs
// the square of an element's count: at 256 a file of such elements parses
// about as fast as a plain one of its size (at 10,000, 30 MB took minutes).
constexpr size_t kMaxElementDepth = 256;
constexpr size_t kMaxElementAttributes = 256;

enum class MarkupLimit {
    kWithin,
    kTooDeep,  // also a text the parser would misread (below)
    kTooManyAttributes
};

// kWithin when no element of the text lies deeper than maxDepth (the root is
// depth 1) and no start tag carries more than maxAttributes attributes. The
// text is read token by token as the parser reads it, so markup the scan
// steps over cannot hide elements or attributes from it; where the text is
// malformed it may count too many, never too few. kTooDeep also for a text
// the parser would read past its end (a multi-byte lead byte just before the
// end) and for one whose encoding declaration would need decoding to tell
// how the parser reads it.
//
// When roundTrips is given, it is set to false where the text holds anything
// the parser may read differently once its own writer has saved the
// document: a character reference, an "&" that starts none of the five named
// entities, an unquoted attribute value, an entity or a quote in a value of
// the declaration, or (in UTF-8 mode) a lead byte followed by bytes that do
// not continue its character. True means the save gives back every name,
// value and text as read.
MarkupLimit CheckMarkupLimits(const char* data, size_t size, size_t maxDepth, size_t maxAttributes,
                              bool* roundTrips = nullptr);

// The same check of a text the caller no longer needs as it is: the text is
// left as the parser's loader would hand it on (cut at the first NUL, CR LF
// and CR made LF), and no copy of it is made.
MarkupLimit CheckMarkupLimits(std::string* text, size_t maxDepth, size_t maxAttributes,
                              bool* roundTrips = nullptr);

}  // namespace config

#endif  // VEX_CONFIG_XML_NESTING_H
