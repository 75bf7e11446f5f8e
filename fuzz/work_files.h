// Files of the checks that feed their input to code reading a file.
#ifndef VEX_FUZZ_WORK_FILES_H
#define VEX_FUZZ_WORK_FILES_H

#include <string>

namespace fuzzcheck {

// The directory the checks write their files in: $TMPDIR, which the caller
// makes private to the process (the unit tests' main and the fuzz targets'
// initialisation both do).
std::string WorkDir();

// The whole file; false when it cannot be written or read.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool ReadFileBytes(const std::string& path, std::string* bytes);

}  // namespace fuzzcheck

#endif  // VEX_FUZZ_WORK_FILES_H
