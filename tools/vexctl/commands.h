// The subcommands of vexctl and the exit codes they share, which scripts act
// on (the README has the table).
#ifndef VEXCTL_COMMANDS_H
#define VEXCTL_COMMANDS_H

#include <string>
#include <vector>

namespace vexctl {

constexpr int kExitOk = 0;
constexpr int kExitStatus = 1;         // a status was not 0, a file was refused, no tag was written
constexpr int kExitUsage = 2;          // a usage error, or a library vexctl needs is missing
constexpr int kExitNotFound = 3;       // not installed / not found
constexpr int kExitStoreUnusable = 4;  // the PCD store cannot be used
constexpr int kExitDifferences = 5;    // verify found differences
constexpr int kExitBusy = 6;           // another installer holds the PCD store: try again

class Context;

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
bool ParseOverrideKey(const std::string& text, bool isProtected, OverrideKey* out, std::string* error);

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
    std::string db;             // "master", "cache" in any case; empty: both (dump only)
    bool hasSubdomain = false;  // --subdomain given
    std::string subdomain;
    bool nullSubdomain = false;  // --null-subdomain
    std::string key;             // pcd get
};

struct CheckOptions {
    std::vector<std::string> files;
    bool strict = false;  // warnings fail the check
};

struct VerifyOptions {
    std::vector<std::string> payloads;  // empty: every recorded payload
    bool hasOverrideDir = false;        // the directory the install took its override from
    std::string overrideDir;
};

// uninstall and remove-payload.
struct RemovalOptions {
    std::string payload;
    bool dryRun = false;  // say what would be removed, change nothing
    bool force = false;   // remove even when other payloads lose records, or without the file
};

struct LogOptions {
    bool hasSince = false;  // --since TIME
    std::string since;
    bool hasPid = false;  // --pid N
    unsigned long pid = 0;
};

int RunInstall(Context& context, const InstallOptions& options);
int RunUninstall(Context& context, const RemovalOptions& options);
int RunProcessFile(Context& context, const ProcessFileOptions& options);
int RunRemovePayload(Context& context, const RemovalOptions& options);
int RunInstallPath(Context& context, const std::string& payload);
int RunVersion(Context& context);
int RunCheck(Context& context, const CheckOptions& options);
int RunPcdGet(Context& context, const PcdOptions& options);
int RunPcdDump(Context& context, const PcdOptions& options);
int RunPcdCheck(Context& context);
int RunList(Context& context);
int RunInfo(Context& context, const std::string& payload);
int RunVerify(Context& context, const VerifyOptions& options);
int RunTags(Context& context, bool staleOnly);
int RunTagsShow(Context& context, const std::string& file);
int RunTagsPurge(Context& context, bool dryRun);
int RunTagsRegen(Context& context, const std::string& payload);
int RunPaths(Context& context);
int RunLog(Context& context, const LogOptions& options);
int RunLocales(Context& context);

}  // namespace vexctl

#endif  // VEXCTL_COMMANDS_H
