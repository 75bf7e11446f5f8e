// Helpers for the tests of the Windows layer.
#ifndef VEX_PLATFORM_PLATFORM_TEST_UTIL_H
#define VEX_PLATFORM_PLATFORM_TEST_UTIL_H

#include <windows.h>

#include <string>

namespace platformtest {

// True under Wine, which keeps no DACL of its own (one set comes back
// rebuilt from the file's mode bits), makes no reparse points and enforces
// neither MAX_PATH nor byte-range locks.
inline bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The reasons a test gives when it skips under Wine.
constexpr const char kWineKeepsNoDacl[] = "Wine keeps no DACL: a set one comes back rebuilt from mode bits";
constexpr const char kWineMakesNoReparsePoints[] = "Wine makes no reparse points";
constexpr const char kWineHasNoPathLimit[] = "Wine does not enforce MAX_PATH";
constexpr const char kNoLinkRight[] = "this account may not make symbolic links";

// A UTF-8 text as the file calls take it.
inline std::wstring Wide(const std::string& text) {
    const int size = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], units);
    return wide;
}

// A symbolic link at link naming target, or false when this account may
// not make one (unprivileged creation needs developer mode).
inline bool MakeSymbolicLink(const std::string& link, const std::string& target, bool directory) {
    const DWORD kAllowUnprivileged = 0x2;
    const DWORD flags = kAllowUnprivileged | (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    return CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(), flags) != 0;
}

}  // namespace platformtest

#endif  // VEX_PLATFORM_PLATFORM_TEST_UTIL_H
