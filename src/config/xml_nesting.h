// A byte scan that measures how deeply the elements of an XML text nest,
// run before the parser sees the text: the parser recurses once per level,
// so a hostile file must not reach it.
#ifndef VEX_CONFIG_XML_NESTING_H
#define VEX_CONFIG_XML_NESTING_H

#include <stddef.h>

// Far above any real configuration file (they nest four levels deep).
constexpr size_t kMaxElementDepth = 256;

// True when no element of the text lies deeper than maxDepth (the root is
// depth 1). Tags are recognised as the parser recognises them; where the text
// is malformed the scan may count too deep, never too shallow.
bool NestingWithinLimit(const char* data, size_t size, size_t maxDepth);

#endif  // VEX_CONFIG_XML_NESTING_H
