// vexctl tags: the software identification tags of the shared tag directory,
// read through the system's own tag record; the stale ones found and
// purged; a product's tag made again by the system's own tagging driver.
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "commands.h"
#include "installed.h"
#include "log/product_log.h"
#include "output.h"
#include "paths.h"
#include "platform/platform.h"
#include "record/tagging_api.h"
#include "record/tagging_driver.h"
#include "run_logs.h"
#include "services/service_loader.h"
#include "store.h"
#include "swtag/tag_directory.h"
#include "tag_files.h"
#include "terminal_text.h"

using productlog::CloseProductLog;
using productlog::OpenProductLog;
using record::PCDLicensingStateSource;
using record::RunISOTagging;
using record::SWTagApi;
using services::KIVServiceLoader;

namespace vexctl {

namespace {

void PrintSummary(const std::string& name, const TagInfo& info) {
    if (!info.readable) {
        std::cout << Printable(name) << "\n  (" << (info.damaged ? "damaged: " : "") << info.problem << ")"
                  << std::endl;
        return;
    }
    const swtag::SWTagRecord& r = info.record;
    std::string locale = LocaleOfUniqueId(r.mUniqueId);
    std::cout << Printable(name) << "\n  product title: " << Printable(r.mProductTitle)
              << "\n  version:       " << Printable(r.mVersionName) << " (" << Printable(NumericVersion(r))
              << ")"
              << "\n  unique id:     " << Printable(r.mUniqueId)
              << "\n  locale:        " << (locale.empty() ? "(none)" : locale) << std::endl;
}

// The tags of the directory, each read; false when the directory cannot be
// listed (said on the context; a missing directory is no error). Its chain
// is checked by the install's rules and held while the listing lives: a
// chain another account could swap is refused and left as it is, for what
// is read or removed there could be anywhere.
struct TagDirectoryListing {
    swtag::HeldFolders held;
    std::string directory;
    std::vector<std::string> names;
    // Runs parallel to names: tags[i] is what was read from names[i]. RunTags relies on this to
    // print a name beside its tag.
    std::vector<TagInfo> tags;
};

bool ReadTagDirectory(Context& context, TagDirectoryListing* out) {
    out->directory = TagDirectory();
    std::string problem;
    if (swtag::HoldTagDirectory(&out->held, &problem) == swtag::ChainHold::kRefused) {
        context.Error(Printable(problem));
        return false;
    }
    TagListing listing = ListTagFiles(out->directory, &out->names, &problem);
    if (listing == TagListing::kUnusable) {
        context.Error(problem);
        return false;
    }
    if (listing == TagListing::kNoDirectory) context.Say(problem);
    for (const std::string& name : out->names) {
        out->tags.emplace_back();
        ReadTag(platform::JoinPath(out->directory, name), &out->tags.back());
    }
    return true;
}

// The licensing codes the recorded payloads name; false when the store
// cannot be read, after saying so.
bool RecordedLicensingCodes(Context& context, std::set<std::string>* codes, int* exitCode) {
    Store store;
    if (!store.Open(context)) {
        *exitCode = store.openFailure();
        return false;
    }
    PcdSnapshot pcd;
    if (!pcd.Load(store)) {
        *exitCode = store.Unusable(context);
        return false;
    }
    for (const InstalledPayload& p : RecordedPayloads(pcd))
        if (p.licensingCode != nullptr) codes->insert(*p.licensingCode);
    return true;
}

// A tag is stale when no recorded payload names the licensing code in its unique id. With codes
// {A, B}, a tag whose id gives C is stale and one that gives A is not. An unreadable tag is not
// stale, because its code is unknown; this is what keeps the purge away from it.
bool IsStale(const TagInfo& tag, const std::set<std::string>& codes) {
    return tag.readable && codes.count(LicensingCodeOfUniqueId(tag.record.mUniqueId)) == 0;
}

// What a purge removes: the stale tags, and the damaged files the tagger
// would replace anyway (too large to be a tag, or no tag at all).
bool IsPurged(const TagInfo& tag, const std::set<std::string>& codes) {
    return IsStale(tag, codes) || tag.damaged;
}

// The tagging driver runs inside vexctl, and its service loader is given the
// library vexctl found, so the driver talks to the store vexctl read (the
// loader's own search would take a copy beside this program or in the
// working directory first). Only a library no other user could have changed
// is run so.
bool PrepareInProcessServices(Context& context, const std::string& library) {
    if (!platform::IsTrustedLibraryFile(library.c_str())) {
        context.Error(library +
                      " may be changed by other users (or is a link): the tagging driver does not load it");
        return false;
    }
    if (!KIVServiceLoader::CreateWithServiceLibrary(library.c_str())) {
        context.Error("the tagging driver cannot use " + library);
        return false;
    }
    return true;
}

}  // namespace

int RunTags(Context& context, bool staleOnly) {
    TagDirectoryListing listing;
    if (!ReadTagDirectory(context, &listing)) return context.Finish(kExitStatus);
    std::set<std::string> codes;
    int exitCode = kExitOk;
    if (staleOnly && !RecordedLicensingCodes(context, &codes, &exitCode)) return context.Finish(exitCode);

    nlohmann::json tags = nlohmann::json::array();
    if (!context.json() && !staleOnly)
        std::cout << "tag directory: " << Printable(listing.directory) << std::endl;
    size_t shown = 0;
    for (size_t i = 0; i < listing.tags.size(); ++i) {
        const TagInfo& info = listing.tags[i];
        if (staleOnly && !IsPurged(info, codes)) continue;
        ++shown;
        nlohmann::json summary = TagSummaryJson(info);
        summary["stale"] = staleOnly ? nlohmann::json(IsStale(info, codes)) : nlohmann::json(nullptr);
        tags.push_back(summary);
        if (!context.json()) {
            if (staleOnly)
                std::cout << Printable(info.file) << (info.damaged ? " (damaged: " + info.problem + ")" : "")
                          << std::endl;
            else PrintSummary(listing.names[i], info);
        }
    }
    if (!context.json() && shown == 0)
        std::cout << (staleOnly ? "(no stale tags)" : "(no tag files)") << std::endl;
    return context.Finish(kExitOk, {{"tagDirectory", listing.directory}, {"tags", tags}});
}

int RunTagsShow(Context& context, const std::string& file) {
    // A bare file name is taken from the tag directory.
    // "/" separates on every platform.
    const bool bare = file.find_first_of(std::string("/") + platform::kPathSeparator) == std::string::npos;
    std::string path = bare ? platform::JoinPath(TagDirectory(), file) : file;
    TagInfo info;
    ReadTag(path, &info);
    if (!info.readable) {
        context.Error(Printable(path) + ": " + info.problem);
        context.Hint("list the tag files with vexctl tags");
        return context.Finish(platform::EntryExists(path.c_str()) ? kExitStatus : kExitNotFound);
    }
    const swtag::SWTagRecord& r = info.record;
    if (context.json()) {
        nlohmann::json out = TagSummaryJson(info);
        out["entitlementRequired"] = r.mEntitlementRequired;
        out["versionMajor"] = r.mVersionMajor;
        out["versionMinor"] = r.mVersionMinor;
        out["versionBuild"] = r.mVersionBuild;
        out["versionReview"] = r.mVersionReview;
        out["manufacturerName"] = r.mManufacturerName;
        out["manufacturerGuid"] = r.mManufacturerGuid;
        out["manufacturerDomain"] = r.mManufacturerDomain;
        out["activationStatus"] = r.mActivationStatus;
        out["channelType"] = r.mChannelType;
        out["customerType"] = r.mCustomerType;
        out["serialNumber"] = r.mSerialNumber;
        return context.Finish(kExitOk, out);
    }
    std::string locale = LocaleOfUniqueId(r.mUniqueId);
    const auto P = Printable;
    std::cout << "file:                 " << P(path)
              << "\nentitlement required: " << (r.mEntitlementRequired ? "true" : "false")
              << "\nproduct title:        " << P(r.mProductTitle)
              << "\nversion:              " << P(r.mVersionName) << " (" << P(NumericVersion(r)) << ")"
              << "\nmanufacturer:         " << P(r.mManufacturerName) << " (" << P(r.mManufacturerGuid) << ")"
              << "\nmanufacturer domain:  " << P(r.mManufacturerDomain)
              << "\nunique id:            " << P(r.mUniqueId)
              << "\nlocale:               " << (locale.empty() ? "(none)" : locale)
              << "\nactivation status:    " << P(r.mActivationStatus)
              << "\nchannel type:         " << P(r.mChannelType)
              << "\ncustomer type:        " << P(r.mCustomerType)
              << "\nserial number:        " << P(r.mSerialNumber) << std::endl;
    return context.Finish(kExitOk);
}

int RunTagsPurge(Context& context, bool dryRun) {
    TagDirectoryListing listing;
    if (!ReadTagDirectory(context, &listing)) return context.Finish(kExitStatus);
    std::set<std::string> codes;
    int exitCode = kExitOk;
    // Without the store every tag would look stale: nothing is removed then.
    if (!RecordedLicensingCodes(context, &codes, &exitCode)) return context.Finish(exitCode);

    nlohmann::json removed = nlohmann::json::array();
    nlohmann::json failed = nlohmann::json::array();
    for (const TagInfo& info : listing.tags) {
        if (!IsPurged(info, codes)) continue;
        // The directory is writable by everyone: only the regular file that
        // was read goes, never a link or what it points to.
        const char* path = info.file.c_str();
        if (dryRun) {
            removed.push_back(info.file);
            context.Say("would remove " + Printable(info.file) + (info.damaged ? " (damaged)" : ""));
            continue;
        }
        platform::Error error = platform::Error::kNotRegular;
        if (platform::IsRegularFile(path) && platform::RemoveFile(path, &error)) {
            removed.push_back(info.file);
            context.Say("removed " + Printable(info.file) + (info.damaged ? " (damaged)" : ""));
        } else {
            failed.push_back(info.file);
            context.Error("cannot remove " + Printable(info.file) + ": " + platform::ErrorText(error));
        }
    }
    if (removed.empty() && failed.empty()) context.Say("(no stale tags)");
    return context.Finish(
        failed.empty() ? kExitOk : kExitStatus,
        {{"tagDirectory", listing.directory}, {"dryRun", dryRun}, {"removed", removed}, {"failed", failed}});
}

int RunTagsRegen(Context& context, const std::string& payload) {
    std::string driver;
    std::string library;
    {
        Store store;
        if (!store.Open(context)) return context.Finish(store.openFailure());
        PcdSnapshot pcd;
        if (!pcd.Load(store)) return context.Finish(store.Unusable(context));
        InstalledPayload p;
        if (!FindPayload(pcd, payload, &p)) {
            context.Error(payload +
                          " is not installed (no KIVConfigPath in its Master subdomain); see vexctl list");
            return context.Finish(kExitNotFound);
        }
        if (p.driver == nullptr || p.driver->empty()) {
            context.Error(payload +
                          " records no driver payload (DefaultDriverPayload): its product cannot be tagged");
            return context.Finish(kExitNotFound);
        }
        driver = *p.driver;
        InstalledPayload d;
        if (driver != payload && !FindPayload(pcd, driver, &d)) {
            context.Error("the driver payload " + driver + " of " + payload + " is not installed");
            return context.Finish(kExitNotFound);
        }
        if (driver != payload)
            context.Say("the product of " + payload + " is tagged by its driver payload " + driver);
        library = store.api().path;
    }
    if (!PrepareInProcessServices(context, library)) return context.Finish(kExitUsage);
    RunLogs logs;
    OpenProductLog();
    {
        SWTagApi tagging;
        PCDLicensingStateSource licensing;
        RunISOTagging(driver, tagging, licensing);
    }
    CloseProductLog();
    TagOutcome outcome = ReadTagOutcome(logs.Product(), logs.Tagging());
    bool written = outcome.kind == TagOutcome::Kind::kCreated || outcome.kind == TagOutcome::Kind::kUpdated ||
                   outcome.kind == TagOutcome::Kind::kUnchanged;
    if (!context.json()) std::cout << DescribeTagOutcome(outcome) << std::endl;
    if (!written) context.Error("no tag was written for " + driver);
    return context.Finish(written ? kExitOk : kExitStatus,
                          {{"payload", payload}, {"driver", driver}, {"tag", TagOutcomeJson(outcome)}});
}

}  // namespace vexctl
