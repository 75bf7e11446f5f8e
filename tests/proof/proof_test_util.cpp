#include "proof/proof_test_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/store.h"

#ifdef VEX_SANITIZE
#include <sanitizer/lsan_interface.h>
#endif

namespace prooftest {

using testsupport::MakeTempDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

bool LongRun() {
    const char* value = std::getenv("VEX_PROOF_LONG");
    return value != nullptr && std::string(value) == "1";
}

Scratch FreshScratch() {
    Scratch scratch;
    static_cast<testsupport::ScratchDirs&>(scratch) = testsupport::UseFreshScratchDirs();
    return scratch;
}

// ---- Products ----------------------------------------------------------------

std::string ProductXml(const std::string& licensingCode, const std::string& name, int keyCount) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Configuration>\n  <Payload>\n";
    xml += "    <Data key=\"LicensingCode\">" + licensingCode + "</Data>\n";
    for (int i = 0; i < keyCount; ++i) {
        const std::string n = std::to_string(i);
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

Product MakeProduct(const std::string& payload, const std::string& licensingCode, int keyCount) {
    Product product;
    product.payload = payload;
    product.licensingCode = licensingCode;
    // The product name is the licensing code without its dashes.
    for (char c : licensingCode) {
        if (c != '-') product.name.push_back(c);
    }
    product.dir = MakeTempDir("product-" + payload);
    ::mkdir((product.dir + "/KIV").c_str(), 0755);
    product.config = product.dir + "/KIV/application.xml";
    WriteFile(product.config, ProductXml(licensingCode, product.name, keyCount));
    return product;
}

std::vector<Override> Overrides(const Product& product, int count) {
    std::vector<Override> overrides;
    for (int i = 0; i < count; ++i) {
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

Store ReadStore() {
    Store store;
    const Outcome dump = Vexctl({"pcd", "dump", "--json"});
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

Store Comparable(Store store, const std::vector<std::string>& dirs) {
    for (auto& entry : store) {
        std::string& value = entry.second;
        if (std::get<2>(entry.first) == "InstallDate") value = "(date)";
        for (size_t i = 0; i < dirs.size(); ++i) {
            if (dirs[i].empty()) continue;
            const std::string shown = "<dir " + std::to_string(i) + ">";
            for (size_t at = value.find(dirs[i]); at != std::string::npos;
                 at = value.find(dirs[i], at + shown.size()))
                value.replace(at, dirs[i].size(), shown);
        }
    }
    return store;
}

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

std::string StoreProblem() {
    const Outcome check = Vexctl({"pcd", "check"});
    return check.exitCode == 0 || NoStore(check) ? "" : Describe(check);
}

Outcome MakeStore() {
    testsupport::PutStore({});
    return Vexctl({"pcd", "check"});
}

// ---- Installers in child processes -------------------------------------------

bool LoadVex(Vex* vex, const std::string& path) {
    std::string error;
    if (testsupport::LoadVexExports(path.empty() ? testsupport::BuiltLibrary("libvex.so") : path, vex,
                                    &error))
        return true;
    ADD_FAILURE() << error;
    return false;
}

namespace {

// Failures of the running test so far. A child tells its own failures by
// the count, since it inherits those of the parent.
int Failures() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) return 0;
    int failures = 0;
    for (int i = 0; i < test->result()->total_part_count(); ++i)
        failures += test->result()->GetTestPartResult(i).failed();
    return failures;
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int InChild(const std::function<void()>& body, int seconds) { return WaitChild(StartChild(body, seconds)); }

int WaitChild(pid_t pid) { return pid < 0 ? -1 : WaitFor(pid); }

pid_t StartChild(const std::function<void()>& body, int seconds) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(static_cast<unsigned>(seconds));
        const int inherited = Failures();
        int rc = 0;
        try {
            body();
            rc = Failures() > inherited ? 1 : 0;
        } catch (...) {
            rc = 99;
        }
#ifdef VEX_SANITIZE
        // The child leaves by _exit, which skips the leak check at exit.
        if (__lsan_do_recoverable_leak_check() != 0 && rc == 0) rc = 3;
#endif
        std::fflush(nullptr);
        ::_exit(rc);
    }
    return pid;
}

int Installer(const std::function<void(Vex&)>& body, int seconds, const std::string& libraryPath) {
    return InChild(
        [&] {
            Vex vex;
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
    const char* codes[] = {product.licensingCode.c_str(), nullptr};
    int rc = note(vex.beginInstall(nullptr, product.payload.c_str(), product.config.c_str(),
                                   product.overrideDir.empty() ? nullptr : product.overrideDir.c_str(),
                                   "Proof Product", codes, nullptr));
    if (rc != 0) return rc;
    rc = note(vex.eulaAccepted("en_US"));
    for (size_t i = 0; rc == 0 && i < overrides.size(); ++i) {
        const Override& o = overrides[i];
        rc = note(vex.setPayloadOverride(o.code.empty() ? nullptr : o.code.c_str(), o.key.c_str(),
                                         o.value.c_str(), o.isProtected ? 1 : 0));
    }
    if (rc != 0) {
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
    return testsupport::RunInForkedChild([&] {
#ifndef VEX_SANITIZE
        const struct rlimit limit = {bytes, bytes};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return 120;
#else
        (void)bytes;
#endif
        ::alarm(static_cast<unsigned>(seconds));
        return fn();
    });
}

// ---- Files -------------------------------------------------------------------

bool EntryState::operator==(const EntryState& other) const {
    return exists == other.exists && mode == other.mode && uid == other.uid && gid == other.gid &&
           size == other.size && mtimeNs == other.mtimeNs && content == other.content && acl == other.acl;
}

namespace {

std::string AclText(const std::string& path, acl_type_t type) {
    acl_t acl = ::acl_get_file(path.c_str(), type);
    if (acl == nullptr) return "";
    char* text = ::acl_to_text(acl, nullptr);
    std::string result = text != nullptr ? text : "";
    ::acl_free(text);
    ::acl_free(acl);
    return result;
}

}  // namespace

EntryState StateOf(const std::string& path) {
    EntryState state;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return state;
    state.exists = true;
    state.mode = st.st_mode;
    state.uid = st.st_uid;
    state.gid = st.st_gid;
    state.size = static_cast<long long>(st.st_size);
    state.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n > 0) state.content.assign(target, static_cast<size_t>(n));
        return state;  // a link has no rights of its own
    }
    if (S_ISREG(st.st_mode)) state.content = ReadFile(path);
    if (S_ISDIR(st.st_mode)) {
        for (const std::string& name : DirectoryEntries(path)) state.content += name + "\n";
        state.acl = AclText(path, ACL_TYPE_DEFAULT) + "|";
    }
    state.acl += AclText(path, ACL_TYPE_ACCESS);
    return state;
}

std::string Describe(const EntryState& state) {
    if (!state.exists) return "(absent)";
    char line[160];
    std::snprintf(line, sizeof line, "mode %o uid %d gid %d size %lld mtime %lld acl ",
                  static_cast<unsigned>(state.mode), static_cast<int>(state.uid), static_cast<int>(state.gid),
                  state.size, state.mtimeNs);
    return line + state.acl + " content [" + state.content.substr(0, 200) + "]";
}

}  // namespace prooftest
