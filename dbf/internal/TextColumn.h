// The reads of a 'C' column into a member of a given size (DbfStringField::ReadFromBufferBounded),
// inline so that the log row conversion runs them without a call per column. Internal to the
// library (not installed).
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

}  // namespace qv

#endif  // QUORVEL_DBF_TEXTCOLUMN_H
