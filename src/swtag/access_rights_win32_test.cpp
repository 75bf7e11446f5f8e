// The shared access rights on Windows: the entries of the list, the log
// lines, and what the list does to a folder and what is created in it.
#include "swtag/access_rights.h"

#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/platform_test_util.h"
#include "support/test_support.h"
#include "swtag/access_rights_win32.h"
#include "swtag/swtag_test_util.h"
#include "swtag/tagging_log.h"

namespace swtag {
namespace {

using platformtest::RunningUnderWine;
using platformtest::Wide;

// The lines the routine logged for the path.
std::vector<std::string> RightsLines(const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& line : swtagtest::InfoLines()) {
        // Searching with the quotes keeps a folder's lines apart from those of entries below it.
        if (line.find("\"" + path + "\"") != std::string::npos) out.push_back(line);
    }
    return out;
}

// The log lines expected from count successful calls: with count 2, Get, Set, Get, Set. The order
// matters, as the tests compare whole vectors.
std::vector<std::string> Pairs(const std::string& path, int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        lines.push_back("Get privilege info for \"" + path + "\" returned 0");
        lines.push_back("Set privilege info for \"" + path + "\" returned 0");
    }
    return lines;
}

struct Entry {
    WELL_KNOWN_SID_TYPE group;
    ACCESS_MASK rights;
    BYTE flags;
};

// The allowing entries of a list, in order, as group, rights and flags.
std::vector<Entry> Entries(PACL acl) {
    std::vector<Entry> entries;
    // Entries for other groups are passed over, so the result can be shorter than the list itself.
    // A test that needs the exact length checks AceCount as well.
    const WELL_KNOWN_SID_TYPE groups[] = {WinBuiltinAdministratorsSid, WinWorldSid};
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        for (WELL_KNOWN_SID_TYPE group : groups) {
            // SidStart is the first part of a SID of variable length stored inside the entry, so
            // its address serves as the SID.
            if (IsWellKnownSid(&ace->SidStart, group))
                entries.push_back({group, ace->Mask, ace->Header.AceFlags});
        }
    }
    return entries;
}

// The DACL of a path as the system keeps it.
struct Rights {
    // Stays false when the system call fails, so a failed read is not mistaken for a list without
    // entries.
    bool read = false;
    bool isProtected = false;
    int inherited = 0;           // entries taken over from the parent
    std::vector<Entry> entries;  // those for Administrators and Everyone
};

// Reads by path, and so sees what the system stored, not the list that was handed to it.
Rights ReadBack(const std::string& path) {
    Rights rights;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return rights;
    rights.read = true;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    rights.isProtected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        // Counts inherited entries of whatever type and group, unlike the entries field, so a zero
        // here means nothing at all came from the parent.
        if (GetAce(dacl, i, reinterpret_cast<void**>(&ace)) && (ace->AceFlags & INHERITED_ACE) != 0)
            ++rights.inherited;
    }
    // The list lies inside the descriptor's memory, so its entries are copied out before
    // LocalFree.
    rights.entries = Entries(dacl);
    LocalFree(descriptor);
    return rights;
}

TEST(SharedAcl, AdministratorsThenEveryoneInheritedByAllBelow) {
    // Starts as an error, so that finding ERROR_SUCCESS below proves the function wrote it.
    DWORD error = ERROR_GEN_FAILURE;
    PACL acl = MakeSharedAcl(&error);
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
    // Needed besides the size check below, since Entries would silently leave out a third entry
    // for some other group.
    ASSERT_EQ(acl->AceCount, 2);
    const std::vector<Entry> entries = Entries(acl);
    LocalFree(acl);
    const BYTE inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].group, WinBuiltinAdministratorsSid);
    // The list has not been set on a file yet, so the generic rights are still there as given and
    // can be compared exactly.
    EXPECT_EQ(entries[0].rights, static_cast<ACCESS_MASK>(GENERIC_ALL));
    EXPECT_EQ(entries[0].flags, inherited);
    EXPECT_EQ(entries[1].group, WinWorldSid);
    EXPECT_EQ(entries[1].rights, static_cast<ACCESS_MASK>(GENERIC_READ | GENERIC_WRITE | FILE_DELETE_CHILD));
    EXPECT_EQ(entries[1].flags, inherited);
}

class AccessRightsWin32Test : public ::testing::Test {
protected:
    void SetUp() override { OpenTaggingLog(); }
    void TearDown() override { CloseTaggingLog(); }
};

TEST_F(AccessRightsWin32Test, FolderIsProtectedAndPassesBothEntriesOn) {
    const std::string dir = testsupport::MakeTempDir("shared");
    ApplyAccessRights(dir.c_str());
    // Applying the rights again must not add entries: the folder still has two afterwards.
    ApplyAccessRights(dir.c_str());
    // Checked before the skip, because the log lines are expected under Wine too; only the checks
    // on the stored list depend on the system keeping it.
    EXPECT_EQ(RightsLines(dir), Pairs(dir, 2));
    if (RunningUnderWine()) GTEST_SKIP() << platformtest::kWineKeepsNoDacl;

    const Rights folder = ReadBack(dir);
    ASSERT_TRUE(folder.read);
    EXPECT_TRUE(folder.isProtected);
    // A temporary folder would normally take entries from its parent. Setting the list as
    // protected cuts these off, leaving just the two that were set.
    EXPECT_EQ(folder.inherited, 0);
    EXPECT_EQ(folder.entries.size(), 2u);

    // A file made inside carries both entries, inherited.
    const std::string child = dir + "\\tag.swtag";
    testsupport::WriteFile(child, "x");
    const Rights file = ReadBack(child);
    ASSERT_EQ(file.entries.size(), 2u);
    // The flag shows that the entries came from the folder, as nothing applied rights to this file
    // directly.
    for (const Entry& e : file.entries) EXPECT_NE(e.flags & INHERITED_ACE, 0);
}

TEST_F(AccessRightsWin32Test, OpenFilesGetTheRightsWhateverTheirStreamMayDo) {
    const std::string dir = testsupport::MakeTempDir("open");
    // An append-only stream, as the tagging log is held.
    std::FILE* log = platform::OpenFile((dir + "\\swtag.log").c_str(), platform::OpenMode::kAppendNoFollow);
    ASSERT_NE(log, nullptr);
    // The stream's handle need not allow changing rights. SetAccessRights opens the same file
    // again through that handle, with the access it needs, and closes only the second handle, so
    // the stream is still the caller's to close.
    const AccessRightsOutcome outcome = SetAccessRights(log);
    std::fclose(log);
    EXPECT_EQ(outcome.getResult, 0);
    EXPECT_TRUE(outcome.setTried);
    EXPECT_EQ(outcome.setResult, 0);

    // A rewrite over an older file: the rights given before the rename are
    // the new file's, not the old one's.
    const std::string tag = dir + "\\tag.swtag";
    testsupport::WriteFile(tag, "old");
    platform::AtomicRewrite rewrite;
    ASSERT_TRUE(rewrite.Begin(tag.c_str(), true));
    std::fputs("new", rewrite.stream());
    AccessRightsOutcome given = MissingFileOutcome();
    // The callback receives the stream of the new file while it is still open, which is what lets
    // the rights be set before the file takes over the name.
    ASSERT_TRUE(rewrite.Commit([&given](std::FILE* file) { given = SetAccessRights(file); }));
    EXPECT_EQ(testsupport::ReadFile(tag), "new");
    EXPECT_EQ(given.setResult, 0);
    if (RunningUnderWine()) GTEST_SKIP() << platformtest::kWineKeepsNoDacl;
    // Read by the final name, so this sees the rights that came along with the rename. A file left
    // with its folder's rights would be unprotected and would show inherited entries.
    const Rights rights = ReadBack(tag);
    EXPECT_TRUE(rights.isProtected);
    EXPECT_EQ(rights.inherited, 0);
    EXPECT_EQ(rights.entries.size(), 2u);
}

TEST_F(AccessRightsWin32Test, MissingPathLogsOneGetLineOnly) {
    const std::string missing = testsupport::MakeTempDir("missing") + "\\tag.swtag";
    ApplyAccessRights(missing.c_str());
    // The 2 is ERROR_FILE_NOT_FOUND from opening the path. No Set line follows, because setting is
    // tried only after a successful read.
    EXPECT_EQ(RightsLines(missing),
              std::vector<std::string>{"Get privilege info for \"" + missing + "\" returned 2"});
    // The entry is opened with OPEN_EXISTING, so the attempt must not create it.
    EXPECT_FALSE(testsupport::FileExists(missing));
}

TEST_F(AccessRightsWin32Test, ReparsePointIsRefusedAndItsTargetKeepsItsRights) {
    if (RunningUnderWine()) GTEST_SKIP() << platformtest::kWineMakesNoReparsePoints;
    const std::string dir = testsupport::MakeTempDir("links");
    const std::string target = dir + "\\target";
    ASSERT_TRUE(platform::MakeDirectory(target.c_str()));
    const std::string link = dir + "\\link";
    // Creating a symbolic link can need a right the test account lacks; the test is then skipped,
    // not failed.
    if (!platformtest::MakeSymbolicLink(link, target, true)) GTEST_SKIP() << platformtest::kNoLinkRight;
    ApplyAccessRights(link.c_str());
    // The link itself is opened, not what it leads to, and its reparse attribute is answered with
    // ERROR_INVALID_PARAMETER, which is 87.
    EXPECT_EQ(RightsLines(link),
              std::vector<std::string>{"Get privilege info for \"" + link + "\" returned 87"});
    EXPECT_TRUE(RightsLines(target).empty());
    const Rights kept = ReadBack(target);
    ASSERT_TRUE(kept.read);
    // The shared rights are set as protected, so this flag on the target would give away that the
    // link had been followed.
    EXPECT_FALSE(kept.isProtected) << "the target took the shared rights";
}

}  // namespace
}  // namespace swtag
