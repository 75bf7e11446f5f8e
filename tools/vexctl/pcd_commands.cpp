// vexctl pcd get / pcd dump / pcd check: reads the PCD through the service
// library's entry points (plus the stand-in's listing and integrity check).
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "libraries.h"
#include "output.h"

namespace vexctl {

namespace {

// Large enough for any value the system writes (it reads into 512 bytes).
constexpr int kValueBufferSize = 64 * 1024;

struct Row {
    std::string db;
    bool hasSubdomain;
    std::string subdomain;
    std::string key;
    std::string value;
};

struct Listing {
    const char* db;
    std::vector<Row>* rows;
};

int CollectRow(void* context, const char* subdomain, const char* key, const char* value) {
    auto* listing = static_cast<Listing*>(context);
    listing->rows->push_back({listing->db, subdomain != nullptr, subdomain != nullptr ? subdomain : "",
                              key != nullptr ? key : "", value != nullptr ? value : ""});
    return 0;
}

const char* DatabaseLabel(PCDDatabase db) { return db == kMasterPCD ? "master" : "cache"; }

std::string SubdomainLabel(const PcdOptions& options) {
    return options.nullSubdomain ? "the null subdomain" : "subdomain \"" + options.subdomain + "\"";
}

// The service with a transaction begun on it, released at the end of scope.
class Session {
public:
    explicit Session(const ServiceApi& api) : mApi(api), mHandle(api.pcdCreate()) {
        if (mHandle != nullptr) mApi.beginTransaction(mHandle);
    }
    ~Session() {
        if (mHandle != nullptr) {
            mApi.endTransaction(mHandle);
            mApi.release(mHandle);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    KIVHandle handle() const { return mHandle; }
    // False, with what to check, when the service library gave no handle.
    bool usable() const {
        if (mHandle != nullptr) return true;
        PrintError("C_KIVPCDServiceCreate gave no service; check KIV_PCD_DIR");
        return false;
    }

private:
    const ServiceApi& mApi;
    KIVHandle mHandle;
};

bool OpenServices(const GlobalOptions& global, ServiceApi* api) {
    std::string error;
    if (LoadServices(LibraryDirectory(global.libDir), api, &error)) return true;
    PrintError(error);
    return false;
}

bool DatabasesOf(const std::string& name, bool allowBoth, std::vector<PCDDatabase>* out) {
    if (name == "master") *out = {kMasterPCD};
    else if (name == "cache") *out = {kCachePCD};
    else if (name.empty() && allowBoth) *out = {kMasterPCD, kCachePCD};
    else {
        PrintError("--db must be master or cache, not '" + name + "'");
        return false;
    }
    return true;
}

}  // namespace

int RunPcdGet(const GlobalOptions& global, const PcdOptions& options) {
    std::vector<PCDDatabase> dbs;
    if (!DatabasesOf(options.db.empty() ? "master" : options.db, false, &dbs)) return kExitToolError;
    if (!options.hasSubdomain && !options.nullSubdomain) {
        PrintError("pcd get needs --subdomain NAME or --null-subdomain");
        return kExitToolError;
    }
    ServiceApi api;
    if (!OpenServices(global, &api)) return kExitToolError;
    Session session(api);
    if (!session.usable()) return kExitToolError;
    std::vector<char> buffer(kValueBufferSize, '\0');
    const char* subdomain = options.nullSubdomain ? nullptr : options.subdomain.c_str();
    int result = api.valueForKey(session.handle(), buffer.data(), kValueBufferSize,
                                 options.key.c_str(), subdomain, dbs[0]);
    buffer[kValueBufferSize - 1] = '\0';  // whatever the service wrote, the text ends here
    std::string value = result == 0 ? buffer.data() : "";
    if (global.json) {
        nlohmann::json out = {{"db", DatabaseLabel(dbs[0])},
                              {"subdomain", subdomain != nullptr ? nlohmann::json(subdomain)
                                                                 : nlohmann::json(nullptr)},
                              {"key", options.key},
                              {"found", result == 0}};
        if (result == 0) out["value"] = value;
        PrintJson(out);
    } else if (result == 0) {
        std::cout << value << std::endl;
    }
    if (result != 0) {
        PrintError("\"" + options.key + "\" not found in " + SubdomainLabel(options) + " of the " +
                   DatabaseLabel(dbs[0]) + " PCD (C_KIVPCDServiceValueForKeyInSubDomain: " +
                   std::to_string(result) + "); list it with vexctl pcd dump");
        return kExitStatus;
    }
    return kExitOk;
}

int RunPcdDump(const GlobalOptions& global, const PcdOptions& options) {
    std::vector<PCDDatabase> dbs;
    if (!DatabasesOf(options.db, true, &dbs)) return kExitToolError;
    ServiceApi api;
    if (!OpenServices(global, &api)) return kExitToolError;
    Session session(api);
    if (!session.usable()) return kExitToolError;
    bool all = !options.hasSubdomain && !options.nullSubdomain;
    const char* subdomain = options.hasSubdomain ? options.subdomain.c_str() : nullptr;
    std::vector<Row> rows;
    for (PCDDatabase db : dbs) {
        Listing listing{DatabaseLabel(db), &rows};
        int result = api.listKeys(session.handle(), db, all ? 1 : 0, subdomain, CollectRow, &listing);
        if (result != 0) {
            PrintError(std::string("C_KIVPCDServiceListKeys: ") + std::to_string(result) +
                       ": the " + DatabaseLabel(db) + " PCD cannot be read; check KIV_PCD_DIR");
            return kExitStatus;
        }
    }
    if (global.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const Row& r : rows)
            list.push_back({{"db", r.db},
                            {"subdomain", r.hasSubdomain ? nlohmann::json(r.subdomain)
                                                         : nlohmann::json(nullptr)},
                            {"key", r.key},
                            {"value", r.value}});
        PrintJson(list);
        return kExitOk;
    }
    // Grouped by database and subdomain: the listing comes ordered that way.
    const Row* previous = nullptr;
    for (const Row& r : rows) {
        if (previous == nullptr || previous->db != r.db || previous->hasSubdomain != r.hasSubdomain ||
            previous->subdomain != r.subdomain)
            std::cout << "[" << r.db << "] " << (r.hasSubdomain ? r.subdomain : "(null subdomain)")
                      << std::endl;
        std::cout << "  " << r.key << " = " << r.value << std::endl;
        previous = &r;
    }
    if (rows.empty()) std::cout << "(no keys)" << std::endl;
    return kExitOk;
}

int RunPcdCheck(const GlobalOptions& global) {
    ServiceApi api;
    if (!OpenServices(global, &api)) return kExitToolError;
    Session session(api);
    if (!session.usable()) return kExitToolError;
    char problem[1024] = "";
    int result = api.checkIntegrity(session.handle(), problem, static_cast<int>(sizeof problem));
    problem[sizeof problem - 1] = '\0';
    if (global.json) {
        nlohmann::json out = {{"ok", result == 0}, {"result", result}};
        out["problem"] = result == 0 ? nlohmann::json(nullptr) : nlohmann::json(problem);
        PrintJson(out);
    } else {
        std::cout << (result == 0 ? std::string("ok") : std::string("damaged: ") + problem)
                  << std::endl;
    }
    if (result != 0) {
        PrintError("the PCD store failed its integrity check (C_KIVPCDServiceCheckIntegrity: " +
                   std::to_string(result) + "); check KIV_PCD_DIR, and restore the store from a " +
                   "copy or install the products again");
        return kExitStatus;
    }
    return kExitOk;
}

}  // namespace vexctl
