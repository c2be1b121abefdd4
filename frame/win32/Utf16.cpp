#include "Utf16.h"

#include <windows.h>

#include <climits>
#include <cstring>

namespace qv {
namespace win32 {

namespace {

bool Widen(UINT nCodePage, DWORD dwFlags, const char* p, int n, std::wstring& wide) {
    const int nWide = MultiByteToWideChar(nCodePage, dwFlags, p, n, nullptr, 0);
    if (nWide <= 0) {
        return false;
    }
    wide.resize(static_cast<size_t>(nWide));
    return MultiByteToWideChar(nCodePage, dwFlags, p, n, &wide[0], nWide) == nWide;
}

}  // namespace

bool WidePath(const char* pszPath, std::wstring& wide) {
    wide.clear();
    const size_t n = pszPath != nullptr ? std::strlen(pszPath) : 0;
    if (n == 0 || n > INT_MAX) {
        return false;
    }
    if (Widen(CP_UTF8, MB_ERR_INVALID_CHARS, pszPath, static_cast<int>(n), wide) ||
        Widen(CP_ACP, 0, pszPath, static_cast<int>(n), wide)) {
        return true;
    }
    wide.clear();
    return false;
}

std::string Utf8Of(const wchar_t* pszWide, size_t nLength) {
    std::string out;
    if (pszWide == nullptr || nLength == 0 || nLength > INT_MAX / 4) {
        return out;
    }
    const int n = static_cast<int>(nLength);
    const int nBytes = WideCharToMultiByte(CP_UTF8, 0, pszWide, n, nullptr, 0, nullptr, nullptr);
    if (nBytes <= 0) {
        return out;
    }
    out.resize(static_cast<size_t>(nBytes));
    WideCharToMultiByte(CP_UTF8, 0, pszWide, n, &out[0], nBytes, nullptr, nullptr);
    return out;
}

}  // namespace win32
}  // namespace qv
