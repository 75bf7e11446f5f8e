// The subcommands of vexctl. Each returns the process exit code: 0 only when
// every status it met was 0, kExitStatus for a non-zero status or a refused
// file, kExitToolError when the tool could not do its job (a library or file
// missing, a bad argument).
#ifndef VEXCTL_COMMANDS_H
#define VEXCTL_COMMANDS_H

#include <string>
#include <vector>

namespace vexctl {

constexpr int kExitOk = 0;
constexpr int kExitStatus = 1;
constexpr int kExitToolError = 2;

struct GlobalOptions {
    std::string libDir;  // --lib-dir; empty: VEX_LIB_DIR, then ../lib beside vexctl
    bool json = false;
};

// One key queued with vex_set_payload_override.
struct OverrideKey {
    bool hasCode = false;  // without "CODE:" the code is null (the driver's subdomain)
    std::string code;
    std::string key;
    std::string value;
    bool isProtected = true;
};

// Parses "[CODE:]KEY=VALUE": the first "=" ends the key, the first ":" before
// it ends the code, so values may hold both characters.
bool ParseOverrideKey(const std::string& text, bool isProtected, OverrideKey* out,
                      std::string* error);

struct InstallOptions {
    std::string payload;
    std::string config;
    std::string driver;
    bool hasOverrideDir = false;
    std::string overrideDir;
    bool hasProduct = false;
    std::string product;
    std::vector<std::string> licensingCodes;
    bool hasMediaTag = false;
    std::string mediaTag;
    bool hasEula = false;
    std::string eula;
    std::vector<OverrideKey> overrides;  // in the order given
    bool abort = false;
};

struct ProcessFileOptions {
    std::string config;
    std::string payload;
    std::string driver;
    bool hasOverrideDir = false;
    std::string overrideDir;
};

struct PcdOptions {
    std::string db;             // "master", "cache"; empty: both (dump only)
    bool hasSubdomain = false;  // --subdomain given
    std::string subdomain;
    bool nullSubdomain = false;  // --null-subdomain
    std::string key;             // pcd get
};

int RunInstall(const GlobalOptions& global, const InstallOptions& options);
int RunUninstall(const GlobalOptions& global, const std::string& payload);
int RunProcessFile(const GlobalOptions& global, const ProcessFileOptions& options);
int RunRemovePayload(const GlobalOptions& global, const std::string& payload);
int RunInstallPath(const GlobalOptions& global, const std::string& payload);
int RunVersion(const GlobalOptions& global);
int RunCheck(const GlobalOptions& global, const std::string& file);
int RunPcdGet(const GlobalOptions& global, const PcdOptions& options);
int RunPcdDump(const GlobalOptions& global, const PcdOptions& options);
int RunPcdCheck(const GlobalOptions& global);
int RunTags(const GlobalOptions& global);
int RunTagsShow(const GlobalOptions& global, const std::string& file);

}  // namespace vexctl

#endif  // VEXCTL_COMMANDS_H
