/* Calls the library through its public header, as a consumer's code does. */
#include <stdio.h>

#include "vex/vex.h"

int main(void) {
    int major = 0;
    int minor = 0;
    int revision = 0;
    const char* text = NULL;
    vex_getversion(&major, &minor, &revision, &text);
    printf("%d.%d.%d\n", major, minor, revision);
    return vex_load_from_config_file() == kVexLegacyEntry ? 0 : 1;
}
