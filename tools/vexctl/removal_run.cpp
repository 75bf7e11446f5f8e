#include "removal_run.h"

#include <iostream>

#include "installed.h"
#include "libraries.h"
#include "output.h"
#include "paths.h"
#include "platform/platform.h"
#include "services/pcd_layout.h"
#include "store_wait.h"

using services::kKeyKIVConfigPath;
using services::kKeyLicensingCode;

namespace vexctl {

namespace {

nlohmann::json LossesJson(const std::vector<Loss>& losses) {
    nlohmann::json out = nlohmann::json::array();
    for (const Loss& loss : losses)
        out.push_back({{"payload", loss.payload}, {"keys", KeySetJson(loss.keys)}});
    return out;
}

std::vector<std::string> LossLines(const std::vector<Loss>& losses) {
    std::vector<std::string> lines;
    for (const Loss& loss : losses) {
        lines.push_back(loss.payload + " would lose:");
        for (const std::string& line : DescribeKeys(loss.keys)) lines.push_back("  " + line);
    }
    return lines;
}

// Whether the store file is there, as the service library names it; true
// when that cannot be told (opening the store then says what is wrong).
bool StoreExists(const Context& context) {
    ServiceApi api;
    std::string error;
    if (!LoadServices(LibraryDirectory(context.options().libDir), &api, &error)) return true;
    std::string file = StoreFile(api);
    return file.empty() || platform::EntryExists(file.c_str());
}

}  // namespace

nlohmann::json RemovalRun::Fields(const RemovalOptions& options) {
    return {{"payload", options.payload},
            {"dryRun", options.dryRun},
            {"wouldRemove", nullptr},
            {"losses", nullptr},
            {"refused", nullptr},
            {"addOns", nullptr},
            {"missingFile", nullptr},
            {"mayRemain", nullptr},
            {"removed", nullptr},
            {"tag", nullptr},
            {"stays", nullptr}};
}

std::string RemovalRun::Command() const {
    return (mKind == Kind::kUninstall ? "uninstall " : "remove-payload ") + mOptions.payload;
}

std::vector<std::string> RemovalRun::Remaining(const PcdSnapshot& pcd, const KeySet& gone) const {
    std::vector<std::string> remaining;
    if (mLicensingCode.empty()) return remaining;
    for (const InstalledPayload& q : RecordedPayloads(pcd)) {
        auto own = gone.find({kMasterPCD, q.payload});
        bool removed = own != gone.end() && own->second.count(kKeyKIVConfigPath) != 0;
        if (!removed && q.licensingCode != nullptr && *q.licensingCode == mLicensingCode)
            remaining.push_back(q.payload);
    }
    return remaining;
}

int RemovalRun::Prepare(nlohmann::json* result) {
    // Without a store nothing is installed: the uninstall's begin says so,
    // as it did before there was anything to preview.
    if (mKind == Kind::kUninstall && !mOptions.dryRun && !StoreExists(mContext)) return kGoOn;
    Store store;
    if (!store.Open(mContext)) return store.openFailure();
    if (!mBefore.Load(store)) return store.Unusable(mContext);
    return mKind == Kind::kUninstall ? PrepareUninstall(result) : PrepareRemovePayload(result);
}

int RemovalRun::PrepareUninstall(nlohmann::json* result) {
    const std::string& payload = mOptions.payload;
    InstalledPayload p;
    if (!FindPayload(mBefore, payload, &p)) {
        // The begin says so, and the exit code follows, as without a preview.
        if (!mOptions.dryRun) return kGoOn;
        mContext.Error(payload + " is not installed (no KIVConfigPath in its Master subdomain)");
        mContext.Hint("vexctl list shows the recorded payloads");
        return kExitNotFound;
    }
    mLicensingCode = p.licensingCode != nullptr ? *p.licensingCode : "";
    mTagsBefore = TagFilesOf(mLicensingCode);
    mOverrides = p.notes.overrides;
    bool fileGone = !platform::EntryExists(p.configPath.c_str());
    bool fileRead = false;
    mPlan = fileGone ? OwnSubdomains(mBefore, payload) : UninstallRemoves(mBefore, p, &fileRead);
    mLosses = LossesOf(mBefore, mPlan, payload);
    mWithoutFile = fileGone;
    mFileUnreadable = !fileGone && !fileRead;
    for (const InstalledPayload& q : RecordedPayloads(mBefore))
        if (q.payload != payload && q.driver != nullptr && *q.driver == payload) mAddOns.push_back(q.payload);
    (*result)["addOns"] = mAddOns;

    if (mOptions.dryRun) Preview(result);
    if (!mAddOns.empty() && !mOptions.force) {
        std::vector<std::string> lines{"uninstall them first, or give --force to uninstall " + payload +
                                       " under them"};
        for (const std::string& line : LossLines(mLosses)) lines.push_back(line);
        if (fileGone)
            lines.push_back("its application.xml " + p.configPath +
                            " is gone too: --force then removes its own subdomains without it");
        return Refuse("it is the driver payload of " + Joined(mAddOns) + ", still recorded", lines, result);
    }
    if (fileGone && !mOptions.force) {
        mContext.Error(payload + "'s application.xml " + p.configPath +
                       " is gone: an uninstall reads the keys to remove from it");
        if (p.notes.overrideDir != nullptr && !platform::IsDirectory(p.notes.overrideDir->c_str()))
            mContext.Hint("the override folder it was installed with, " + *p.notes.overrideDir +
                          ", is gone too");
        mContext.Hint(
            "vexctl uninstall --force " + payload + " removes what the PCD holds for " + payload +
            " without it (its own subdomains); what the file set elsewhere stays, and it says which");
        if (!mOptions.dryRun)
            mContext.Hint("vexctl uninstall --dry-run --force " + payload +
                          " shows it first; nothing was changed");
        (*result)["missingFile"] = p.configPath;
        return kExitNotFound;
    }
    return mOptions.dryRun ? kExitOk : kGoOn;
}

int RemovalRun::PrepareRemovePayload(nlohmann::json* result) {
    const std::string& payload = mOptions.payload;
    const KeyValues* master = mBefore.Keys(kMasterPCD, payload);
    const KeyValues* cache = mBefore.Keys(kCachePCD, payload);
    if ((master == nullptr || master->empty()) && (cache == nullptr || cache->empty())) {
        mContext.Error(payload + " is not recorded in the PCD: there is nothing to remove");
        return kExitNotFound;
    }
    const std::string* licensingCode = mBefore.Value(kMasterPCD, payload, kKeyLicensingCode);
    mLicensingCode = licensingCode != nullptr ? *licensingCode : "";
    mTagsBefore = TagFilesOf(mLicensingCode);
    mOverrides = ReadNotes(master).overrides;
    mPlan = RemovePayloadRemoves(mBefore, payload);
    mLosses = LossesOf(mBefore, mPlan, payload);
    if (mOptions.dryRun) Preview(result);
    if (!mLosses.empty() && !mOptions.force) {
        std::vector<std::string> lines = LossLines(mLosses);
        lines.push_back("vexctl uninstall " + payload + " removes only what belongs to the payload itself");
        return Refuse("other recorded payloads share the records it would clear", lines, result);
    }
    return mOptions.dryRun ? kExitOk : kGoOn;
}

int RemovalRun::Refuse(const std::string& why, const std::vector<std::string>& lines,
                       nlohmann::json* result) {
    mContext.Error(Command() + " refused: " + why);
    for (const std::string& line : lines) mContext.Hint(line);
    mContext.Hint(std::string("nothing was changed; ") +
                  (mOptions.dryRun ? "" : "vexctl " + Command() + " --dry-run shows all it would remove, ") +
                  "--force removes it anyway");
    (*result)["refused"] = why;
    (*result)["losses"] = LossesJson(mLosses);
    return kExitStatus;
}

void RemovalRun::SayStays(const std::vector<Stay>& stays, bool preview, nlohmann::json* result) const {
    for (const Stay& s : stays) mContext.Say((preview ? "would stay: " : "stays: ") + s.text);
    (*result)["stays"] = StaysJson(stays);
}

void RemovalRun::Preview(nlohmann::json* result) {
    (*result)["dryRun"] = true;
    (*result)["wouldRemove"] = KeySetJson(mPlan);
    (*result)["losses"] = LossesJson(mLosses);
    if (!mContext.json()) {
        std::cout << Command() << " --dry-run: nothing is changed" << std::endl;
        std::cout << (mPlan.empty() ? "would remove nothing" : "would remove:") << std::endl;
        for (const std::string& line : DescribeKeys(mPlan)) std::cout << "  " << line << std::endl;
        for (const std::string& line : LossLines(mLosses)) std::cout << "  " << line << std::endl;
    }
    if (mFileUnreadable && !mContext.json())
        std::cout
            << "its application.xml cannot be read: the uninstall's begin would refuse it (vexctl check "
               "says why)"
            << std::endl;
    if (mWithoutFile) {
        KeySet maybe = MaybeFromGoneFile(mBefore, mOptions.payload, mLicensingCode);
        (*result)["mayRemain"] = KeySetJson(maybe);
        if (!mContext.json() && !maybe.empty()) {
            std::cout << "its application.xml is gone: keys it set elsewhere are not known and would stay; "
                         "they may be among:"
                      << std::endl;
            for (const std::string& line : DescribeKeys(maybe)) std::cout << "  " << line << std::endl;
        }
    }
    std::vector<std::string> remaining = Remaining(mBefore, mPlan);
    TagFate fate = FateOfTag(mLicensingCode, mTagsBefore, mTagsBefore, remaining);
    if (!mContext.json()) std::cout << DescribeTagFate(fate, true) << std::endl;
    (*result)["tag"] = TagFateJson(fate);
    std::vector<Stay> stays = WhatStays(mBefore, mPlan, mLicensingCode, remaining);
    for (const Stay& s : OverridesThatStay(mBefore, mPlan, mOptions.payload, mOverrides)) stays.push_back(s);
    if (!mContext.json())
        for (const Stay& s : stays) std::cout << "would stay: " << s.text << std::endl;
    (*result)["stays"] = StaysJson(stays);
}

int RemovalRun::RemoveWithoutFile(nlohmann::json* result) {
    const std::string& payload = mOptions.payload;
    Store store;
    if (!store.Open(mContext)) return store.openFailure();
    const ServiceApi& api = store.api();
    const auto removeAll = api.removeAll;
    if (removeAll == nullptr) {
        mContext.Error(api.path + " does not export C_KIVPCDServiceRemoveAllKeysInSubDomain");
        return kExitUsage;
    }
    InstalledPayload p;
    FindPayload(mBefore, payload, &p);
    mContext.Say("the application.xml " + p.configPath + " is gone: removing " + payload +
                 "'s own subdomains, as its uninstall would");
    nlohmann::json calls = nlohmann::json::array();
    auto report = [&](const std::string& call, int status) {
        calls.push_back({{"call", call}, {"status", status}, {"statusName", nullptr}});
        mContext.Say(call + ": " + std::to_string(status));
        if (status != 0) mContext.Error(call + " answered " + std::to_string(status));
        return status == 0;
    };
    KIVHandle handle = api.create();
    if (handle == nullptr) {
        mContext.Error("C_KIVPCDServiceCreate gave no service (" + api.path + ")");
        return kExitStoreUnusable;
    }
    bool kept = true;
    {
        StoreWaitNotice waiting(api);
        kept = report("C_KIVPCDServiceBeginTransaction", api.begin(handle)) && kept;
        // The Cache first and the Master last, as the uninstall removes them.
        kept = report("C_KIVPCDServiceRemoveAllKeysInSubDomain " + payload + " (cache)",
                      removeAll(handle, payload.c_str(), kCachePCD)) &&
               kept;
        kept = report("C_KIVPCDServiceRemoveAllKeysInSubDomain " + payload + " (master)",
                      removeAll(handle, payload.c_str(), kMasterPCD)) &&
               kept;
        // Only the end of the transaction says whether the removals were kept.
        kept = report("C_KIVPCDServiceEndTransaction", api.end(handle)) && kept;
    }
    api.release(handle);
    (*result)["calls"] = calls;
    if (!kept) {
        mContext.Hint("what the PCD now holds for " + payload + ": vexctl pcd dump --subdomain " + payload);
        std::vector<PcdRow> rows;
        return store.List(kMasterPCD, false, payload, &rows) ? kExitStatus : store.Unusable(mContext);
    }
    Report(result);
    return kExitOk;
}

void RemovalRun::Report(nlohmann::json* result) {
    Store store;
    PcdSnapshot after;
    if (!store.Open(mContext) || !after.Load(store)) {
        mContext.Hint("the store cannot be read again to say what was removed");
        return;
    }
    KeySet removed = Removed(mBefore, after);
    mContext.Say(removed.empty() ? "removed: nothing" : "removed:");
    for (const std::string& line : DescribeKeys(removed)) mContext.Say("  " + line);
    (*result)["removed"] = KeySetJson(removed);
    if (mWithoutFile) {
        KeySet maybe = MaybeFromGoneFile(after, mOptions.payload, mLicensingCode);
        (*result)["mayRemain"] = KeySetJson(maybe);
        if (!maybe.empty()) {
            mContext.Say(
                "its application.xml is gone: keys it set elsewhere are not known and stay; they may be "
                "among:");
            for (const std::string& line : DescribeKeys(maybe)) mContext.Say("  " + line);
        }
    }
    if (!mAddOns.empty())
        mContext.Say("its add-ons stay recorded without their driver payload: " + Joined(mAddOns) +
                     " (vexctl verify reports it)");
    std::vector<std::string> remaining = Remaining(after, KeySet());
    TagFate fate = FateOfTag(mLicensingCode, mTagsBefore, TagFilesOf(mLicensingCode), remaining);
    mContext.Say(DescribeTagFate(fate, false));
    (*result)["tag"] = TagFateJson(fate);
    std::vector<Stay> stays = WhatStays(after, KeySet(), mLicensingCode, remaining);
    for (const Stay& s : OverridesThatStay(after, KeySet(), mOptions.payload, mOverrides)) stays.push_back(s);
    SayStays(stays, false, result);
}

}  // namespace vexctl
