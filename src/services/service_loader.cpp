#include "services/service_loader.h"

#include <stdarg.h>

#include "common/file_helpers.h"
#include "platform/platform.h"
#include "services/debug_output.h"
#include "services/service_wrappers.h"

namespace services {

namespace {

const char kCategory[] = "ServiceLoader";

// The loader of this process; never destroyed, so a loaded library stays
// loaded until the process ends.
KIVServiceLoader* sInstance = nullptr;

// Any object of this module: its address tells the platform which module
// file holds the system.
const char kModuleAnchor = 0;

// Absolute paths are held in buffers of 1024 units; a longer one is refused,
// never cut.
constexpr size_t kMaxPathBytes = common::kPathBufferSize - 1;

// The result is built in a local string and swapped in last, so on failure *out keeps its old
// value.
bool MakeAbsolute(const char* path, std::string* out) {
    std::string absolute;
    if (!platform::AbsolutePath(path, &absolute) || absolute.size() > kMaxPathBytes) return false;
    out->swap(absolute);
    return true;
}

// Clears the nested-line flag however the pass to the logging service ends.
class PassingLine {
public:
    explicit PassingLine(bool* flag) : mFlag(flag) { *mFlag = true; }
    ~PassingLine() { *mFlag = false; }
    PassingLine(const PassingLine&) = delete;
    PassingLine& operator=(const PassingLine&) = delete;

private:
    bool* mFlag;
};

}  // namespace

KIVServiceLoader::KIVServiceLoader()
    : mBaseServicesLoaded(false), mUseLoggingService(false), mPassingLine(false) {}

KIVServiceLoader* KIVServiceLoader::GetInstance() {
    if (sInstance != nullptr) return sInstance;
    // Recorded before the search, so that calls made during it find the loader.
    sInstance = new KIVServiceLoader();
    sInstance->AddStandardSearchPaths();
    sInstance->LoadBaseServicesLibrary();
    sInstance->Start();
    return sInstance;
}

bool KIVServiceLoader::CreateWithServiceLibrary(const char* path) {
    std::string absolute;
    char directory[common::kPathBufferSize];
    if (sInstance != nullptr || path == nullptr || !MakeAbsolute(path, &absolute) ||
        !platform::EntryExists(absolute.c_str()) ||
        !common::DirectoryOf(absolute.c_str(), directory, sizeof directory)) {
        return false;
    }
    sInstance = new KIVServiceLoader();
    // The search list stays as it is for any other library; the system's own
    // directory is what the trust rule compares with.
    sInstance->AddStandardSearchPaths();
    LibraryRecord& record = sInstance->mLibraries[platform::kServiceLibraryFileName];
    record.mDirectory = directory;
    record.mPath = absolute;
    sInstance->mBaseServicesLoaded = true;
    sInstance->Start();
    return true;
}

void KIVServiceLoader::Start() {
    if (!mBaseServicesLoaded) {
        Log(kKIVLogCritical, kNoMessageCode, "ERROR: base services library failed to load");
    } else {
        mUseLoggingService = true;
        Log(kKIVLogDebug, 0, "using logging service now");
    }
}

// The module's own directory goes in ahead of the working directory, so a library present in both
// is taken from beside the module. A directory whose path cannot be had is left out.
void KIVServiceLoader::AddStandardSearchPaths() {
    std::string modulePath;
    std::string absoluteModule;
    if (platform::ModulePathOf(&kModuleAnchor, &modulePath) &&
        MakeAbsolute(modulePath.c_str(), &absoluteModule)) {
        char directory[common::kPathBufferSize];
        if (common::DirectoryOf(absoluteModule.c_str(), directory, sizeof directory) &&
            MakeAbsolute(directory, &mModuleDirectory)) {
            AddSearchPath(mModuleDirectory.c_str());
        }
    }
    std::string workingDirectory;
    if (platform::CurrentDirectory(&workingDirectory) && workingDirectory.size() <= kMaxPathBytes) {
        AddSearchPath(workingDirectory.c_str());
    }
}

void KIVServiceLoader::AddSearchPath(const char* directory) {
    std::string absolute;
    if (directory == nullptr || !MakeAbsolute(directory, &absolute)) return;
    for (const std::string& known : mSearchPaths) {
        // Compared as exact text after both were made absolute, so when the module's directory is
        // also the working directory it is listed once.
        if (known == absolute) return;
    }
    Log(kKIVLogInformational, kNoMessageCode, "adding search path: %s", absolute.c_str());
    mSearchPaths.push_back(absolute);
}

bool KIVServiceLoader::AddLibrary(const char* fileName) {
    if (fileName == nullptr) return false;
    // The first location found is kept, even if directories were added to the search list since.
    if (mLibraries.count(fileName) != 0) return true;
    for (const std::string& directory : mSearchPaths) {
        const std::string candidate = directory + platform::kPathSeparator + fileName;
        Log(kKIVLogDebug, kNoMessageCode, "looking for library %s", candidate.c_str());
        if (!platform::EntryExists(candidate.c_str())) continue;
        std::string absolute;
        if (!MakeAbsolute(candidate.c_str(), &absolute)) {
            Log(kKIVLogError, kNoMessageCode, "Found library %s but could not resolve the path",
                candidate.c_str());
            // An unresolvable path does not end the search; the next directory is tried.
            continue;
        }
        Log(kKIVLogDebug, kNoMessageCode, "Found library %s", absolute.c_str());
        // Keyed by the bare file name, which is also what GetSymbol must be given.
        LibraryRecord& record = mLibraries[fileName];
        record.mDirectory = directory;
        record.mPath = absolute;
        return true;
    }
    Log(kKIVLogWarning, kNoMessageCode, "Failed to find %s", fileName);
    return false;
}

bool KIVServiceLoader::LoadBaseServicesLibrary() {
    // Only success is remembered, so a call after a failure searches again and can find the
    // library in a directory added meanwhile.
    if (!mBaseServicesLoaded) mBaseServicesLoaded = AddLibrary(platform::kServiceLibraryFileName);
    return mBaseServicesLoaded;
}

void* KIVServiceLoader::GetSymbol(const char* fileName, const char* symbolName, bool report) {
    if (fileName == nullptr || symbolName == nullptr) return nullptr;
    auto found = mLibraries.find(fileName);
    if (found == mLibraries.end()) {
        if (report)
            Log(kKIVLogDebug, kNoMessageCode,
                "Symbol %s can't be found in library %s because the library has not been added to the loader",
                symbolName, fileName);
        return nullptr;
    }
    LibraryRecord& record = found->second;
    if (record.mModule == nullptr && !OpenLibrary(record, report)) return nullptr;
    auto cached = record.mSymbols.find(symbolName);
    if (cached != record.mSymbols.end() && cached->second != nullptr) return cached->second;
    void* address = platform::ModuleSymbol(record.mModule, symbolName);
    if (address == nullptr) {
        // Not cached: the next request asks the platform again.
        if (report)
            Log(kKIVLogError, kNoMessageCode, "Unable to locate symbol %s in %s", symbolName, fileName);
        return nullptr;
    }
    record.mSymbols[symbolName] = address;
    return address;
}

bool KIVServiceLoader::OpenLibrary(LibraryRecord& record, bool report) {
    if (record.mModule != nullptr) return true;
    std::string absolute;
    if (!MakeAbsolute(record.mPath.c_str(), &absolute)) return false;
    // A library outside the system's own directory (the working directory of
    // an installer, say) is run only when no other user could have planted
    // or changed it.
    const bool beside = !mModuleDirectory.empty() && record.mDirectory == mModuleDirectory;
    void* module = nullptr;
    if (beside || platform::IsTrustedLibraryFile(absolute.c_str())) {
        module = platform::LoadModule(absolute.c_str());
    }
    if (module == nullptr) {
        if (report) Log(kKIVLogError, kNoMessageCode, "Failed to open library %s", record.mPath.c_str());
        return false;
    }
    record.mModule = module;
    return true;
}

void KIVServiceLoader::Log(int level, int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Before the switch, or while another line is being passed on, levels 1 to 3 go to the debug
    // channel and the rest are dropped: "adding search path" (level 4) vanishes during startup,
    // while "Failed to find" (level 3) is written.
    if (mUseLoggingService && !mPassingLine) {
        PassingLine passing(&mPassingLine);
        C_KIVLogv(nullptr, kCategory, level, code, format, args);
    } else if (level >= kKIVLogCritical && level <= kKIVLogWarning) {
        WriteDebugLineV(kCategory, format, args);
    }
    va_end(args);
}

}  // namespace services
