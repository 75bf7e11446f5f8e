// Loading a file of the application.xml format, shared by the reader and the
// payload-code stamp so that both open, check and parse files the same way.
#ifndef VEX_CONFIG_CONFIG_DOCUMENT_H
#define VEX_CONFIG_CONFIG_DOCUMENT_H

#include <cstdio>

#include "config/config_fault.h"
#include "platform/platform.h"

class TiXmlDocument;
class TiXmlElement;

namespace config {

// Converts and opens path for binary reading, refuses a file nested deeper
// than kMaxElementDepth or with an element of more than kMaxElementAttributes
// attributes, parses it into doc and closes it again. Answers the root element
// when it is named "Configuration", else null (the file could not be opened,
// is not a regular file, is not well formed, is over a limit, or has another
// root). With written, the file is one this process wrote: it is opened
// without following a link and read only when it is still that very file.
// roundTrips, when given, tells whether the parser's writer gives the
// document back as read (see CheckMarkupLimits). fault, when given, is told
// the first fault of a file refused.
TiXmlElement* LoadConfigDocument(const char* path, TiXmlDocument* doc,
                                 const platform::FileIdentity* written = nullptr, bool* roundTrips = nullptr,
                                 ConfigFault* fault = nullptr);

// The same check and parse of a file already open, read from its start; the
// file stays open.
TiXmlElement* ParseConfigFile(std::FILE* file, TiXmlDocument* doc, ConfigFault* fault = nullptr);

}  // namespace config

#endif  // VEX_CONFIG_CONFIG_DOCUMENT_H
