// vexctl verify: compares what the PCD holds for each payload with its
// application.xml (and override), its driver and its product's tag.
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "commands.h"
#include "config/parseconfig.h"
#include "installed.h"
#include "output.h"
#include "paths.h"
#include "platform/platform.h"
#include "services/pcd_layout.h"
#include "tag_files.h"
#include "terminal_text.h"

using config::parseconfig;

namespace vexctl {

namespace {

// Checks recorded payloads against the files and tag they came from and reports what disagrees, as
// text or JSON. RunVerify loads one PCD snapshot, picks the payloads, and runs three passes over
// each: one re-reads the XML files through parseconfig into a map and looks every entry up, one
// checks the recorded driver, and one compares the tag on disk with the forecast held in the
// InstalledPayload. The passes only append Difference records to a shared vector, so their call
// order is the order of the output. The snapshot must be loaded first, and the totals then decide
// the exit code.
const char kOverrideFileName[] = "application.xml.override";

// One finding, whichever pass made it. The has... flags tell an absent value from an empty one, so
// a reader must test them first: database reads kMasterPCD even in a record that concerns no key.
struct Difference {
    std::string kind;
    std::string text;  // for people
    bool hasKey = false;
    PCDDatabase database = kMasterPCD;
    Subdomain subdomain;
    std::string key;
    // Borrowed, not owned: CompareTag points it at the string literals of its table, which outlive
    // every record. Null means the finding is not about a single element.
    const char* field = nullptr;  // a tag element
    bool hasExpected = false, hasActual = false;
    std::string expected, actual;
    std::string file;
};

// Gives every record the same nine members, with null where one does not apply. The arguments are
// evaluated even when the flag is false, which is why the subdomain goes through value_or and a
// null field is swapped for "" before it could become a string.
nlohmann::json DifferenceJson(const Difference& d) {
    return {{"kind", d.kind},
            {"message", d.text},
            {"database", TextOrNull(d.hasKey, DatabaseName(d.database))},
            {"subdomain", TextOrNull(d.hasKey && d.subdomain.has_value(), d.subdomain.value_or(""))},
            {"key", TextOrNull(d.hasKey, d.key)},
            {"field", TextOrNull(d.field != nullptr, d.field != nullptr ? d.field : "")},
            {"expected", TextOrNull(d.hasExpected, d.expected)},
            {"actual", TextOrNull(d.hasActual, d.actual)},
            {"file", TextOrNull(!d.file.empty(), d.file)}};
}

using KeyName = std::pair<PCDDatabase, std::pair<Subdomain, std::string>>;
using ExpectedKeys = std::map<KeyName, std::string>;

// The state that travels through parseconfig's userData pointer. Both members are borrowed and
// must stay alive for the whole parse.
struct Collector {
    ExpectedKeys* keys;
    const std::string* codeForNull;  // the override's code-less keys land in the payload
};

// Called back by parseconfig for a key it reads. The database is part of the map key: if
// application.xml has a protected K = 1 and the override a protected K = 2 in the same subdomain,
// one entry with 2 remains. If the override's K is unprotected, it is filed under kCachePCD and
// both entries are expected.
int CollectExpected(void* userData, const char* code, const char* key, const char* value, int isProtected) {
    auto* c = static_cast<Collector*>(userData);
    Subdomain subdomain = code != nullptr             ? Subdomain(code)
                          : c->codeForNull != nullptr ? Subdomain(*c->codeForNull)
                                                      : Subdomain();
    // A later definition replaces an earlier one, as the PCD's write does.
    (*c->keys)[{isProtected != 0 ? kMasterPCD : kCachePCD, {subdomain, key}}] = value;
    return 0;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The keys of a payload's Master subdomain that its application.xml does
// not give: the driver file's and the product record's, and vexctl's notes.
bool IsRecordKey(const std::string& key) {
    return key == services::kKeyDefaultDriverPayload || key == services::kKeyInstallDate ||
           key == services::kKeyKIVConfigPath || key == services::kKeyMediaTag || IsNoteKey(key);
}

// Keys of the payload's own subdomains that nothing the install was given
// defines any more: left by an upgrade whose file dropped them.
void CompareDropped(const PcdSnapshot& pcd, const InstalledPayload& p, const ExpectedKeys& expected,
                    const std::set<KeyName>& overridden, std::vector<Difference>* out) {
    for (PCDDatabase database : {kMasterPCD, kCachePCD}) {
        const KeyValues* keys = pcd.Keys(database, p.payload);
        if (keys == nullptr) continue;
        for (const auto& entry : *keys) {
            KeyName name{database, {p.payload, entry.first}};
            if ((database == kMasterPCD && IsRecordKey(entry.first)) || expected.count(name) != 0 ||
                overridden.count(name) != 0)
                continue;
            Difference d;
            d.kind = "keyNotInFile";
            d.hasKey = true;
            d.database = database;
            d.subdomain = p.payload;
            d.key = entry.first;
            d.hasActual = true;
            d.actual = entry.second;
            d.file = p.configPath;
            d.text = "[" + DatabaseName(database) + "] " + p.payload + " " + d.key + ": the PCD has " +
                     Quoted(d.actual) + ", which neither the file nor an override of an install defines";
            out->push_back(d);
        }
    }
}

void CompareKeys(const PcdSnapshot& pcd, const InstalledPayload& p, const VerifyOptions& options,
                 const std::set<KeyName>& overridden, std::vector<Difference>* out) {
    const std::string& config = p.configPath;
    if (!platform::IsRegularFile(config.c_str())) {
        Difference d;
        d.kind = "fileMissing";
        d.file = config;
        d.text = "its application.xml " + config + " is gone";
        out->push_back(d);
        return;
    }
    ExpectedKeys keys;
    Collector fromFile{&keys, nullptr};
    bool whole = true;
    if (parseconfig(config.c_str(), CollectExpected, &fromFile) != 0) {
        whole = false;
        Difference d;
        d.kind = "fileRefused";
        d.file = config;
        d.text = "its application.xml " + config + " is refused by the reader (vexctl check says why)";
        out->push_back(d);
    }
    // The folder the install took its override from, unless another is given.
    const std::string* overrideDir = options.hasOverrideDir ? &options.overrideDir : p.notes.overrideDir;
    if (overrideDir != nullptr) {
        std::string path = platform::JoinPath(*overrideDir, kOverrideFileName);
        Collector fromOverride{&keys, &p.payload};
        if (platform::EntryExists(path.c_str()) &&
            parseconfig(path.c_str(), CollectExpected, &fromOverride) != 0) {
            whole = false;
            Difference d;
            d.kind = "fileRefused";
            d.file = path;
            d.text = "the override " + path + " is refused by the reader";
            out->push_back(d);
        }
    }
    for (const auto& entry : keys) {
        Difference d;
        d.hasKey = true;
        d.database = entry.first.first;
        d.subdomain = entry.first.second.first;
        d.key = entry.first.second.second;
        d.hasExpected = true;
        d.expected = entry.second;
        const std::string* actual = pcd.Value(d.database, d.subdomain, d.key);
        std::string where =
            "[" + DatabaseName(d.database) + "] " + d.subdomain.value_or("(null subdomain)") + " " + d.key;
        if (actual == nullptr) {
            d.kind = "keyMissing";
            d.text = where + ": missing from the PCD (the file has " + Quoted(d.expected) + ")";
        } else if (*actual != d.expected) {
            d.kind = "valueDiffers";
            d.hasActual = true;
            d.actual = *actual;
            d.text = where + ": the PCD has " + Quoted(d.actual) + ", the file " + Quoted(d.expected);
        } else {
            continue;
        }
        out->push_back(d);
    }
    // What a file that cannot be read whole does not define is not known.
    if (whole) CompareDropped(pcd, p, keys, overridden, out);
}

// Whether a subdomain holds the records of a licensing code: the product
// record's link or the EULA record.
bool HoldsLicensingRecords(const PcdSnapshot& pcd, const Subdomain& subdomain) {
    return pcd.Value(kMasterPCD, subdomain, services::kKeyPayloadCode) != nullptr ||
           pcd.Value(kCachePCD, subdomain, services::kKeyEulaAccepted) != nullptr ||
           pcd.Value(kCachePCD, subdomain, services::kKeyEulaLanguage) != nullptr;
}

// A licensing code's records: every key of one that no recorded payload
// has (an orphan), and a "PayloadCode" that names a payload not installed.
std::vector<Difference> CompareLicensingCode(const PcdSnapshot& pcd, const std::string& code, bool owned) {
    std::vector<Difference> out;
    if (!owned) {
        for (PCDDatabase database : {kMasterPCD, kCachePCD}) {
            const KeyValues* keys = pcd.Keys(database, code);
            if (keys == nullptr) continue;
            for (const auto& entry : *keys) {
                // A link to a payload that is gone is said below, once.
                InstalledPayload linked;
                if (database == kMasterPCD && entry.first == services::kKeyPayloadCode &&
                    !FindPayload(pcd, entry.second, &linked))
                    continue;
                Difference d;
                d.kind = "orphan";
                d.hasKey = true;
                d.database = database;
                d.subdomain = code;
                d.key = entry.first;
                d.hasActual = true;
                d.actual = entry.second;
                d.text = "[" + DatabaseName(database) + "] " + code + " " + d.key + " = " + Quoted(d.actual) +
                         ": no recorded payload has this licensing code";
                out.push_back(d);
            }
        }
    }
    const std::string* link = pcd.Value(kMasterPCD, code, services::kKeyPayloadCode);
    InstalledPayload named;
    if (link != nullptr && !FindPayload(pcd, *link, &named)) {
        Difference d;
        d.kind = "payloadCodeGone";
        d.hasKey = true;
        d.database = kMasterPCD;
        d.subdomain = code;
        d.key = services::kKeyPayloadCode;
        d.hasActual = true;
        d.actual = *link;
        d.text = "[master] " + code + " " + d.key + " names " + *link + ", which is not installed";
        out.push_back(d);
    }
    return out;
}

// Adds at most one finding. A payload that is its own driver passes without a lookup, and any
// other driver must itself be found in the snapshot. A null and an empty driver are treated alike,
// as not recorded.
void CompareDriver(const PcdSnapshot& pcd, const InstalledPayload& p, std::vector<Difference>* out) {
    InstalledPayload driver;
    if (p.driver != nullptr && !p.driver->empty() &&
        (*p.driver == p.payload || FindPayload(pcd, *p.driver, &driver)))
        return;
    Difference d;
    d.kind = "driverNotRecorded";
    bool named = p.driver != nullptr && !p.driver->empty();
    d.hasActual = named;
    d.actual = named ? *p.driver : "";
    d.text = named ? "its driver payload " + *p.driver + " is not installed"
                   : "no driver payload is recorded (DefaultDriverPayload)";
    out->push_back(d);
}

// Needs no snapshot, because the expected values are already in p.tag. Either one tagMissing is
// added or one tagDiffers for each element that disagrees, never both kinds.
void CompareTag(const InstalledPayload& p, std::vector<Difference>* out) {
    // Only a product's driver payload writes its tag.
    if (p.driver == nullptr || *p.driver != p.payload) return;
    const TagForecast& f = p.tag;
    // Without a licensing code there is no product to tag.
    if (f.outcome == TagForecast::Outcome::kDisabled || f.outcome == TagForecast::Outcome::kNoLicensingCode)
        return;
    Difference d;
    // The two outcomes that excuse a product have returned above, so what is left is a product
    // that should have a tag but cannot get one. No path is set, so "file" is null in the JSON.
    if (f.outcome != TagForecast::Outcome::kTag) {
        d.kind = "tagMissing";
        d.text = "the product has no tag: " + f.reason;
        out->push_back(d);
        return;
    }
    std::string path = platform::JoinPath(TagDirectory(), f.fileName);
    TagInfo tag;
    ReadTag(path, &tag);
    d.file = path;
    // Covers a tag file that is absent as well as one that cannot be read. Returning here keeps an
    // empty record from being reported as a dozen differing elements.
    if (!tag.readable) {
        d.kind = "tagMissing";
        d.text = "the product's tag " + path + ": " + tag.problem + " (vexctl tags regen " + p.payload +
                 " writes it)";
        out->push_back(d);
        return;
    }
    const swtag::SWTagRecord& r = tag.record;
    // Turned into text because the table compares strings. It is a named local because the table
    // keeps only a reference to it.
    const std::string entitlement = r.mEntitlementRequired ? "true" : "false";
    // One row for each element compared, so checking another element takes one more row. The build
    // and review parts are expected to be "0" for every product, and channelType and customerType
    // are both held against the same category.
    struct Field {
        const char* name;
        std::string expected;
        const std::string& actual;
    } fields[] = {
        {"productName", f.productName, r.mProductTitle},
        {"uniqueId", f.uniqueId, r.mUniqueId},
        {"version", f.versionName, r.mVersionName},
        {"versionMajor", f.versionMajor, r.mVersionMajor},
        {"versionMinor", f.versionMinor, r.mVersionMinor},
        {"versionBuild", "0", r.mVersionBuild},
        {"versionReview", "0", r.mVersionReview},
        {"entitlementRequired", f.state.entitlementRequired, entitlement},
        {"activationStatus", f.state.activationStatus, r.mActivationStatus},
        {"channelType", f.state.category, r.mChannelType},
        {"customerType", f.state.category, r.mCustomerType},
        {"serialNumber", f.state.serialNumber, r.mSerialNumber},
    };
    for (const Field& field : fields) {
        if (field.expected == field.actual) continue;
        // Copied from d so that each finding carries the tag's path. A tag with a wrong serial
        // number and a wrong version gives two findings and adds two to the total.
        Difference t = d;
        t.kind = "tagDiffers";
        t.field = field.name;
        t.hasExpected = t.hasActual = true;
        t.expected = field.expected;
        t.actual = field.actual;
        t.text = "the tag's " + std::string(field.name) + " is " + Quoted(t.actual) +
                 ", the licensing state gives " + Quoted(t.expected);
        out->push_back(t);
    }
}

}  // namespace

int RunVerify(Context& context, const VerifyOptions& options) {
    Store store;
    if (!store.Open(context)) return context.Finish(store.openFailure());
    PcdSnapshot pcd;
    if (!pcd.Load(store)) return context.Finish(store.Unusable(context));

    std::vector<InstalledPayload> payloads;
    bool missing = false;
    if (options.payloads.empty()) {
        payloads = RecordedPayloads(pcd);
    } else {
        for (const std::string& code : options.payloads) {
            InstalledPayload p;
            if (FindPayload(pcd, code, &p)) {
                payloads.push_back(p);
            } else {
                context.Error(code + " is not installed (no KIVConfigPath in its Master subdomain)");
                missing = true;
            }
        }
    }
    // The keys the installs' overrides wrote, as vexctl noted them.
    std::set<KeyName> overridden;
    std::set<std::string> owned;
    for (const InstalledPayload& p : RecordedPayloads(pcd)) {
        for (const NotedOverride& o : p.notes.overrides)
            overridden.insert({o.database, {o.subdomain, o.key}});
        if (p.licensingCode != nullptr) owned.insert(*p.licensingCode);
    }
    nlohmann::json results = nlohmann::json::array();
    size_t total = 0;
    for (const InstalledPayload& p : payloads) {
        std::vector<Difference> differences;
        CompareKeys(pcd, p, options, overridden, &differences);
        CompareDriver(pcd, p, &differences);
        CompareTag(p, &differences);
        total += differences.size();
        nlohmann::json list = nlohmann::json::array();
        for (const Difference& d : differences) list.push_back(DifferenceJson(d));
        results.push_back({{"payload", p.payload}, {"differences", list}});
        if (!context.json()) {
            std::cout << Printable(p.payload) << ": "
                      << (differences.empty()
                              ? std::string("ok")
                              : std::to_string(differences.size()) +
                                    (differences.size() == 1 ? " difference" : " differences"))
                      << std::endl;
            for (const Difference& d : differences) std::cout << "  " << Printable(d.text) << std::endl;
        }
    }
    if (!context.json() && payloads.empty() && !missing) std::cout << "(no payloads recorded)" << std::endl;
    // The licensing codes of the payloads verified; without payloads named,
    // every subdomain that holds a licensing code's records as well.
    std::set<std::string> codes;
    for (const InstalledPayload& p : payloads)
        if (p.licensingCode != nullptr) codes.insert(*p.licensingCode);
    if (options.payloads.empty())
        for (PCDDatabase database : {kMasterPCD, kCachePCD})
            for (const auto& entry : pcd.Database(database))
                if (entry.first && HoldsLicensingRecords(pcd, entry.first)) codes.insert(*entry.first);
    nlohmann::json licensing = nlohmann::json::array();
    for (const std::string& code : codes) {
        std::vector<Difference> differences = CompareLicensingCode(pcd, code, owned.count(code) != 0);
        if (differences.empty()) continue;
        total += differences.size();
        nlohmann::json list = nlohmann::json::array();
        for (const Difference& d : differences) list.push_back(DifferenceJson(d));
        licensing.push_back(
            {{"licensingCode", code}, {"owned", owned.count(code) != 0}, {"differences", list}});
        if (!context.json()) {
            std::cout << "licensing code " << Printable(code) << ": " << differences.size()
                      << (differences.size() == 1 ? " difference" : " differences") << std::endl;
            for (const Difference& d : differences) std::cout << "  " << Printable(d.text) << std::endl;
        }
    }

    if (total > 0)
        context.Error("verify found " + std::to_string(total) +
                      (total == 1 ? " difference" : " differences"));
    int exitCode = missing ? kExitNotFound : total > 0 ? kExitDifferences : kExitOk;
    return context.Finish(exitCode,
                          {{"payloads", results}, {"licensingCodes", licensing}, {"differenceCount", total}});
}

}  // namespace vexctl
