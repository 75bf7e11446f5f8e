// The libFuzzer entry of every target: VEX_FUZZ_CHECK names the check
// (fuzz_checks.h) the target runs. A broken check aborts with what broke.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_checks.h"

#define VEX_FUZZ_QUOTE(name) #name
#define VEX_FUZZ_NAME(name) VEX_FUZZ_QUOTE(name)

namespace {

std::string gScratch;

void RemoveScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(gScratch, ignored);
}

}  // namespace

// The checks that write files do so in a directory of this process's own,
// which is also its temporary and tagging-log directory.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = ::getenv("TMPDIR");
    std::string name = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/vex-fuzz-XXXXXX";
    if (::mkdtemp(&name[0]) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    gScratch = name;
    std::atexit(RemoveScratch);
    ::setenv("TMPDIR", gScratch.c_str(), 1);
    ::setenv("TEMP", gScratch.c_str(), 1);
    ::unsetenv("TMP");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure =
        fuzzcheck::VEX_FUZZ_CHECK(std::string(reinterpret_cast<const char*>(data), size));
    if (!failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", VEX_FUZZ_NAME(VEX_FUZZ_CHECK), failure.c_str());
        std::abort();
    }
    return 0;
}
