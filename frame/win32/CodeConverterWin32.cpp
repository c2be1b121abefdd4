// CodeConverter on Windows: MultiByteToWideChar and WideCharToMultiByte between a Windows code
// page and UTF-8. iconv's names map to code page numbers ("CP1252" 1252, "ISO-8859-5" 28595,
// "MACINTOSH" 10000, "SHIFT-JIS" 932, ...); one side of a conversion must be UTF-8, as every
// conversion the library makes is.
//
// What counts as a character follows the rules iconv gives on Linux, so that a text reads the
// same on both: the holes of the Windows ANSI code pages (cp1252's 0x81, 0x8D, 0x8F, 0x90, 0x9D
// and the like), which Windows reads as C1 controls or private-use characters, are no characters
// (U+FFFD when decoded, and refused when encoding); a lone lead byte of a double-byte code page at
// the end is an incomplete character (IsDBCSLeadByteEx), not an invalid one; encoding takes no
// best-fit substitutes (a character that does not come back unchanged is refused).
//
// Windows converts whole texts without a state between calls: the code pages whose characters
// depend on what came before (ISO-2022-JP and -KR, HZ, UTF-7) are not offered, rather than read
// wrongly piece by piece. Reset and Finish have nothing to do.
#include <windows.h>

#include <climits>
#include <cstring>
#include <string>

#include "CodeConverter.h"

namespace qv {

namespace {

struct Conversion {
    UINT nCodePage;
    bool bToUtf8;       // decoding: from the code page to UTF-8; else encoding
    UINT nMaxCharSize;  // bytes of the longest character of the code page
    bool bAnsiPage;     // a Windows ANSI code page (874, 1250-1258)
};

std::string Upper(const std::string& s) {
    std::string u = s;
    for (char& c : u) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c == '_') {
            c = '-';
        }
    }
    return u;
}

bool Digits(const std::string& s) {
    if (s.empty() || s.size() > 5) {
        return false;
    }
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The Windows code page of an iconv name; 0 when there is none.
UINT CodePageOf(const std::string& name) {
    const std::string u = Upper(name);
    struct Named {
        const char* pszName;
        UINT nCodePage;
    };
    static const Named kNames[] = {
        {"UTF-8", CP_UTF8},
        {"UTF8", CP_UTF8},
        {"ASCII", 20127},
        {"US-ASCII", 20127},
        {"ANSI-X3.4-1968", 20127},
        {"MACINTOSH", 10000},
        {"MAC", 10000},
        {"MAC-GREEK", 10006},
        {"MAC-CYRILLIC", 10007},
        {"MAC-UKRAINIAN", 10017},
        {"MAC-CENTRALEUROPE", 10029},
        {"MAC-ICELAND", 10079},
        {"MAC-TURKISH", 10081},
        {"KOI8-R", 20866},
        {"KOI8-U", 21866},
        {"SHIFT-JIS", 932},
        {"SJIS", 932},
        {"MS-KANJI", 932},
        {"EUC-JP", 20932},
        {"EUC-KR", 51949},
        {"GBK", 936},
        {"GB2312", 936},
        {"EUC-CN", 936},
        {"GB18030", 54936},
        {"BIG5", 950},

    };
    for (const Named& n : kNames) {
        if (u == n.pszName) {
            return n.nCodePage;
        }
    }
    if (u.compare(0, 2, "CP") == 0 && Digits(u.substr(2))) {
        return static_cast<UINT>(std::stoul(u.substr(2)));
    }
    // IBM's names of its single-byte code pages (IBM437, IBM850, IBM037); IBM's double-byte
    // ones (IBM932, IBM943) are variants of their own, which Windows lacks (see Open).
    if (u.compare(0, 3, "IBM") == 0 && Digits(u.substr(3))) {
        return static_cast<UINT>(std::stoul(u.substr(3)));
    }
    if (u.compare(0, 9, "ISO-8859-") == 0 && Digits(u.substr(9))) {
        const unsigned long part = std::stoul(u.substr(9));
        if ((part >= 1 && part <= 9) || part == 13 || part == 15) {
            return static_cast<UINT>(28590 + part);
        }
    }
    return 0;
}

bool IsUtf8Name(const std::string& name) {
    return CodePageOf(name) == CP_UTF8;
}

// Code pages whose bytes read according to a state that earlier bytes set.
bool IsStateful(UINT nCodePage) {
    return (nCodePage >= 50220 && nCodePage <= 50229) || nCodePage == 52936 || nCodePage == 65000 ||
           nCodePage == 42;
}

Conversion* Of(void* p) {
    return static_cast<Conversion*>(p);
}

// Whether the UTF-16 code unit w, read from (or to be written in) the code page, stands for no
// character of it: in the ANSI code pages, C1 controls and private-use characters are where
// Windows puts the bytes the code page leaves undefined.
bool Undefined(const Conversion& c, wchar_t w) {
    return c.bAnsiPage && ((w >= 0x80 && w <= 0x9F) || (w >= 0xE000 && w <= 0xF8FF));
}

// n bytes of the code page as UTF-16; false when they are not whole valid characters.
bool Widen(const Conversion& c, const char* p, size_t n, std::wstring& wide) {
    wide.clear();
    if (n == 0) {
        return true;
    }
    if (n > INT_MAX / 2) {
        return false;
    }
    // The ISCII code pages refuse the flag (ERROR_INVALID_FLAGS).
    const DWORD flags = c.nCodePage >= 57002 && c.nCodePage <= 57011 ? 0 : MB_ERR_INVALID_CHARS;
    const int nWide = MultiByteToWideChar(c.nCodePage, flags, p, static_cast<int>(n), nullptr, 0);
    if (nWide <= 0) {
        return false;
    }
    wide.resize(static_cast<size_t>(nWide));
    if (MultiByteToWideChar(c.nCodePage, flags, p, static_cast<int>(n), &wide[0], nWide) != nWide) {
        return false;
    }
    for (wchar_t w : wide) {
        if (Undefined(c, w)) {
            return false;
        }
    }
    return true;
}

// UTF-16 as bytes of code page nCodePage; false when a character has no exact form there.
bool Narrow(const Conversion& c, UINT nCodePage, const wchar_t* w, size_t n, std::string& out) {
    out.clear();
    if (n == 0) {
        return true;
    }
    if (n > INT_MAX / 4) {
        return false;
    }
    for (size_t i = 0; nCodePage != CP_UTF8 && i < n; ++i) {
        if (Undefined(c, w[i])) {
            return false;
        }
    }
    const DWORD flags = nCodePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0;
    const int nBytes =
        WideCharToMultiByte(nCodePage, flags, w, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (nBytes <= 0) {
        return false;
    }
    out.resize(static_cast<size_t>(nBytes));
    if (WideCharToMultiByte(nCodePage, flags, w, static_cast<int>(n), &out[0], nBytes, nullptr,
                            nullptr) != nBytes) {
        return false;
    }
    if (nCodePage == CP_UTF8) {
        return true;
    }
    // No best fit: the bytes must read back as the very characters.
    std::wstring back;
    return Widen(c, out.data(), out.size(), back) && back.size() == n &&
           std::memcmp(back.data(), w, n * sizeof(wchar_t)) == 0;
}

// Converts n whole bytes; false when they do not convert as a whole.
bool ConvertWhole(const Conversion& c, const char* p, size_t n, std::string& out) {
    std::wstring wide;
    std::string bytes;
    if (c.bToUtf8) {
        if (!Widen(c, p, n, wide)) {
            return false;
        }
        if (!Narrow(c, CP_UTF8, wide.data(), wide.size(), bytes)) {
            return false;
        }
    } else {
        Conversion utf8 = {CP_UTF8, true, 4, false};
        if (!Widen(utf8, p, n, wide) || !Narrow(c, c.nCodePage, wide.data(), wide.size(), bytes)) {
            return false;
        }
    }
    out += bytes;
    return true;
}

// The length of the character at p (n bytes left) of the source side, as far as the bytes tell;
// 0 when the input ends inside it.
size_t CharLength(const Conversion& c, const unsigned char* p, size_t n) {
    if (!c.bToUtf8) {
        // UTF-8: the lead byte tells; a bad lead byte is a character of its own (invalid).
        const unsigned char b = p[0];
        const size_t len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 1;
        return len <= n ? len : 0;
    }
    if (c.nMaxCharSize == 2) {
        if (IsDBCSLeadByteEx(c.nCodePage, p[0])) {
            return n >= 2 ? 2 : 0;
        }
        return 1;
    }
    if (c.nMaxCharSize <= 1) {
        return 1;
    }
    // Longer characters (GB18030, EUC-JP's three bytes): the shortest length that converts.
    for (size_t len = 1; len <= c.nMaxCharSize && len <= n; ++len) {
        std::wstring wide;
        if (Widen(c, reinterpret_cast<const char*>(p), len, wide)) {
            return len;
        }
    }
    return n < c.nMaxCharSize && p[0] >= 0x80 ? 0 : 1;
}

}  // namespace

CodeConverter::~CodeConverter() {
    Close();
}

bool CodeConverter::Open(const std::string& from, const std::string& to) {
    Close();
    const bool bToUtf8 = IsUtf8Name(to);
    const UINT nCodePage = CodePageOf(bToUtf8 ? from : to);
    if ((!bToUtf8 && !IsUtf8Name(from)) || nCodePage == 0 || IsStateful(nCodePage) ||
        !IsValidCodePage(nCodePage)) {
        return false;
    }
    CPINFO info;
    const UINT nMax = nCodePage == CP_UTF8 ? 4 : GetCPInfo(nCodePage, &info) ? info.MaxCharSize : 1;
    if (nMax > 1 && Upper(bToUtf8 ? from : to).compare(0, 3, "IBM") == 0) {
        return false;
    }
    const bool bAnsi = nCodePage == 874 || (nCodePage >= 1250 && nCodePage <= 1258);
    m_handle = new Conversion{nCodePage, bToUtf8, nMax, bAnsi};
    return true;
}

// Windows' conversions give UTF-16, which holds Unicode characters only: the UTF-8 made of it is
// the exact reading already.
bool CodeConverter::OpenToUnicode(const std::string& from) {
    return Open(from, "UTF-8");
}

bool CodeConverter::IsOpen() const {
    return m_handle != nullptr;
}

void CodeConverter::Close() {
    delete Of(m_handle);
    m_handle = nullptr;
}

void CodeConverter::Reset() {}

CodeConverter::Step CodeConverter::Finish(std::string& /*out*/) {
    return Step::kDone;  // a conversion holds nothing between calls
}

CodeConverter::Step CodeConverter::Convert(const char* p, size_t n, std::string& out,
                                           size_t& nUsed) {
    nUsed = 0;
    if (m_handle == nullptr) {
        return Step::kInvalid;
    }
    const Conversion& c = *Of(m_handle);
    if (ConvertWhole(c, p, n, out)) {
        nUsed = n;
        return Step::kDone;
    }
    // Character by character up to the first that does not convert.
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    while (nUsed < n) {
        const size_t len = CharLength(c, u + nUsed, n - nUsed);
        if (len == 0) {
            return Step::kIncomplete;
        }
        if (!ConvertWhole(c, p + nUsed, len, out)) {
            return Step::kInvalid;
        }
        nUsed += len;
    }
    return Step::kDone;
}

size_t CodeConverter::InvalidLength(const char* p, size_t n, bool& bDisturbed) {
    bDisturbed = false;
    if (m_handle == nullptr || n == 0) {
        return 1;
    }
    const Conversion& c = *Of(m_handle);
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    size_t len = 1;
    if (!c.bToUtf8) {
        len = CharLength(c, u, n);  // a UTF-8 character the code page lacks
    } else if (c.nMaxCharSize == 2 && n >= 2 && IsDBCSLeadByteEx(c.nCodePage, u[0])) {
        len = 2;  // a pair the double-byte code page has no character for
    }
    if (len <= 1) {
        return 1;
    }
    // The last byte is read again when it is a character on its own (an ASCII byte after a lead
    // byte).
    std::string scratch;
    return ConvertWhole(c, p + len - 1, 1, scratch) ? len - 1 : len;
}

}  // namespace qv
