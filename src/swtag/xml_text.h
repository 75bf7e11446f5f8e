// Character-data helpers shared by the tag record and the tag document:
// what XML 1.0 can carry, how a value is escaped, how text is decoded.
#ifndef VEX_SWTAG_XML_TEXT_H
#define VEX_SWTAG_XML_TEXT_H

#include <string>

namespace swtag {

// True when the text is valid UTF-8 made only of characters XML 1.0 allows
// (no control characters other than TAB, LF and CR; no U+FFFE or U+FFFF).
bool IsXmlText(const std::string& text);

// The text as element content: "&", "<" and ">" as entity references and
// CR as "&#13;", so that a reader gets back exactly the text.
std::string EscapeXmlText(const std::string& text);

// Decodes raw element content: the five predefined entities and character
// references are replaced, and line ends (CR LF, lone CR) become LF as an
// XML reader sees them. A reference that is not one of those stays as is.
std::string DecodeXmlText(const std::string& raw);

}  // namespace swtag

#endif  // VEX_SWTAG_XML_TEXT_H
