// The guard around uninstall and remove-payload: what the removal would take
// (--dry-run says it and stops), a refusal without --force when other
// recorded payloads would lose records, an uninstall whose application.xml
// is gone finished with --force, and afterwards what was removed and what
// became of the tag and the licensing code's records.
#ifndef VEXCTL_REMOVAL_RUN_H
#define VEXCTL_REMOVAL_RUN_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "output.h"
#include "removal_plan.h"
#include "store.h"
#include "uninstall_outcome.h"

namespace vexctl {

class RemovalRun {
public:
    // Prepare's answer when the removal is to go on.
    static constexpr int kGoOn = -1;

    enum class Kind { kUninstall, kRemovePayload };
    RemovalRun(Context& context, const RemovalOptions& options, Kind kind)
        : mContext(context), mOptions(options), mKind(kind) {}

    // The result's fields of a removal, each null until it is known, so
    // that every outcome holds them all.
    static nlohmann::json Fields(const RemovalOptions& options);

    // Reads the store and decides: kGoOn, or the exit code to finish with
    // (not recorded, refused, previewed, store unusable). Changes nothing.
    int Prepare(nlohmann::json* result);

    // An uninstall whose application.xml is gone, with --force: the entry
    // points cannot run without the file, so the payload's own subdomains
    // are removed through the service library in one transaction, as the
    // uninstall removes them. Only after Prepare answered kGoOn.
    bool WithoutFile() const { return mWithoutFile; }
    int RemoveWithoutFile(nlohmann::json* result);

    // After the removal's calls all answered 0: what went, the tag, what stays.
    void Report(nlohmann::json* result);

private:
    int PrepareUninstall(nlohmann::json* result);
    int PrepareRemovePayload(nlohmann::json* result);
    int Refuse(const std::string& why, const std::vector<std::string>& lines, nlohmann::json* result);
    void Preview(nlohmann::json* result);
    std::string Command() const;
    std::vector<std::string> Remaining(const PcdSnapshot& pcd, const KeySet& gone) const;
    void SayStays(const std::vector<Stay>& stays, bool preview, nlohmann::json* result) const;

    Context& mContext;
    RemovalOptions mOptions;
    Kind mKind;
    PcdSnapshot mBefore;
    KeySet mPlan;
    std::vector<Loss> mLosses;
    std::string mLicensingCode;
    std::vector<std::string> mTagsBefore;
    std::vector<NotedOverride> mOverrides;  // what the install noted it overrode
    bool mWithoutFile = false;
    bool mFileUnreadable = false;      // there, but the reader refuses it
    std::vector<std::string> mAddOns;  // recorded payloads this one drives
};

}  // namespace vexctl

#endif  // VEXCTL_REMOVAL_RUN_H
