// What the tagging code asks of the file system, seen call by call: the
// tests put their own functions in the open and rename rows of the call
// table (faults.h), so they see the flags of every open and the state of a
// file at the moment it is renamed into place.
#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "support/test_support.h"
#include "swtag/swtag.h"
#include "swtag/swtag_test_util.h"

using swtag::swtag_end;
using swtag::SWTAG_OK;
using swtag::swtag_start;
using swtag::swtag_write;

namespace {

struct OpenCall {
    std::string path;
    int flags;
};

// The state of a tag file's new content when it took the tag's name.
struct RenameCall {
    std::string to;
    int mode;         // permission bits of the file renamed
    std::string acl;  // its access ACL as short text
};

std::vector<OpenCall> gOpens;
std::vector<RenameCall> gRenames;

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The rows' own types (os_calls_posix.h).
using OpenFunction = int (*)(const char*, int, mode_t);
using RenameFunction = int (*)(const char*, const char*);

int SeenOpen(const char* path, int flags, mode_t mode) {
    gOpens.push_back({path != nullptr ? path : "", flags});
    return reinterpret_cast<OpenFunction>(platform::faults::OriginalCall("open"))(path, flags, mode);
}

int SeenRename(const char* from, const char* to) {
    if (from != nullptr && to != nullptr && EndsWith(to, ".swtag")) {
        RenameCall call = {to, swtagtest::ModeOf(from), ""};
        acl_t acl = acl_get_file(from, ACL_TYPE_ACCESS);
        if (acl != nullptr) {
            char* text = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE);
            if (text != nullptr) call.acl = text;
            acl_free(text);
            acl_free(acl);
        }
        gRenames.push_back(call);
    }
    return reinterpret_cast<RenameFunction>(platform::faults::OriginalCall("rename"))(from, to);
}

class TagFileCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            platform::faults::SetCall("open", reinterpret_cast<platform::faults::CallFunction>(SeenOpen)));
        ASSERT_TRUE(platform::faults::SetCall("rename",
                                              reinterpret_cast<platform::faults::CallFunction>(SeenRename)));
    }
    void TearDown() override { platform::faults::RestoreCalls(); }
};

}  // namespace

namespace {

using swtagtest::InfoLines;
using swtagtest::LogPath;
using swtagtest::TagDir;

const char kProduct[] = "PhotoStudio";
const char kCode[] = "LC1234";
const char kLocale[] = "en_US";

std::string TagPath() { return TagDir() + "/" + kProduct + "-" + kCode + "-" + kLocale + ".swtag"; }

void TagRun() {
    ASSERT_EQ(swtag_start(kProduct, kCode, kLocale), SWTAG_OK);
    swtagtest::SetFullValues();
    EXPECT_EQ(swtag_write(), SWTAG_OK);
    EXPECT_EQ(swtag_end(), SWTAG_OK);
}

TEST_F(TagFileCalls, ANewTagHasItsSharedRightsBeforeItTakesItsName) {
    const struct {
        const char* what;
        const char* planted;  // what stands at the tag path before the run, or null
    } cases[] = {{"a new tag", nullptr}, {"a damaged tag replaced", "not a tag"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.planted != nullptr) testsupport::WriteFile(TagPath(), c.planted);
        gRenames.clear();
        TagRun();
        ASSERT_EQ(gRenames.size(), 1u);
        EXPECT_EQ(gRenames[0].to, TagPath());
        EXPECT_EQ(gRenames[0].mode, 0666);
        EXPECT_EQ(gRenames[0].acl, "u::rw-,g::rw-,o::rw-");

        // The log tells the same story in the same order as ever.
        const std::vector<std::string> lines = InfoLines();
        const auto last = std::find(lines.rbegin(), lines.rend(), "Created new " + TagPath() + " file.");
        ASSERT_NE(last, lines.rend());
        const auto created = last.base() - 1;
        ASSERT_GE(created - lines.begin(), 3);
        EXPECT_EQ(*(created - 2), "Get privilege info for \"" + TagPath() + "\" returned 0");
        EXPECT_EQ(*(created - 1), "Set privilege info for \"" + TagPath() + "\" returned 0");
        if (c.planted != nullptr) {
            EXPECT_EQ(*(created - 3),
                      "Unlinking existing " + TagPath() + " file, ret = 0 on Create New Tag File.");
        }
        EXPECT_EQ(swtagtest::ModeOf(TagPath()), 0666);
        ::unlink(TagPath().c_str());
    }
}

// The opens of the tagging log during one run.
std::vector<int> LogOpens() {
    std::vector<int> flags;
    for (const OpenCall& call : gOpens) {
        if (call.path == LogPath()) flags.push_back(call.flags);
    }
    return flags;
}

bool Creates(int flags) { return (flags & O_CREAT) != 0; }

TEST_F(TagFileCalls, TheTaggingLogIsCreatedOnlyWhenMissingAndThenExclusively) {
    const std::string outside = testsupport::MakeTempDir("outside") + "/marked";
    const std::string marked = "2026-01-01 00:00:00 [1] SWTAG: _info_: __SWTAG_LOG_FILE__\r\n";
    testsupport::WriteFile(outside, marked);
    const struct {
        const char* what;
        bool planted;  // a log with its marker is there
        bool link;     // as a link to a marked file elsewhere
    } cases[] = {{"no log", false, false}, {"our log", true, false}, {"a link to a marked file", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(LogPath().c_str());
        if (c.planted && c.link) {
            ASSERT_EQ(::symlink(outside.c_str(), LogPath().c_str()), 0);
        } else if (c.planted) {
            testsupport::WriteFile(LogPath(), marked);
        }
        gOpens.clear();
        TagRun();
        const std::vector<int> opens = LogOpens();
        ASSERT_FALSE(opens.empty());
        const bool existing = c.planted && !c.link;
        // What exists is opened as it is; a missing log is created new.
        EXPECT_EQ(std::count_if(opens.begin(), opens.end(), Creates), existing ? 0 : 1);
        for (int flags : opens) {
            if (Creates(flags)) {
                EXPECT_EQ(flags & (O_EXCL | O_NOFOLLOW), O_EXCL | O_NOFOLLOW);
            }
            EXPECT_NE(flags & O_NOFOLLOW, 0);
        }
        EXPECT_EQ(testsupport::ReadFile(outside), marked);
        struct stat st;
        ASSERT_EQ(::lstat(LogPath().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(testsupport::ReadFile(LogPath()).compare(0, marked.size(), marked) == 0, existing);
    }
}

}  // namespace
