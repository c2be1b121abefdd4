// The reads of a 'C' column into a member of a given size (DbfStringField::ReadFromBufferBounded)
// and the writes of the short columns back (WriteToBufferBounded), inline so that the log row
// conversions run them without a call per column. Internal to the library (not installed).
#ifndef QUORVEL_DBF_TEXTCOLUMN_H
#define QUORVEL_DBF_TEXTCOLUMN_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "PlatformServices.h"
#include "TextScan.h"

namespace qv {

// Text mode: the bounded copy (QvMbsnbcpy) and NormalizeFieldText in one pass over the row. The
// text ends at the column's first NUL (or, without one, where the multibyte bounded copy would
// stop), the member holds it and zeros up to position n = min(width, nMemberSize - 1), and the
// normaliser's terminator goes after the last non-blank. The blanks between that terminator and
// the zeros stay in the member, as the normaliser leaves them.
// Where the text of a column's first n bytes ends (len: the bytes the member receives) and
// where the normaliser's terminator goes (end: after the last non-blank of those).
inline void TextColumnSpan(const unsigned char* column, size_t n, size_t& len, size_t& end) {
    // The blank padding first (a NUL is no blank): a NUL can only lie before it, so the search
    // for one covers the text and not the padding.
    const size_t filled = TrimmedLength(column, n);
    const void* nul = std::memchr(column, 0, filled);
    len = n;
    end = filled;
    if (nul != nullptr) {
        len = static_cast<size_t>(static_cast<const unsigned char*>(nul) - column);
        end = TrimmedLength(column, len);
    } else if (filled == n && n > 0 && column[n - 1] >= 0x40) {
        // Without a NUL, a column that ends in a byte below 0x40 (its blank padding) is whole in
        // every locale (QvMbsWholePrefix's own first test, without the call).
        len = QvMbsWholePrefix(column, n);
        end = TrimmedLength(column, len);
    }
}

inline void ReadTextColumn(const unsigned char* column, size_t width, unsigned char* dst,
                           size_t nMemberSize) {
    if (nMemberSize == 0) {
        return;
    }
    const size_t n = std::min(width, nMemberSize - 1);
    size_t len;
    size_t end;
    TextColumnSpan(column, n, len, end);
    if (len == n) {
        std::memmove(dst, column, n);  // the usual case: no NUL, no character cut off
    } else {
        std::memmove(dst, column, len);
        std::memset(dst + len, 0, n - len);
    }
    dst[n] = '\0';
    dst[end] = '\0';
}

// ReadTextColumn with the usual texts of the short columns (no NUL, and blank padding or a last
// byte below 0x40) scanned and copied in 16-byte loads without a call. A column of at most 16
// bytes is loaded once, ending at its end, when nBefore (the readable bytes before it in its row:
// the deletion flag and the columns before) makes up the rest; one of 17 to 32 bytes in two
// overlapping loads. Same result as ReadTextColumn.
__attribute__((always_inline)) inline void ReadTextColumnInRow(const unsigned char* column,
                                                               size_t width, size_t nBefore,
                                                               unsigned char* dst,
                                                               size_t nMemberSize) {
#if defined(__SSE2__)
    if (nMemberSize != 0) {
        const size_t n = std::min(width, nMemberSize - 1);
        if (n >= 1 && n <= 16 && nBefore + n >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + n - 16));
            // Bit k stands for byte n - 16 + k: the column is the top n bits.
            const unsigned mine = (0xFFFFu << (16 - n)) & 0xFFFFu;
            const unsigned nul =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
            const unsigned nonBlank =
                (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))) ^
                 0xFFFFu) &
                mine;
            if ((nul & mine) == 0) {
                const size_t filled =
                    nonBlank != 0 ? static_cast<size_t>(32 - __builtin_clz(nonBlank)) - (16 - n)
                                  : 0;
                if (filled < n || column[n - 1] < 0x40) {
                    CopySmall(dst, column, n);
                    dst[n] = '\0';
                    dst[filled] = '\0';
                    return;
                }
            }
        } else if (n > 16 && n <= 32) {
            // Two loads that overlap: the first 16 bytes and the last 16.
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + n - 16));
            const __m128i zeros = _mm_setzero_si128();
            const __m128i blanks = _mm_set1_epi8(' ');
            if (_mm_movemask_epi8(
                    _mm_or_si128(_mm_cmpeq_epi8(lo, zeros), _mm_cmpeq_epi8(hi, zeros))) == 0) {
                const unsigned nonBlankHi =
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, blanks))) ^ 0xFFFFu;
                // Of the first load, only the bytes the second does not cover: 0 to n - 17.
                const unsigned nonBlankLo =
                    (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, blanks))) ^
                     0xFFFFu) &
                    ((1u << (n - 16)) - 1);
                const size_t filled =
                    nonBlankHi != 0   ? n - 16 + static_cast<size_t>(32 - __builtin_clz(nonBlankHi))
                    : nonBlankLo != 0 ? static_cast<size_t>(32 - __builtin_clz(nonBlankLo))
                                      : 0;
                if (filled < n || column[n - 1] < 0x40) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), lo);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), hi);
                    dst[n] = '\0';
                    dst[filled] = '\0';
                    return;
                }
            }
        }
    }
#else
    (void)nBefore;
#endif
    ReadTextColumn(column, width, dst, nMemberSize);
}

// Raw mode: the column's bytes as they stand, as many as the member holds.
inline void ReadRawColumn(const unsigned char* column, size_t width, unsigned char* dst,
                          size_t nMemberSize) {
    if (const size_t n = std::min(width, nMemberSize); n > 0) {
        std::memcpy(dst, column, n);  // dst may be null when n is 0
    }
}

// The index of the first NUL among the m (at most 32) bytes at p, or m without one; every byte is
// read, so all m must be readable.
inline size_t FirstNulUpTo32(const unsigned char* p, size_t m) {
#if defined(__SSE2__)
    if (m >= 16) {
        const __m128i zeros = _mm_setzero_si128();
        const unsigned lo = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zeros)));
        if (lo != 0) {
            return static_cast<size_t>(__builtin_ctz(lo));
        }
        const unsigned hi = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + m - 16)), zeros)));
        return hi != 0 ? m - 16 + static_cast<size_t>(__builtin_ctz(hi)) : m;
    }
#endif
    if (m >= 8) {
        // A zero byte sets its top bit in (v - 0x01..) & ~v; bits above the first may be false,
        // the lowest is exact. 8 bytes a step, the last 8 overlapping what was seen.
        constexpr uint64_t kOnes = 0x0101010101010101ULL;
        constexpr uint64_t kTops = 0x8080808080808080ULL;
        uint64_t v;
        size_t i = 0;
        for (; i + 8 <= m; i += 8) {
            std::memcpy(&v, p + i, sizeof v);
            if (const uint64_t z = (v - kOnes) & ~v & kTops; z != 0) {
                return i + static_cast<size_t>(__builtin_ctzll(z)) / 8;
            }
        }
        if (i == m) {
            return m;
        }
        std::memcpy(&v, p + m - 8, sizeof v);
        const uint64_t z = (v - kOnes) & ~v & kTops;
        return z != 0 ? m - 8 + static_cast<size_t>(__builtin_ctzll(z)) / 8 : m;
    }
    const void* nul = std::memchr(p, 0, m);
    return nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - p) : m;
}

// DbfStringField::WriteToBufferBounded for a column of 1 to 31 bytes, without a call: the
// member's text (text mode, bText: up to its NUL) or its bytes (raw mode: as many as the column
// takes), then blanks to the column's end. TRUE when written; FALSE (nothing written) for wider
// columns, for a text member that cannot hold the column and its NUL, and for a text that does not
// end within the column (the field cuts it at a whole character).
__attribute__((always_inline)) inline bool WriteTextColumnInRow(const unsigned char* src,
                                                                size_t nMemberSize, size_t width,
                                                                bool bText, unsigned char* out) {
    if (width == 0 || width > 31) {
        return false;
    }
    size_t n;
    if (bText) {
        if (nMemberSize <= width) {
            return false;
        }
        // strnlen over the member: more than width only without a NUL in the first width + 1.
        n = FirstNulUpTo32(src, width + 1);
        if (n > width) {
            return false;
        }
    } else {
        n = std::min(width, nMemberSize);
    }
    unsigned char column[32];
    std::memset(column, ' ', sizeof column);
    CopyUpTo32(column, src, n);
    CopyUpTo32(out, column, width);
    return true;
}

}  // namespace qv

#endif  // QUORVEL_DBF_TEXTCOLUMN_H
