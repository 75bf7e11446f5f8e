#include "store.h"

#include <algorithm>

#include "commands.h"
#include "output.h"
#include "paths.h"
#include "platform/platform.h"
#include "terminal_text.h"

namespace vexctl {

namespace {

// Large enough for any value the system writes (it reads into 512 bytes).
constexpr int kValueBufferSize = 64 * 1024;

// The service library's answer for a key that is not there (2 in the
// stand-in); any other non-zero answer is a failure.
constexpr int kServiceNotFound = 2;

// Travels through the library's void* context to CollectRow. The database is kept here because the
// callback is not told which one a row came from.
struct Listing {
    PCDDatabase database;
    std::vector<PcdRow>* rows;
};

// A null subdomain becomes nullopt and stays distinct from an empty name, while a null key or
// value becomes "". The text is copied into the row, so nothing depends on the library's pointers
// after the return.
int CollectRow(void* context, const char* subdomain, const char* key, const char* value) {
    auto* listing = static_cast<Listing*>(context);
    listing->rows->push_back(PcdRow{listing->database,
                                    subdomain != nullptr ? Subdomain(subdomain) : std::nullopt,
                                    key != nullptr ? key : "", value != nullptr ? value : ""});
    return 0;
}

// The pointer borrows from the argument, so it must not outlive that Subdomain object.
const char* SubdomainArgument(const Subdomain& subdomain) { return subdomain ? subdomain->c_str() : nullptr; }

}  // namespace

std::string DatabaseName(PCDDatabase database) { return database == kMasterPCD ? "master" : "cache"; }

std::string SubdomainText(const Subdomain& subdomain) {
    return subdomain ? "subdomain \"" + *subdomain + "\"" : "the null subdomain";
}

Store::~Store() { Close(); }

void Store::Close() {
    if (mHandle == nullptr) return;
    mApi.end(mHandle);
    mApi.release(mHandle);
    mHandle = nullptr;
}

bool Store::Open(Context& context) {
    mOpenFailure = kExitUsage;
    std::string error;
    if (!LoadServices(LibraryDirectory(context.options().libDir), &mApi, &error)) {
        context.Error(error);
        return false;
    }
    context.Detail("service library: " + mApi.path);
    // The service library makes the store (and its folder) on the first
    // handle: a mistyped KIV_PCD_DIR would otherwise read as an empty PCD
    // and leave one behind. Without the stand-in's path query this cannot
    // be told beforehand. A folder the service library refuses gets nothing
    // made in it: the library is asked, and says why.
    std::string file = StoreFile(mApi);
    std::string folder = platform::DirectoryPart(file), why;
    bool refusedFolder =
        platform::IsDirectory(folder.c_str()) && !platform::TrustedServiceDirectory(folder.c_str(), &why);
    if (!file.empty() && !refusedFolder && !platform::EntryExists(file.c_str())) {
        context.Error("no PCD at " + Printable(file));
        context.Hint("nothing is installed there; check KIV_PCD_DIR (vexctl paths shows the store in use)");
        mOpenFailure = kExitNotFound;
        return false;
    }
    mHandle = mApi.create();
    if (mHandle == nullptr) {
        context.Error("C_KIVPCDServiceCreate gave no service (" + mApi.path + ")");
        return false;
    }
    mApi.begin(mHandle);
    return true;
}

Store::Read Store::Value(PCDDatabase database, const Subdomain& subdomain, const std::string& key,
                         std::string* value) {
    std::vector<char> buffer(kValueBufferSize, '\0');
    int result = mApi.value(mHandle, buffer.data(), kValueBufferSize, key.c_str(),
                            SubdomainArgument(subdomain), database);
    buffer[kValueBufferSize - 1] = '\0';  // whatever the service wrote, the text ends here
    if (result == 0) {
        *value = buffer.data();
        return Read::kFound;
    }
    return result == kServiceNotFound ? Read::kAbsent : Read::kFailed;
}

// Rows are appended to *rows, which is not cleared first. When the library reports a failure, rows
// collected before it remain there, so use them only after true.
bool Store::List(PCDDatabase database, bool allSubdomains, const Subdomain& subdomain,
                 std::vector<PcdRow>* rows) {
    Listing listing{database, rows};
    return mApi.listKeys(mHandle, database, allSubdomains ? 1 : 0, SubdomainArgument(subdomain), CollectRow,
                         &listing) == 0;
}

int Store::Unusable(Context& context) {
    std::string store = StoreFile(mApi);
    context.Error("the PCD store " + (store.empty() ? std::string("(its path is unknown)") : store) +
                  " cannot be read");
    // The service library says why only to a logging service: make one with
    // a logger on a private file, and ask again.
    std::string dir;
    platform::TempDirectory(&dir);
    std::string path =
        platform::JoinPath(dir, "vexctl-" + std::to_string(platform::ProcessId()) + "-store.log");
    std::FILE* file = platform::OpenFile(path.c_str(), platform::OpenMode::kCreateExclusive);
    if (file != nullptr) {
        std::fclose(file);
        KIVHandle logger = mApi.fileLoggerCreate(path.c_str(), 1 << 20);
        KIVHandle service = logger != nullptr ? mApi.loggingServiceCreate(0) : nullptr;
        if (service != nullptr) {
            mApi.addLogger(service, logger);
            KIVHandle again = mApi.create();
            std::vector<PcdRow> ignored;
            Listing listing{kMasterPCD, &ignored};
            if (again != nullptr) {
                mApi.listKeys(again, kMasterPCD, 0, "", CollectRow, &listing);
                mApi.release(again);
            }
            mApi.release(service);
        }
        if (logger != nullptr) mApi.release(logger);
        std::string text;
        platform::ReadWholeFile(path.c_str(), false, &text);
        platform::RemoveFile(path.c_str());
        std::vector<std::string> said;
        for (const std::string& line : ServiceLines(text, platform::ProcessId())) {
            if (std::find(said.begin(), said.end(), line) != said.end()) continue;
            said.push_back(line);
            context.Hint("the service library says: " + line);
        }
    }
    context.Hint("vexctl paths shows which store and service library are in use");
    return kExitStoreUnusable;
}

// Stops at the first database that cannot be listed. The master is read first, so after false the
// snapshot may hold the master without the cache and should not be used.
bool PcdSnapshot::Load(Store& store) {
    for (PCDDatabase database : {kMasterPCD, kCachePCD}) {
        std::vector<PcdRow> rows;
        if (!store.List(database, true, std::nullopt, &rows)) return false;
        std::map<Subdomain, KeyValues>& target = database == kMasterPCD ? mMaster : mCache;
        // If a subdomain and key come up twice in one database, the later row replaces the earlier
        // value.
        for (PcdRow& row : rows) target[row.subdomain][row.key] = std::move(row.value);
    }
    return true;
}

// Null means the database has no rows under that subdomain. The pointer refers into the snapshot
// and must not outlive it.
const KeyValues* PcdSnapshot::Keys(PCDDatabase database, const Subdomain& subdomain) const {
    const std::map<Subdomain, KeyValues>& all = Database(database);
    auto found = all.find(subdomain);
    return found != all.end() ? &found->second : nullptr;
}

// Null means the key is absent; a key stored with an empty value gives a pointer to an empty
// string.
const std::string* PcdSnapshot::Value(PCDDatabase database, const Subdomain& subdomain,
                                      const std::string& key) const {
    const KeyValues* keys = Keys(database, subdomain);
    if (keys == nullptr) return nullptr;
    auto found = keys->find(key);
    return found != keys->end() ? &found->second : nullptr;
}

std::vector<std::string> ServiceLines(const std::string& text, unsigned long pid, size_t from) {
    std::vector<std::string> messages;
    // The spaces on both sides make the process id match as a whole: with pid 42, neither "142
    // PCDService" nor "421 PCDService" is taken.
    const std::string marker = " " + std::to_string(pid) + " PCDService ";
    // An offset at or past the end gives an empty result instead of an out-of-range read.
    size_t start = from < text.size() ? from : text.size();
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline is still read; start then lies past the end and the loop
        // stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t at = line.find(marker);
        if (at == std::string::npos) continue;
        // The search starts after the marker, so the level word is skipped and later colons stay
        // in the message: " 42 PCDService error: open: denied" gives "open: denied". A line
        // without ": " is dropped.
        size_t colon = line.find(": ", at + marker.size());
        if (colon != std::string::npos) messages.push_back(line.substr(colon + 2));
    }
    return messages;
}

}  // namespace vexctl
