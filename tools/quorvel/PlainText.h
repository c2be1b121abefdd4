// Plain text: printable ASCII (0x20 to 0x7E) without '"', '\\' or ','. Such a text is its own
// UTF-8 reading in every code page that keeps ASCII, and every output format writes it as it
// stands (no JSON escape, no CSV quoting, nothing the terminal would show otherwise), so the row
// sources and writers pass it on without decoding or scanning it again.
#ifndef QUORVEL_TOOLS_PLAINTEXT_H
#define QUORVEL_TOOLS_PLAINTEXT_H

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvtool {

inline bool IsPlainByte(unsigned char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != ',';
}

// The text in the size bytes at p ends at the first NUL (or at size without one): returns its
// length, strnlen's answer, and sets bPlain to whether every byte of it is plain. Reads only the
// size bytes.
inline size_t ScanPlainText(const char* text, size_t size, bool& bPlain) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    bPlain = false;
    size_t i = 0;
#if defined(__SSE2__)
    if (size >= 16) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i belowBlank = _mm_set1_epi8(0x1F);
        const __m128i del = _mm_set1_epi8(0x7F);
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i comma = _mm_set1_epi8(',');
        while (i < size) {
            // 16 bytes at a time; the last 16 overlap bytes already seen, which were plain and
            // not NUL, so they add no bit to either mask.
            const size_t at = size - i >= 16 ? i : size - 16;
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            // Signed compares: bytes from 0x80 up are negative, so not above 0x1F.
            const __m128i printable =
                _mm_and_si128(_mm_cmpgt_epi8(v, belowBlank), _mm_cmplt_epi8(v, del));
            const __m128i special =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                             _mm_cmpeq_epi8(v, comma));
            const unsigned nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
            const unsigned others =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(special, printable))) ^
                0xFFFFu;
            if (nuls != 0) {
                const unsigned before = (nuls & (0u - nuls)) - 1;  // the bits below the first NUL
                bPlain = (others & before) == 0;
                return at + static_cast<size_t>(__builtin_ctz(nuls));
            }
            if (others != 0) {
                return strnlen(text, size);  // not plain; no NUL up to here
            }
            i = at + 16;
        }
        bPlain = true;
        return size;
    }
#endif
    for (; i < size && p[i] != 0; ++i) {
        if (!IsPlainByte(p[i])) {
            return strnlen(text, size);
        }
    }
    bPlain = true;
    return i;
}

}  // namespace qvtool

#endif  // QUORVEL_TOOLS_PLAINTEXT_H
