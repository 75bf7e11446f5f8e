// Loading a file of the application.xml format, shared by the reader and the
// payload-code stamp so that both open, check and parse files the same way.
#ifndef VEX_CONFIG_CONFIG_DOCUMENT_H
#define VEX_CONFIG_CONFIG_DOCUMENT_H

class TiXmlDocument;
class TiXmlElement;

// Converts and opens path for binary reading, refuses a file nested deeper
// than kMaxElementDepth, parses it into doc and closes it again. Answers the
// root element when it is named "Configuration", else null (the file could
// not be opened, is not well formed, nests too deeply, or has another root).
TiXmlElement* LoadConfigDocument(const char* path, TiXmlDocument* doc);

#endif  // VEX_CONFIG_CONFIG_DOCUMENT_H
