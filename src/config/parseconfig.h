// Reader of the application.xml format (application.xml, its override and the
// driver configuration file): reports every key to a callback.
#ifndef VEX_CONFIG_PARSECONFIG_H
#define VEX_CONFIG_PARSECONFIG_H

#include "config/config_fault.h"
#include "platform/platform.h"

class TiXmlElement;

namespace config {

// parseconfig and parseconfig_written_file are named as the interface text
// names the reader.

// What the readers below answer.
enum ParseConfigResult {
    kParseConfigRead = 0,  // read, or stopped by the callback
    kParseConfigFailed = -1,
};

// Called once per key: code may be null (element without a code); key and
// value are never null. Non-zero stops the reading.
typedef int (*ParseConfigCallback)(void* userData, const char* code, const char* key, const char* value,
                                   int isProtected);

// kParseConfigRead when the file was read or the callback stopped the
// reading; kParseConfigFailed when the file cannot be opened, is not well formed, has no "Configuration"
// root, is nested too deeply, or a "Data" element has no "key". The callback may be null: the file is then
// only checked. fault, when given, is told why a file was refused.
int parseconfig(const char* path, ParseConfigCallback callback, void* userData, ConfigFault* fault = nullptr);

// As parseconfig, for a file this process wrote in a shared directory
// (written is the identity it had then): kParseConfigFailed as well when the name no longer
// leads to that very file, a link included.
int parseconfig_written_file(const char* path, const platform::FileIdentity& written,
                             ParseConfigCallback callback, void* userData, ConfigFault* fault = nullptr);

// The keys of a document already loaded (its "Configuration" root), reported
// and answered exactly as parseconfig reports them from a file;
// kParseConfigFailed for a null root (fault is then left as the load set it).
int ReadConfigKeys(const TiXmlElement* root, ParseConfigCallback callback, void* userData,
                   ConfigFault* fault = nullptr);

}  // namespace config

#endif  // VEX_CONFIG_PARSECONFIG_H
