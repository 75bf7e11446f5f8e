// The Windows layer: UTF-16 names, exclusive creation, devices and reparse
// points refused, rewrites through ReplaceFileW, the system's folders and
// environment, modules and the library check against owner and DACL, the
// debugger output; the service data folder: its list, its making and its check.
#include "platform/platform.h"

#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "platform/debug_events_win32.h"
#include "platform/descriptor_rules_win32.h"
#include "platform/platform_test_util.h"
#include "platform/service_acl_win32.h"
#include "support/test_support.h"

namespace {

using platform::ConvertResult;
using platform::OpenMode;
using platformtest::RunningUnderWine;
using platformtest::Wide;

// The names in a folder, "." and ".." left out.
std::set<std::wstring> Listing(const std::string& dir) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found;
    // Even an empty folder yields "." and "..", so an invalid handle means the folder could not be
    // searched; the caller then gets the same empty set as for an empty folder.
    HANDLE find = FindFirstFileW(Wide(dir + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled in the first entry, so the body must run once before
    // FindNextFileW overwrites it.
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.insert(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

// Closes the stream at once, so no handle of its own disturbs a later step, but what the mode did
// on disk stays: a file created or emptied through here remains created or emptied.
bool Opens(const std::string& path, OpenMode mode) {
    std::FILE* file = platform::OpenFile(path.c_str(), mode);
    if (file != nullptr) std::fclose(file);
    return file != nullptr;
}

// The outcome the system's conversion gives, in the converter's terms.
ConvertResult SystemUtf8ToUtf16(const char* in, size_t units) {
    // The length -1 makes the system convert the terminating NUL too, so units counts room for it.
    // "abc" fits in 4 units, while 3 gives ERROR_INSUFFICIENT_BUFFER.
    std::wstring out(units, L'\0');
    // Without MB_ERR_INVALID_CHARS the system would put U+FFFD in place of ill-formed bytes and
    // report success, and the ill-formed rows could not be compared.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in, -1, &out[0], static_cast<int>(units)) > 0)
        return ConvertResult::kOk;
    switch (GetLastError()) {
        case ERROR_INSUFFICIENT_BUFFER: return ConvertResult::kInsufficientBuffer;
        case ERROR_NO_UNICODE_TRANSLATION: return ConvertResult::kNoUnicodeTranslation;
        case ERROR_INVALID_FLAGS: return ConvertResult::kInvalidFlags;
        default: return ConvertResult::kInvalidParameter;
    }
}

TEST(Win32Text, TheSystemsConversionsAgreeWithTheStrictConverter) {
    // units is the room in UTF-16 units, terminator included. A four-byte sequence becomes a
    // surrogate pair, so it needs 2 + 1 = 3 units and fails with 2; the two- and three-byte
    // sequences become one unit and fit in 2.
    const struct {
        const char* input;
        size_t units;
    } narrow[] = {
        {"abc", 4},
        {"abc", 3},
        {"\xC3\xA9", 2},
        {"\xE2\x82\xAC", 2},
        {"\xEF\xBF\xBF", 2},      // U+FFFF, a noncharacter but valid
        {"\xF0\x9F\x98\x80", 3},  // surrogate pair
        {"\xF0\x9F\x98\x80", 2},
        {"\xF4\x8F\xBF\xBF", 3},  // U+10FFFF
        {"\xC3", 4},              // cut sequence
        {"\xC0\xAF", 4},          // overlong
        {"\xE0\x80\xAF", 4},      // overlong
        {"\xED\xA0\x80", 4},      // encoded surrogate
        {"\xED\xBF\xBF", 4},
        {"\xF4\x90\x80\x80", 4},      // past U+10FFFF
        {"\xF8\x88\x80\x80\x80", 8},  // five bytes
        {"\x80", 4},
        {"\xFF", 4},
        {"a\xC3(", 4},
    };
    for (const auto& c : narrow) {
        // Must hold the largest units value in the table, now 8, because that value is what the
        // converter is told it may fill.
        char16_t out[8];
        EXPECT_EQ(SystemUtf8ToUtf16(c.input, c.units), platform::Utf8ToUtf16(c.input, out, c.units))
            << testing::PrintToString(std::string(c.input)) << " into " << c.units;
    }

    // The lone and the reversed surrogates must be refused and the noncharacter U+FFFF accepted.
    // The strings built from lists or counts keep their exact length, so the NUL between a and b
    // is part of the input.
    const std::u16string wide[] = {
        u"abc",
        std::u16string(1, u'\xD800'),
        std::u16string(1, u'\xDC00'),
        u"\xD83D\xDE00",
        std::u16string{u'\xDE00', u'\xD83D'},
        std::u16string(1, u'\xFFFF'),
        std::u16string{u'a', u'\0', u'b'},
    };
    for (const std::u16string& w : wide) {
        // wchar_t is 16 bits wide on Windows, so the same units can be read through either type
        // without conversion.
        const wchar_t* units = reinterpret_cast<const wchar_t*>(w.data());
        const int size = static_cast<int>(w.size());
        const DWORD flags = WC_ERR_INVALID_CHARS;
        // This first call only measures. The explicit size, unlike -1, carries the conversion past
        // an embedded NUL and adds no terminator. No input is empty, so 0 can only mean a refusal.
        const int n = WideCharToMultiByte(CP_UTF8, flags, units, size, nullptr, 0, nullptr, nullptr);
        std::string system(static_cast<size_t>(n > 0 ? n : 0), '\0');
        if (n > 0) WideCharToMultiByte(CP_UTF8, flags, units, size, &system[0], n, nullptr, nullptr);
        std::string ours;
        const bool ok = platform::Utf16ToUtf8String(w, &ours);
        // Both sides must first agree on whether the string is well formed; the bytes are compared
        // only when the converter accepted it, as ours means nothing after a refusal.
        EXPECT_EQ(n > 0, ok) << testing::PrintToString(w);
        if (ok) {
            EXPECT_EQ(system, ours);
        }
    }
}

TEST(Win32Files, NamesReachTheFileSystemAsUtf16) {
    const std::string dir = testsupport::MakeTempDir("names");
    // Sequences of two, three and four bytes. The last becomes a surrogate pair, so a layer that
    // passed the bytes to an ANSI call, or cut the pair, would leave another name in the listing.
    const std::string name = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80.txt";
    const std::string path = dir + "\\" + name;
    ASSERT_TRUE(Opens(path, OpenMode::kCreateExclusive));
    std::u16string expected;
    ASSERT_TRUE(platform::Utf8ToUtf16String(name, &expected));
    EXPECT_EQ(Listing(dir), std::set<std::wstring>{reinterpret_cast<const wchar_t*>(expected.c_str())});
    EXPECT_TRUE(platform::IsRegularFile(path.c_str()));

    // An ill-formed name names no file and creates none.
    const std::string bad = dir + "\\\xFF.txt";
    EXPECT_FALSE(Opens(bad, OpenMode::kCreateExclusive));
    EXPECT_FALSE(platform::EntryExists(bad.c_str()));
    // Counting the entries catches a file made under a substituted name, which asking for the bad
    // name again would not show.
    EXPECT_EQ(Listing(dir).size(), 1u);
}

TEST(Win32Files, ExclusiveCreationRefusesTakenNamesAsExisting) {
    const std::string dir = testsupport::MakeTempDir("excl");
    const std::string file = dir + "\\f";
    ASSERT_TRUE(Opens(file, OpenMode::kCreateExclusive));
    // A folder takes its name just as a file does, and both must be reported as kExists, so that a
    // caller can tell a taken name from other failures.
    for (const std::string& taken : {file, dir}) {
        // Reset for each name, so a refusal that sets no error shows as kNone instead of passing
        // on the previous round's value.
        platform::Error error = platform::Error::kNone;
        EXPECT_EQ(platform::OpenFile(taken.c_str(), OpenMode::kCreateExclusive, &error), nullptr) << taken;
        EXPECT_EQ(error, platform::Error::kExists) << taken;
    }
}

TEST(Win32Files, OnlyFilesOnDiskAreOpenedInTheSharedModes) {
    const std::string dir = testsupport::MakeTempDir("kinds");
    // NUL is a device name wherever it is used, and the second spelling reaches the same device
    // through the device namespace. Opening either would succeed with a plain system call, so the
    // refusal has to come from the layer's own check of what it opened or was asked for.
    for (const std::string& path : {std::string("NUL"), std::string("\\\\.\\NUL"), dir}) {
        EXPECT_FALSE(Opens(path, OpenMode::kRead)) << path;
        EXPECT_FALSE(Opens(path, OpenMode::kReadNoFollow)) << path;
        EXPECT_FALSE(Opens(path, OpenMode::kAppendNoFollow)) << path;
        EXPECT_FALSE(Opens(path, OpenMode::kEmptyNoFollow)) << path;
        EXPECT_FALSE(platform::IsRegularFile(path.c_str())) << path;
    }
    EXPECT_TRUE(platform::IsDirectory(dir.c_str()));

    const std::string file = dir + "\\log";
    testsupport::WriteFile(file, "abc");
    ASSERT_TRUE(Opens(file, OpenMode::kEmptyNoFollow));
    // Starts at a wrong value, so the 0 expected below must have been written by FileSize.
    uint64_t size = 1;
    ASSERT_TRUE(platform::FileSize(file.c_str(), &size));
    EXPECT_EQ(size, 0u);
}

TEST(Win32Files, AppendsKeepBytesAndLandAtTheEnd) {
    const std::string path = testsupport::MakeTempDir("append") + "\\log";
    // Both streams stay open together, so this mode has to share the file with another writer, as
    // two processes adding to one log would need.
    std::FILE* first = platform::OpenFile(path.c_str(), OpenMode::kAppendNoFollow);
    std::FILE* second = platform::OpenFile(path.c_str(), OpenMode::kAppendNoFollow);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::fputs("one\r\n", first);
    std::fflush(first);
    std::fputs("two\n", second);
    std::fflush(second);
    // The first stream last wrote up to offset 5 and the second then added 4 bytes, so these bytes
    // must land at offset 9. A stream that kept its own position would write over "two\n".
    std::fputs("three\n", first);
    std::fclose(first);
    std::fclose(second);
    // The \r\n and the bare \n both come back as written, so the append mode must do no text
    // translation in either direction.
    EXPECT_EQ(testsupport::ReadFile(path), "one\r\ntwo\nthree\n");
}

TEST(Win32Files, ReparsePointsAreEntriesButNeverFollowedInSharedModes) {
    if (RunningUnderWine()) GTEST_SKIP() << platformtest::kWineMakesNoReparsePoints;
    const std::string dir = testsupport::MakeTempDir("links");
    const std::string target = dir + "\\target";
    const std::string link = dir + "\\link";
    const std::string dangling = dir + "\\dangling";
    testsupport::WriteFile(target, "secret");
    // Making a link needs a right that many accounts lack, so failure here skips the test. The
    // next link is asserted, because by then the right is known to be there.
    if (!platformtest::MakeSymbolicLink(link, "target", false)) GTEST_SKIP() << platformtest::kNoLinkRight;
    ASSERT_TRUE(platformtest::MakeSymbolicLink(dangling, dir + "\\nowhere", false));

    // The question is about the name itself, not what it leads to: a link whose target is missing
    // still occupies its name.
    EXPECT_TRUE(platform::EntryExists(dangling.c_str()));
    EXPECT_TRUE(platform::IsSymbolicLink(link.c_str()));
    EXPECT_FALSE(platform::IsRegularFile(link.c_str()));
    EXPECT_FALSE(Opens(link, OpenMode::kReadNoFollow));
    EXPECT_FALSE(Opens(link, OpenMode::kAppendNoFollow));
    EXPECT_FALSE(Opens(link, OpenMode::kEmptyNoFollow));
    // Nothing exists where this link points, yet creation must fail on the link. Following it
    // would create a file in a place chosen by whoever made the link.
    EXPECT_FALSE(Opens(dangling, OpenMode::kCreateExclusive));
    // Checked after all the refused opens: had the append or the emptying mode reached through the
    // link before refusing, the target's content would have changed.
    EXPECT_EQ(testsupport::ReadFile(target), "secret");

    // The second argument of Begin decides what a link means: true refuses it, as for files in
    // shared folders, and false resolves it and rewrites the target.
    platform::AtomicRewrite shared;
    EXPECT_FALSE(shared.Begin(link.c_str(), true));
    // A product file reached through a link is rewritten where it points.
    platform::AtomicRewrite product;
    ASSERT_TRUE(product.Begin(link.c_str(), false));
    std::fputs("new", product.stream());
    ASSERT_TRUE(product.Commit());
    // The replacement must land on the target's name. Had it landed on the link's, the link would
    // have become a plain file and the target would still hold the old text.
    EXPECT_TRUE(platform::IsSymbolicLink(link.c_str()));
    EXPECT_EQ(testsupport::ReadFile(target), "new");

    // Removal acts on the link alone; the target and its new content must outlive it.
    EXPECT_TRUE(platform::RemoveFile(link.c_str()));
    EXPECT_EQ(testsupport::ReadFile(target), "new");
}

TEST(Win32Files, AtomicRewriteReplacesOrCreatesAndLeavesNoTemporaryFile) {
    const std::string dir = testsupport::MakeTempDir("atomic");
    const std::string path = dir + "\\tag.swtag";
    testsupport::WriteFile(path, "old");
    {
        // The scope ends without a Commit, so the destructor has to drop the half-written
        // temporary. The original is untouched until then because the writing goes to the
        // temporary only.
        platform::AtomicRewrite abandoned;
        ASSERT_TRUE(abandoned.Begin(path.c_str(), true));
        std::fputs("half", abandoned.stream());
    }
    EXPECT_EQ(testsupport::ReadFile(path), "old");

    const std::string created = dir + "\\new.swtag";
    // The first target exists and is replaced, the second does not and is created; Commit has to
    // serve both.
    for (const std::string& target : {path, created}) {
        platform::AtomicRewrite rewrite;
        ASSERT_TRUE(rewrite.Begin(target.c_str(), true)) << target;
        std::fputs("new\n", rewrite.stream());
        ASSERT_TRUE(rewrite.Commit()) << target;
        EXPECT_EQ(testsupport::ReadFile(target), "new\n") << target;
    }
    // The exact set also covers the abandoned rewrite above: a temporary left by any of the three
    // would appear as an extra name.
    EXPECT_EQ(Listing(dir), (std::set<std::wstring>{L"new.swtag", L"tag.swtag"}));
}

// A temporary is a leftover only when nobody has it open: whether the
// process its name gives can be seen says nothing.
TEST(Win32Files, RewriteSweepsOnlyTheTemporariesNobodyHasOpen) {
    const std::string dir = testsupport::MakeTempDir("sweep");
    const std::string self = std::to_string(GetCurrentProcessId());
    // Process ids are multiples of four; this one is never handed out.
    const std::string gone = "4294967293";
    // Only the first two should go: both end in six characters and nobody has them open, even
    // though one carries this live process's id. The others stay because one is held open, one has
    // a suffix of three characters, one goes on after the suffix and one is no temporary at all.
    const std::string names[] = {".vex-" + gone + "-abcdef",       ".vex-" + self + "-abcdef",
                                 ".vex-" + gone + "-held00",       ".vex-" + gone + "-abc",
                                 ".vex-" + gone + "-abcdef.swtag", "tag.swtag"};
    for (const std::string& name : names) testsupport::WriteFile(dir + "\\" + name, "x");
    // "folder" has six characters, so this name fits the pattern of a temporary; only being a
    // folder keeps it.
    ASSERT_TRUE(platform::MakeDirectory((dir + "\\.vex-" + gone + "-folder").c_str()));
    // A writer elsewhere, as open as it may be.
    HANDLE held = CreateFileW(Wide(dir + "\\.vex-" + gone + "-held00").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    platform::AtomicRewrite rewrite;
    // The handle above shares even deletion, so a plain delete of the held file would succeed. The
    // sweep therefore has to find out that the file is open before it removes anything, and the
    // handle must stay open until the rewrite is over.
    ASSERT_TRUE(rewrite.Begin((dir + "\\tag.swtag").c_str(), true));
    // Drops the rewrite's own temporary, which would otherwise appear in the listing beside the
    // names under test.
    rewrite.Abandon();
    CloseHandle(held);
    const std::set<std::wstring> expected = {Wide(".vex-" + gone + "-held00"), Wide(".vex-" + gone + "-abc"),
                                             Wide(".vex-" + gone + "-abcdef.swtag"),
                                             Wide(".vex-" + gone + "-folder"), L"tag.swtag"};
    EXPECT_EQ(Listing(dir), expected);
}

TEST(Win32Files, IdentityNamesTheFileAndWholeReadsStopAtTheLimit) {
    const std::string dir = testsupport::MakeTempDir("identity");
    const std::string path = dir + "\\a";
    testsupport::WriteFile(path, "abcdef");
    testsupport::WriteFile(dir + "\\b", "abcdef");
    std::FILE* first = platform::OpenFile(path.c_str(), OpenMode::kRead);
    // The same file by another spelling and in another mode: the identity must come from the
    // opened file, not from the path text or the way it was opened.
    std::FILE* again = platform::OpenFile((dir + "\\.\\a").c_str(), OpenMode::kReadNoFollow);
    std::FILE* other = platform::OpenFile((dir + "\\b").c_str(), OpenMode::kRead);
    ASSERT_TRUE(first != nullptr && again != nullptr && other != nullptr);
    platform::FileIdentity a, b, c;
    ASSERT_TRUE(platform::IdentityOf(first, &a));
    ASSERT_TRUE(platform::IdentityOf(again, &b));
    ASSERT_TRUE(platform::IdentityOf(other, &c));
    EXPECT_TRUE(a == b);
    // The two files hold the same bytes, so equal content must not make equal identities.
    EXPECT_FALSE(a == c);
    for (std::FILE* f : {first, again, other}) std::fclose(f);

    std::string out = "untouched";
    // The file has 6 bytes, so a limit of 5 refuses it as a whole instead of giving the first 5,
    // and leaves the caller's string alone. A limit of exactly 6 is enough.
    EXPECT_FALSE(platform::ReadWholeFile(path.c_str(), false, &out, 5));
    EXPECT_EQ(out, "untouched");
    ASSERT_TRUE(platform::ReadWholeFile(path.c_str(), false, &out, 6));
    EXPECT_EQ(out, "abcdef");
}

TEST(Win32Files, AtomicRewriteOfAFileHeldOpenFailsAndKeepsIt) {
    const std::string dir = testsupport::MakeTempDir("held");
    const std::string path = dir + "\\tag.swtag";
    testsupport::WriteFile(path, "old");
    // A reader that lets nobody delete or rename the file while it reads.
    HANDLE reader =
        CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    platform::AtomicRewrite rewrite;
    // Begin can succeed because it only needs a temporary beside the file. The clash comes in
    // Commit, where taking the original's place needs the delete sharing that the reader
    // withholds.
    ASSERT_TRUE(rewrite.Begin(path.c_str(), true));
    std::fputs("new", rewrite.stream());
    EXPECT_FALSE(rewrite.Commit());
    CloseHandle(reader);
    EXPECT_EQ(testsupport::ReadFile(path), "old");
    // Wine's ReplaceFileW leaves an empty "rf*.tmp" of its own beside it.
    for (const std::wstring& name : Listing(dir)) EXPECT_NE(name.compare(0, 5, L".vex-"), 0) << name;
}

// An extra entry for the group on the path's DACL; false when it cannot be set.
bool AddEntry(const std::string& path, WELL_KNOWN_SID_TYPE group, DWORD rights) {
    // old will point into descriptor, so it is never freed by itself, and descriptor must live
    // until the new list has been built from it.
    PACL old = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring wide = Wide(path);
    if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    // The trustee below only points at these bytes, so they have to stay in scope until
    // SetEntriesInAclW has copied them into the new list.
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    CreateWellKnownSid(group, nullptr, sid, &sidSize);
    EXPLICIT_ACCESSW entry = {};
    entry.grfAccessPermissions = rights;
    // GRANT_ACCESS adds the rights to those the group already has, where SET_ACCESS would replace
    // them. The zeroed inheritance field makes the entry apply to this path alone, not to what is
    // created below it.
    entry.grfAccessMode = GRANT_ACCESS;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // With TRUSTEE_IS_SID the system reads this field as a pointer to a SID, despite its string
    // type.
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
    PACL acl = nullptr;
    DWORD result = SetEntriesInAclW(1, &entry, old, &acl);
    if (result == ERROR_SUCCESS)
        result = SetNamedSecurityInfoW(const_cast<LPWSTR>(wide.c_str()), SE_FILE_OBJECT,
                                       DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
    // SetEntriesInAclW allocated the new list separately, so it needs its own LocalFree besides
    // the one for the descriptor.
    if (acl != nullptr) LocalFree(acl);
    LocalFree(descriptor);
    return result == ERROR_SUCCESS;
}

// True when the path's DACL grants the group at least these rights.
bool HasEntry(const std::string& path, WELL_KNOWN_SID_TYPE group, DWORD rights) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool found = false;
    // A null DACL counts as no entry here, although the system takes it as full access for
    // everyone: the question is whether an entry is written down, not whether access would be
    // granted.
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        // SidStart is the first word of the SID stored inside the entry, so its address serves as
        // the SID. All the rights must sit in one entry; rights split over two entries for the
        // group do not count.
        if (GetAce(dacl, i, reinterpret_cast<void**>(&ace)) &&
            ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && IsWellKnownSid(&ace->SidStart, group) &&
            (ace->Mask & rights) == rights)
            found = true;
    }
    LocalFree(descriptor);
    return found;
}

// The group's SID as text ("S-1-1-0"), as a refusal names it.
std::string SidText(WELL_KNOWN_SID_TYPE group) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    wchar_t* text = nullptr;
    // "?" is no SID, so a failure here shows up as a mismatch in the expected text instead of
    // ending the test program.
    if (!CreateWellKnownSid(group, nullptr, sid, &size) || !ConvertSidToStringSidW(sid, &text)) return "?";
    std::string out;
    // Narrowing each unit loses nothing, because a SID in text form is plain ASCII.
    for (const wchar_t* c = text; *c != L'\0'; ++c) out.push_back(static_cast<char>(*c));
    LocalFree(text);
    return out;
}

TEST(Win32Files, AtomicRewriteKeepsTheOriginalsDacl) {
    if (RunningUnderWine()) GTEST_SKIP() << platformtest::kWineKeepsNoDacl;
    const std::string path = testsupport::MakeTempDir("atomic-dacl") + "\\shared.swtag";
    testsupport::WriteFile(path, "old");
    // The entry is put on the original only. Finding it after Commit shows that the replacement
    // took over the original's list instead of keeping the one its temporary was created with.
    ASSERT_TRUE(AddEntry(path, WinBuiltinUsersSid, FILE_GENERIC_READ | FILE_GENERIC_WRITE));
    platform::AtomicRewrite rewrite;
    ASSERT_TRUE(rewrite.Begin(path.c_str(), true));
    std::fputs("new", rewrite.stream());
    ASSERT_TRUE(rewrite.Commit());
    EXPECT_EQ(testsupport::ReadFile(path), "new");
    EXPECT_TRUE(HasEntry(path, WinBuiltinUsersSid, FILE_GENERIC_READ | FILE_GENERIC_WRITE));
}

TEST(Win32Files, PathsPastMaxPathAreRefusedNeverCut) {
    if (RunningUnderWine()) GTEST_SKIP() << platformtest::kWineHasNoPathLimit;
    const std::string dir = testsupport::MakeTempDir("long");
    // The name alone has MAX_PATH characters, so the path is past the limit however short the
    // temporary folder's own path is.
    const std::string path = dir + "\\" + std::string(MAX_PATH, 'a');
    EXPECT_FALSE(Opens(path, OpenMode::kCreateExclusive));
    EXPECT_FALSE(Opens(path, OpenMode::kAppendNoFollow));
    platform::AtomicRewrite rewrite;
    // The refusal may come from either step; what counts is that the two never both succeed.
    EXPECT_FALSE(rewrite.Begin(path.c_str(), true) && rewrite.Commit());
    // A path cut to fit would have left a file with a shorter name here, and a failed rewrite
    // could have left its temporary.
    EXPECT_TRUE(Listing(dir).empty());
}

TEST(Win32Paths, AbsolutePathFollowsTheSystemsRules) {
    std::string cwd;
    ASSERT_TRUE(platform::CurrentDirectory(&cwd));
    if (cwd.back() == '\\') cwd.pop_back();
    // In the first row "." vanishes and "b\.." cancels out, which leaves a\c below the current
    // folder. "C:\x\..\.." climbs once more than it can and stops at the root. A trailing
    // backslash is dropped except at the root, where it is part of the name.
    const struct {
        const char* input;
        std::string expected;
    } cases[] = {
        {"a\\.\\b\\..\\c", cwd + "\\a\\c"}, {"a/b", cwd + "\\a\\b"}, {"C:\\x\\y\\", "C:\\x\\y"},
        {"C:\\x\\..\\..", "C:\\"},          {"C:\\", "C:\\"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(platform::AbsolutePath(c.input, &out)) << c.input;
        EXPECT_EQ(out, c.expected) << c.input;
    }
    std::string out;
    EXPECT_FALSE(platform::AbsolutePath("", &out));
}

TEST(Win32Paths, FoldersComeFromTheSystem) {
    const std::string temp = testsupport::MakeTempDir("tmp");
    // TMP is the first variable the system consults for its temporary folder. The system's answer
    // ends in a backslash, hence the one added to the expected path.
    ASSERT_TRUE(platform::SetEnvironment("TMP", temp.c_str()));
    std::string out;
    ASSERT_TRUE(platform::TempDirectory(&out));
    EXPECT_EQ(out, temp + "\\");

    // The override is kept, and made when missing.
    const std::string appData = testsupport::MakeTempDir("appdata") + "\\common";
    // The parent was just made and only "common" is missing, so the folder found afterwards must
    // have been created by CommonAppDataDirectory.
    ASSERT_TRUE(platform::SetEnvironment("VEX_COMMON_APPDATA", appData.c_str()));
    ASSERT_TRUE(platform::CommonAppDataDirectory(&out));
    EXPECT_EQ(out, appData);
    EXPECT_TRUE(platform::IsDirectory(appData.c_str()));

    // A null value removes the variable. It is removed through the system's own call, so a layer
    // that read a private copy of the environment would still see the override and fail the
    // comparison with the shell's answer.
    ASSERT_TRUE(SetEnvironmentVariableW(L"VEX_COMMON_APPDATA", nullptr));
    ASSERT_TRUE(platform::CommonAppDataDirectory(&out));
    wchar_t folder[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
    EXPECT_EQ(Wide(out), folder);
}

TEST(Win32Environment, TheSystemsEnvironmentIsReadAndWritten) {
    // 305 UTF-16 units but 306 UTF-8 bytes, as the accented letter takes two. The length outgrows
    // a small fixed buffer, and the letter shows that the value passes through UTF-16 instead of a
    // code page.
    const std::string value = "caf\xC3\xA9 " + std::string(300, 'x');
    ASSERT_TRUE(platform::SetEnvironment("VEX_TEST_VALUE", value.c_str()));
    std::string out;
    ASSERT_TRUE(platform::GetEnvironment("VEX_TEST_VALUE", &out));
    EXPECT_EQ(out, value);
    // Reads the value back through the system's call, so the test does not rest on the layer's own
    // writer and reader agreeing with each other. 512 units hold the 305 and the terminator.
    wchar_t wide[512];
    ASSERT_GT(GetEnvironmentVariableW(L"VEX_TEST_VALUE", wide, 512), 0u);
    EXPECT_EQ(std::wstring(wide), Wide(value));

    ASSERT_TRUE(SetEnvironmentVariableW(L"VEX_TEST_VALUE", L""));
    ASSERT_TRUE(platform::GetEnvironment("VEX_TEST_VALUE", &out));
    EXPECT_EQ(out, "");
    // Once the variable is removed, GetEnvironment has to return false, so that callers can tell a
    // variable that is not set from one that is set to nothing.
    ASSERT_TRUE(SetEnvironmentVariableW(L"VEX_TEST_VALUE", nullptr));
    EXPECT_FALSE(platform::GetEnvironment("VEX_TEST_VALUE", &out));
}

TEST(Win32Time, TimesCountFromTheUnixEpochInLocalTime) {
    const std::string path = testsupport::MakeTempDir("time") + "\\f";
    testsupport::WriteFile(path, "x");
    int64_t written = 0;
    ASSERT_TRUE(platform::ModificationTime(path.c_str(), &written));
    const int64_t now = platform::UnixTimeSeconds();
    // The two clocks are read one after the other, so a second may turn between them; a wrong
    // epoch or unit would be off by far more than 2.
    EXPECT_LE(std::llabs(now - static_cast<int64_t>(std::time(nullptr))), 2);
    // ModificationTime counts in nanoseconds, hence the division by 1000000000 before the
    // comparison with seconds. The wider margin leaves room for the time between the write and the
    // clock read.
    EXPECT_LE(std::llabs(written / 1000000000 - now), 5);

    // The day of the year and of the week, which the layer works out itself.
    const std::time_t t = std::time(nullptr);
    char expected[64];
    // Only fields that change once a day are compared, so the seconds that pass between this clock
    // read and the one inside FormatLocalTime do not show.
    std::strftime(expected, sizeof expected, "%Y-%m-%d %j %a", std::localtime(&t));
    EXPECT_EQ(platform::FormatLocalTime("%Y-%m-%d %j %a"), expected);
}

// Only its address matters: it lies inside this module's image, and that is how ModulePathOf finds
// the module.
int gAnchor = 0;

TEST(Win32Modules, LibrariesLoadByAbsolutePathOnly) {
    std::string own;
    ASSERT_TRUE(platform::ModulePathOf(&gAnchor, &own));
    wchar_t exe[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    EXPECT_EQ(Wide(own), exe);  // linked statically: the executable itself

    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    std::string kernel;
    ASSERT_TRUE(platform::Utf16ToUtf8String(reinterpret_cast<const char16_t*>(system), &kernel));
    kernel += "\\kernel32.dll";
    // kernel32.dll is loaded in every Windows process, so a bare name would be found at once if it
    // reached the system. The refusal must come from the missing path.
    EXPECT_EQ(platform::LoadModule("kernel32.dll"), nullptr);
    void* module = platform::LoadModule(kernel.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_NE(platform::ModuleSymbol(module, "GetCurrentProcessId"), nullptr);
    EXPECT_EQ(platform::ModuleSymbol(module, "NoSuchEntryPoint"), nullptr);

    // A file that is no library fails quietly.
    const std::string fake = testsupport::MakeTempDir("fake") + "\\kivservices.dll";
    testsupport::WriteFile(fake, "not a library");
    EXPECT_EQ(platform::LoadModule(fake.c_str()), nullptr);
}

TEST(Win32Modules, LibraryCheckAsksTheOwnerAndTheDacl) {
    const std::string dir = testsupport::MakeTempDir("trust");
    const std::string mine = dir + "\\kivservices.dll";
    testsupport::WriteFile(mine, "x");
    // The baseline for the cases below: a file as this account makes it here passes, so a later
    // refusal comes from the entry that was added.
    EXPECT_TRUE(platform::IsTrustedLibraryFile(mine.c_str()));
    EXPECT_FALSE(platform::IsTrustedLibraryFile(dir.c_str()));
    EXPECT_FALSE(platform::IsTrustedLibraryFile((dir + "\\missing.dll").c_str()));

    const std::string readable = dir + "\\readable.dll";
    testsupport::WriteFile(readable, "x");
    // An entry for Everyone is no reason by itself; with reading rights alone the file must still
    // pass.
    ASSERT_TRUE(AddEntry(readable, WinWorldSid, FILE_GENERIC_READ));
    EXPECT_TRUE(platform::IsTrustedLibraryFile(readable.c_str()));

    // Each right is tried alone. WRITE_DAC and WRITE_OWNER change no byte of the file, but their
    // holder can give itself the right to write, so they must be refused as writing is.
    const struct {
        WELL_KNOWN_SID_TYPE group;
        DWORD rights;
    } cases[] = {{WinWorldSid, FILE_GENERIC_WRITE},
                 {WinBuiltinUsersSid, FILE_APPEND_DATA},
                 {WinAuthenticatedUserSid, WRITE_DAC},
                 {WinWorldSid, WRITE_OWNER}};
    int checked = 0;
    for (const auto& c : cases) {
        // c is a reference into the array, so the pointer difference is the row's index. Each row
        // gets a file of its own, so entries do not add up from one case to the next.
        const std::string path = dir + "\\writable" + std::to_string(&c - cases) + ".dll";
        testsupport::WriteFile(path, "x");
        ASSERT_TRUE(AddEntry(path, c.group, c.rights));
        // Wine rebuilds the DACL from mode bits, where only some entries survive.
        if (!HasEntry(path, c.group, c.rights)) {
            // On Windows itself the entry must be there after AddEntry succeeded, so its absence
            // is a failure and not a case to pass over.
            ASSERT_TRUE(RunningUnderWine()) << path;
            continue;
        }
        EXPECT_FALSE(platform::IsTrustedLibraryFile(path.c_str())) << path;
        ++checked;
    }
    // If no entry survived, nothing was refused or accepted in the loop; the test then reports a
    // skip instead of a pass.
    if (checked == 0) GTEST_SKIP() << platformtest::kWineKeepsNoDacl;
}

// Each rule over descriptors written in SDDL: every hole another account
// could use is refused, the system's own layouts and ours are accepted. "ME"
// stands for the caller's SID, "YOU" for another user's.
TEST(Win32Descriptors, EachRuleRefusesWhatAnotherAccountCouldUseAndKeepsTheSystemsLayouts) {
    using platform::DescriptorRule;
    // The caller and the other user differ only in the last number, as two accounts of one machine
    // or domain do, so a comparison that stopped at the shared part would mistake one for the
    // other.
    const std::wstring me = L"S-1-5-21-1111-2222-3333-1001";
    const std::wstring you = L"S-1-5-21-1111-2222-3333-1002";
    // "TI" in the table stands for this service SID. SDDL has no two-letter form for it, so it is
    // filled in like the two users' SIDs.
    const std::wstring installer = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
    // 0x1200a9 is reading and executing, 0x116 is writing and adding, 0x2 adds files, 0x4 appends
    // or adds folders, and 0x40 deletes children. 0x1301bf is the first two plus DELETE, without
    // 0x40, WRITE_DAC or WRITE_OWNER. WD means WRITE_DAC as a right but Everyone as a trustee. An
    // entry with IO applies only to what is created below. The same 0x116 entry for Users is
    // accepted on a folder on the way but refused on the store's folder.
    const struct {
        const char* what;
        DescriptorRule rule;
        std::wstring sddl;
        bool accepted;
    } cases[] = {
        // The folders above the tag directory.
        {"the common application data folder", DescriptorRule::kFolderOnTheWay,
         L"O:SYG:SYD:PAI(A;OICIIO;GA;;;CO)(A;OICIIO;GA;;;SY)(A;;FA;;;SY)(A;OICIIO;GA;;;BA)(A;;FA;;;BA)"
         L"(A;OICI;0x1200a9;;;BU)(A;CI;0x116;;;BU)",
         true},
        {"the maker folder as made", DescriptorRule::kFolderOnTheWay,
         L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", true},
        {"the maker folder of the caller", DescriptorRule::kFolderOnTheWay, L"O:MED:P(A;OICI;FA;;;ME)", true},
        {"a maker folder another user made first", DescriptorRule::kFolderOnTheWay,
         L"O:YOUD:AI(A;OICI;FA;;;YOU)(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)", false},
        {"Users may delete its children", DescriptorRule::kFolderOnTheWay,
         L"O:BAD:P(A;;FA;;;BA)(A;;0x40;;;BU)", false},
        {"Everyone may delete it", DescriptorRule::kFolderOnTheWay, L"O:BAD:P(A;;FA;;;BA)(A;;SD;;;WD)",
         false},
        {"INTERACTIVE may change its rights", DescriptorRule::kFolderOnTheWay,
         L"O:BAD:P(A;;FA;;;BA)(A;;WD;;;IU)", false},
        {"another user may take it over", DescriptorRule::kFolderOnTheWay,
         L"O:BAD:P(A;;FA;;;BA)(A;;WO;;;YOU)", false},
        {"the tag directory's shared list", DescriptorRule::kSharedFolder,
         L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;WD)", true},
        {"a tag directory another user owns", DescriptorRule::kSharedFolder,
         L"O:YOUD:PAI(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;WD)", false},
        // Libraries, logs and temporary files.
        {"a file below the programs folder", DescriptorRule::kOwnFile,
         L"O:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)(A;ID;0x1200a9;;;AC)", true},
        {"a private temporary file", DescriptorRule::kOwnFile, L"O:MED:P(A;;FA;;;ME)", true},
        {"a file that only passes rights on", DescriptorRule::kOwnFile,
         L"O:MED:P(A;;FA;;;ME)(A;OICIIO;FA;;;WD)", true},
        {"a temporary file with the shared folder's entries", DescriptorRule::kOwnFile,
         L"O:MED:AI(A;ID;FA;;;BA)(A;ID;0x1301bf;;;WD)", false},
        {"Users may delete it", DescriptorRule::kOwnFile, L"O:BAD:P(A;;FA;;;BA)(A;;SD;;;BU)", false},
        {"INTERACTIVE may write it", DescriptorRule::kOwnFile, L"O:BAD:P(A;;FA;;;BA)(A;;FW;;;IU)", false},
        {"another user may append to it", DescriptorRule::kOwnFile, L"O:BAD:P(A;;FA;;;BA)(A;;0x4;;;YOU)",
         false},
        {"a domain group may write it", DescriptorRule::kOwnFile,
         L"O:BAD:P(A;;FA;;;BA)(A;;GW;;;S-1-5-21-1111-2222-3333-513)", false},
        {"Authenticated Users may change its owner", DescriptorRule::kOwnFile,
         L"O:BAD:P(A;;FA;;;BA)(A;;WO;;;AU)", false},
        {"a file another user owns", DescriptorRule::kOwnFile, L"O:YOUD:P(A;;FA;;;BA)", false},
        // The folder a library is loaded from.
        {"a folder below the programs folder", DescriptorRule::kLibraryFolder,
         L"O:BAD:AI(A;ID;FA;;;TI)(A;CIIOID;GA;;;TI)(A;ID;FA;;;SY)(A;OICIIOID;GA;;;SY)(A;ID;FA;;;BA)"
         L"(A;OICIIOID;GA;;;BA)(A;ID;0x1200a9;;;BU)(A;OICIIOID;GXGR;;;BU)(A;OICIIOID;GA;;;CO)",
         true},
        {"a folder below a drive's root", DescriptorRule::kLibraryFolder,
         L"O:BAD:AI(A;ID;FA;;;BA)(A;OICIID;0x1301bf;;;AU)", false},
        {"Users may add files", DescriptorRule::kLibraryFolder, L"O:BAD:P(A;;FA;;;BA)(A;;0x2;;;BU)", false},
        {"INTERACTIVE may add folders", DescriptorRule::kLibraryFolder, L"O:BAD:P(A;;FA;;;BA)(A;;0x4;;;IU)",
         false},
        {"another user may delete its children", DescriptorRule::kLibraryFolder,
         L"O:BAD:P(A;;FA;;;BA)(A;;0x40;;;YOU)", false},
        // The store's folder: as the service library makes it, in the
        // caller's own profile, and what the older rule (Users, Everyone and
        // Authenticated Users only) let through.
        {"the store folder as made", DescriptorRule::kStoreFolder,
         L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", true},
        {"a store folder of the caller's own", DescriptorRule::kStoreFolder,
         L"O:MED:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;FA;;;ME)", true},
        {"a store folder taking the common folder's entries", DescriptorRule::kStoreFolder,
         L"O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIIOID;GA;;;CO)(A;OICIID;0x1200a9;;;BU)"
         L"(A;CIID;0x116;;;BU)",
         false},
        {"INTERACTIVE may add files to the store folder", DescriptorRule::kStoreFolder,
         L"O:BAD:P(A;;FA;;;BA)(A;;0x2;;;IU)", false},
        {"another user may delete the store folder's children", DescriptorRule::kStoreFolder,
         L"O:BAD:P(A;;FA;;;BA)(A;;0x40;;;YOU)", false},
        {"a domain group may add folders to the store folder", DescriptorRule::kStoreFolder,
         L"O:BAD:P(A;;FA;;;BA)(A;;0x4;;;S-1-5-21-1111-2222-3333-513)", false},
        {"another user may rename the store folder away", DescriptorRule::kStoreFolder,
         L"O:BAD:P(A;;FA;;;BA)(A;;SD;;;YOU)", false},
        {"INTERACTIVE may change the store folder's rights", DescriptorRule::kStoreFolder,
         L"O:BAD:P(A;;FA;;;BA)(A;;WD;;;IU)", false},
        {"a store folder another user owns", DescriptorRule::kStoreFolder, L"O:YOUD:P(A;;FA;;;BA)", false},
    };
    // Works on its own copy of the text. Names are matched only with their surroundings, as a
    // trustee between ";" and ")" or as the owner between "O:" and the "D" of the list, so the
    // same letters elsewhere stay. "O:MED:P(A;;FA;;;ME)" gets the caller's SID in both places.
    auto expand = [&](std::wstring text) {
        for (const auto& name :
             {std::make_pair(std::wstring(L"YOU"), you), std::make_pair(std::wstring(L"ME"), me),
              std::make_pair(std::wstring(L"TI"), installer)}) {
            // Searching from the start again still ends, because a replaced name no longer
            // matches. The offset of 1 keeps the semicolon, as the 2 below keeps "O:".
            for (size_t at = text.find(L";" + name.first + L")"); at != std::wstring::npos;
                 at = text.find(L";" + name.first + L")"))
                text.replace(at + 1, name.first.size(), name.second);
            for (size_t at = text.find(L"O:" + name.first + L"D"); at != std::wstring::npos;
                 at = text.find(L"O:" + name.first + L"D"))
                text.replace(at + 2, name.first.size(), name.second);
        }
        return text;
    };
    // The descriptors built by hand below store only a pointer to this SID, so it is freed last.
    PSID caller = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(me.c_str(), &caller));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
            expand(c.sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr));
        // An empty answer means accepted and anything else is the reason for the refusal, so a row
        // that is wrongly refused prints why.
        const std::string why = platform::DescriptorDistrust(descriptor, caller, c.rule);
        EXPECT_EQ(c.accepted, why.empty()) << why;
        LocalFree(descriptor);
    }

    // No list at all grants everyone everything (built by hand: Wine reads
    // the SDDL form of it as an empty list).
    SECURITY_DESCRIPTOR open;
    ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    // The caller owns it, which the rules accept, so the missing list is the only thing left to
    // refuse.
    ASSERT_TRUE(SetSecurityDescriptorOwner(&open, caller, FALSE));
    // TRUE with a null list says that a list is present and grants everything. A present list with
    // no entries would mean the opposite, access for nobody.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
    for (DescriptorRule rule : {DescriptorRule::kOwnFile, DescriptorRule::kLibraryFolder,
                                DescriptorRule::kStoreFolder, DescriptorRule::kFolderOnTheWay})
        EXPECT_NE("", platform::DescriptorDistrust(&open, caller, rule));

    // The list a private temporary file is made with keeps the file rule.
    DWORD error = ERROR_SUCCESS;
    // The list belongs to the test and is freed with LocalFree, but only after the check, as the
    // descriptor built around it holds a pointer and no copy.
    PACL acl = platform::MakePrivateAcl(caller, &error);
    ASSERT_NE(nullptr, acl) << error;
    SECURITY_DESCRIPTOR made;
    ASSERT_TRUE(InitializeSecurityDescriptor(&made, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&made, caller, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&made, TRUE, acl, FALSE));
    EXPECT_EQ("", platform::DescriptorDistrust(&made, caller, DescriptorRule::kOwnFile));
    LocalFree(acl);
    LocalFree(caller);
}

// A file held open without sharing (by any process) is refused at once by
// every read, never waited on; the same form answers at once for a file
// under another account's oplock, which Wine cannot hold.
TEST(Win32Files, AFileHeldOpenWithoutSharingIsRefusedAtOnce) {
    const std::string path = testsupport::MakeTempDir("held") + "\\held.swtag";
    testsupport::WriteFile(path, "held");
    // A share mode of 0 makes the system refuse every other open of the file, from this process
    // too, until the handle is closed.
    HANDLE held = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    const ULONGLONG start = GetTickCount64();
    std::string bytes;
    // kRefused rather than a mere failure: the caller can tell a file it was not let into from one
    // it read.
    EXPECT_EQ(platform::FileStart::kRefused, platform::ReadFileStart(path.c_str(), 16, &bytes));
    EXPECT_FALSE(platform::ReadWholeFile(path.c_str(), false, &bytes));
    EXPECT_FALSE(Opens(path, OpenMode::kRead));
    // One bound for all three attempts together; a retry loop or a wait for the holder in any of
    // them would show here.
    EXPECT_LT(GetTickCount64() - start, 2000u);
    CloseHandle(held);
    // The same call succeeds once the handle is gone, so the refusal came from the sharing and not
    // from the file. The limit of 16 is above the 4 bytes, so all of them come back.
    EXPECT_EQ(platform::FileStart::kRead, platform::ReadFileStart(path.c_str(), 16, &bytes));
    EXPECT_EQ("held", bytes);
}

// The parts of an access entry that the service folder's list fixes, in a form that can be
// compared with == and printed when a test fails.
struct AclEntry {
    WELL_KNOWN_SID_TYPE group;
    ACCESS_MASK rights;
    BYTE flags;
};

bool operator==(const AclEntry& a, const AclEntry& b) {
    return a.group == b.group && a.rights == b.rights && a.flags == b.flags;
}

std::ostream& operator<<(std::ostream& out, const AclEntry& e) {
    // The cast keeps the flags byte from being printed as a character, and std::dec puts the
    // stream back, since std::hex would stay in force for whatever is printed next.
    return out << "{group " << e.group << ", rights 0x" << std::hex << e.rights << ", flags 0x"
               << static_cast<int>(e.flags) << std::dec << "}";
}

// The allowing entries of a list, in order; a group other than those of the
// service folder's list shows as WinNullSid.
std::vector<AclEntry> AllowedEntries(PACL acl) {
    std::vector<AclEntry> entries;
    const WELL_KNOWN_SID_TYPE groups[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinBuiltinUsersSid};
    // A null list gives no entries. Entries that do not allow are passed over, so a caller that
    // needs the list to hold nothing else must compare AceCount as well.
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        // Starts as WinNullSid and keeps it if no group matches. The unexpected entry still
        // appears in the result, so the comparison with the expected list fails.
        AclEntry entry = {WinNullSid, ace->Mask, ace->Header.AceFlags};
        for (WELL_KNOWN_SID_TYPE group : groups)
            if (IsWellKnownSid(&ace->SidStart, group)) entry.group = group;
        entries.push_back(entry);
    }
    return entries;
}

// Both flags are needed: one passes an entry on to files made in the folder, the other to folders
// made in it.
const BYTE kInheritedBelow = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
// The order counts, because the lists are compared as vectors. Users get FILE_GENERIC_READ |
// FILE_GENERIC_EXECUTE, which is 0x1200a9, the mask of the accepted store folder in the SDDL
// table.
const std::vector<AclEntry> kServiceEntries = {
    {WinLocalSystemSid, FILE_ALL_ACCESS, kInheritedBelow},
    {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS, kInheritedBelow},
    {WinBuiltinUsersSid, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, kInheritedBelow},
};

TEST(Win32ServiceFolder, TheListGivesFullControlToTheSystemAndAdministratorsAndReadingToUsers) {
    // Starts as a failure, so the ERROR_SUCCESS expected below must have been stored by
    // MakeServiceAcl.
    DWORD error = ERROR_GEN_FAILURE;
    PACL acl = platform::MakeServiceAcl(&error);
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
    // AllowedEntries leaves out entries of other types, so the count is what rules out an extra
    // one.
    EXPECT_EQ(acl->AceCount, 3);
    EXPECT_EQ(AllowedEntries(acl), kServiceEntries);
    LocalFree(acl);
}

TEST(Win32ServiceFolder, AMadeFolderHoldsExactlyTheProtectedList) {
    // The parent is missing too, so MakeServiceDirectory has to make both levels.
    const std::string parent = testsupport::MakeTempDir("service") + "\\missing";
    const std::string dir = parent + "\\kivservices";
    std::string why;
    ASSERT_TRUE(platform::MakeServiceDirectory(dir.c_str(), &why)) << why;
    EXPECT_TRUE(platform::IsDirectory(dir.c_str()));
    EXPECT_TRUE(platform::TrustedServiceDirectory(dir.c_str(), &why)) << why;
    // Comes after the making and the check of the folder, so those still run under Wine and only
    // the entry-by-entry comparison is skipped.
    if (RunningUnderWine()) GTEST_SKIP() << platformtest::kWineKeepsNoDacl;

    // Points into descriptor once filled in, so it is valid until that is freed and needs no
    // release of its own.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(Wide(dir).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    // The protected bit stops entries of the parent from flowing in. Without it the three entries
    // could be right today and be joined by others when the parent's list changes.
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the parent's entries reach the folder";
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 3) << "entries beyond the three";
    EXPECT_EQ(AllowedEntries(dacl), kServiceEntries);
    LocalFree(descriptor);

    // A file made inside takes the three entries over.
    const std::string file = dir + "\\pcd.sqlite";
    testsupport::WriteFile(file, "x");
    // The folder's own flags are at work here: the file was written with no list of its own, so
    // its Users entry comes from the folder, with reading and without writing.
    EXPECT_TRUE(HasEntry(file, WinBuiltinUsersSid, FILE_GENERIC_READ));
    EXPECT_FALSE(HasEntry(file, WinBuiltinUsersSid, FILE_WRITE_DATA));
}

TEST(Win32ServiceFolder, AFolderOthersMayWriteToIsRefusedWithItsReason) {
    const std::string dir = testsupport::MakeTempDir("trusted");
    std::string why;
    // The baseline: a folder as this account makes it passes, so the refusals below are due to
    // what each case adds.
    EXPECT_TRUE(platform::TrustedServiceDirectory(dir.c_str(), &why)) << why;

    const std::string file = dir + "\\file";
    testsupport::WriteFile(file, "x");
    EXPECT_FALSE(platform::TrustedServiceDirectory(file.c_str(), &why));
    EXPECT_EQ(why, "it is not a folder");
    // Only the refusal is checked for a missing folder, not its wording, so why is left unread
    // here.
    EXPECT_FALSE(platform::TrustedServiceDirectory((dir + "\\missing").c_str(), &why));

    // FILE_ADD_FILE and FILE_ADD_SUBDIRECTORY are the bits that mean writing and appending on a
    // file. Each row gives one group one right, so a check that missed a single right or group
    // fails on its own row.
    const struct {
        WELL_KNOWN_SID_TYPE group;
        DWORD rights;
    } cases[] = {{WinWorldSid, FILE_GENERIC_WRITE},
                 {WinBuiltinUsersSid, FILE_ADD_FILE},
                 {WinAuthenticatedUserSid, FILE_ADD_SUBDIRECTORY},
                 {WinBuiltinUsersSid, FILE_DELETE_CHILD},
                 {WinWorldSid, WRITE_DAC},
                 {WinInteractiveSid, FILE_ADD_FILE},
                 {WinNetworkSid, FILE_DELETE_CHILD},
                 {WinBuiltinGuestsSid, DELETE}};
    int checked = 0;
    for (const auto& c : cases) {
        const std::string folder = dir + "\\shared" + std::to_string(&c - cases);
        ASSERT_TRUE(platform::MakeDirectory(folder.c_str()));
        ASSERT_TRUE(AddEntry(folder, c.group, c.rights));
        // Wine rebuilds the DACL from mode bits, where only some entries survive.
        if (!HasEntry(folder, c.group, c.rights)) {
            ASSERT_TRUE(RunningUnderWine()) << folder;
            continue;
        }
        EXPECT_FALSE(platform::TrustedServiceDirectory(folder.c_str(), &why)) << folder;
        // The sentence is the same for every right and only the SID changes, for instance S-1-1-0
        // for WinWorldSid. Changing the wording in TrustedServiceDirectory means changing it here
        // too.
        EXPECT_EQ(why, "its access list lets " + SidText(c.group) +
                           " add, delete or replace files in it, or change its rights or owner")
            << folder;
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << platformtest::kWineKeepsNoDacl;
}

// Runs this test program again as a debuggee that only runs the named test,
// and collects the strings it hands to the debugger.
std::string DebugStringsOf(const char* testName) {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // The quotes keep a path with spaces together as one argument, and the filter limits the
    // second run to the one test.
    std::wstring command = std::wstring(L"\"") + exe + L"\" --gtest_filter=" + Wide(testName);
    // The new process gets a copy of this environment, so the mark has to be set before it starts.
    // It is removed right after, so that this process is not taken for the debuggee later.
    SetEnvironmentVariableW(L"VEX_TEST_DEBUGGEE", L"1");
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant. Debug events go to the thread that created the process, so they must be served
    // from this same thread.
    const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE,
                                        DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(L"VEX_TEST_DEBUGGEE", nullptr);
    // Without brackets this cannot equal any collected output, so a failed start appears in the
    // comparison as what it is.
    if (!started) return "<not started>";
    std::string seen;
    platform::ServeDebugEvents(process.hProcess, 30000, [&](const std::string& text) {
        // The brackets mark where each string begins and ends: a line that arrived in two parts
        // would read as "[...][...]" and not match.
        seen += "[" + text + "]";
        return true;
    });
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return seen;
}

TEST(Win32DebugOutput, EachLineReachesTheDebuggerWhole) {
    // The uneven line ending is part of the check: it has to arrive exactly as written, neither
    // trimmed nor normalised.
    const char kLine[] = "PCDService: failed to find C_KIVPCDServiceCreate\n\r\n";
    // With no buffer the call returns the size needed, so a set variable gives more than 0. This
    // test body runs in both processes, and the debuggee must return here; going on would start
    // another copy of the program, and that one the next.
    if (GetEnvironmentVariableW(L"VEX_TEST_DEBUGGEE", nullptr, 0) > 0) {
        platform::WriteDebugOutput(kLine);
        return;
    }
    // Must match this test's suite and name exactly. After a renaming the filter would select
    // nothing, and no string would reach the debugger.
    EXPECT_EQ(DebugStringsOf("Win32DebugOutput.EachLineReachesTheDebuggerWhole"),
              std::string("[") + kLine + "]");
}

}  // namespace
