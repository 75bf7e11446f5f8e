#include "support/store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "support/exports.h"

namespace testsupport {

const char kNullSubdomain[] = "(null)";

namespace {

struct Listing {
    StoreContents* contents;
    int database;
};

int ListOne(void* context, const char* subdomain, const char* key, const char* value) {
    Listing* listing = static_cast<Listing*>(context);
    (*listing->contents)[StoreEntry(listing->database, subdomain != nullptr ? subdomain : kNullSubdomain, key)] =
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
        text += (std::get<0>(entry.first) == kMasterPCD ? "Master " : "Cache ") + std::get<1>(entry.first) + " " +
                std::get<2>(entry.first) + " = " + entry.second + "\n";
    }
    return text;
}

StoreLockHolder::StoreLockHolder(int holdMilliseconds) : mTimed(holdMilliseconds >= 0) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
    std::fflush(nullptr);
    mPid = ::fork();
    if (mPid == 0) {
        const KivExports& kiv = BuiltKiv();
        char byte = 'n';
        if (kiv.create != nullptr) {
            KIVHandle pcd = kiv.create();
            kiv.checkDatabase(pcd, kMasterPCD);
            kiv.begin(pcd);
            byte = kiv.set(pcd, "held", "Holder", "holder", kMasterPCD) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &byte, 1);
            if (holdMilliseconds >= 0)
                ::usleep(static_cast<useconds_t>(holdMilliseconds) * 1000);
            else
                (void)!::read(release[0], &byte, 1);
            kiv.end(pcd);
        } else {
            (void)!::write(ready[1], &byte, 1);
        }
        ::_exit(0);
    }
    // The parent's ends of the pipes the child uses are closed first, so that
    // a child that dies before it answers is seen as not holding.
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 'n';
    mHolding = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    ::close(ready[0]);
    mRelease = release[1];
}

StoreLockHolder::~StoreLockHolder() {
    // A timed holder lets go by itself and reads nothing: a byte written to
    // it could meet a closed pipe.
    char byte = 'x';
    if (!mTimed) (void)!::write(mRelease, &byte, 1);
    ::close(mRelease);
    int status = 0;
    if (mPid > 0) ::waitpid(mPid, &status, 0);
}

}  // namespace testsupport
