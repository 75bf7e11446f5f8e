// Every entry point with each argument null, empty, over the buffer it is
// built or read into (1,024-byte paths, 512-byte values), not UTF-8, and
// with the calls in every order: a table per entry point of the exact status
// each call answers, and for the orders, only statuses of the entry point's
// own table. Each row runs in a fresh installer process with a tree of its
// own.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/test_process.h"
#include "proof/proof_test_util.h"

namespace {

using namespace prooftest;
using testsupport::MakeTempDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Both the fixture's product and the default arguments carry these codes, so an uninstall of
// kPayload finds what a row installed, whether the row did it itself or through InstalledBefore.
const char kPayload[] = "TABLE-10";
const char kCode[] = "TABLE-1000";
// UTF-8 never contains the byte 0xff, and 0xc3 needs a continuation byte, which '(' is not. There
// is no slash or zero byte in it, so it also serves as one component of a real path.
const char kNotUtf8[] = "\xff\xfe\xc3(";
// Rows keep the c_str() of this string in their lambdas and use it long after the table is built,
// so it has to outlive them, as a constant at namespace scope does.
const std::string kOverValue(600, 'v');  // over the 512-byte value buffer

// A directory below base whose path is at least `length` bytes, made of
// components of at most 200 bytes of c.
std::string DeepDirectory(std::string base, size_t length, const std::string& c = "d") {
    platform::MakeDirectory(base.c_str());
    while (base.size() < length) {
        std::string part;
        while (part.size() + c.size() <= 200 && base.size() + 1 + part.size() < length) part += c;
        if (part.empty()) part = c;
        base += "/" + part;
        platform::MakeDirectory(base.c_str());
    }
    return base;
}

std::string ConfigIn(const std::string& dir) {
    platform::MakeDirectory((dir + "/KIV").c_str());
    const std::string config = dir + "/KIV/application.xml";
    // Windows names are UTF-16: there, nothing can be at a path that is not
    // UTF-8 (RunTable skips the rows that need it).
    if (platform::IsDirectory((dir + "/KIV").c_str())) WriteFile(config, ProductXml(kCode, "TABLE1000", 3));
    return config;
}

// The tree of one row: a product, an override directory and files at the
// paths that test each buffer.
struct Fixture {
    Scratch scratch;
    Product product;
    std::string missing;          // nothing there
    std::string longMissing;      // 1,100 bytes, nothing there
    // The file really exists, so a refusal of this path comes from its length and not from a
    // missing file, which longMissing covers.
    std::string longConfig;       // an application.xml at a 1,100-byte path
    std::string unitsConfig;      // one at 300 bytes, more than the 259 UTF-16 units a path may take
    std::string wideConfig;       // one at 259 units or fewer, but more than 511 bytes
    std::string notUtf8Config;    // one at a path that is not UTF-8
    // The directory's own path is under the limit; it is the file name added to it that goes over.
    std::string longOverrideDir;  // whose override file's path is over 1,023 bytes
    std::string notUtf8OverrideDir;
};

Fixture MakeFixture() {
    Fixture f;
    f.scratch = FreshScratch();
    f.product = MakeProduct(kPayload, kCode, 3);
    f.product.overrideDir = MakeTempDir("override");
    WriteFile(f.product.overrideDir + "/application.xml.override",
              "<Configuration><Other><Data key=\"Overridden\">1</Data></Other></Configuration>\n");
    const std::string root = MakeTempDir("paths");
    f.missing = root + "/nothing/KIV/application.xml";
    f.longMissing = DeepDirectory(root + "/missing", 1100) + "/nothing.xml";
    f.longConfig = ConfigIn(DeepDirectory(root + "/long", 1100));
    f.unitsConfig = ConfigIn(DeepDirectory(root + "/units", 280));
    // Euro signs: three bytes, one UTF-16 unit each.
    f.wideConfig = ConfigIn(DeepDirectory(root + "/wide", 500, "\xe2\x82\xac"));
    f.notUtf8Config = ConfigIn(DeepDirectory(root + "/" + kNotUtf8, 0));
    f.longOverrideDir = DeepDirectory(root + "/override", 1010);
    WriteFile(f.longOverrideDir + "/application.xml.override", "<Configuration/>\n");
    f.notUtf8OverrideDir = root + "/over" + kNotUtf8;
    if (platform::MakeDirectory(f.notUtf8OverrideDir.c_str()))
        WriteFile(f.notUtf8OverrideDir + "/application.xml.override", "<Configuration/>\n");
    return f;
}

// A table's row: what the arguments are, the calls, the statuses wanted.
struct Row {
    std::string what;
    std::function<std::vector<int>(Vex&, Fixture&)> calls;
    std::vector<int> expected;
    bool atNotUtf8Path = false;  // the fixture's files at paths that are not UTF-8
};

// A row whose file lies at a path that is not UTF-8.
Row AtNotUtf8Path(Row row) {
    row.atNotUtf8Path = true;
    return row;
}

void RunTable(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Fixture fixture = MakeFixture();
        if (row.atNotUtf8Path && !testsupport::FileExists(fixture.notUtf8Config)) {
            // Windows names are UTF-16: no file can be at such a path, and
            // the rows of nothing at a path say what the call answers then.
            std::printf("skipped, no file can be at a path that is not UTF-8: %s\n", row.what.c_str());
            continue;
        }
        EXPECT_EQ(0, Installer(
                         [&](Vex& vex) {
                             // A path that does not convert is reported on standard error.
                             testsupport::StderrCapture quiet;
                             EXPECT_EQ(row.expected, row.calls(vex, fixture));
                         },
                         60));
    }
}

// ---- vex_beginInstall --------------------------------------------------------

struct BeginArgs {
    const char* driver = nullptr;
    const char* payload = kPayload;
    // Null is both the default and a value under test. SetConfig records that a row chose it, so
    // SetConfig(nullptr) passes null on, while a row that never calls it gets the product's file.
    const char* config = nullptr;
    bool configSet = false;  // else the product's application.xml
    void SetConfig(const char* path) {
        config = path;
        configSet = true;
    }
    // Stays null unless the row sets it or asks for the fixture's directory through
    // withOverrideDir.
    const char* overrideDir = nullptr;
    const char* product = "Proof Product";
    // Passes a null array, which is a different case from empty codes, where the array is there
    // but holds just its terminator.
    bool noCodes = false;
    std::vector<const char*> codes = {kCode};
    const char* media = nullptr;
};

// The begin, and when it succeeded the commit; then the uninstall when the
// commit succeeded. An uninstall that cannot find the payload answers 10.
std::vector<int> BeginCommitUninstall(Vex& vex, Fixture& f, BeginArgs a, bool withOverrideDir) {
    // The arguments come by value, so the defaults that depend on the fixture can be filled in
    // here. This copy keeps the text alive for as long as a.overrideDir may point into it.
    std::string overrideDir = f.product.overrideDir;
    if (!a.configSet) a.config = f.product.config.c_str();
    // A directory chosen by the row wins over withOverrideDir. The empty one counts as chosen,
    // since it is not null.
    if (a.overrideDir == nullptr && withOverrideDir) a.overrideDir = overrideDir.c_str();
    std::vector<const char*> codes = a.codes;
    // The call takes no count, so a null pointer must end the array. Codes of {} become an array
    // of the terminator alone.
    codes.push_back(nullptr);
    std::vector<int> statuses = {vex.beginInstall(a.driver, a.payload, a.config, a.overrideDir, a.product,
                                                  a.noCodes ? nullptr : codes.data(), a.media)};
    // A failed begin ends the row with one status and a failed commit with two, so the length of
    // the result shows how far it got. An application.xml at 1,100 bytes gives {0, 257}, and the
    // uninstall is not tried.
    if (statuses[0] != 0) return statuses;
    statuses.push_back(vex.commitInstall());
    if (statuses[1] != 0) return statuses;
    statuses.push_back(Uninstall(vex, a.payload));
    return statuses;
}

// A row changes one argument of an otherwise sound call through `set`, so an unexpected status
// points at that argument. The lambda copies `set`, because the function referred to is gone by
// the time the row runs.
Row BeginRow(const std::string& what, const std::function<void(BeginArgs&, Fixture&)>& set,
             std::vector<int> expected, bool withOverrideDir = false) {
    return {"vex_beginInstall with " + what,
            [set, withOverrideDir](Vex& vex, Fixture& f) {
                // Filled inside the installer process, where `set` can point the arguments at this
                // row's fixture, which lives until RunTable is done with the row.
                BeginArgs args;
                set(args, f);
                return BeginCommitUninstall(vex, f, args, withOverrideDir);
            },
            expected};
}

TEST(EntryPointTable, BeginInstall) {
    using A = BeginArgs;
    using F = Fixture;
    RunTable({
        BeginRow("every argument sound", [](A&, F&) {}, {0, 0, 0}),
        BeginRow("the driver code null", [](A& a, F&) { a.driver = nullptr; }, {0, 0, 0}),
        BeginRow("the driver code empty", [](A& a, F&) { a.driver = ""; }, {0, 0, 0}),
        BeginRow("the driver code over a value buffer", [](A& a, F&) { a.driver = kOverValue.c_str(); },
                 {0, 0, 0}),
        BeginRow("the driver code not UTF-8", [](A& a, F&) { a.driver = kNotUtf8; }, {0, 0, 0}),
        BeginRow("the payload code null", [](A& a, F&) { a.payload = nullptr; }, {9}),
        BeginRow("the payload code empty", [](A& a, F&) { a.payload = ""; }, {9}),
        BeginRow("the payload code over a value buffer", [](A& a, F&) { a.payload = kOverValue.c_str(); },
                 {0, 0, 0}),
        BeginRow("the payload code not UTF-8", [](A& a, F&) { a.payload = kNotUtf8; }, {0, 0, 0}),
        BeginRow("the configuration path null", [](A& a, F&) { a.SetConfig(nullptr); }, {9}),
        BeginRow("the configuration path empty", [](A& a, F&) { a.SetConfig(""); }, {9}),
        BeginRow("nothing at the configuration path", [](A& a, F& f) { a.SetConfig(f.missing.c_str()); },
                 {6}),
        BeginRow("nothing at a configuration path of 1,100 bytes",
                 [](A& a, F& f) { a.SetConfig(f.longMissing.c_str()); }, {6}),
        // A path the file system takes but that does not fit the system's
        // buffers is refused at the commit, never cut to another file.
        BeginRow("an application.xml at 1,100 bytes", [](A& a, F& f) { a.SetConfig(f.longConfig.c_str()); },
                 {0, 257}),
        BeginRow("an application.xml at more than 259 UTF-16 units",
                 [](A& a, F& f) { a.SetConfig(f.unitsConfig.c_str()); }, {0, 257}),
        // Installed, but its path does not fit the value buffer the
        // uninstall reads it into.
        BeginRow("an application.xml at 259 units or fewer in more than 511 bytes",
                 [](A& a, F& f) { a.SetConfig(f.wideConfig.c_str()); }, {0, 0, 10}),
        AtNotUtf8Path(BeginRow("an application.xml at a path that is not UTF-8",
                               [](A& a, F& f) { a.SetConfig(f.notUtf8Config.c_str()); }, {0, 257})),
        BeginRow("the override directory null", [](A& a, F&) { a.overrideDir = nullptr; }, {0, 0, 0}),
        BeginRow(
            "the override directory sound", [](A&, F&) {}, {0, 0, 0}, true),
        BeginRow("the override directory empty", [](A& a, F&) { a.overrideDir = ""; }, {9}),
        BeginRow("nothing at the override directory", [](A& a, F& f) { a.overrideDir = f.missing.c_str(); },
                 {6}),
        BeginRow("an override directory whose file's path is over 1,023 bytes",
                 [](A& a, F& f) { a.overrideDir = f.longOverrideDir.c_str(); }, {0, 11}),
        AtNotUtf8Path(BeginRow("an override directory that is not UTF-8",
                               [](A& a, F& f) { a.overrideDir = f.notUtf8OverrideDir.c_str(); }, {0, 11})),
        BeginRow("the product text null", [](A& a, F&) { a.product = nullptr; }, {9}),
        BeginRow("the product text empty", [](A& a, F&) { a.product = ""; }, {9}),
        BeginRow("the product text over a value buffer", [](A& a, F&) { a.product = kOverValue.c_str(); },
                 {0, 0, 0}),
        BeginRow("the product text not UTF-8", [](A& a, F&) { a.product = kNotUtf8; }, {0, 0, 0}),
        BeginRow("no licensing code array", [](A& a, F&) { a.noCodes = true; }, {0, 0, 0}),
        BeginRow("an empty licensing code array", [](A& a, F&) { a.codes = {}; }, {0, 0, 0}),
        BeginRow("an empty licensing code", [](A& a, F&) { a.codes = {""}; }, {0, 0, 0}),
        BeginRow("a licensing code over a value buffer", [](A& a, F&) { a.codes = {kOverValue.c_str()}; },
                 {0, 0, 0}),
        BeginRow("a licensing code that is not UTF-8",
                 [](A& a, F&) {
                     a.codes = {kNotUtf8, kCode};
                 },
                 {0, 0, 0}),
        BeginRow("the media tag empty", [](A& a, F&) { a.media = ""; }, {0, 0, 0}),
        BeginRow("the media tag over a value buffer", [](A& a, F&) { a.media = kOverValue.c_str(); },
                 {0, 0, 0}),
        BeginRow("the media tag not UTF-8", [](A& a, F&) { a.media = kNotUtf8; }, {0, 0, 0}),
    });
}

// ---- The calls within an install ----------------------------------------------

// A sound begin, the call, then the commit (an abort when the begin failed).
Row WithinInstall(const std::string& what, const std::function<int(Vex&, Fixture&)>& call,
                  std::vector<int> expected) {
    // The commit follows whatever the begin and the call answered, so these rows have three
    // statuses. {0, 9, 0} says that the call was refused and that the install it belonged to could
    // still be committed.
    return {what,
            [call](Vex& vex, Fixture& f) {
                // Declared outside the begin's statement so that the array stays valid until the
                // commit has returned.
                const char* codes[] = {kCode, nullptr};
                std::vector<int> statuses = {vex.beginInstall(nullptr, kPayload, f.product.config.c_str(),
                                                              nullptr, "Proof Product", codes, nullptr)};
                statuses.push_back(call(vex, f));
                statuses.push_back(vex.commitInstall());
                return statuses;
            },
            expected};
}

TEST(EntryPointTable, EulaAccepted) {
    // Just the pointer is captured, so the language must be a literal or a constant at namespace
    // scope, not a temporary string.
    auto eula = [](const char* language) {
        return [language](Vex& vex, Fixture&) { return vex.eulaAccepted(language); };
    };
    RunTable({
        WithinInstall("the language sound", eula("en_US"), {0, 0, 0}),
        WithinInstall("the language null", eula(nullptr), {0, 9, 0}),
        WithinInstall("the language empty", eula(""), {0, 0, 0}),
        WithinInstall("the language over a value buffer", eula(kOverValue.c_str()), {0, 0, 0}),
        WithinInstall("the language not UTF-8", eula(kNotUtf8), {0, 0, 0}),
        {"without a begin",
         [](Vex& vex, Fixture&) { return std::vector<int>{vex.eulaAccepted("en_US")}; },
         {4}},
        {"in an uninstall",
         [](Vex& vex, Fixture&) {
             // The tree is fresh and holds no such payload, so the begin answers 10 and no
             // uninstall is open. The 4 that follows is the same answer as without a begin. Calls
             // in a braced list run from left to right, so the statuses stand in call order.
             std::vector<int> statuses = {vex.beginUninstall(kPayload), vex.eulaAccepted("en_US")};
             statuses.push_back(vex.abortUninstall());
             return statuses;
         },
         {10, 4, 0}},
    });
}

// The code may be null but not empty, whereas the key and the value are refused with 9 when they
// are either. Over-long text and text that is not UTF-8 are accepted for all three.
TEST(EntryPointTable, SetPayloadOverride) {
    auto set = [](const char* code, const char* key, const char* value, int flag) {
        return [=](Vex& vex, Fixture&) { return vex.setPayloadOverride(code, key, value, flag); };
    };
    const char* v = kOverValue.c_str();
    RunTable({
        WithinInstall("every argument sound", set("CODE", "Key", "value", 1), {0, 0, 0}),
        WithinInstall("the code null", set(nullptr, "Key", "value", 1), {0, 0, 0}),
        WithinInstall("the code empty", set("", "Key", "value", 1), {0, 9, 0}),
        WithinInstall("the code over a value buffer", set(v, "Key", "value", 1), {0, 0, 0}),
        WithinInstall("the code not UTF-8", set(kNotUtf8, "Key", "value", 1), {0, 0, 0}),
        WithinInstall("the key null", set("CODE", nullptr, "value", 1), {0, 9, 0}),
        WithinInstall("the key empty", set("CODE", "", "value", 1), {0, 9, 0}),
        WithinInstall("the key over a value buffer", set("CODE", v, "value", 1), {0, 0, 0}),
        WithinInstall("the key not UTF-8", set("CODE", kNotUtf8, "value", 1), {0, 0, 0}),
        WithinInstall("the value null", set("CODE", "Key", nullptr, 1), {0, 9, 0}),
        WithinInstall("the value empty", set("CODE", "Key", "", 1), {0, 9, 0}),
        WithinInstall("the value over a value buffer", set("CODE", "Key", v, 1), {0, 0, 0}),
        WithinInstall("the value not UTF-8", set("CODE", "Key", kNotUtf8, 0), {0, 0, 0}),
        WithinInstall("a protection flag of -1", set("CODE", "Key", "value", -1), {0, 0, 0}),
        {"without a begin",
         [](Vex& vex, Fixture&) { return std::vector<int>{vex.setPayloadOverride("C", "K", "V", 1)}; },
         {4}},
    });
}

// The product installed through vexctl, a process of its own, so that the
// installer's process starts fresh.
void InstalledBefore(const Fixture& f) {
    // Called by a row before its first call to vex. If this install failed, the row would see the
    // answers for a payload that is not installed, such as 10 from the uninstall's begin, so the
    // exit code is checked here with the output to explain it.
    const Outcome run = Vexctl(InstallArgs(f.product, {}));
    EXPECT_EQ(0, run.exitCode) << Describe(run);
}

// ---- vex_beginUninstall --------------------------------------------------------

// The product installed first when asked, then the uninstall of the payload
// given.
Row UninstallRow(const std::string& what, const char* payload, bool installed, std::vector<int> expected) {
    return {"vex_beginUninstall with " + what,
            [=](Vex& vex, Fixture& f) {
                // The installation goes through another process, so the begin below has to find
                // the product in the store and not in this process's memory.
                if (installed) InstalledBefore(f);
                std::vector<int> statuses = {vex.beginUninstall(payload)};
                // Every row ends with the operation closed: a begin that answered 0 is committed
                // and a refused one is aborted. The abort answers 0 even with nothing open, hence
                // {10, 0} for a payload that is not there.
                statuses.push_back(statuses[0] == 0 ? vex.commitUninstall() : vex.abortUninstall());
                return statuses;
            },
            expected};
}

TEST(EntryPointTable, BeginUninstall) {
    RunTable({
        UninstallRow("an installed payload", kPayload, true, {0, 0}),
        UninstallRow("a payload that is not installed", kPayload, false, {10, 0}),
        UninstallRow("the payload code null", nullptr, true, {9, 0}),
        UninstallRow("the payload code empty", "", true, {9, 0}),
        UninstallRow("the payload code over a value buffer", kOverValue.c_str(), true, {10, 0}),
        UninstallRow("the payload code not UTF-8", kNotUtf8, true, {10, 0}),
        {"vex_beginUninstall of a payload whose application.xml is gone",
         [](Vex& vex, Fixture& f) {
             InstalledBefore(f);
             platform::RemoveFile(f.product.config.c_str());
             return std::vector<int>{vex.beginUninstall(kPayload), vex.abortUninstall()};
         },
         {6, 0}},
        {"vex_beginUninstall of a payload whose application.xml is no longer readable",
         [](Vex& vex, Fixture& f) {
             InstalledBefore(f);
             WriteFile(f.product.config, "<Configuration>");
             return std::vector<int>{vex.beginUninstall(kPayload), vex.abortUninstall()};
         },
         {8, 0}},
    });
}

// ---- The standalone query --------------------------------------------------------

TEST(EntryPointTable, GetPayloadInstallPath) {
    // The status and whether the path handed out is the product's directory
    // (1), empty (0) or not handed out (-1); then the cleanup's status.
    auto query = [](const char* payload, bool withOut, bool installed) {
        return [=](Vex& vex, Fixture& f) {
            if (installed) InstalledBefore(f);
            // Starts as null so that a call which leaves it alone shows as -1, distinct from a
            // call that hands out an empty string.
            char* path = nullptr;
            const int status = vex.getInstallPath(payload, withOut ? &path : nullptr);
            // Null is tested first, since a std::string cannot be made from it. The 2 stands for
            // any other path; no row expects it, so a wrong directory fails the row.
            const int shown = path == nullptr                      ? -1
                              : std::string(path) == f.product.dir ? 1
                              : path[0] == '\0'                    ? 0
                                                                   : 2;
            // The path is examined before the cleanup runs, so the result does not depend on what
            // the cleanup does to it.
            return std::vector<int>{status, shown, vex.cleanup()};
        };
    };
    // A payload that is not found is no error here: the status is 0 and the path is empty. A
    // refused argument gives 9 and leaves the path null.
    RunTable({
        {"an installed payload", query(kPayload, true, true), {0, 1, 0}},
        {"a payload that is not installed", query(kPayload, true, false), {0, 0, 0}},
        {"the payload code null", query(nullptr, true, true), {9, -1, 0}},
        {"the payload code empty", query("", true, true), {9, -1, 0}},
        {"the payload code over a value buffer", query(kOverValue.c_str(), true, true), {0, 0, 0}},
        {"the payload code not UTF-8", query(kNotUtf8, true, true), {0, 0, 0}},
        {"no place for the path", query(kPayload, false, true), {9, -1, 0}},
    });
}

// ---- The two configuration-file operations ------------------------------------

TEST(EntryPointTable, ProcessFile) {
    // config: "" the product's, else one of the fixture's paths by name.
    auto process = [](const char* config, const char* payload, const char* driver, const char* overrideDir) {
        return [=](Vex& vex, Fixture& f) {
            const std::map<std::string, const std::string*> paths = {
                {"product", &f.product.config},
                {"missing", &f.missing},
                {"long missing", &f.longMissing},
                {"long", &f.longConfig},
                {"units", &f.unitsConfig},
                {"wide", &f.wideConfig},
                {"not UTF-8", &f.notUtf8Config},
                {"override", &f.product.overrideDir},
                {"long override", &f.longOverrideDir},
                {"not UTF-8 override", &f.notUtf8OverrideDir}};
            auto resolve = [&](const char* name) -> const char* {
                if (name == nullptr) return nullptr;
                auto it = paths.find(name);
                return it == paths.end() ? name : it->second->c_str();
            };
            return std::vector<int>{vex.processFile(resolve(config), payload, driver, resolve(overrideDir)),
                                    vex.removePayload(payload)};
        };
    };
    const char* v = kOverValue.c_str();
    RunTable({
        {"every argument sound", process("product", kPayload, "DRIVER-10", "override"), {0, 0}},
        {"the configuration path null", process(nullptr, kPayload, nullptr, nullptr), {4, 0}},
        {"the configuration path empty", process("", kPayload, nullptr, nullptr), {4, 0}},
        {"nothing at the configuration path", process("missing", kPayload, nullptr, nullptr), {3, 0}},
        {"nothing at 1,100 bytes", process("long missing", kPayload, nullptr, nullptr), {3, 0}},
        {"an application.xml at 1,100 bytes", process("long", kPayload, nullptr, nullptr), {257, 0}},
        {"an application.xml at more than 259 UTF-16 units",
         process("units", kPayload, nullptr, nullptr),
         {257, 0}},
        {"an application.xml at more than 511 bytes", process("wide", kPayload, nullptr, nullptr), {0, 0}},
        AtNotUtf8Path({"an application.xml at a path that is not UTF-8",
                       process("not UTF-8", kPayload, nullptr, nullptr),
                       {257, 0}}),
        {"the payload code null", process("product", nullptr, nullptr, nullptr), {4, 4}},
        {"the payload code empty", process("product", "", nullptr, nullptr), {4, 4}},
        {"the payload code over a value buffer", process("product", v, nullptr, nullptr), {0, 0}},
        {"the payload code not UTF-8", process("product", kNotUtf8, nullptr, nullptr), {0, 0}},
        {"the driver code empty", process("product", kPayload, "", nullptr), {0, 0}},
        {"the driver code over a value buffer", process("product", kPayload, v, nullptr), {0, 0}},
        {"the driver code not UTF-8", process("product", kPayload, kNotUtf8, nullptr), {0, 0}},
        {"the override directory empty", process("product", kPayload, nullptr, ""), {0, 0}},
        {"nothing at the override directory", process("product", kPayload, nullptr, "missing"), {0, 0}},
        {"an override file whose path is over 1,023 bytes",
         process("product", kPayload, nullptr, "long override"),
         {6, 0}},
        AtNotUtf8Path({"an override directory that is not UTF-8",
                       process("product", kPayload, nullptr, "not UTF-8 override"),
                       {6, 0}}),
    });
}

// ---- Environments whose paths do not fit ----------------------------------------

TEST(EntryPointTable, PathsFromTheEnvironmentThatDoNotFitTheirBuffers) {
    struct Case {
        const char* what;
        const char* variable;
        size_t length;
        int commit;
        bool productLog;  // vex.log in the temporary directory
        bool taggingLog;  // swtag.log in TEMP
    };
    const Case cases[] = {
        // swtag.log's path is built in 260 bytes: TEMP is passed over for
        // the temporary directory rather than cut.
        {"TEMP whose log path is 260 characters", "TEMP", 260 - 10, 0, true, false},
        {"TEMP whose log path is 259 characters", "TEMP", 259 - 10, 0, true, true},
        // vex.log's and the driver file's are built in 1,024 bytes.
        {"a temporary directory of 1,020 bytes", platform::kTempDirectoryVariable, 1020, 257, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f = MakeFixture();
        const std::string dir = DeepDirectory(MakeTempDir("env") + "/e", c.length);
        ASSERT_EQ(c.length, dir.size());
        platform::SetEnvironment(c.variable, dir.c_str());
        EXPECT_EQ(0, Installer([&](Vex& vex) { EXPECT_EQ(c.commit, Install(vex, f.product, {})); }));
        std::string tmp, temp;
        ASSERT_TRUE(platform::GetEnvironment(platform::kTempDirectoryVariable, &tmp));
        ASSERT_TRUE(platform::GetEnvironment("TEMP", &temp));
        EXPECT_EQ(c.productLog, testsupport::FileExists(tmp + "/vex.log"));
        EXPECT_EQ(c.taggingLog, testsupport::FileExists(temp + "/swtag.log"));
        if (!c.taggingLog && c.commit == 0) {
            EXPECT_TRUE(testsupport::FileExists(tmp + "/swtag.log"));
        }
        // Nothing is written at a path cut short.
        for (const std::string& name : DirectoryEntries(dir))
            EXPECT_TRUE(name == "vex.log" || name == "swtag.log") << name;
    }
}

// ---- Every order ---------------------------------------------------------------

// An argument: the sound one, or one of the bad kinds when the call is made
// with bad arguments.
class Arguments {
public:
    // Holds a reference to the fixture and hands out pointers into it, so the fixture must outlive
    // both this object and the calls made with its arguments.
    Arguments(const Fixture& f, unsigned seed, bool bad) : mFixture(f), mRandom(seed), mBad(bad) {}

    const char* Text(const char* sound) {
        if (!mBad) return sound;
        // Four of the eight outcomes are bad kinds and the rest are sound, so about half the texts
        // stay good and a sequence still gets past the first argument checks. Where the sound
        // value is itself null, as for the driver code, the default gives null too.
        switch (mRandom() % 8) {
            case 0: return nullptr;
            case 1: return "";
            case 2: return kOverValue.c_str();
            case 3: return kNotUtf8;
            default: return sound;
        }
    }
    const char* Path(const std::string& sound) {
        if (!mBad) return sound.c_str();
        switch (mRandom() % 8) {
            case 0: return mFixture.missing.c_str();
            case 1: return mFixture.longConfig.c_str();
            case 2: return mFixture.wideConfig.c_str();
            case 3: return mFixture.notUtf8Config.c_str();
            // Half the draws arrive here, and Text draws again to choose between the sound path
            // and a null, empty, over-long or badly encoded one. The sound path thus comes out
            // about a quarter of the time: 4/8 of 4/8.
            default: return Text(sound.c_str());
        }
    }
    // Draws whatever mBad says, so calls with sound arguments still vary in what they leave out,
    // such as the licensing code array.
    unsigned Next() { return mRandom(); }

private:
    const Fixture& mFixture;
    std::mt19937 mRandom;
    bool mBad;
};

struct EntryPoint {
    // Used for the messages; calls are chosen by their index in EntryPoints().
    const char* name;
    std::set<int> table;  // empty: the result has no defined value
    std::function<int(Vex&, const Fixture&, Arguments&)> call;
};

// These sets are wider than the rows above: in an arbitrary order the state before a call is not
// known, so a call is held to the answers its entry point may give at all and not to one exact
// status.
const std::set<int> kBegin = {0, 1, 2, 6, 9, 257};
// 4 is the answer to a call made outside its operation, as the rows without a begin show.
const std::set<int> kFeed = {0, 4, 9, 257};
const std::set<int> kCommit = {0, 4, 6, 9, 10, 11, 257};

// Builds a new list on each call, always in the same order, so an index taken from one list means
// the same entry point in another.
std::vector<EntryPoint> EntryPoints() {
    using F = const Fixture&;
    using A = Arguments&;
    return {
        {"vex_beginInstall", kBegin,
         [](Vex& vex, F f, A a) {
             // Text may return null here, which makes the array end at once: an empty list of
             // codes, not a missing one.
             const char* codes[] = {a.Text(kCode), nullptr};
             // C++ does not fix the order in which a call's arguments are evaluated, so which draw
             // goes to which argument is up to the compiler, and a seed repeats the same choices
             // only under the same one.
             return vex.beginInstall(a.Text(nullptr), a.Text(kPayload), a.Path(f.product.config),
                                     a.Next() % 2 ? nullptr : a.Path(f.product.overrideDir),
                                     a.Text("Proof Product"), a.Next() % 4 ? codes : nullptr,
                                     a.Text(nullptr));
         }},
        {"vex_eula_accepted", kFeed, [](Vex& vex, F, A a) { return vex.eulaAccepted(a.Text("en_US")); }},
        {"vex_set_payload_override", kFeed,
         [](Vex& vex, F, A a) {
             // Gives -1, 0 or 1. The cast comes before the subtraction because Next() is unsigned,
             // and 0 - 1 would wrap to a huge value.
             return vex.setPayloadOverride(a.Text(nullptr), a.Text("Key"), a.Text("value"),
                                           static_cast<int>(a.Next() % 3) - 1);
         }},
        {"vex_commitInstall", kCommit, [](Vex& vex, F, A) { return vex.commitInstall(); }},
        {"vex_abortInstall", {0}, [](Vex& vex, F, A) { return vex.abortInstall(); }},
        {"vex_beginUninstall",
         {0, 1, 2, 6, 8, 9, 10, 257},
         [](Vex& vex, F, A a) { return vex.beginUninstall(a.Text(kPayload)); }},
        {"vex_commitUninstall", kCommit, [](Vex& vex, F, A) { return vex.commitUninstall(); }},
        {"vex_abortUninstall", {0}, [](Vex& vex, F, A) { return vex.abortUninstall(); }},
        {"vex_getversion",
         {},
         [](Vex& vex, F, A a) {
             int major = 0, minor = 0, revision = 0;
             const char* text = nullptr;
             // One draw decides for all four pointers, so the call sees either every place filled
             // or none.
             const bool all = a.Next() % 2 == 0;
             return vex.getVersion(all ? &major : nullptr, all ? &minor : nullptr, all ? &revision : nullptr,
                                   all ? &text : nullptr);
         }},
        {"vex_sa_get_payload_installpath", kFeed,
         [](Vex& vex, F, A a) {
             char* path = nullptr;
             // No place for the path is given in one draw out of four, with sound arguments too; 9
             // is in the table for that.
             return vex.getInstallPath(a.Text(kPayload), a.Next() % 4 ? &path : nullptr);
         }},
        {"vex_sa_cleanup", {0, 257}, [](Vex& vex, F, A) { return vex.cleanup(); }},
        {"vex_load_from_config_file", {28}, [](Vex& vex, F, A) { return vex.loadFromConfigFile(); }},
        {"vex_sa_get_licensable_entity", {28}, [](Vex& vex, F, A) { return vex.getLicensableEntity(); }},
        {"kivconfig_process_file",
         {0, 3, 4, 5, 6, 257},
         [](Vex& vex, F f, A a) {
             return vex.processFile(a.Path(f.product.config), a.Text(kPayload), a.Text(nullptr),
                                    a.Next() % 2 ? nullptr : a.Path(f.product.overrideDir));
         }},
        {"kivconfig_remove_payload",
         {0, 4, 257},
         [](Vex& vex, F, A a) { return vex.removePayload(a.Text(kPayload)); }},
    };
}

// Makes the calls; each answer must be one of its entry point's table.
void CallInOrder(Vex& vex, const Fixture& f, const std::vector<size_t>& order, Arguments& arguments) {
    // The calls share one process and one Arguments, so each starts from whatever state the
    // earlier ones left behind.
    const std::vector<EntryPoint> entries = EntryPoints();
    std::string done;
    for (size_t index : order) {
        const EntryPoint& entry = entries[index];
        const int status = entry.call(vex, f, arguments);
        // Added before the check, so a failure message lists the sequence up to and including the
        // call that gave the wrong answer.
        done += std::string(" ") + entry.name;
        if (entry.table.empty()) continue;
        EXPECT_EQ(1u, entry.table.count(status)) << entry.name << " answered " << status << " in" << done;
    }
    // Whatever came before, the process can still install and uninstall.
    vex.abortInstall();
    // Made without looking at the answer: the point is to leave the process ready for the install
    // below, whatever the sequence left open or handed out.
    vex.cleanup();
    // The payload may already be installed at this point, by the sequence or before it, so an
    // install over an existing one has to succeed as well.
    EXPECT_EQ(0, Install(vex, f.product, {})) << "after" << done;
    // Leaves the payload uninstalled, which matters to callers that go on using the same tree.
    EXPECT_EQ(0, Uninstall(vex, kPayload)) << "after" << done;
}

// One case per state and first call, so that a child made without fork
// repeats little of its test before its own call.
struct FirstCall {
    bool installed;
    size_t first;
};

std::vector<FirstCall> FirstCalls() {
    std::vector<FirstCall> cases;
    for (bool installed : {false, true}) {
        for (size_t first = 0; first < EntryPoints().size(); ++first) cases.push_back({installed, first});
    }
    return cases;
}

class EveryPairOfCalls : public ::testing::TestWithParam<FirstCall> {};

TEST_P(EveryPairOfCalls, WithSoundArgumentsFromTheStateTheFirstLeft) {
    const FirstCall c = GetParam();
    const size_t count = EntryPoints().size();
    Fixture f = MakeFixture();
    if (platform::CanFork()) {
        // The second calls follow the first in children forked from the
        // process that made it, each from the state it left.
        if (c.installed) InstalledBefore(f);
        EXPECT_EQ(0, Installer([&](Vex& vex) {
                      Arguments sound(f, 0, false);
                      EntryPoints()[c.first].call(vex, f, sound);
                      for (size_t second = 0; second < count; ++second) {
                          EXPECT_EQ(0, InChild([&] { CallInOrder(vex, f, {second}, sound); }))
                              << "then " << EntryPoints()[second].name;
                      }
                  }));
        return;
    }
    // Without fork, a process of its own for each pair installs when asked
    // and makes the first call again, then the second (each pair's calls end
    // with the product uninstalled).
    for (size_t second = 0; second < count; ++second) {
        EXPECT_EQ(0, InChild([&] {
                      if (c.installed) InstalledBefore(f);
                      Vex vex;
                      if (!LoadVex(&vex)) return;
                      Arguments sound(f, 0, false);
                      EntryPoints()[c.first].call(vex, f, sound);
                      CallInOrder(vex, f, {second}, sound);
                  }))
            << "then " << EntryPoints()[second].name;
    }
}

INSTANTIATE_TEST_SUITE_P(EntryPointOrder, EveryPairOfCalls, ::testing::ValuesIn(FirstCalls()),
                         [](const ::testing::TestParamInfo<FirstCall>& info) {
                             return std::string(info.param.installed ? "Installed" : "NotInstalled") + "_" +
                                    std::to_string(info.param.first) + "_" +
                                    EntryPoints()[info.param.first].name;
                         });

TEST(EntryPointOrder, LongRandomSequencesWithBadArguments) {
    const size_t count = EntryPoints().size();
    // The seeds are fixed rather than taken from the clock, and the trace names the one in use, so
    // a failing sequence can be run again.
    for (unsigned seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Fixture f = MakeFixture();
        // Even seeds start with the product installed and odd ones without, twelve of each.
        if (seed % 2 == 0) InstalledBefore(f);
        EXPECT_EQ(0, Installer(
                         [&](Vex& vex) {
                             testsupport::StderrCapture quiet;
                             // One generator chooses both the order and the arguments, so the seed
                             // alone determines the run.
                             Arguments arguments(f, seed, true);
                             std::vector<size_t> order;
                             // All 40 indexes are drawn before the first call, so the arguments
                             // come from later draws and cannot shift the order.
                             for (int i = 0; i < 40; ++i) order.push_back(arguments.Next() % count);
                             CallInOrder(vex, f, order, arguments);
                         },
                         120));
    }
}

}  // namespace
