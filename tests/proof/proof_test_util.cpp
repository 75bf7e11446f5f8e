#include "proof/proof_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "platform/test_process.h"
#include "support/store.h"

#ifdef VEX_SANITIZE
#include <sanitizer/lsan_interface.h>
#endif

namespace prooftest {

using testsupport::MakeTempDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

bool LongRun() {
    // Just the exact text "1" turns the long forms on; an unset variable, "0" or "true" leaves the
    // short ones.
    const char* value = std::getenv("VEX_PROOF_LONG");
    return value != nullptr && std::string(value) == "1";
}

Scratch FreshScratch() {
    Scratch scratch;
    // Scratch adds a method to its base but no data, so assigning the base part fills the whole
    // object. A data member added to Scratch would have to be set here separately.
    static_cast<testsupport::ScratchDirs&>(scratch) = testsupport::UseFreshScratchDirs();
    return scratch;
}

// ---- Products ----------------------------------------------------------------

std::string ProductXml(const std::string& licensingCode, const std::string& name, int keyCount) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Configuration>\n  <Payload>\n";
    xml += "    <Data key=\"LicensingCode\">" + licensingCode + "</Data>\n";
    for (int i = 0; i < keyCount; ++i) {
        const std::string n = std::to_string(i);
        // Keys 2, 5, 8 and so on carry protected="0", so a keyCount of 20 gives six unprotected
        // keys. Key2 reads back as "value 2 & café" once the entity is decoded; the two escaped
        // bytes are the UTF-8 form of the last letter.
        xml += "    <Data key=\"Key" + n + "\"" + (i % 3 == 2 ? " protected=\"0\"" : "") + ">value " + n +
               " &amp; caf\xc3\xa9</Data>\n";
    }
    xml += "  </Payload>\n  <Other veloraCode=\"" + licensingCode + "\">\n";
    xml += "    <Data key=\"KEEL_APP\">" + name + "</Data>\n";
    xml += "    <Data key=\"LicensingState.ProductVersion\">10.0</Data>\n";
    xml += "    <Data key=\"LicensingState.LanguageKind\">1</Data>\n";
    xml += "  </Other>\n</Configuration>\n";
    return xml;
}

Product MakeProduct(const std::string& payload, const std::string& licensingCode, int keyCount,
                    const std::string& dir) {
    Product product;
    product.payload = payload;
    product.licensingCode = licensingCode;
    // The product name is the licensing code without its dashes.
    for (char c : licensingCode) {
        if (c != '-') product.name.push_back(c);
    }
    product.dir = dir.empty() ? MakeTempDir("product-" + payload) : dir;
    if (!dir.empty()) platform::MakeDirectory(dir.c_str());
    platform::MakeDirectory((product.dir + "/KIV").c_str());
    product.config = product.dir + "/KIV/application.xml";
    WriteFile(product.config, ProductXml(licensingCode, product.name, keyCount));
    return product;
}

std::vector<Override> Overrides(const Product& product, int count) {
    std::vector<Override> overrides;
    for (int i = 0; i < count; ++i) {
        // A count of 2 gives Override0 with the value "set=0", protected, and Extra1 with the
        // value "a:b=1", unprotected in "<payload>-EXTRA". The values hold '=' and ':' on purpose
        // of the format: InstallArgs uses the same characters as separators, so a reader that
        // splits at the wrong one changes the value.
        const std::string n = std::to_string(i);
        if (i % 2 == 0) {
            overrides.push_back({"", "Override" + n, "set=" + n, true});
        } else {
            overrides.push_back({product.payload + "-EXTRA", "Extra" + n, "a:b=" + n, false});
        }
    }
    return overrides;
}

// ---- vexctl ------------------------------------------------------------------

std::vector<std::string> VexctlCommand(const std::vector<std::string>& args) {
    std::vector<std::string> command{testsupport::BuiltBinary("vexctl")};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

Outcome Vexctl(const std::vector<std::string>& args) { return testsupport::RunProgram(VexctlCommand(args)); }

Outcome VexctlWithin(const std::vector<std::string>& args, int seconds) {
    const std::string dir = MakeTempDir("vexctl");
    platform::ProcessSpec spec;
    spec.args = VexctlCommand(args);
    spec.outPath = dir + "/out";
    spec.errPath = dir + "/err";
    Outcome run;
    {
        platform::RunningProcess process(spec);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!process.HasEnded() && std::chrono::steady_clock::now() < deadline)
            platform::SleepMilliseconds(2);
        const bool hung = !process.HasEnded();
        if (hung) process.Kill();
        run.exitCode = process.Wait();
        if (hung) run.exitCode = kOutOfTime;
    }
    run.out = ReadFile(spec.outPath);
    run.err = ReadFile(spec.errPath);
    return run;
}

std::string Describe(const Outcome& run) {
    return "exit " + std::to_string(run.exitCode) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

std::vector<std::string> InstallArgs(const Product& product, const std::vector<Override>& overrides) {
    std::vector<std::string> args{
        "install",       "--payload",        product.payload,       "--config", product.config, "--product",
        "Proof Product", "--licensing-code", product.licensingCode, "--eula",   "en_US"};
    if (!product.overrideDir.empty()) {
        args.push_back("--override-dir");
        args.push_back(product.overrideDir);
    }
    for (const Override& o : overrides) {
        args.push_back(o.isProtected ? "--set" : "--set-unprotected");
        // The two overrides traced above become "Override0=set=0" and "P-EXTRA:Extra1=a:b=1" for a
        // payload P. An empty code leaves out the colon as well as the code.
        args.push_back((o.code.empty() ? "" : o.code + ":") + o.key + "=" + o.value);
    }
    return args;
}

// ---- The store ---------------------------------------------------------------

namespace {

// vexctl's answer where there is no store at all.
bool NoStore(const Outcome& run) {
    return run.exitCode == 3 && run.err.find("vexctl: no PCD at ") != std::string::npos;
}

}  // namespace

const std::vector<std::string> kDumpArgs = {"pcd", "dump", "--json"};

Store ReadStore() { return StoreOf(Vexctl(kDumpArgs)); }

Store StoreOf(const Outcome& dump) {
    Store store;
    if (NoStore(dump)) return store;
    EXPECT_EQ(0, dump.exitCode) << Describe(dump);
    if (dump.exitCode != 0) return store;
    const nlohmann::json listing = nlohmann::json::parse(dump.out, nullptr, false);
    EXPECT_FALSE(listing.is_discarded()) << dump.out;
    if (listing.is_discarded()) return store;
    for (const auto& row : listing["entries"]) {
        // vexctl's own notes of its installs are no record of the system's,
        // and an installer of the tests' own writes none.
        if (row["key"].get<std::string>().rfind("vexctl.", 0) == 0) continue;
        const std::string subdomain =
            row["subdomain"].is_null() ? "(null)" : row["subdomain"].get<std::string>();
        store[{row["database"].get<std::string>(), subdomain, row["key"].get<std::string>()}] =
            row["value"].get<std::string>();
    }
    return store;
}

// Works on its own copy, so the caller's store keeps the real dates and paths. Directories are
// replaced in the order given: with "/t/a" as number 0, "/t/a/KIV/application.xml" becomes "<dir
// 0>/KIV/application.xml". A directory that lies inside another must come before it, or the outer
// one is replaced first and the inner one no longer matches.
Store Comparable(Store store, const std::vector<std::string>& dirs) {
    for (auto& entry : store) {
        std::string& value = entry.second;
        if (std::get<2>(entry.first) == "InstallDate") value = "(date)";
        for (size_t i = 0; i < dirs.size(); ++i) {
            // An empty name would match at every position and the replacing would not end.
            // Skipping it still uses up its number, so the other directories keep theirs.
            if (dirs[i].empty()) continue;
            const std::string shown = "<dir " + std::to_string(i) + ">";
            // The search goes on behind the inserted text, so a replacement is not searched again.
            for (size_t at = value.find(dirs[i]); at != std::string::npos;
                 at = value.find(dirs[i], at + shown.size()))
                value.replace(at, dirs[i].size(), shown);
        }
    }
    return store;
}

// Looks from a's side only: an entry found just in b goes unreported. Two stores are equal when
// the result is empty in both directions.
std::string Difference(const Store& a, const Store& b) {
    std::string text;
    for (const auto& entry : a) {
        auto other = b.find(entry.first);
        if (other != b.end() && other->second == entry.second) continue;
        text += std::get<0>(entry.first) + " " + std::get<1>(entry.first) + " " + std::get<2>(entry.first) +
                " = " + entry.second +
                (other == b.end() ? " (missing)\n" : " (other value: " + other->second + ")\n");
    }
    return text;
}

std::string StoreProblem() { return StoreProblemOf(Vexctl({"pcd", "check"})); }

std::string StoreProblemOf(const Outcome& check) {
    return check.exitCode == 0 || NoStore(check) ? "" : Describe(check);
}

std::vector<HandleKeys> InstallHandles(const Product& product, const std::vector<Override>& overrides,
                                       const Store& before, const Store& after) {
    std::vector<HandleKeys> handles = {
        {"the file-processing call", {}}, {"the session", {}}, {"the product record", {}}};
    std::set<Entry>& processing = handles[0].keys;
    std::set<Entry>& session = handles[1].keys;
    std::set<Entry>& record = handles[2].keys;
    record = {{"master", product.payload, "MediaTag"}, {"master", product.licensingCode, "PayloadCode"}};
    session = {{"cache", product.licensingCode, "EULA_ACCEPTED"},
               {"cache", product.licensingCode, "EULA_LANGUAGE"}};
    for (const Override& o : overrides)
        session.insert(
            {o.isProtected ? "master" : "cache", o.code.empty() ? product.payload : o.code, o.key});
    for (const auto& entry : after) {
        if (!before.count(entry.first) && !record.count(entry.first) && !session.count(entry.first))
            processing.insert(entry.first);
    }
    return handles;
}

std::string HandlesProblem(const Store& store, const std::vector<HandleKeys>& handles) {
    std::string problem;
    bool earlierWhole = true;
    for (const HandleKeys& handle : handles) {
        size_t count = 0;
        for (const Entry& key : handle.keys) count += store.count(key);
        if (count != 0 && count != handle.keys.size())
            problem += std::string(handle.what) + ": " + std::to_string(count) + " of " +
                       std::to_string(handle.keys.size()) + " keys\n";
        if (count != 0 && !earlierWhole) problem += std::string(handle.what) + " before an earlier handle\n";
        earlierWhole = count == handle.keys.size();
    }
    return problem;
}

Outcome MakeStore() {
    testsupport::PutStore({});
    return Vexctl({"pcd", "check"});
}

// ---- Installers in child processes -------------------------------------------

bool LoadVex(Vex* vex, const std::string& path) {
    std::string error;
    if (testsupport::LoadVexExports(
            path.empty() ? testsupport::BuiltLibrary(platform::kSystemLibraryFileName) : path, vex, &error))
        return true;
    ADD_FAILURE() << error;
    return false;
}

int FailuresSoFar() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) return 0;
    int failures = 0;
    for (int i = 0; i < test->result()->total_part_count(); ++i)
        failures += test->result()->GetTestPartResult(i).failed();
    return failures;
}

int ChildStatus(int inherited) {
    int rc = FailuresSoFar() > inherited ? 1 : 0;
#ifdef VEX_SANITIZE
    // The child leaves by _exit, which skips the leak check at exit.
    if (__lsan_do_recoverable_leak_check() != 0 && rc == 0) rc = 3;
#endif
    return rc;
}

int InChild(const std::function<void()>& body, int seconds) {
    return testsupport::RunInChild([&] {
        EndAfter(seconds);
        const int inherited = FailuresSoFar();
        body();
        return ChildStatus(inherited);
    });
}

int Installer(const std::function<void(Vex&)>& body, int seconds, const std::string& libraryPath) {
    return InChild(
        [&] {
            Vex vex;
            // When loading fails, body is skipped, but LoadVex has recorded a failure, so the
            // child still exits with 1.
            if (LoadVex(&vex, libraryPath)) body(vex);
        },
        seconds);
}

int Install(Vex& vex, const Product& product, const std::vector<Override>& overrides,
            std::vector<int>* statuses) {
    auto note = [&](int status) {
        if (statuses != nullptr) statuses->push_back(status);
        return status;
    };
    // The list of codes ends with a null pointer, since no count is passed along.
    const char* codes[] = {product.licensingCode.c_str(), nullptr};
    int rc = note(vex.beginInstall(nullptr, product.payload.c_str(), product.config.c_str(),
                                   product.overrideDir.empty() ? nullptr : product.overrideDir.c_str(),
                                   "Proof Product", codes, nullptr));
    if (rc != 0) return rc;
    rc = note(vex.eulaAccepted("en_US"));
    // A failed EULA call skips the loop through rc, and the first failing override ends it. With
    // two overrides and no failure, *statuses receives five entries.
    for (size_t i = 0; rc == 0 && i < overrides.size(); ++i) {
        const Override& o = overrides[i];
        rc = note(vex.setPayloadOverride(o.code.empty() ? nullptr : o.code.c_str(), o.key.c_str(),
                                         o.value.c_str(), o.isProtected ? 1 : 0));
    }
    if (rc != 0) {
        // The abort's own status is not noted; the caller gets the one that stopped the install.
        vex.abortInstall();
        return rc;
    }
    return note(vex.commitInstall());
}

int Uninstall(Vex& vex, const std::string& payload) {
    const int rc = vex.beginUninstall(payload.c_str());
    if (rc != 0) {
        vex.abortUninstall();
        return rc;
    }
    return vex.commitUninstall();
}

int RunLimited(const std::function<int()>& fn, size_t bytes, int seconds) {
    return testsupport::RunInChild([&] {
        EndAfter(seconds);
        LimitAddressSpace(bytes);
        return fn();
    });
}

// ---- Broken machines ---------------------------------------------------------

const std::set<int> kEntryStatuses = {0, 1, 2, 4, 6, 8, 9, 10, 11, 28, 257};

bool Says(const Outcome& run, const std::string& text) {
    return (run.out + run.err).find(text) != std::string::npos;
}

Machine NewMachine(int keys) {
    Machine machine{FreshScratch(), MakeProduct("BROKEN-10", "BROKEN-1000", keys), {}};
    machine.overrides = Overrides(machine.product, 4);
    return machine;
}

Store GoodStore(int keys) {
    const Machine machine = NewMachine(keys);
    const Outcome run = Vexctl(InstallArgs(machine.product, machine.overrides));
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    return Comparable(ReadStore(), {machine.product.dir});
}

void ExpectANewInstallPutsItRight(const Machine& machine, const Store& good) {
    EXPECT_EQ("", StoreProblem());
    const Outcome run = Vexctl(InstallArgs(machine.product, machine.overrides));
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    const Store store = Comparable(ReadStore(), {machine.product.dir});
    EXPECT_EQ("", Difference(good, store)) << "missing after the new install";
    EXPECT_EQ("", Difference(store, good)) << "more than an install leaves";
    EXPECT_TRUE(testsupport::FileExists(machine.scratch.TagDirectory() + "/" + machine.product.TagName()));
    EXPECT_EQ(std::vector<std::string>{"application.xml"}, DirectoryEntries(machine.product.dir + "/KIV"));
    for (const std::string& name : DirectoryEntries(machine.scratch.TagDirectory()))
        EXPECT_EQ(0u, name.find(machine.product.name)) << name;
}

std::string Unwritable() {
    const std::string file = MakeTempDir("file") + "/a-file";
    WriteFile(file, "not a directory\n");
    return file;
}

void InstallOnABrokenMachine(const Breakage& breakage, Machine machine, const Store& good) {
    breakage.breakIt(machine);
    const std::string statusFile = MakeTempDir("status") + "/commit";
    const int installer = Installer([&](Vex& vex) {
        const char* codes[] = {machine.product.licensingCode.c_str(), nullptr};
        ASSERT_EQ(0,
                  vex.beginInstall(nullptr, machine.product.payload.c_str(), machine.product.config.c_str(),
                                   nullptr, "Proof Product", codes, nullptr));
        EXPECT_EQ(0, vex.eulaAccepted("en_US"));
        for (const Override& o : machine.overrides) {
            EXPECT_EQ(0, vex.setPayloadOverride(o.code.empty() ? nullptr : o.code.c_str(), o.key.c_str(),
                                                o.value.c_str(), o.isProtected));
        }
        if (breakage.during) breakage.during(machine);
        const int commit = vex.commitInstall();
        EXPECT_EQ(1u, breakage.commit.count(commit)) << "the commit answered " << commit;
        WriteFile(statusFile, std::to_string(commit));
    });
    EXPECT_EQ(0, installer);
    const bool succeeded = ReadFile(statusFile) == "0";
    EXPECT_EQ(succeeded && breakage.tagDirectoryUsable,
              testsupport::FileExists(machine.scratch.TagDirectory() + "/" + machine.product.TagName()));
    breakage.mend(machine);
    if (succeeded) {
        // Success means everything was stored.
        const Store store = Comparable(ReadStore(), {machine.product.dir});
        EXPECT_EQ("", Difference(good, store)) << "lost, while the commit answered 0";
        EXPECT_EQ("", Difference(store, good));
    }
    ExpectANewInstallPutsItRight(machine, good);
}

}  // namespace prooftest
