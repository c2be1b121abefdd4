// Text between the library's 8-bit strings and the UTF-16 of the Windows API (internal to the
// Windows side of frame/).
#ifndef QUORVEL_FRAME_WIN32_UTF16_H
#define QUORVEL_FRAME_WIN32_UTF16_H

#include <string>

namespace qv {
namespace win32 {

// The path a caller passes, as UTF-16 for the wide file functions. Paths are UTF-8; a path that
// is not valid UTF-8 is read in the ANSI code page, as the narrow API (CreateFileA) reads it, so
// that hosts written for that API keep opening their files. False for a null or empty path and
// when neither reading converts; wide is then empty.
bool WidePath(const char* pszPath, std::wstring& wide);

// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8Of(const wchar_t* pszWide, size_t nLength);

}  // namespace win32
}  // namespace qv

#endif  // QUORVEL_FRAME_WIN32_UTF16_H
