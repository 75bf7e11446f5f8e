// The two writers of the application.xml format: the payload-code stamp in a
// payload's application.xml and the temporary driver configuration file.
#ifndef VEX_CONFIG_DRIVER_CONFIG_H
#define VEX_CONFIG_DRIVER_CONFIG_H

#include <stddef.h>

#include <cstdio>

#include "config/config_fault.h"
#include "config/parseconfig.h"
#include "platform/platform.h"

namespace config {

// The snake_case names below are the ones the interface text gives these
// two writers; they keep them.

// What set_velora_code answers.
enum StampResult {
    kStampWritten = 0,
    // Not readable, not a configuration file, no "Payload" element, not
    // writable, or a file the stamp would change in more than the code.
    kStampRefused = -1,
    kStampSaveFailed = 1,  // the old file stays whole
};

// Whether set_velora_code would stamp the file, told without writing it (a
// payload code of plain ASCII is assumed): kRefused when it has no
// "Payload" element or cannot be loaded, kChangesKeys when the stamped file
// would not read back with the keys it holds now, kCannotTell when no
// scratch file could be written.
enum class StampCheck { kKept, kRefused, kChangesKeys, kCannotTell };
StampCheck CheckVeloraCodeStamp(const char* configPath);

// What create_driver_config_file answers.
enum DriverFileResult {
    kDriverFileWritten = 0,
    // No free name, a path that does not fit, or not created or written.
    kDriverFileNotWritten = 2,
    kDriverFileNoTempDirectory = 257,
};

// Sets "veloraCode" of the first "Payload" element to payloadCode and
// rewrites the file atomically; a StampResult. fault, when given, is told
// why the file was not stamped.
int set_velora_code(const char* configPath, const char* payloadCode, ConfigFault* fault = nullptr);
// The same stamp, then, once it is written, the keys of the stamped file
// reported to callback exactly as parseconfig would report them from the
// saved file, without parsing it again; *readResult is that
// ParseConfigResult (kParseConfigFailed when nothing was written). fault,
// when given, is told why the stamp or the reading failed.
int StampAndReadKeys(const char* configPath, const char* payloadCode, ParseConfigCallback callback,
                     void* userData, int* readResult, ConfigFault* fault = nullptr);

// Writes "driver_XXXXXX" in the temporary directory holding
// "DefaultDriverPayload", "InstallDate" and "KIVConfigPath" (the absolute form
// of configPath); its path goes into pathBuffer (pathBufferSize bytes,
// normally 1024) and, when written is given, its identity into *written, so
// that it can be read back as the very file written
// (parseconfig_written_file). The file is created new, mode 0600, never
// through a link: the first free of "driver_<letter><five thread digits>",
// or, when another user has taken all 26, "driver_" and six random letters.
// It is held from its making (platform::OpenMode::kCreateHeld): with held
// given, the open stream goes into *held on success and the file stays held
// until the caller removes it with platform::RemoveHeldFile (or closes the
// stream, leaving it for a later sweep); without, it is closed at once.
// Before it is made, the driver files nobody holds any more (left by an
// install that was killed) are swept from the temporary directory.
// A DriverFileResult; fault, when given, is told why no file was written.
int create_driver_config_file(const char* configPath, const char* payloadCode, const char* driverCode,
                              char* pathBuffer, size_t pathBufferSize,
                              platform::FileIdentity* written = nullptr, std::FILE** held = nullptr,
                              ConfigFault* fault = nullptr);

}  // namespace config

#endif  // VEX_CONFIG_DRIVER_CONFIG_H
