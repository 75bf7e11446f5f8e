// The PCD as vexctl reads it: through the service library, on a handle of
// its own with a transaction, never writing.
#ifndef VEXCTL_STORE_H
#define VEXCTL_STORE_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "libraries.h"

namespace vexctl {

class Context;

// A subdomain name; nullopt is the null subdomain, a name of its own.
using Subdomain = std::optional<std::string>;
using KeyValues = std::map<std::string, std::string>;

std::string DatabaseName(PCDDatabase database);         // "master", "cache"
std::string SubdomainText(const Subdomain& subdomain);  // "subdomain \"X\"" or "the null subdomain"

struct PcdRow {
    PCDDatabase database;
    Subdomain subdomain;
    std::string key;
    std::string value;
};

class Store {
public:
    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Loads the service library and makes the handle. False, with the error
    // given to the context, when the library is missing or gives no handle
    // (exit kExitUsage), or when there is no store yet: a reading never
    // creates one ("no PCD at <path>", kExitNotFound). openFailure() is the
    // exit code then.
    bool Open(Context& context);
    int openFailure() const { return mOpenFailure; }
    const ServiceApi& api() const { return mApi; }
    KIVHandle handle() const { return mHandle; }

    enum class Read { kFound, kAbsent, kFailed };
    Read Value(PCDDatabase database, const Subdomain& subdomain, const std::string& key, std::string* value);
    // The keys of one database: every subdomain, or one. False when the store
    // cannot be read.
    bool List(PCDDatabase database, bool allSubdomains, const Subdomain& subdomain,
              std::vector<PcdRow>* rows);

    // Reports a store that cannot be read, with the service library's own
    // reason (its "PCDService" lines of a second try made with a logger of
    // ours), and returns kExitStoreUnusable.
    int Unusable(Context& context);

private:
    void Close();
    ServiceApi mApi;
    int mOpenFailure = 0;
    KIVHandle mHandle = nullptr;
};

// Both databases read once, for the commands that look at the whole store.
class PcdSnapshot {
public:
    // False when the store cannot be read.
    bool Load(Store& store);
    const std::string* Value(PCDDatabase database, const Subdomain& subdomain, const std::string& key) const;
    const KeyValues* Keys(PCDDatabase database, const Subdomain& subdomain) const;
    const std::map<Subdomain, KeyValues>& Database(PCDDatabase database) const {
        return database == kMasterPCD ? mMaster : mCache;
    }

private:
    std::map<Subdomain, KeyValues> mMaster;
    std::map<Subdomain, KeyValues> mCache;
};

// "PCDService" lines of this process in a file the stand-in's logger wrote
// ("<date> <time> <pid> PCDService error: <message>"): the messages.
std::vector<std::string> ServiceLines(const std::string& text, unsigned long pid, size_t from = 0);

}  // namespace vexctl

#endif  // VEXCTL_STORE_H
