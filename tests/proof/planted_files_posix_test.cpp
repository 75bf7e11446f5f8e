// Files planted where the system opens fixed paths: in the shared temporary
// and tag directories that every user can write, and in the product's own
// directories. At each path a symbolic link, a dangling link, a hard link, a
// directory and a FIFO, the links pointing at victims outside the tree the
// system works in. An install and an uninstall then run in a child under an
// alarm: nothing hangs, every status is the one the path calls for, and no
// victim is written, truncated, deleted, created or has its mode or access
// control list changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "proof/proof_posix_test_util.h"

namespace {

using namespace prooftest;
using testsupport::MakeTempDir;
using testsupport::WriteFile;

enum class Plant { kLink, kDanglingLink, kHardLink, kDirectory, kFifo };

const char* Name(Plant plant) {
    switch (plant) {
        case Plant::kLink: return "a symbolic link";
        case Plant::kDanglingLink: return "a dangling link";
        case Plant::kHardLink: return "a hard link";
        case Plant::kDirectory: return "a directory";
        case Plant::kFifo: return "a FIFO";
    }
    return "";
}

// Files of someone else's, outside the tree the system works in. Their
// rights are unusual (and a directory carries an access control list), so
// that a change to them shows.
struct Victims {
    std::string dir;
    std::string file;       // what a symbolic link points at
    std::string linked;     // what a hard link shares
    std::string directory;  // what a link standing for a directory points at
    std::string missing;    // what a dangling link names

    // The hard-linked file holds linkedContent: a file of the kind the path
    // calls for, which the system will read and may rewrite.
    explicit Victims(const std::string& linkedContent) : dir(MakeTempDir("victims")) {
        file = dir + "/passwd";
        linked = dir + "/shadow";
        directory = dir + "/home";
        missing = dir + "/absent";
        WriteFile(file, "root:x:0:0\n");
        WriteFile(linked, linkedContent);
        ::chmod(file.c_str(), 0640);
        ::chmod(linked.c_str(), 0604);
        ::mkdir(directory.c_str(), 0750);
        WriteFile(directory + "/keep", "keep\n");
        acl_t acl = ::acl_from_text("u::rwx,g::r-x,g:daemon:r-x,m::r-x,o::---");
        ::acl_set_file(directory.c_str(), ACL_TYPE_ACCESS, acl);
        ::acl_free(acl);
    }

    // Every entry that must not change; the directory's own state holds its
    // names, so a file created in it (a dangling link followed) shows.
    std::map<std::string, EntryState> States() const {
        std::map<std::string, EntryState> states;
        for (const std::string& path : {dir, file, linked, directory, directory + "/keep"})
            states[path] = StateOf(path);
        return states;
    }
};

// Plants at path; links to a directory when the path stands for one.
void PlantAt(const std::string& path, Plant plant, const Victims& victims, bool isDirectory) {
    ::unlink(path.c_str());
    ::rmdir(path.c_str());
    int rc = 0;
    switch (plant) {
        case Plant::kLink:
            rc = ::symlink((isDirectory ? victims.directory : victims.file).c_str(), path.c_str());
            break;
        case Plant::kDanglingLink: rc = ::symlink(victims.missing.c_str(), path.c_str()); break;
        case Plant::kHardLink: rc = ::link(victims.linked.c_str(), path.c_str()); break;
        case Plant::kDirectory:
            rc = ::mkdir(path.c_str(), 0755);
            if (rc == 0) WriteFile(path + "/planted", "planted\n");
            break;
        case Plant::kFifo: rc = ::mkfifo(path.c_str(), 0666); break;
    }
    ASSERT_EQ(0, rc) << path << ": " << Name(plant);
}

// A process id that no process has: a child's, once it has been reaped.
pid_t DeadProcess() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// ---- Where -------------------------------------------------------------------

struct Tree {
    Scratch scratch;
    Product product;
    std::string TagPath() const { return scratch.TagDirectory() + "/" + product.TagName(); }
};

// A fixed path the system opens, what stands there normally, and the
// statuses of the install and the uninstall with something planted there.
struct Place {
    const char* what;
    // The path, for the installer process whose id is given.
    std::function<std::string(const Tree&, pid_t installer)> path;
    bool isDirectory;
    int install;
    int uninstall;
    // What a hard link there shares: a file of the kind the path calls for
    // (read, and rewritten in place of the link), else a foreign text. The
    // statuses when it is a sound file of that kind.
    std::function<std::string(const Tree&)> linked = nullptr;
    int linkedInstall = 0;
    int linkedUninstall = 0;
};

const char kOverride[] = "<Configuration><Other><Data key=\"Overridden\">1</Data></Other></Configuration>\n";

// A tag of the product from an older version, which an install updates.
std::string OlderTag(const Tree&) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<sat:software_asset_tag "
           "xmlns:sat=\"http://standards.iso.org/iso/19770/-2/2008/schema.xsd\">\n"
           "<sat:product_version><sat:name>9.0</sat:name></sat:product_version>\n</sat:software_asset_tag>\n";
}

std::string DriverFile(const Tree& tree, pid_t installer) {
    std::string digits = std::to_string(installer % 100000);
    digits.insert(0, 5 - digits.size(), '0');
    return tree.scratch.tmp + "/driver_a" + digits;
}

const pid_t kDeadProcess = DeadProcess();

std::string Leftover(const std::string& dir) {
    return dir + "/.vex-" + std::to_string(kDeadProcess) + "-AbC123";
}

const Place kPlaces[] = {
    {"vex.log in the temporary directory", [](const Tree& t, pid_t) { return t.scratch.tmp + "/vex.log"; },
     false, 0, 0},
    {"the driver file's first name", DriverFile, false, 0, 0},
    {"swtag.log", [](const Tree& t, pid_t) { return t.scratch.temp + "/swtag.log"; }, false, 0, 0},
    {"the maker's folder", [](const Tree& t, pid_t) { return t.scratch.appData + "/Velora"; }, true, 0, 0},
    {"the tag directory", [](const Tree& t, pid_t) { return t.scratch.TagDirectory(); }, true, 0, 0},
    {"the tag", [](const Tree& t, pid_t) { return t.TagPath(); }, false, 0, 0, OlderTag},
    {"the tag's previous name",
     [](const Tree& t, pid_t) {
         return t.scratch.TagDirectory() + "/" + t.product.name + "-" + t.product.licensingCode + ".swtag";
     },
     false, 0, 0, OlderTag},
    {"a leftover temporary name in the tag directory",
     [](const Tree& t, pid_t) { return Leftover(t.scratch.TagDirectory()); }, false, 0, 0},
    {"a leftover temporary name beside application.xml",
     [](const Tree& t, pid_t) { return Leftover(t.product.dir + "/KIV"); }, false, 0, 0},
    {"application.xml.override",
     [](const Tree& t, pid_t) { return t.product.overrideDir + "/application.xml.override"; }, false, 11, 0,
     [](const Tree&) { return std::string(kOverride); }},
    {"application.xml", [](const Tree& t, pid_t) { return t.product.config; }, false, 257, 10,
     [](const Tree& t) { return ProductXml(t.product.licensingCode, t.product.name, 20); }},
};

// How much of the tag directory chain the place needs before the plant.
int TagDirectoryDepth(const Place& place) {
    const std::string what = place.what;
    if (what == "the tag directory") return 1;
    if (what == "the tag" || what == "the tag's previous name" ||
        what == "a leftover temporary name in the tag directory")
        return 2;
    return 0;
}

TEST(PlantedFiles, NoVictimIsTouchedAndNothingHangs) {
    const Plant plants[] = {Plant::kLink, Plant::kDanglingLink, Plant::kHardLink, Plant::kDirectory,
                            Plant::kFifo};
    for (const Place& place : kPlaces) {
        for (Plant plant : plants) {
            SCOPED_TRACE(std::string(Name(plant)) + " at " + place.what);
            Tree tree{FreshScratch(), MakeProduct("PLANT-10", "PLANT-1000")};
            tree.product.overrideDir = MakeTempDir("override");
            WriteFile(tree.product.overrideDir + "/application.xml.override", kOverride);
            const int depth = TagDirectoryDepth(place);
            if (depth >= 1) {
                ASSERT_EQ(0, ::mkdir((tree.scratch.appData + "/Velora").c_str(), 0755));
            }
            if (depth >= 2) {
                ASSERT_EQ(0, ::mkdir(tree.scratch.TagDirectory().c_str(), 0777));
            }
            const bool soundLink = plant == Plant::kHardLink && place.linked != nullptr;
            const Victims victims(soundLink ? place.linked(tree) : "root:*:19000\n");
            const std::map<std::string, EntryState> before = victims.States();

            const int rc = Installer(
                [&](Vex& vex) {
                    // Planted by the installer's process itself: the driver
                    // file's name carries its id.
                    const std::string path = place.path(tree, ::getpid());
                    PlantAt(path, plant, victims, place.isDirectory);
                    EXPECT_EQ(soundLink ? place.linkedInstall : place.install,
                              Install(vex, tree.product, Overrides(tree.product, 2)));
                    EXPECT_EQ(soundLink ? place.linkedUninstall : place.uninstall,
                              Uninstall(vex, tree.product.payload));
                    // A planted directory is never emptied (one at the tag's
                    // previous name is moved to the current name whole, as
                    // a previous tag would be).
                    if (plant == Plant::kDirectory) {
                        EXPECT_TRUE(testsupport::FileExists(path + "/planted") ||
                                    testsupport::FileExists(tree.TagPath() + "/planted"));
                    }
                },
                30);
            EXPECT_NE(128 + SIGALRM, rc) << "hung";
            EXPECT_EQ(0, rc);
            for (const auto& entry : victims.States()) {
                EXPECT_EQ(before.at(entry.first), entry.second)
                    << entry.first << "\nbefore: " << Describe(before.at(entry.first))
                    << "\nafter:  " << Describe(entry.second);
            }
        }
    }
}

}  // namespace
