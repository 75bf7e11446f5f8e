/*
 * Builds what the benchmark scenarios stand on: directory trees, small file helpers, generated
 * application.xml files and calls into the measured system. MakeDirs creates a tree and UseDirs
 * points the process at it; ApplicationXml makes the text of the file that Install names to the
 * system. Vex holds the entry points as function pointers, so Load or Linked must fill it before
 * Install, Uninstall or QueryPath is called. Most failures go through Check with a message, while
 * helpers for things that may be absent answer with an empty result.
 */
#include "fixture.h"

#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "harness.h"
#include "support/test_support.h"

namespace bench {

// Creates one level only, so callers make the parent first. A directory that is already there is
// accepted, which lets a scratch directory be used again.
void MakeDirectory(const std::string& path) {
    Check(::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST, "cannot create " + path);
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    // A non-zero answer would stop nftw at the first entry that cannot be removed.
    return 0;
}

}  // namespace

// FTW_DEPTH visits a directory after its contents, when it is empty and can be removed. FTW_PHYS
// does not follow symbolic links, so a link goes and its target stays.
void RemoveTree(const std::string& path) { ::nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

Dirs MakeDirs(const std::string& root) {
    Dirs dirs;
    dirs.root = root;
    MakeDirectory(root);
    const testsupport::ScratchDirs scratch = testsupport::MakeScratchDirs(root);
    dirs.tmp = scratch.tmp;
    dirs.temp = scratch.temp;
    dirs.pcd = scratch.pcd;
    dirs.app = scratch.appData;
    dirs.product = root + "/product";
    for (const std::string* dir : {&dirs.tmp, &dirs.temp, &dirs.pcd, &dirs.app, &dirs.product})
        MakeDirectory(*dir);
    MakeDirectory(dirs.product + "/KIV");
    return dirs;
}

void UseDirs(const Dirs& dirs) { testsupport::UseScratchDirs({dirs.tmp, dirs.temp, dirs.pcd, dirs.app}); }

// A file that cannot be opened reads the same as an empty one, and callers use that for files that
// may not exist. Reading goes on until fread gives nothing, without asking for a size, as files
// under /proc usually report 0.
std::string ReadFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return "";
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr, "cannot write " + path);
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write, and
    // because buffered data may fail only when it is flushed there.
    Check(std::fclose(file) == 0 && ok, "cannot write " + path);
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void EmptyDirectory(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // unlink fails on a subdirectory, which therefore stays with its contents.
        if (name != "." && name != "..") ::unlink((path + "/" + name).c_str());
    }
    ::closedir(dir);
}

Product BenchProduct(const std::string& suffix) {
    return Product{"BENCH-PAYLOAD" + suffix, "BENCH-1000" + suffix, "BenchProduct" + suffix};
}

namespace {

// Leaves the attribute out for a protected key, since ReadElement in floor.cpp takes a missing one
// to mean protected. Key and value go in unescaped, so they must not hold characters special to
// XML.
void AddData(std::string* text, const std::string& key, const std::string& value, bool isProtected) {
    *text +=
        "    <Data key=\"" + key + "\"" + (isProtected ? "" : " protected=\"0\"") + ">" + value + "</Data>\n";
}

}  // namespace

std::string ApplicationXml(const Product& product, int keys) {
    const char* const state[][2] = {
        {"LicensingState.ProductNumber", "0"},
        {"LicensingState.LanguageKind", "3"},
        {"LicensingState.LanguageFlags", "128,0,0,0,0"},
        {"LicensingState.ProductInfoStatus", "0"},
        {"LicensingState.ProductVersion", "10.0"},
        {"LicensingState.EntitlementRequired", "true"},
        {"LicensingState.ActivationStatus", "Activated"},
        {"LicensingState.Category", "Retail"},
        {"LicensingState.SerialNumber", "1000-0000-0000-0042"},
    };
    // Two keys in Payload, the product name and nine state keys make 12. For keys = 1000, shared
    // is 100 and own is 888. For keys = 10, shared is 1 and own is held at 0, so the file has 13
    // keys, more than asked for.
    const int fixed = 2 + 1 + static_cast<int>(sizeof state / sizeof state[0]);
    const int shared = keys / 10;
    const int own = keys > fixed + shared ? keys - fixed - shared : 0;

    // Payload gets no veloraCode here; FloorRecordConfiguration sets it in the file later.
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Configuration>\n  <Payload>\n";
    AddData(&text, "LicensingCode", product.licensingCode, true);
    AddData(&text, "KIVConfigRelativePath", "KIV/application.xml", true);
    for (int i = 0; i < own; ++i)
        AddData(&text, "Setting" + std::to_string(i), "value of setting " + std::to_string(i), i % 2 != 0);
    text += "  </Payload>\n  <Other veloraCode=\"" + product.licensingCode + "\">\n";
    AddData(&text, "KEEL_APP", product.name, true);
    for (const auto& entry : state) AddData(&text, entry[0], entry[1], true);
    text += "  </Other>\n  <Other veloraCode=\"" + product.payload + "-SHARED\">\n";
    for (int i = 0; i < shared; ++i)
        AddData(&text, "Shared" + std::to_string(i), "shared value " + std::to_string(i), i % 2 != 0);
    return text + "  </Other>\n</Configuration>\n";
}

namespace {

void CheckStatus(int status, const char* call) {
    Check(status == 0, std::string(call) + " answered " + std::to_string(status));
}

}  // namespace

Vex Vex::Load(const std::string& libDir) {
    Vex vex;
    std::string error;
    Check(testsupport::LoadVexExports(libDir + "/libvex.so", &vex, &error), error);
    return vex;
}

Vex Vex::Linked() {
    Vex vex;
    vex.beginInstall = &vex_beginInstall;
    vex.eulaAccepted = &vex_eula_accepted;
    vex.setPayloadOverride = &vex_set_payload_override;
    vex.commitInstall = &vex_commitInstall;
    vex.abortInstall = &vex_abortInstall;
    vex.beginUninstall = &vex_beginUninstall;
    vex.commitUninstall = &vex_commitUninstall;
    vex.abortUninstall = &vex_abortUninstall;
    vex.getVersion = &vex_getversion;
    vex.getInstallPath = &vex_sa_get_payload_installpath;
    vex.cleanup = &vex_sa_cleanup;
    vex.loadFromConfigFile = &vex_load_from_config_file;
    // The second export name of the legacy function exists only in the
    // library's export list; linked in, it is the first name's function.
    vex.getLicensableEntity = &vex_load_from_config_file;
    vex.processFile = &kivconfig_process_file;
    vex.removePayload = &kivconfig_remove_payload;
    return vex;
}

std::vector<Override> InstallOverrides() {
    std::vector<Override> overrides;
    for (int i = 0; i < 10; ++i)
        overrides.push_back({"Override" + std::to_string(i), "override value " + std::to_string(i), i % 2});
    return overrides;
}

void Vex::Install(const Product& product, const std::string& config) const {
    // The list of codes ends with a null pointer. Its first entry points into product, which
    // outlives the call.
    const char* codes[] = {product.licensingCode.c_str(), nullptr};
    CheckStatus(beginInstall(product.payload.c_str(), product.payload.c_str(), config.c_str(), nullptr,
                             "Bench Product", codes, "RET"),
                "vex_beginInstall");
    CheckStatus(eulaAccepted("en_US"), "vex_eula_accepted");
    for (const Override& o : InstallOverrides())
        CheckStatus(setPayloadOverride(nullptr, o.key.c_str(), o.value.c_str(), o.isProtected),
                    "vex_set_payload_override");
    CheckStatus(commitInstall(), "vex_commitInstall");
}

void Vex::Uninstall(const Product& product) const {
    CheckStatus(beginUninstall(product.payload.c_str()), "vex_beginUninstall");
    CheckStatus(commitUninstall(), "vex_commitUninstall");
}

void Vex::QueryPath(const Product& product) const {
    char* path = nullptr;
    CheckStatus(getInstallPath(product.payload.c_str(), &path), "vex_sa_get_payload_installpath");
    cleanup();
}

testsupport::KivExports ServiceEntries(const std::string& libDir) {
    testsupport::KivExports kiv;
    std::string error;
    Check(testsupport::LoadKivExports(libDir + "/libkivservices.so", &kiv, &error), error);
    return kiv;
}

LockStatistics ReadLockStatistics(const std::string& libDir) {
    LockStatistics stats;
    testsupport::KivExports kiv;
    std::string error;
    // Unlike in ServiceEntries, a library that cannot be loaded is no error here: the result keeps
    // available false and its counts at 0.
    if (!testsupport::LoadKivExports(libDir + "/libkivservices.so", &kiv, &error)) return stats;
    // The entry point fills int64_t variables, and the struct's long long fields need not be that
    // same type, so the values go through locals.
    int64_t wait = 0, hold = 0, writes = 0;
    if (kiv.lockStatistics(&wait, &hold, &writes) != 0) return stats;
    stats.available = true;
    stats.longestWaitMicros = wait;
    stats.longestHoldMicros = hold;
    stats.writeTransactions = writes;
    return stats;
}

}  // namespace bench
