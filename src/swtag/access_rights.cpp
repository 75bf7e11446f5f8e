// The part of the shared access rights that is the same on every platform:
// how the outcome shows in the tagging log.
#include "swtag/access_rights.h"

#include "swtag/tagging_log.h"

namespace swtag {

void LogAccessRights(const char* path, const AccessRightsOutcome& outcome) {
    TaggingLogWrite("%s: %s: Get privilege info for \"%s\" returned %d\n", "SWTAG", "_info_", path,
                    outcome.getResult);
    if (outcome.setTried) {
        TaggingLogWrite("%s: %s: Set privilege info for \"%s\" returned %d\n", "SWTAG", "_info_", path,
                        outcome.setResult);
    }
}

}  // namespace swtag
