// vexctl against what POSIX shows: links and FIFOs where files belong, and
// the libraries under their POSIX names, a store folder others may write to.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "vexctl_test_util.h"

namespace {

using namespace vexctltest;
using testsupport::BuiltLibrary;
using testsupport::MakeTempDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

std::string DemoCoreConfig() { return DemoConfig("core"); }

TEST(VexctlTags, FilesThatAreNoTagsAreReportedNotRead) {
    std::string dir = testsupport::AppDataDir() + "/Velora";
    ::mkdir(dir.c_str(), 0755);
    // Both levels are made by hand, as no install has run in this test to create the tag folder.
    dir += "/ISO-19770";
    ::mkdir(dir.c_str(), 0755);
    // This one is well-formed and fails only for its root element; the next is never closed and
    // fails as XML.
    WriteFile(dir + "/other-root.swtag", "<?xml version=\"1.0\"?><root/>");
    WriteFile(dir + "/broken.swtag", "<sat:software_asset_tag>");
    // The link points to a file that can be read, so its problem has to come from being a link and
    // not from its content.
    ASSERT_EQ(::symlink((dir + "/other-root.swtag").c_str(), (dir + "/link.swtag").c_str()), 0);

    Outcome tags = Vexctl({"tags", "--json"});
    ASSERT_EQ(tags.exitCode, 0) << Describe(tags);
    nlohmann::json listing = nlohmann::json::parse(tags.out);
    // The entries are read by index below, so the count has to be certain first.
    ASSERT_EQ(listing["tags"].size(), 3u) << tags.out;
    // Files that cannot be read as tags are still listed, and the command still exits with 0.
    for (const nlohmann::json& tag : listing["tags"]) EXPECT_EQ(tag["readable"], false) << tag;
    // The listing is in order of file name: broken, link, other-root.
    EXPECT_EQ(listing["tags"][0]["problem"], "not well-formed XML");
    EXPECT_EQ(listing["tags"][1]["problem"], "cannot be read (a link or not a regular file?)");
    EXPECT_EQ(listing["tags"][2]["problem"], "no sat:software_asset_tag root element");

    Outcome show = Vexctl({"tags", "show", "missing.swtag"});
    EXPECT_EQ(show.exitCode, 3) << Describe(show);
    EXPECT_NE(show.err.find(dir + "/missing.swtag: no such file"), std::string::npos) << show.err;
}

TEST(VexctlCheck, RefusedFilesExitOneWithTheReason) {
    std::string dir = MakeTempDir("check");
    ::mkdir((dir + "/folder").c_str(), 0755);
    // The elements are opened and not closed. The depth of 301 has to be noticed before the end of
    // the text is, or the reason would be malformed XML instead of nesting.
    std::string deep = "<Configuration>";
    for (int i = 0; i < 300; ++i) deep += "<a>";
    // The attributes run from a0 to a10000, 10001 in all and far above the limit of 256. Each has
    // its own name, because a repeated attribute would already make the XML malformed.
    std::string crowded = "<Configuration a0=\"\"";
    for (int i = 1; i <= 10000; ++i) crowded += " a" + std::to_string(i) + "=\"\"";
    crowded += "/>";
    // The name alone has 264 characters, more than the 259 allowed whatever the folder is. Common
    // file systems take at most 255 bytes for a name, so the file cannot be created; the length
    // has to be judged before existence, or the reason would be a missing file.
    const std::string longName = std::string(260, 'a') + ".xml";
    // The content pointers refer to deep and crowded, which have to outlive the table. A null
    // content differs from an empty one: with the empty text a file of no bytes is written.
    struct Case {
        std::string name;
        const char* content;  // null: nothing is written there
        std::string reason;
    } cases[] = {
        {"missing.xml", nullptr, "no such file: " + dir + "/missing.xml"},
        {"folder", nullptr, dir + "/folder is a directory"},
        {"bad\xff.xml", "<Configuration/>", "the path is not valid UTF-8"},
        {"long/" + longName, nullptr, "the path is longer than the reader takes (259 UTF-16 units)"},
        {"deep.xml", deep.c_str(), "elements are nested deeper than 256 levels"},
        {"crowded.xml", crowded.c_str(), "an element has more than 256 attributes"},
        {"empty.xml", "", "not well-formed XML: the file is empty"},
        // A file of text, not XML, as /etc/passwd is: not an empty one.
        {"passwd", "root:x:0:0:root:/root:/bin/sh\n",
         "not well-formed XML: text where an element should start (line 1, column 1)"},
        {"indented.xml", "\n  plain text",
         "not well-formed XML: text where an element should start (line 2, column 3)"},
        {"broken.xml", "<Configuration><Payload></Configuration>",
         "not well-formed XML: Error reading end tag. (line 1, column 25)"},
        {"root.xml", "<configuration/>", "the root element is \"configuration\"; expected \"Configuration\""},
        {"noroot.xml", "<!-- no element -->", "the document has no root element; expected \"Configuration\""},
        {"nokey.xml",
         "<Configuration>\n<Payload><Data key=\"a\">1</Data>\n<Data>2</Data></Payload></Configuration>",
         "a \"Data\" element without a \"key\" attribute (line 3, column 1)"},
        {"kye.xml", "<Configuration>\n<Payload><Data kye=\"a\">1</Data></Payload></Configuration>",
         "a \"Data\" element without a \"key\" attribute (line 2, column 10); it has \"kye\": did you mean "
         "key?"},
        {"comment.xml", "<Configuration><!--Payload--></Configuration>",
         "a \"Payload\" that is not an element (line 1, column 16)"},
    };
    // Lines and columns count from 1. In broken.xml the start tags take 15 and 9 characters, so
    // the wrong end tag is at column 25. In comment.xml the comment follows the 15 characters of
    // the root tag, at column 16. In kye.xml the second line has the 9 characters of the Payload
    // tag before Data, at column 10.
    for (const Case& c : cases) {
        std::string path = dir + "/" + c.name;
        if (c.content != nullptr) WriteFile(path, c.content);
        Outcome check = Vexctl({"check", path});
        EXPECT_EQ(check.exitCode, 1) << c.name << "\n" << Describe(check);
        EXPECT_NE(check.err.find(path + ": refused: "), std::string::npos) << c.name << "\n" << check.err;
        EXPECT_NE(check.err.find(c.reason), std::string::npos) << c.name << "\n" << check.err;
        // The reader's own messages end without a line end; ours start on a line of their own.
        if (check.err.rfind("parseconfig: ", 0) == 0) {
            EXPECT_NE(check.err.find("input string was " + path + "\nvexctl: "), std::string::npos)
                << check.err;
        }

        // The path with the byte ff passes through here too, so the JSON has to parse even for a
        // name that is not UTF-8.
        Outcome json = Vexctl({"check", "--json", path});
        EXPECT_EQ(json.exitCode, 1) << c.name;
        nlohmann::json parsed = Json(json)["files"][0];
        EXPECT_EQ(parsed["accepted"], false) << c.name;
        EXPECT_NE(parsed["reason"].get<std::string>().find(c.reason), std::string::npos) << c.name;
    }

    // A FIFO is refused without waiting on it.
    std::string fifo = dir + "/fifo.xml";
    // Opening a FIFO for reading normally blocks until a writer comes, and none comes here. If the
    // kind of file were not noticed in time, the test would hang rather than fail.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    Outcome waiting = Vexctl({"check", fifo});
    EXPECT_EQ(1, waiting.exitCode) << Describe(waiting);
    EXPECT_NE(waiting.err.find(fifo + " is not a regular file"), std::string::npos) << waiting.err;

    // The system's own file of that kind, where there is one.
    if (testsupport::FileExists("/etc/passwd") &&
        testsupport::ReadFile("/etc/passwd").rfind("root:", 0) == 0) {
        // The condition above keeps this to systems where the file starts with the root entry,
        // since the expected position is that of its first character.
        Outcome passwd = Vexctl({"check", "/etc/passwd"});
        EXPECT_EQ(1, passwd.exitCode) << Describe(passwd);
        EXPECT_TRUE(Contains(passwd.err,
                             "/etc/passwd: refused: not well-formed XML: text where an element "
                             "should start (line 1, column 1)"))
            << passwd.err;
    }
}

TEST(VexctlLibraries, MissingServiceLibraryNamesTheSearchedDirectories) {
    std::string libDir = MakeTempDir("onlyvex");
    // The folder gets the main library but not the service library, so loading succeeds at the
    // first step and fails at the second.
    WriteFile(libDir + "/libvex.so.2", ReadFile(BuiltLibrary("libvex.so.2")));
    // An empty working directory of its own makes the second place searched known and certain to
    // hold no library.
    std::string cwd = MakeTempDir("cwd");
    // The folder is named in three ways: by the option before the subcommand, by the environment
    // variable, and by the option after the subcommand. They have to give the same search.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
    } cases[] = {
        {{"--lib-dir", libDir, "install", "--payload", "P", "--config", DemoCoreConfig(), "--product", "x"},
         {}},
        {{"pcd", "dump"}, {"VEX_LIB_DIR=" + libDir}},
        {{"uninstall", "P", "--lib-dir", libDir}, {}},
    };
    for (const Case& c : cases) {
        Outcome run = Vexctl(c.args, c.env, cwd);
        EXPECT_EQ(run.exitCode, 2) << Describe(run);
        // An empty standard output shows that the failure comes before any call is reported.
        EXPECT_EQ(run.out, "");
        // The order counts: the folder beside libvex.so.2 is searched first, then the working
        // directory.
        EXPECT_NE(run.err.find("libkivservices.so not found; searched:\n  " + libDir +
                               " (beside libvex.so.2)\n  " + cwd + " (working directory)\n"),
                  std::string::npos)
            << run.err;
    }

    // The development link's name is never loaded: a runtime install has
    // only the SONAME.
    WriteFile(cwd + "/libvex.so", ReadFile(BuiltLibrary("libvex.so.2")));
    // This folder now holds the library under the link's name alone, so it has to be reported as
    // missing under the full path that was tried.
    Outcome noVex = Vexctl({"--lib-dir", cwd, "version"});
    EXPECT_EQ(noVex.exitCode, 2) << Describe(noVex);
    EXPECT_NE(noVex.err.find("libvex.so.2 not found: " + cwd + "/libvex.so.2"), std::string::npos)
        << noVex.err;
}

TEST(VexctlStore, ARefusedStoreFolderIsReportedWithItsReason) {
    const std::string dir = MakeTempDir("shared") + "/pcd";
    ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
    // The mode is set in a separate step because mkdir applies the umask: under the common 022,
    // asking for 0777 would give 0755 and the folder would not be refused.
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0777));
    Outcome run = Vexctl({"pcd", "get", "--subdomain", "x", "K"}, {"KIV_PCD_DIR=" + dir});
    EXPECT_EQ(4, run.exitCode) << Describe(run);
    const size_t said = run.err.find("the service library says: ");
    // If the text were missing, substr below would throw on npos, so the test stops here.
    ASSERT_NE(std::string::npos, said) << run.err;
    // The search starts at the service library's part of the output, so the reason has to be the
    // library's own and not a message of vexctl before it.
    EXPECT_TRUE(
        Contains(run.err.substr(said),
                 "the PCD directory " + dir + " is refused: its group or others may write to it (mode 0777)"))
        << run.err;
    // The refusal must leave no store file behind in the folder.
    EXPECT_FALSE(testsupport::FileExists(dir + "/pcd.sqlite"));
}

}  // namespace
