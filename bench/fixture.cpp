#include "fixture.h"

#include <dirent.h>
#include <errno.h>
#include <dlfcn.h>
#include <ftw.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "harness.h"

namespace bench {

void MakeDirectory(const std::string& path) {
    Check(::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST, "cannot create " + path);
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

}  // namespace

void RemoveTree(const std::string& path) { ::nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

Dirs MakeDirs(const std::string& root) {
    Dirs dirs;
    dirs.root = root;
    dirs.tmp = root + "/tmp";
    dirs.temp = root + "/temp";
    dirs.pcd = root + "/pcd";
    dirs.app = root + "/app";
    dirs.product = root + "/product";
    for (const std::string* dir : {&dirs.root, &dirs.tmp, &dirs.temp, &dirs.pcd, &dirs.app, &dirs.product})
        MakeDirectory(*dir);
    MakeDirectory(dirs.product + "/KIV");
    return dirs;
}

void UseDirs(const Dirs& dirs) {
    ::setenv("TMPDIR", dirs.tmp.c_str(), 1);
    ::setenv("TEMP", dirs.temp.c_str(), 1);
    ::unsetenv("TMP");
    ::setenv("KIV_PCD_DIR", dirs.pcd.c_str(), 1);
    ::setenv("VEX_COMMON_APPDATA", dirs.app.c_str(), 1);
}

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
        if (name != "." && name != "..") ::unlink((path + "/" + name).c_str());
    }
    ::closedir(dir);
}

Product BenchProduct(const std::string& suffix) {
    return Product{"BENCH-PAYLOAD" + suffix, "BENCH-1000" + suffix, "BenchProduct" + suffix};
}

namespace {

void AddData(std::string* text, const std::string& key, const std::string& value, bool isProtected) {
    *text += "    <Data key=\"" + key + "\"" + (isProtected ? "" : " protected=\"0\"") + ">" + value +
             "</Data>\n";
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
    const int fixed = 2 + 1 + static_cast<int>(sizeof state / sizeof state[0]);
    const int shared = keys / 10;
    const int own = keys > fixed + shared ? keys - fixed - shared : 0;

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

template <typename T>
void Resolve(void* module, T* slot, const char* name) {
    *slot = reinterpret_cast<T>(::dlsym(module, name));
    Check(*slot != nullptr, std::string("libvex.so has no ") + name);
}

void CheckStatus(int status, const char* call) {
    Check(status == 0, std::string(call) + " answered " + std::to_string(status));
}

}  // namespace

Vex Vex::Load(const std::string& libDir) {
    const std::string path = libDir + "/libvex.so";
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw std::runtime_error("cannot load " + path + ": " + ::dlerror());
    Vex vex;
    Resolve(module, &vex.beginInstall, "vex_beginInstall");
    Resolve(module, &vex.eulaAccepted, "vex_eula_accepted");
    Resolve(module, &vex.setPayloadOverride, "vex_set_payload_override");
    Resolve(module, &vex.commitInstall, "vex_commitInstall");
    Resolve(module, &vex.beginUninstall, "vex_beginUninstall");
    Resolve(module, &vex.commitUninstall, "vex_commitUninstall");
    Resolve(module, &vex.getInstallPath, "vex_sa_get_payload_installpath");
    Resolve(module, &vex.cleanup, "vex_sa_cleanup");
    Resolve(module, &vex.getVersion, "vex_getversion");
    Resolve(module, &vex.processFile, "kivconfig_process_file");
    return vex;
}

Vex Vex::Linked() {
    Vex vex;
    vex.beginInstall = &vex_beginInstall;
    vex.eulaAccepted = &vex_eula_accepted;
    vex.setPayloadOverride = &vex_set_payload_override;
    vex.commitInstall = &vex_commitInstall;
    vex.beginUninstall = &vex_beginUninstall;
    vex.commitUninstall = &vex_commitUninstall;
    vex.getInstallPath = &vex_sa_get_payload_installpath;
    vex.cleanup = &vex_sa_cleanup;
    vex.getVersion = &vex_getversion;
    vex.processFile = &kivconfig_process_file;
    return vex;
}

std::vector<Override> InstallOverrides() {
    std::vector<Override> overrides;
    for (int i = 0; i < 10; ++i)
        overrides.push_back({"Override" + std::to_string(i), "override value " + std::to_string(i), i % 2});
    return overrides;
}

void Vex::Install(const Product& product, const std::string& config) const {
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

void* ServiceEntry(const std::string& libDir, const char* name) {
    const std::string path = libDir + "/libkivservices.so";
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return module != nullptr ? ::dlsym(module, name) : nullptr;
}

LockStatistics ReadLockStatistics(const std::string& libDir) {
    using StatisticsFn = int (*)(int64_t*, int64_t*, int64_t*);
    LockStatistics stats;
    auto fn = reinterpret_cast<StatisticsFn>(ServiceEntry(libDir, "C_KIVPCDServiceLockStatistics"));
    if (fn == nullptr) return stats;
    int64_t wait = 0, hold = 0, writes = 0;
    if (fn(&wait, &hold, &writes) != 0) return stats;
    stats.available = true;
    stats.longestWaitMicros = wait;
    stats.longestHoldMicros = hold;
    stats.writeTransactions = writes;
    return stats;
}

}  // namespace bench
