// vexctl paths, and the resolved paths every other command names.
#include "paths.h"

#include <iostream>

#include "commands.h"
#include "common/file_helpers.h"
#include "log/product_log.h"
#include "output.h"
#include "platform/platform.h"
#include "swtag/tag_directory.h"
#include "swtag/tagging_log.h"

using productlog::ProductLogPath;

namespace vexctl {

namespace {

// Paths from relative variables are shown, and read, from the working
// directory as the system takes them.
std::string Absolute(const std::string& path) {
    std::string out;
    // An empty path stays empty, because callers use it to mean "none". A path that cannot be made
    // absolute is returned as it came.
    return !path.empty() && platform::AbsolutePath(path.c_str(), &out) ? out : path;
}

}  // namespace

std::string ProductLogFile() {
    char path[common::kPathBufferSize];
    return ProductLogPath(path, sizeof path) ? Absolute(path) : "";
}

std::string TaggingLogFile() {
    std::string path;
    return swtag::TaggingLogPath(&path) ? Absolute(path) : "";
}

std::string TagDirectory() {
    std::string base;
    // Shown as the system would find it, without creating anything.
    if (!platform::CommonAppDataDirectory(&base, false)) return "";
    return Absolute(platform::JoinPath(platform::JoinPath(base, swtag::kMakerFolder), swtag::kTagFolder));
}

std::string StoreFile(const ServiceApi& api) {
    // The entry point is optional in ServiceApi, so a library without it gives no store path
    // rather than a crash on a null call.
    if (api.storePath == nullptr) return "";
    char buffer[common::kPathBufferSize * 4];
    // The buffer starts uninitialised and is read only after a result of 0.
    return api.storePath(buffer, static_cast<int>(sizeof buffer)) == 0 ? Absolute(buffer) : "";
}

AdvicePaths ResolveAdvicePaths(const ServiceApi* api) {
    return AdvicePaths{ProductLogFile(), api != nullptr ? StoreFile(*api) : ""};
}

// Finding nothing is not a failure here: a missing path is listed as "(none)", or null in JSON,
// and the command still ends with kExitOk.
int RunPaths(Context& context) {
    std::string libDir = LibraryDirectory(context.options().libDir);
    std::string vex = platform::JoinPath(libDir, kVexLibraryName);
    bool haveVex = platform::EntryExists(vex.c_str());
    std::vector<std::string> searched;
    std::string services = FindServiceLibrary(libDir, &searched);
    std::string store;
    // Only the loaded service library can name the store. When loading fails, the error is
    // reported, store stays empty and the other paths are still listed.
    if (!services.empty()) {
        ServiceApi api;
        std::string error;
        if (LoadServices(libDir, &api, &error)) store = StoreFile(api);
        else context.Error(error);
    }
    struct Entry {
        const char* name;   // JSON
        const char* label;  // text
        std::string path;
    } entries[] = {
        {"productLog", "product log", ProductLogFile()},
        {"taggingLog", "tagging log", TaggingLogFile()},
        {"pcdFile", "PCD file", store},
        {"tagDirectory", "tag directory", TagDirectory()},
        {"vexLibrary", "libvex", haveVex ? vex : ""},
        {"serviceLibrary", "service library", services},
    };
    nlohmann::json out = nlohmann::json::object();
    for (const Entry& e : entries) {
        out[e.name] = TextOrNull(!e.path.empty(), e.path);
        if (!context.json()) {
            std::string label = std::string(e.label) + ":";
            // The longest label, "service library:", has 16 characters, so 17 leaves one space
            // before the path. A longer label would be cut, as resize also shortens.
            label.resize(17, ' ');
            std::cout << label << (e.path.empty() ? "(none)" : e.path) << std::endl;
        }
    }
    // Hints go to standard error, so they appear with --json too without spoiling the object on
    // standard output.
    if (!haveVex) context.Hint(std::string(kVexLibraryName) + " was looked for at " + vex);
    if (services.empty()) context.Hint(MissingServiceLibraryMessage(searched));
    return context.Finish(kExitOk, out);
}

}  // namespace vexctl
