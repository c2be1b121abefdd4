// The column conversions written the straightforward way, as the field classes first did them:
// bounded copy, terminate, normalise, then sscanf, strtol, strtod, snprintf, strftime, mktime.
// The field classes have since been given fast paths; the equivalence tests hold every one of them
// to these, byte for byte and bit for bit. Self-contained on purpose (the multibyte helpers and
// the normaliser are copied too), so that a change to the library's own helpers cannot move the
// reference with it.
#ifndef QUORVEL_TESTS_PERF_REFERENCECONVERSIONS_H
#define QUORVEL_TESTS_PERF_REFERENCECONVERSIONS_H

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

namespace qvref {

// ---- helpers --------------------------------------------------------------------------------

inline size_t WholePrefix(const unsigned char* s, size_t len) {
    // A final byte below 0x40 is taken as ending a whole character, as is any byte in a
    // single-byte locale, so the full length is kept without scanning; an empty span also returns
    // at once.
    if (len == 0 || s[len - 1] < 0x40 || MB_CUR_MAX == 1) {
        return len;
    }
    std::mbstate_t state{};
    size_t keep = 0;
    // Walks the span one character at a time with mbrlen. It stops before a lead byte whose
    // character is cut off at len. An invalid byte counts as one byte and resets the shift state,
    // and an embedded NUL also counts as one byte.
    while (keep < len) {
        size_t n = std::mbrlen(reinterpret_cast<const char*>(s) + keep, len - keep, &state);
        if (n == static_cast<size_t>(-2)) {
            break;
        }
        if (n == static_cast<size_t>(-1)) {
            state = std::mbstate_t{};
            n = 1;
        }
        keep += n == 0 ? 1 : n;
    }
    return keep;
}

inline unsigned char* Mbsnbcpy(unsigned char* dst, const unsigned char* src, size_t count) {
    // The copy stops at the first NUL within count, otherwise at a whole-character prefix, and
    // zero-fills the rest of the count bytes. The destination therefore needs count bytes: with
    // count 5 and source "ab\0cd", two bytes are copied and three zeroed.
    const void* nul = std::memchr(src, 0, count);
    size_t len = nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - src)
                                : WholePrefix(src, count);
    std::memmove(dst, src, len);
    std::memset(dst + len, 0, count - len);
    return dst;
}

inline const unsigned char* Mbschr(const unsigned char* str, unsigned int ch) {
    // Characters below 0x80, or any byte in a single-byte locale, can use strchr directly.
    if (MB_CUR_MAX == 1 || ch < 0x80) {
        return reinterpret_cast<const unsigned char*>(
            std::strchr(reinterpret_cast<const char*>(str), static_cast<int>(ch)));
    }
    // Only single-byte characters are compared, so a trail byte inside a multibyte character that
    // equals ch is never reported. Invalid or incomplete sequences advance one byte.
    std::mbstate_t state{};
    const char* p = reinterpret_cast<const char*>(str);
    size_t rest = std::strlen(p);
    while (*p != '\0') {
        size_t n = std::mbrlen(p, rest, &state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            state = std::mbstate_t{};
            n = 1;
        }
        if (n == 1 && static_cast<unsigned char>(*p) == ch) {
            return reinterpret_cast<const unsigned char*>(p);
        }
        p += n;
        rest -= n;
    }
    return nullptr;
}

inline void Normalize(char* pszText) {
    size_t len = std::strlen(pszText);
    // Only trailing spaces are removed; leading spaces stay, so "  12  " becomes "  12".
    while (len > 0 && pszText[len - 1] == ' ') {
        --len;
    }
    pszText[len] = '\0';
}

template <typename T>
T Load(const void* p) {
    // memcpy lets the member be read at any alignment without type-punning through a pointer cast.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void Store(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// ---- 'C' ------------------------------------------------------------------------------------

inline void StringWrite(size_t width, int bText, unsigned char*& cursor, const void* member,
                        size_t nMemberSize) {
    const unsigned char* src = static_cast<const unsigned char*>(member);
    size_t n;
    // In text mode the member ends at its first NUL. A value longer than the field is cut to whole
    // characters, so a multibyte character is never split, and the rest of the field is padded
    // with spaces: width 10 and "abc" give "abc" plus seven spaces.
    if (bText == 1) {
        n = strnlen(reinterpret_cast<const char*>(src), nMemberSize);
        if (n > width) {
            n = WholePrefix(src, width);
        }
    } else {
        n = std::min(width, nMemberSize);
    }
    if (n > 0) {
        std::memcpy(cursor, src, n);  // src may be null when the member has no bytes
    }
    std::memset(cursor + n, ' ', width - n);
    cursor += width;
}

inline void StringRead(size_t width, int bText, unsigned char*& cursor, void* member,
                       size_t nMemberSize) {
    unsigned char* dst = static_cast<unsigned char*>(member);
    if (bText == 1) {
        // One byte of the member is kept for the terminator, so n is min(width, size - 1). A
        // zero-sized member is left untouched, but the cursor still advances.
        if (nMemberSize > 0) {
            const size_t n = std::min(width, nMemberSize - 1);
            Mbsnbcpy(dst, cursor, n);
            dst[n] = '\0';
            Normalize(reinterpret_cast<char*>(dst));
        }
    } else {
        // A binary member takes raw bytes; when it is longer than the field, its remaining bytes
        // keep their old contents.
        std::memcpy(dst, cursor, std::min(width, nMemberSize));
    }
    cursor += width;
}

// ---- 'D' ------------------------------------------------------------------------------------

inline void DateWrite(size_t width, unsigned char*& cursor, const void* member) {
    // The member holds 32-bit seconds, which are converted to local time.
    const time_t value = Load<int32_t>(member);
    char text[128];
    size_t n = 0;
    struct tm local;
    if (localtime_r(&value, &local) != nullptr) {
        n = strftime(text, sizeof text, "%Y%m%d", &local);
    }
    // Only an exact eight-character result is written; anything else, such as a five-digit or
    // negative year, leaves the field blank.
    if (n != 8) {
        n = 0;
    }
    n = std::min(n, width);
    std::memcpy(cursor, text, n);
    std::memset(cursor + n, ' ', width - n);
    cursor += width;
}

// Local midnight of year-month-day as the class library's CTime builds it (mktime, daylight
// saving decided by the platform); false when it cannot be represented.
inline bool LocalMidnight(int nYear, int nMonth, int nDay, time_t& result) {
    // These guards keep nYear - 1900 and nMonth - 1 from overflowing int.
    if (nYear < INT_MIN + 1900 || nMonth < INT_MIN + 1) {
        return false;
    }
    struct tm t = {};
    t.tm_year = nYear - 1900;
    t.tm_mon = nMonth - 1;
    t.tm_mday = nDay;
    t.tm_isdst = -1;
    // mktime sets tm_wday on success, so the -1 sentinel tells a real result of -1 (one second
    // before the epoch) apart from failure. Out-of-range months and days are normalised by mktime.
    t.tm_wday = -1;
    result = mktime(&t);
#if defined(_WIN32)
    return result != static_cast<time_t>(-1);  // msvcrt has no time before 1970
#else
    return result != static_cast<time_t>(-1) || t.tm_wday != -1;
#endif
}

inline void DateRead(size_t width, unsigned char*& cursor, void* member) {
    char text[9];
    // Only the first eight bytes are parsed, as four digits of year, then two of month, then two
    // of day.
    const size_t n = std::min<size_t>(8, width);
    std::memcpy(text, cursor, n);
    text[n] = '\0';
    int year = 0;
    int month = 0;
    int day = 0;
    int32_t value = 0;
    time_t t;
    // A blank or short field, a zero part, an unrepresentable date, or a time outside the int32
    // range all store 0.
    if (std::sscanf(text, "%4d%2d%2d", &year, &month, &day) == 3 && year != 0 && month != 0 &&
        day != 0 && LocalMidnight(year, month, day, t) && t >= INT32_MIN && t <= INT32_MAX) {
        value = static_cast<int32_t>(t);
    }
    Store<int32_t>(member, value);
    cursor += width;
}

// ---- 'F' ------------------------------------------------------------------------------------

inline void FloatWrite(size_t width, int nDecimals, char sep, unsigned char*& cursor,
                       const void* member) {
    const double value = Load<double>(member);
    // The buffer has room for a sign, the 309 integer digits of DBL_MAX, a point, up to 255
    // decimals, and slack.
    char text[1 + 309 + 1 + 255 + 64];
    int formatted =
        std::snprintf(text, sizeof text, "%*.*f", static_cast<int>(width), nDecimals, value);
    size_t len = formatted > 0 ? static_cast<size_t>(formatted) : 0;
    // Output that did not fit the buffer is dropped, which leaves the field all spaces.
    if (len >= sizeof text) {
        len = 0;
    }
    text[len] = '\0';
    const char* found = sep != '\0' ? std::strchr(text, sep) : nullptr;
    if (found != nullptr && sep != '.') {
        text[found - text] = '.';
    }
    // A separator past the field width means the integer part overflows, and the field becomes
    // stars. With width 5, 123456.00 puts the separator at index 6 and gives "*****", while
    // 12345.60 (index 5) is cut to "12345". With no separator found, the text is simply truncated.
    if (found != nullptr && static_cast<size_t>(found - text) > width) {
        std::memset(cursor, '*', width);
    } else {
        const size_t n = len < width ? len : width;
        std::memcpy(cursor, text, n);
        std::memset(cursor + n, ' ', width - n);
    }
    cursor += width;
}

inline void FloatRead(size_t width, char sep, unsigned char*& cursor, void* member) {
    char text[256];
    // text holds 256 bytes, so width must be at most 255.
    Mbsnbcpy(reinterpret_cast<unsigned char*>(text), cursor, width);
    text[width] = '\0';
    Normalize(text);
    double value;
    // Any star, as FloatWrite produces on overflow, reads back as DBL_MAX.
    if (Mbschr(reinterpret_cast<const unsigned char*>(text), '*') != nullptr) {
        value = DBL_MAX;
    } else {
        if (sep != '.') {
            // The field's '.' is swapped for sep before strtod parses it; a blank field yields
            // 0.0.
            char* dot = std::strchr(text, '.');
            if (dot != nullptr) {
                *dot = sep;
            }
        }
        value = std::strtod(text, nullptr);
    }
    Store<double>(member, value);
    cursor += width;
}

// ---- 'L' ------------------------------------------------------------------------------------

inline void BooleanWrite(size_t width, unsigned char*& cursor, const void* member) {
    if (width > 0) {
        std::memset(cursor, ' ', width);
        cursor[0] = Load<int32_t>(member) != 0 ? 'T' : 'F';
    }
    cursor += width;
}

inline void BooleanRead(size_t width, unsigned char*& cursor, void* member) {
    int32_t value = 0;
    if (width > 0) {
        const unsigned char c = cursor[0];
        // Only T, t, Y or y read as true; a blank field, any other byte, or width 0 gives 0.
        value = (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 1 : 0;
    }
    Store<int32_t>(member, value);
    cursor += width;
}

// ---- 'N' ------------------------------------------------------------------------------------

inline void NumericWrite(size_t width, unsigned char*& cursor, const void* member) {
    char text[256 + 16];
    // The number is right-justified to the width. A longer number keeps only its leading
    // characters, so width 3 and 12345 give "123".
    int formatted = std::snprintf(text, sizeof text, "%*d", static_cast<int>(width),
                                  static_cast<int>(Load<int32_t>(member)));
    size_t n = formatted > 0 ? static_cast<size_t>(formatted) : 0;
    if (n > width) {
        n = width;
    }
    std::memcpy(cursor, text, n);
    std::memset(cursor + n, ' ', width - n);
    cursor += width;
}

inline void NumericRead(size_t width, unsigned char*& cursor, void* member) {
    char text[256];
    Mbsnbcpy(reinterpret_cast<unsigned char*>(text), cursor, width);
    text[width] = '\0';
    Normalize(text);
    // strtol skips leading spaces and stops at the first non-digit. A blank field gives 0.
    long value = std::strtol(text, nullptr, 10);
    // The clamp matters where long is 64-bit: "99999999999" stores INT32_MAX.
    if (value > INT32_MAX) {
        value = INT32_MAX;
    } else if (value < INT32_MIN) {
        value = INT32_MIN;
    }
    Store<int32_t>(member, static_cast<int32_t>(value));
    cursor += width;
}

}  // namespace qvref

#endif  // QUORVEL_TESTS_PERF_REFERENCECONVERSIONS_H
