// Scans and copies of column text that the row conversions make for every column of every row.
// Internal to the library (not installed): inline, and with SSE2 where the target has it.
#ifndef QUORVEL_FRAME_TEXTSCAN_H
#define QUORVEL_FRAME_TEXTSCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv {

// The length of the len bytes at s without their trailing blanks (0x20): where
// NormalizeFieldText puts its terminator in that text.
inline size_t TrimmedLength(const unsigned char* s, size_t len) {
    // Text columns are mostly padding (a 20-character tag in a 255-wide column): 16 bytes at a
    // time where SSE2 compares them, then 8, then byte by byte.
#if defined(__SSE2__)
    if (len >= 16) {
        const __m128i blanks = _mm_set1_epi8(' ');
        // Long padding 64 bytes a step, until a step holds a non-blank (found below).
        while (len >= 64) {
            const __m128i* q = reinterpret_cast<const __m128i*>(s + len - 64);
            const __m128i all =
                _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(q), blanks),
                                            _mm_cmpeq_epi8(_mm_loadu_si128(q + 1), blanks)),
                              _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(q + 2), blanks),
                                            _mm_cmpeq_epi8(_mm_loadu_si128(q + 3), blanks)));
            if (_mm_movemask_epi8(all) != 0xFFFF) {
                break;
            }
            len -= 64;
        }
        while (len >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + len - 16));
            const unsigned nonBlank =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks))) ^ 0xFFFFu;
            if (nonBlank != 0) {
                // Bit k stands for byte len - 16 + k; the highest set bit is the last non-blank.
                return len - 16 + static_cast<size_t>(32 - __builtin_clz(nonBlank));
            }
            len -= 16;
        }
        // The first len (< 16) bytes: the text's first 16, with the bits past len masked off.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const unsigned nonBlank =
            (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks))) ^ 0xFFFFu) &
            ((1u << len) - 1);
        return nonBlank != 0 ? static_cast<size_t>(32 - __builtin_clz(nonBlank)) : 0;
    }
#endif
    constexpr uint64_t kEightBlanks = 0x2020202020202020ULL;
    while (len >= 8) {
        uint64_t w;
        std::memcpy(&w, s + len - 8, sizeof w);
        if (w != kEightBlanks) {
            break;
        }
        len -= 8;
    }
    while (len > 0 && s[len - 1] == ' ') {
        --len;
    }
    return len;
}

// Whether the n bytes at p are all blanks (0x20); true for n == 0.
inline bool IsBlankText(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != ' ') {
            return false;
        }
    }
    return true;
}

// The text between the blanks around it: [*pBegin, *pEnd) within [0, n).
inline void TrimBlanks(const unsigned char* p, size_t n, size_t& begin, size_t& end) {
    begin = 0;
    while (begin < n && p[begin] == ' ') {
        ++begin;
    }
    end = n;
    while (end > begin && p[end - 1] == ' ') {
        --end;
    }
}

// Whether the n bytes at p are '*' and blanks, at least one '*': how dBASE marks a number that
// did not fit its column, and how shapelib and GDAL write a NULL number.
inline bool IsStarFill(const unsigned char* p, size_t n) {
    bool bStar = false;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '*') {
            bStar = true;
        } else if (p[i] != ' ') {
            return false;
        }
    }
    return bStar;
}

// Whether the n bytes of a number column are a missing value: blanks, or '*' (IsStarFill);
// [begin, end) is the text between the blanks around it.
inline bool IsMissingNumber(const unsigned char* p, size_t n, size_t& begin, size_t& end) {
    TrimBlanks(p, n, begin, end);
    return begin == end || IsStarFill(p + begin, end - begin);
}

// A number as dBASE stores it in an 'N' or 'F' column, with blanks around it:
// [+-]digits[.digits] (at least one digit), and an exponent where bExponent. A column of '*'
// overflowed when it was written, which is a value too.
inline bool IsNumberText(const unsigned char* p, size_t n, bool bExponent) {
    size_t i = 0;
    while (i < n && p[i] == ' ') {
        ++i;
    }
    size_t end = n;
    while (end > i && p[end - 1] == ' ') {
        --end;
    }
    bool bStars = end > i;
    for (size_t k = i; k < end; ++k) {
        bStars = bStars && p[k] == '*';
    }
    if (bStars) {
        return true;
    }
    auto isDigit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    if (i < end && (p[i] == '+' || p[i] == '-')) {
        ++i;
    }
    size_t digits = 0;
    while (i < end && isDigit(p[i])) {
        ++i;
        ++digits;
    }
    if (i < end && p[i] == '.') {
        ++i;
        while (i < end && isDigit(p[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (bExponent && i < end && (p[i] == 'e' || p[i] == 'E')) {
        ++i;
        if (i < end && (p[i] == '+' || p[i] == '-')) {
            ++i;
        }
        size_t expDigits = 0;
        while (i < end && isDigit(p[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0) {
            return false;
        }
    }
    return i == end;
}

// The n (at most 16) bytes at src to dst, all read before any is written (so an overlap is
// harmless), without a call.
inline void CopySmall(unsigned char* dst, const unsigned char* src, size_t n) {
    if (n >= 8) {
        uint64_t head;
        uint64_t tail;
        std::memcpy(&head, src, 8);
        std::memcpy(&tail, src + n - 8, 8);
        std::memcpy(dst, &head, 8);
        std::memcpy(dst + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head;
        uint32_t tail;
        std::memcpy(&head, src, 4);
        std::memcpy(&tail, src + n - 4, 4);
        std::memcpy(dst, &head, 4);
        std::memcpy(dst + n - 4, &tail, 4);
    } else if (n > 0) {
        const unsigned char first = src[0];
        const unsigned char middle = src[n / 2];
        const unsigned char last = src[n - 1];
        dst[0] = first;
        dst[n / 2] = middle;
        dst[n - 1] = last;
    }
}

// The n (at most 32) bytes at src to dst, all read before any is written, without a call.
inline void CopyUpTo32(unsigned char* dst, const unsigned char* src, size_t n) {
#if defined(__SSE2__)
    if (n > 16) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), head);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), tail);
        return;
    }
#else
    if (n > 16) {
        std::memmove(dst, src, n);
        return;
    }
#endif
    CopySmall(dst, src, n);
}

}  // namespace qv

#endif  // QUORVEL_FRAME_TEXTSCAN_H
