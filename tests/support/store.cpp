/*
 * Reads and writes the key store for tests through the functions BuiltKiv provides, and can have a
 * second process keep a write transaction open. StoreLockHolder starts this same program with a
 * flag, which RunStoreLockHolderIfAsked recognises in the child. The two sides talk through empty
 * files in a shared directory: the constructor polls for the child's answer, and the destructor
 * leaves the release word and waits for the child to end.
 */
#include "support/store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/platform.h"
#include "support/exports.h"
#include "support/test_support.h"

namespace testsupport {

// ListOne writes this text for a null subdomain and PutStore turns it back into null, so a listing
// can be put back as it was.
const char kNullSubdomain[] = "(null)";

namespace {

// The callback is not told which database a row comes from, so the number travels with the map.
struct Listing {
    StoreContents* contents;
    int database;
};

int ListOne(void* context, const char* subdomain, const char* key, const char* value) {
    Listing* listing = static_cast<Listing*>(context);
    (*listing
          ->contents)[StoreEntry(listing->database, subdomain != nullptr ? subdomain : kNullSubdomain, key)] =
        value;
    return 0;
}

int ListKey(void* context, const char*, const char* key, const char* value) {
    (*static_cast<std::map<std::string, std::string>*>(context))[key] = value;
    return 0;
}

}  // namespace

StoreContents ListStore() {
    StoreContents contents;
    const KivExports& kiv = BuiltKiv();
    if (kiv.create == nullptr) return contents;
    KIVHandle pcd = kiv.create();
    for (int database : {kMasterPCD, kCachePCD}) {
        Listing listing{&contents, database};
        // With 1 every subdomain is listed and the null beside it selects nothing; ListSubdomain
        // passes 0, where null means the null subdomain.
        EXPECT_EQ(0, kiv.listKeys(pcd, static_cast<PCDDatabase>(database), 1, nullptr, ListOne, &listing));
    }
    kiv.release(pcd);
    return contents;
}

std::map<std::string, std::string> ListSubdomain(const char* subdomain, PCDDatabase database) {
    std::map<std::string, std::string> keys;
    const KivExports& kiv = BuiltKiv();
    if (kiv.create == nullptr) return keys;
    KIVHandle pcd = kiv.create();
    EXPECT_EQ(0, kiv.listKeys(pcd, database, 0, subdomain, ListKey, &keys));
    kiv.release(pcd);
    return keys;
}

void PutStore(const StoreContents& contents) {
    const KivExports& kiv = BuiltKiv();
    ASSERT_NE(nullptr, kiv.create);
    KIVHandle pcd = kiv.create();
    ASSERT_EQ(0, kiv.checkDatabase(pcd, kMasterPCD));
    kiv.begin(pcd);
    for (const auto& item : contents) {
        const std::string& subdomain = std::get<1>(item.first);
        ASSERT_EQ(0, kiv.set(pcd, item.second.c_str(), std::get<2>(item.first).c_str(),
                             subdomain == kNullSubdomain ? nullptr : subdomain.c_str(),
                             static_cast<PCDDatabase>(std::get<0>(item.first))));
    }
    ASSERT_EQ(0, kiv.end(pcd));
    kiv.release(pcd);
}

std::string Describe(const StoreContents& contents) {
    std::string text;
    for (const auto& entry : contents) {
        text += (std::get<0>(entry.first) == kMasterPCD ? "Master " : "Cache ") + std::get<1>(entry.first) +
                " " + std::get<2>(entry.first) + " = " + entry.second + "\n";
    }
    return text;
}

namespace {

// The holder's command line: the flag, the directory of the word files and
// the milliseconds to hold (negative: until released). Each side leaves the
// other an empty file in the directory: "ready" (holding) or "failed" from
// the writer, "release" from the holder.
const char kHolderFlag[] = "--vex-store-lock-holder";

std::string Word(const std::string& dir, const char* word) { return platform::JoinPath(dir, word); }

void Say(const std::string& dir, const char* word) { WriteFile(Word(dir, word), ""); }

}  // namespace

StoreLockHolder::StoreLockHolder(int holdMilliseconds) : mDir(MakeTempDir("store-lock-holder")) {
    std::string self;
    if (!platform::ProgramPath(&self)) throw std::runtime_error("no program path");
    platform::ProcessSpec writer;
    // RunStoreLockHolderIfAsked reads these by position and requires exactly four, so both must
    // change together.
    writer.args = {self, kHolderFlag, mDir, std::to_string(holdMilliseconds)};
    mProcess.reset(new platform::RunningProcess(writer));
    // A writer that ends before it answers is not holding.
    while (mProcess->started() && !FileExists(Word(mDir, "ready")) && !FileExists(Word(mDir, "failed")) &&
           !mProcess->HasEnded())
        platform::SleepMilliseconds(1);
    // A writer that failed, never started or ended early leaves this false without an exception;
    // tests have to check holding().
    mHolding = FileExists(Word(mDir, "ready"));
}

StoreLockHolder::~StoreLockHolder() {
    // A timed writer lets go by itself.
    Say(mDir, "release");
    // The release word must be written first, or an untimed writer would poll forever. A timed one
    // does not look for it, so this can block for the rest of its time.
    mProcess->Wait();
}

void RunStoreLockHolderIfAsked(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], kHolderFlag) != 0) return;
    const std::string dir = argv[2];
    const int holdMilliseconds = std::atoi(argv[3]);
    const KivExports& kiv = BuiltKiv();
    if (kiv.create == nullptr) {
        Say(dir, "failed");
        platform::ExitProcessNow(1);
    }
    KIVHandle pcd = kiv.create();
    kiv.checkDatabase(pcd, kMasterPCD);
    kiv.begin(pcd);
    // The lock counts as held once a write inside the open transaction returns 0. The word follows
    // the write because the parent goes on as soon as it sees it.
    const bool held = kiv.set(pcd, "held", "Holder", "holder", kMasterPCD) == 0;
    Say(dir, held ? "ready" : "failed");
    if (holdMilliseconds >= 0) {
        platform::SleepMilliseconds(holdMilliseconds);
    } else {
        while (!FileExists(Word(dir, "release"))) platform::SleepMilliseconds(1);
    }
    // The write is committed here, so a later listing has "Master holder Holder = held".
    kiv.end(pcd);
    kiv.release(pcd);
    // Exiting here keeps the writer from going on to run the tests itself.
    platform::ExitProcessNow(0);
}

}  // namespace testsupport
