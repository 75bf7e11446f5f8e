// The tag refresh that ends an install of a tagged product, with nothing
// changed and with one changed value, against reading the tag, the same PCD
// reads on an open connection and the same log lines (plus an atomic
// rewrite of the tag in the changed case). This group runs the copy of the
// system linked into the driver, since the tagging run is no entry point.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <tinyxml.h>

#include "fixture.h"
#include "floor.h"
#include "kiv/kivservices_api.h"
#include "log/product_log.h"
#include "record/product_record.h"
#include "scenarios.h"

using productlog::CloseProductLog;
using productlog::OpenProductLog;
using record::VEX2Impl;

namespace bench {

namespace {

const char kSerialKey[] = "LicensingState.SerialNumber";
// The two values have the same length and differ in the last digit, so switching between them
// leaves the size of the tag unchanged.
const char* const kSerials[] = {"1000-0000-0000-0042", "1000-0000-0000-0043"};
const char kSerialElement[] = "sat:serial_number";

// The product's serial number, written through the service as an installer's
// earlier step would.
void SetSerial(const Product& product, const char* serial) {
    // The value goes to the master store under the licensing code, the same place the floor writes
    // to directly in the changed case. The status is checked last, so that the transaction is
    // ended and the handle released even when the write failed.
    KIVHandle pcd = C_KIVPCDServiceCreate();
    C_KIVPCDServiceBeginTransaction(pcd);
    const int status = C_KIVPCDServiceSetValueForKeyInSubDomain(pcd, serial, kSerialKey,
                                                                product.licensingCode.c_str(), kMasterPCD);
    C_KIVPCDServiceEndTransaction(pcd);
    C_KIVRelease(pcd);
    Check(status == 0, "cannot set the serial number");
}

// Searches depth first, starting with the element itself, and returns the first match in document
// order or null. TinyXML keeps the namespace prefix in the name, so the caller passes it too. The
// result belongs to the document and is valid only as long as that lives.
const TiXmlElement* FindElement(const TiXmlElement* element, const char* name) {
    if (std::strcmp(element->Value(), name) == 0) return element;
    for (const TiXmlElement* child = element->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (const TiXmlElement* found = FindElement(child, name)) return found;
    }
    return nullptr;
}

// Holds what stays the same between floor runs. The pointers own nothing, so their targets must
// outlive it.
struct FloorTagging {
    FloorStore* store;
    const Dirs* dirs;
    const Product* product;
    std::string tagPath;
    const SharedRights* rights;
    // Must be open before a refresh, which writes to it but neither opens nor closes it.
    FloorLog* productLog;
};

// One floor run: read the store, open the tagging log, apply the rights, compare the tag's serial
// number with the stored one, rewrite the tag only if they differ, and write the recorded lines.
void FloorTagRefresh(const FloorTagging& floor, const std::vector<std::string>& tagLines,
                     const std::vector<std::string>& productLines) {
    const std::string serial = FloorTaggingReads(*floor.store, *floor.product);
    FloorLog tagLog(FloorLog::Style::kTagging);
    tagLog.Open(floor.dirs->TaggingLog());
    // Works on the open file's descriptor, so it has to come after the log is opened.
    floor.rights->Apply(tagLog.Descriptor(), false);
    floor.rights->Apply(floor.dirs->TagDir(), true);

    // The text is kept beside the parsed document because a change is made in these bytes; the
    // document serves only to find the current value.
    std::string text = ReadFile(floor.tagPath);
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    Check(doc.RootElement() != nullptr, "the floor's tag does not parse");
    const TiXmlElement* element = FindElement(doc.RootElement(), kSerialElement);
    Check(element != nullptr && element->GetText() != nullptr, "the floor's tag has no serial number");
    const std::string current = element->GetText();
    if (current != serial) {
        const std::string open = std::string("<") + kSerialElement + ">";
        // Finds the opening tag directly followed by the current value, so an attribute or an
        // escaped character there would end in the check below. The opening tag has 19 characters:
        // found at 500, the value starts at 519, and its 19 characters are replaced there.
        const size_t at = text.find(open + current);
        Check(at != std::string::npos, "the floor cannot find the serial number");
        text.replace(at + open.size(), current.size(), serial);
        AtomicRewrite(
            floor.tagPath, [&](std::FILE* file) { std::fwrite(text.data(), 1, text.size(), file); }, nullptr);
    }
    tagLog.WriteAll(tagLines);
    tagLog.Close();
    floor.productLog->WriteAll(productLines);
}

// The lines of one run: the tagging log's, and the product log's without
// the open's marker and the close's release line.
struct RunLines {
    std::vector<std::string> tagging;
    std::vector<std::string> product;
};

// Removes both logs first, so that what is read back comes from this run alone.
RunLines RecordRun(VEX2Impl& record, const Dirs& dirs, const Product& product) {
    ::remove(dirs.ProductLog().c_str());
    ::remove(dirs.TaggingLog().c_str());
    OpenProductLog();
    record.DoISOTagging(product.payload);
    // The logs are read only after the close, which adds the release line. That line is filtered
    // out below, because the timed batches close the log once and not once per run.
    CloseProductLog();
    RunLines lines;
    lines.tagging = TaggingLogMessages(dirs.TaggingLog());
    for (const std::string& line : ProductLogMessages(dirs.ProductLog()))
        if (line.find("Releasing Logger") == std::string::npos) lines.product.push_back(line);
    return lines;
}

}  // namespace

// Prepares the tag and the store with our system, records the lines of an unchanged and a changed
// run, copies both states to the floor, and then times the two cases.
void TaggingGroup(const Options& options, const std::string& scratch, std::vector<Row>* rows) {
    const Product product = BenchProduct();
    const Dirs ours = MakeDirs(scratch + "/ours");
    const Dirs floorDirs = MakeDirs(scratch + "/floor");
    WriteFile(ours.Config(), ApplicationXml(product, 100));
    UseDirs(ours);
    // The linked system finds the service library in the working directory.
    Check(::chdir(options.libDir.c_str()) == 0, "cannot change into " + options.libDir);
    Vex::Linked().Install(product, ours.Config());

    VEX2Impl record;
    // The lines of this run are dropped, since the first refresh after the install may still find
    // something to do. The next one sees a settled tag.
    RecordRun(record, ours, product);
    const RunLines unchanged = RecordRun(record, ours, product);
    SetSerial(product, kSerials[1]);
    const RunLines changed = RecordRun(record, ours, product);
    // Returns to the first serial number, and the run after it brings the tag in line. Without
    // that run the copied tag and store would disagree, and the floor's first unchanged run would
    // rewrite the tag.
    SetSerial(product, kSerials[0]);
    RecordRun(record, ours, product);

    CopyStore(ours.Store(), floorDirs.Store());
    MakeDirectory(floorDirs.app + "/Velora");
    MakeDirectory(floorDirs.TagDir());
    std::string tagName;
    {
        // The name is built from the product name, the licensing code and the language. The check
        // below stops the group if the runs above left no such file.
        const std::string tagFile =
            ours.TagDir() + "/" + product.name + "-" + product.licensingCode + "-en_US.swtag";
        Check(Exists(tagFile), "no tag at " + tagFile);
        tagName = tagFile.substr(tagFile.rfind('/') + 1);
        WriteFile(floorDirs.TagDir() + "/" + tagName, ReadFile(tagFile));
    }
    FloorStore store(floorDirs.Store());
    const SharedRights rights;
    FloorLog productLog(FloorLog::Style::kProduct);
    // Points at locals of this function, all of which live until both measurements are over.
    const FloorTagging floor{&store,  &floorDirs, &product, floorDirs.TagDir() + "/" + tagName,
                             &rights, &productLog};

    const int runs = 100;
    const Pair same = Alternate(
        options.Reps(11, 21),
        [&] {
            // The product log is opened and closed outside the clock, once for all 100 runs, on
            // both sides.
            OpenProductLog();
            const double seconds = Time([&] {
                for (int i = 0; i < runs; ++i) record.DoISOTagging(product.payload);
            });
            CloseProductLog();
            return seconds;
        },
        [&] {
            productLog.Open(floorDirs.ProductLog());
            const double seconds = Time([&] {
                for (int i = 0; i < runs; ++i) FloorTagRefresh(floor, unchanged.tagging, unchanged.product);
            });
            // Recorded lines leave out the release line, so the floor writes it once per batch, as
            // closing does on our side.
            productLog.Write("VEX informational: Releasing Logger");
            productLog.Close();
            return seconds;
        });
    rows->push_back(CompareRow("tag refresh, no change", same, runs, 2, "≤ 2×", "per run"));

    const int changes = 10;
    // Both stores hold kSerials[0] here, so starting with index 1 makes the first write a real
    // change. The index then runs 1, 0, 1 and so on; after the ten changes of a batch the value is
    // kSerials[0] again, and every repetition starts from the same state. Each side has its own
    // index because each changes its own store.
    int next = 1;
    int floorNext = 1;
    const Pair differ = Alternate(
        options.Reps(7, 15),
        [&] {
            OpenProductLog();
            double seconds = 0;
            for (int i = 0; i < changes; ++i) {
                SetSerial(product, kSerials[next]);
                next = 1 - next;
                // Only the refresh is added up; setting the serial number before it is not timed,
                // here or in the floor.
                seconds += Time([&] { record.DoISOTagging(product.payload); });
            }
            CloseProductLog();
            return seconds;
        },
        [&] {
            productLog.Open(floorDirs.ProductLog());
            double seconds = 0;
            for (int i = 0; i < changes; ++i) {
                // Written through the floor's own connection, so that the refresh finds a value
                // that differs from its tag and takes the rewriting branch.
                store.Set(kMaster, product.licensingCode.c_str(), kSerialKey, kSerials[floorNext]);
                floorNext = 1 - floorNext;
                seconds += Time([&] { FloorTagRefresh(floor, changed.tagging, changed.product); });
            }
            productLog.Write("VEX informational: Releasing Logger");
            productLog.Close();
            return seconds;
        });
    // Divided by the number of changes, so the row gives one refresh together with its rewrite of
    // the tag.
    rows->push_back(CompareRow("tag refresh, one changed value", differ, changes, 2, "≤ 2×", "per run"));
}

}  // namespace bench
