/* A consumer of the public headers in the language given on the command
 * line (any C from C89 on, or C++): every status value has its own name, a
 * value of neither family has none, and the legacy entry point is declared
 * so that a caller may call it with no argument. */
#include <stdio.h>
#include <string.h>

#include "vex/status.h"
#include "vex/vex.h"

struct Case {
    int value;
    const char* name;
};

static const struct Case kEntry[] = {
    {kVexOK, "kVexOK"},
    {kVexSameSessionOpen, "kVexSameSessionOpen"},
    {kVexOtherSessionOpen, "kVexOtherSessionOpen"},
    {kVexNotBegun, "kVexNotBegun"},
    {kVexFileNotFound, "kVexFileNotFound"},
    {kVexSyntaxError, "kVexSyntaxError"},
    {kVexBadParameter, "kVexBadParameter"},
    {kVexDatabaseError, "kVexDatabaseError"},
    {kVexOverrideError, "kVexOverrideError"},
    {kVexLegacyEntry, "kVexLegacyEntry"},
    {kVexFailure, "kVexFailure"},
    {3, NULL},
    {-1, NULL},
};

static const struct Case kKiv[] = {
    {kKivOK, "kKivOK"},
    {kKivFileNotFound, "kKivFileNotFound"},
    {kKivBadArgument, "kKivBadArgument"},
    {kKivDatabaseError, "kKivDatabaseError"},
    {kKivOverrideError, "kKivOverrideError"},
    {kKivFailure, "kKivFailure"},
    {1, NULL},
    {28, NULL},
};

static int Check(const char* family, const char* (*name)(int), const struct Case* cases, size_t count) {
    int failures = 0;
    size_t i;
    for (i = 0; i < count; ++i) {
        const char* got = name(cases[i].value);
        int same =
            got == NULL || cases[i].name == NULL ? got == cases[i].name : strcmp(got, cases[i].name) == 0;
        if (!same) {
            printf("%s %d: got %s, want %s\n", family, cases[i].value, got ? got : "(null)",
                   cases[i].name ? cases[i].name : "(null)");
            ++failures;
        }
    }
    return failures;
}

/* Never called: it only has to compile. */
int CallsTheLegacyEntryPoint(void) { return vex_load_from_config_file() + vex_sa_get_licensable_entity(); }

int main(void) {
    int failures = Check("entry", vex_status_name, kEntry, sizeof kEntry / sizeof kEntry[0]) +
                   Check("kivconfig", vex_kiv_status_name, kKiv, sizeof kKiv / sizeof kKiv[0]);
    return failures == 0 ? 0 : 1;
}
