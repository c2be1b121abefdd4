// The library's headers after the whole of <windows.h> (with its min and max macros), as a
// Windows host includes them: the integer types are <windows.h>'s own, the KERNEL32 functions
// PlatformServices.h declares are KERNEL32's, and CTime::GetCurrentTime is reachable. Built into
// frame_test for both layouts on both Windows targets.
#undef WIN32_LEAN_AND_MEAN
#undef NOMINMAX
#include <windows.h>

#include <Quorvel32.h>
#include <gtest/gtest.h>

#include <type_traits>

static_assert(std::is_same<BOOL, int>::value, "BOOL");
static_assert(std::is_same<LONG, long>::value && sizeof(LONG) == 4, "LONG");
static_assert(std::is_same<DWORD, unsigned long>::value && sizeof(DWORD) == 4, "DWORD");
static_assert(std::is_same<WORD, unsigned short>::value, "WORD");
static_assert(std::is_same<BYTE, unsigned char>::value, "BYTE");
static_assert(std::is_same<LONGLONG, long long>::value, "LONGLONG");
static_assert(std::is_same<HINSTANCE, HMODULE>::value, "HINSTANCE");
#if defined(QUORVEL32_LEGACY_LAYOUT) && QUORVEL32_LEGACY_LAYOUT
static_assert(sizeof(ALMEVENT) == 293 && sizeof(LOGEVENT2) == 250, "legacy records");
#else
static_assert(sizeof(ALMEVENT) == 630 && sizeof(LOGEVENT2) == 728, "current records");
#endif

// Defined in WindowsHeaderAfterTest.cpp, where <windows.h> comes after the library's headers.
int DecimalSeparatorWithWindowsAfter();

namespace {

TEST(WindowsHeaders, LibraryHeadersAfterWindowsH) {
    EXPECT_GT(CTime::GetCurrentTime().GetTime(), 1700000000);
    char sep[2] = {'?', '?'};
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, sep, 2), 2);
    EXPECT_EQ(LOCALE_USER_DEFAULT, 0x0400u);
    OutputDebugStringA("frame_test: OutputDebugStringA is KERNEL32's\n");
    // The library's module is the DLL Windows loaded.
#if defined(QUORVEL32_LEGACY_LAYOUT) && QUORVEL32_LEGACY_LAYOUT
    const HMODULE hLibrary = GetModuleHandleW(L"Quorvel32Legacy.dll");
#else
    const HMODULE hLibrary = GetModuleHandleW(L"Quorvel32.dll");
#endif
    ASSERT_NE(hLibrary, nullptr);
    EXPECT_EQ(AfxGetModuleState()->m_pFirstDLL != nullptr, true);
    EXPECT_EQ(InitQuorvelDLL(), static_cast<HINSTANCE>(hLibrary));
}

TEST(WindowsHeaders, LibraryHeadersBeforeWindowsH) {
    EXPECT_EQ(DecimalSeparatorWithWindowsAfter(), 2);
}

}  // namespace
