// The installer that failed_calls_test.cpp runs once per failed call: it
// loads the system library, makes one operation's calls and prints each
// status ("status N", one a line; the path query also "path P"). A process
// of its own per case, so that a fault plan read when the libraries load
// meets only this operation, and the test can tell a crash or a hang from a
// status. The exit code is 0 once the calls are made, 2 for bad arguments,
// 3 when the library cannot be loaded.
//
//   failed_call_driver LIBRARY install PAYLOAD CONFIG CODE
//   failed_call_driver LIBRARY uninstall|remove-payload|path PAYLOAD
//   failed_call_driver LIBRARY process-file PAYLOAD CONFIG
#include <cstdio>
#include <cstring>
#include <string>

#include "support/exports.h"

namespace {

int Note(int status) {
    std::printf("status %d\n", status);
    std::fflush(stdout);
    return status;
}

// The install as an installer makes it: begin, EULA, two overrides (one
// protected in the payload's subdomain, one in a subdomain of its own),
// commit; an abort after a failed step.
void Install(testsupport::VexExports& vex, const char* payload, const char* config, const char* code) {
    const char* codes[] = {code, nullptr};
    if (Note(vex.beginInstall(nullptr, payload, config, nullptr, "Proof Product", codes, nullptr)) != 0) {
        vex.abortInstall();
        return;
    }
    int rc = Note(vex.eulaAccepted("en_US"));
    const std::string extra = std::string(payload) + "-EXTRA";
    if (rc == 0) rc = Note(vex.setPayloadOverride(nullptr, "Override0", "set=0", 1));
    if (rc == 0) rc = Note(vex.setPayloadOverride(extra.c_str(), "Extra1", "a:b=1", 0));
    if (rc != 0) {
        vex.abortInstall();
        return;
    }
    Note(vex.commitInstall());
}

void Uninstall(testsupport::VexExports& vex, const char* payload) {
    if (Note(vex.beginUninstall(payload)) != 0) {
        vex.abortUninstall();
        return;
    }
    Note(vex.commitUninstall());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string op = argv[2];
    const char* payload = argv[3];
    testsupport::VexExports vex;
    std::string error;
    if (!testsupport::LoadVexExports(argv[1], &vex, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 3;
    }
    if (op == "install" && argc == 6) {
        Install(vex, payload, argv[4], argv[5]);
    } else if (op == "uninstall") {
        Uninstall(vex, payload);
    } else if (op == "process-file" && argc == 5) {
        Note(vex.processFile(argv[4], payload, nullptr, nullptr));
    } else if (op == "remove-payload") {
        Note(vex.removePayload(payload));
    } else if (op == "path") {
        char* path = nullptr;
        Note(vex.getInstallPath(payload, &path));
        std::printf("path %s\n", path == nullptr ? "(null)" : path);
        vex.cleanup();
    } else {
        return 2;
    }
    std::fflush(stdout);
    return 0;
}
