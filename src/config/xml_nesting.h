// A byte scan that measures how deeply the elements of an XML text nest,
// run before the parser sees the text: the parser recurses once per level,
// so a hostile file must not reach it.
#ifndef VEX_CONFIG_XML_NESTING_H
#define VEX_CONFIG_XML_NESTING_H

#include <stddef.h>

// Far above any real configuration file (they nest four levels deep).
constexpr size_t kMaxElementDepth = 256;

// True when no element of the text lies deeper than maxDepth (the root is
// depth 1). The text is read token by token as the parser reads it, so
// markup the scan steps over cannot hide elements from it; where the text is
// malformed it may count too deep, never too shallow. Also false for a text the parser would read
// past its end (a multi-byte lead byte just before the end) and for one whose
// encoding declaration would need decoding to tell how the parser reads it.
bool NestingWithinLimit(const char* data, size_t size, size_t maxDepth);

#endif  // VEX_CONFIG_XML_NESTING_H
