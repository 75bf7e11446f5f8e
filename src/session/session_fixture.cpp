/*
 * Prepares the surroundings of a session test and looks at the results from outside the session.
 * SetUp changes the working directory, creates a scratch directory, points KIV_PCD_DIR at a
 * temporary one and opens the product log, so it has to run before the path and log helpers. The
 * log helpers reread the file and pass over what was there at SetUp. The PCD helpers share no
 * handle with the session or with each other; PcdKeys even loads the service library by itself.
 */
#include "session/session_fixture.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "log/product_log.h"
#include "services/pcd_handle.h"
#include "services/pcd_layout.h"
#include "services/pcd_value.h"
#include "services/service_wrappers.h"
#include "support/test_support.h"

namespace sessiontest {

namespace {

const char kLogPrefix[] = "VEX informational: ";

std::string LogPath() { return testsupport::TempDir() + "/vex.log"; }

// The context is the KeyMap that PcdKeys passes along. A key reported twice keeps the later value.
int CollectKey(void* context, const char*, const char* key, const char* value) {
    (*static_cast<KeyMap*>(context))[key] = value;
    return 0;
}

}  // namespace

void SessionTest::SetUp() {
    // The service loader looks beside the test binary and then in the
    // working directory, which is where the built stand-in is.
    ASSERT_EQ(0, ::chdir(testsupport::BuiltLibrary("").c_str()));
    mScratch = testsupport::MakeTempDir("session");
    ::setenv("KIV_PCD_DIR", testsupport::MakeTempDir("pcd").c_str(), 1);
    OpenProductLog();
    // Counted after the log is opened, so records from earlier tests and from the opening itself
    // stay out. With 3 records here, LogMessages starts at index 3.
    mLogStart = testsupport::LogRecords(LogPath()).size();
}

void SessionTest::TearDown() { CloseProductLog(); }

// Creates one level only, so a nested name needs its parent made first.
std::string SessionTest::NewDir(const std::string& name) {
    std::string dir = mScratch + "/" + name;
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

std::string SessionTest::WriteAppXml(const std::string& name, const std::string& text) {
    std::string path = NewDir(name) + "/application.xml";
    testsupport::WriteFile(path, text);
    return path;
}

std::vector<std::string> SessionTest::LogMessages() const {
    std::vector<std::string> records = testsupport::LogRecords(LogPath());
    std::vector<std::string> messages;
    for (size_t i = mLogStart; i < records.size(); ++i) {
        const std::string& record = records[i];
        // A record "VEX informational: ready" becomes "ready"; one without the prefix is kept
        // whole, so other kinds of record still show up in comparisons.
        if (record.compare(0, std::strlen(kLogPrefix), kLogPrefix) == 0) {
            messages.push_back(record.substr(std::strlen(kLogPrefix)));
        } else {
            messages.push_back(record);
        }
    }
    return messages;
}

// Compares whole messages; a fragment of a longer line does not count.
bool SessionTest::Logged(const std::string& message) const {
    for (const std::string& line : LogMessages()) {
        if (line == message) return true;
    }
    return false;
}

// On a nonzero result code *value is left as it was, so the caller must check the return value
// before using it.
bool PcdGet(const char* key, const char* subdomain, PCDDatabase database, std::string* value) {
    PcdHandle pcd(PcdHandle::IfNull::kEndAndRelease);
    pcd.Open();
    int rc = 0;
    std::string stored = ReadPcdValue(pcd.get(), key, subdomain, database, &rc);
    if (rc != 0) return false;
    *value = stored;
    return true;
}

void PcdSet(const char* value, const char* key, const char* subdomain, PCDDatabase database) {
    PcdHandle pcd(PcdHandle::IfNull::kEndAndRelease);
    pcd.Open();
    // A failed ASSERT leaves only this function; the calling test runs on with the failure
    // recorded.
    ASSERT_EQ(0, C_KIVPCDServiceSetValueForKeyInSubDomain(pcd.get(), value, key, subdomain, database));
}

KeyMap PcdKeys(const char* subdomain, PCDDatabase database) {
    // Listing is the stand-in's own extra entry point, not one the system
    // wraps, so it is taken from the library directly.
    KeyMap keys;
    void* module = ::dlopen(testsupport::BuiltLibrary("libkivservices.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // ADD_FAILURE rather than ASSERT, which cannot be used in a function that returns a value.
        // The caller gets an empty map.
        ADD_FAILURE() << "cannot load the stand-in";
        return keys;
    }
    auto create = reinterpret_cast<KIVHandle (*)()>(::dlsym(module, "C_KIVPCDServiceCreate"));
    auto list = reinterpret_cast<int (*)(KIVHandle, PCDDatabase, int, const char*, KIVPCDListCallback,
                                         void*)>(::dlsym(module, "C_KIVPCDServiceListKeys"));
    auto release = reinterpret_cast<int (*)(KIVHandle)>(::dlsym(module, "C_KIVRelease"));
    if (create == nullptr || list == nullptr || release == nullptr) {
        ADD_FAILURE() << "the stand-in lacks an entry point";
        return keys;
    }
    KIVHandle pcd = create();
    EXPECT_EQ(0, list(pcd, database, 0, subdomain, CollectKey, &keys));
    // The handle is released before dlclose, because the function pointers lead into the module
    // and may not be called once it is unloaded.
    release(pcd);
    ::dlclose(module);
    return keys;
}

// Both arguments are inserted unescaped and must bring their own line ends; others lands beside
// Payload, inside Configuration.
std::string AppXml(const std::string& payloadData, const std::string& others) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Configuration>\n  <Payload>\n" + payloadData +
           "  </Payload>\n" + others + "</Configuration>\n";
}

}  // namespace sessiontest
