#include "libraries.h"

#include "platform/platform.h"

namespace vexctl {

const char* const kVexLibraryName = platform::kSystemLibraryFileName;

namespace {

// Falls back to the path as given when it cannot be made absolute.
std::string Absolute(const std::string& path) {
    std::string out;
    return platform::AbsolutePath(path.c_str(), &out) ? out : path;
}

std::string ProgramDirectory() {
    std::string self;
    return platform::ProgramPath(&self) ? platform::DirectoryPart(self) : ".";
}

// Returns null and sets *error on failure; on success *error is left alone.
void* Open(const std::string& path, std::string* error) {
    std::string why;
    void* module = platform::LoadModuleReportingError(path.c_str(), &why);
    if (module == nullptr) *error = "cannot load " + path + ": " + why;
    return module;
}

// Resolves one export into a typed pointer; records the first name missing
// unless the export is optional.
template <typename Fn>
void Resolve(void* module, const char* name, Fn* out, std::string* missing, bool optional = false) {
    void* address = platform::ModuleSymbol(module, name);
    // Keeps the first missing name only, so one string can serve a whole run of calls. A missing
    // export leaves a null pointer in *out, optional or not.
    if (address == nullptr && !optional && missing->empty()) *missing = name;
    *out = reinterpret_cast<Fn>(address);
}

}  // namespace

// The override comes first, then VEX_LIB_DIR, then a directory relative to the program. An empty
// variable counts as unset. Existence is not checked here, so a wrong override fails in the loader
// rather than falling through to the next choice.
std::string LibraryDirectory(const std::string& override) {
    if (!override.empty()) return Absolute(override);
    std::string env;
    if (platform::GetEnvironment("VEX_LIB_DIR", &env) && !env.empty()) return Absolute(env);
    return Absolute(platform::JoinPath(ProgramDirectory(), platform::kLibraryDirectoryFromPrograms));
}

bool LoadVex(const std::string& libDir, VexApi* api, std::string* error) {
    std::string path = platform::JoinPath(libDir, kVexLibraryName);
    if (!platform::EntryExists(path.c_str())) {
        *error = std::string(kVexLibraryName) + " not found: " + path +
                 "\n  build it (ninja vex) or point --lib-dir / VEX_LIB_DIR at the directory that holds it";
        return false;
    }
    void* module = Open(path, error);
    if (module == nullptr) return false;
    std::string missing;
#define VEX_ENTRY_POINT(name, type, parameters, member) Resolve(module, #name, &api->member, &missing);
#include "vex/entry_points.h"
#undef VEX_ENTRY_POINT
    if (!missing.empty()) {
        *error = path + " does not export " + missing + "; rebuild it (ninja vex)";
        return false;
    }
    return true;
}

// Returns the path of the first match, or "" for none. The searched list is rebuilt on each call
// and holds the directories in the order tried, ready for the error message.
std::string FindServiceLibrary(const std::string& libDir, std::vector<std::string>* searched) {
    searched->clear();
    std::string beside = platform::JoinPath(libDir, platform::kServiceLibraryFileName);
    searched->push_back(libDir + " (beside " + kVexLibraryName + ")");
    if (platform::EntryExists(beside.c_str())) return beside;
    std::string cwd;
    // Compared as text, so that one directory is not searched and listed twice when the tool runs
    // from libDir.
    if (platform::CurrentDirectory(&cwd) && cwd != libDir) {
        searched->push_back(cwd + " (working directory)");
        std::string here = platform::JoinPath(cwd, platform::kServiceLibraryFileName);
        // Mere existence is enough beside the main library, but a copy in the working directory
        // must also pass IsTrustedLibraryFile, since that directory depends on where the tool was
        // started. A copy that fails is treated as not found.
        if (platform::IsTrustedLibraryFile(here.c_str())) return here;
    }
    return "";
}

std::string MissingServiceLibraryMessage(const std::vector<std::string>& searched) {
    std::string text = std::string(platform::kServiceLibraryFileName) + " not found; searched:";
    for (const std::string& dir : searched) text += "\n  " + dir;
    text += "\n  build it (ninja kivservices) and keep it beside " + std::string(kVexLibraryName) +
            ", or point --lib-dir / VEX_LIB_DIR at the directory that holds both";
    return text;
}

bool LoadServices(const std::string& libDir, ServiceApi* api, std::string* error) {
    std::vector<std::string> searched;
    std::string path = FindServiceLibrary(libDir, &searched);
    if (path.empty()) {
        *error = MissingServiceLibraryMessage(searched);
        return false;
    }
    void* module = Open(path, error);
    if (module == nullptr) return false;
    std::string missing;
#define KIV_ENTRY_POINT(name, type, parameters, arguments, member, category, presence) \
    Resolve(module, #name, &api->member, &missing, presence == kKIVNewer);
#include "kiv/kivservices_entry_points.h"
#undef KIV_ENTRY_POINT
    if (!missing.empty()) {
        *error = path + " does not export " + missing + "; rebuild it (ninja kivservices)";
        return false;
    }
    api->path = path;
    return true;
}

}  // namespace vexctl
