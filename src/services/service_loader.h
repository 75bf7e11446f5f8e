// Finds the service library at run time and hands out its entry points by
// name. One loader per process, created by the first wrapper call and never
// destroyed; a library it has loaded stays loaded.
#ifndef VEX_SERVICES_SERVICE_LOADER_H
#define VEX_SERVICES_SERVICE_LOADER_H

#include <map>
#include <string>
#include <vector>

namespace services {

class KIVServiceLoader {
public:
    struct LibraryRecord {
        std::string mDirectory;                 // search directory the file was found in
        std::string mPath;                      // absolute path of the file
        void* mModule = nullptr;                // null until the file is opened
        std::map<std::string, void*> mSymbols;  // entry points found so far
    };

    // The process-wide loader, created (and the base library searched for) on
    // first use.
    static KIVServiceLoader* GetInstance();
    // For a tool that runs the system in its own process and has chosen the
    // service library itself: creates the process-wide loader with the file
    // at path as the service library, so that no search (the system's own
    // directory, the working directory) can put another copy in its place.
    // A file outside the system's own directory must still pass the trust
    // check when it is loaded. False, and no loader made, when the loader
    // exists already or no file is at path.
    static bool CreateWithServiceLibrary(const char* path);

    // Adds a directory, made absolute, to the end of the search list unless
    // it is already there.
    void AddSearchPath(const char* directory);
    // Finds the file on the search list and registers it; does not load it.
    bool AddLibrary(const char* fileName);
    // Whether the service library has been found.
    bool LoadBaseServicesLibrary();
    // The address of an entry point of a registered library, or null. Found
    // addresses are cached; a failed lookup is asked again next time. With
    // report false a missing entry point (or library) says nothing: for an
    // entry point that older libraries lack.
    void* GetSymbol(const char* fileName, const char* symbolName, bool report = true);
    // Loads the record's file unless it is loaded already.
    bool OpenLibrary(LibraryRecord& record, bool report = true);
    // One loader line: to the logging service once the base library is found,
    // else levels 1 to 3 to the debug-output channel.
    void Log(int level, int code, const char* format, ...) __attribute__((format(printf, 4, 5)));

    // The search list in search order.
    const std::vector<std::string>& SearchPaths() const { return mSearchPaths; }

private:
    KIVServiceLoader();
    KIVServiceLoader(const KIVServiceLoader&) = delete;
    KIVServiceLoader& operator=(const KIVServiceLoader&) = delete;

    void AddStandardSearchPaths();
    // The first lines of a new loader, once its service library is known.
    void Start();

    std::map<std::string, LibraryRecord> mLibraries;
    std::vector<std::string> mSearchPaths;
    bool mBaseServicesLoaded;
    bool mUseLoggingService;
    // Set while a loader line is being passed to the logging service: a line
    // that arises meanwhile goes to the debug-output channel, so resolving
    // the service's own log call can never recurse.
    bool mPassingLine;
    // The directory of this system's own module; a library found anywhere
    // else must pass the trust check before it is loaded.
    std::string mModuleDirectory;
};

}  // namespace services

#endif  // VEX_SERVICES_SERVICE_LOADER_H
