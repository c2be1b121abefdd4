// The reads of 'N' and 'F' columns (DbfNumericField::ReadFromBuffer,
// DbfFloatField::ReadFromBuffer), inline so that the log row conversion runs the texts a table
// holds without a call per column. A text outside the fast forms goes to the field's general path,
// which the C library decides. Internal to the library (not installed).
#ifndef QUORVEL_DBF_NUMBERCOLUMN_H
#define QUORVEL_DBF_NUMBERCOLUMN_H

#include <fast_float/fast_float.h>

#include <cfenv>
#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "PlatformServices.h"
#include "QvPlatform.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace qv {

inline bool IsDecimalDigit(unsigned char c) {
    return static_cast<unsigned char>(c - '0') <= 9;
}

// The value strtol(text, nullptr, 10) gives the column's text, saturated to 32 bits, for the
// texts a table holds: blanks, a sign, digits, anything after them. TRUE with value set; FALSE
// for a text that starts differently, whose leading white space only the C locale's character
// classes can tell (strtol decides those).
//
// The column's text ends at its first NUL, or, in a multibyte locale, where a character cut off
// at the column's end begins; trailing blanks are removed. None of that moves the end of the
// digits: a NUL and a blank end them anyway, and a cut-off character begins with a byte of 0x80
// or above in every multibyte encoding the C library offers.
inline bool ParseNumericColumn(const unsigned char* p, size_t n, LONG& value) {
    size_t i = 0;
    while (i < n && p[i] == ' ') {
        ++i;
    }
    if (i == n || p[i] == '\0') {
        value = 0;  // no number
        return true;
    }
    bool bNegative = false;
    if (p[i] == '+' || p[i] == '-') {
        bNegative = p[i] == '-';
        ++i;
    } else if (!IsDecimalDigit(p[i])) {
        return false;
    }
    // Beyond 2^31 the answer is a limit whatever follows: stop accumulating there.
    constexpr uint64_t kBeyond = uint64_t{1} << 31;
    uint64_t magnitude = 0;
    for (; i < n && IsDecimalDigit(p[i]); ++i) {
        if (magnitude <= kBeyond) {
            magnitude = magnitude * 10 + (p[i] - '0');
        }
    }
    if (bNegative) {
        value = magnitude >= kBeyond ? INT32_MIN : -static_cast<LONG>(magnitude);
    } else {
        value = magnitude > INT32_MAX ? INT32_MAX : static_cast<LONG>(magnitude);
    }
    return true;
}

// True when the C library rounds to nearest (fegetround: what strtod and printf follow) and so
// does the unit that does double arithmetic. On x86-64 glibc's fegetround reads the x87 control
// word only, while double arithmetic runs on SSE, whose rounding (MXCSR) a program can set apart.
inline bool RoundsToNearest() {
#if defined(__SSE2__)
    if ((_mm_getcsr() & _MM_ROUND_MASK) != _MM_ROUND_NEAREST) {
        return false;
    }
#endif
    return std::fegetround() == FE_TONEAREST;
}

// The value the column's text reads as (strtod after the column's '.' is made the separator
// sep), for the texts a table holds: blanks, a sign, digits with at most one '.', blanks. TRUE
// with value set; FALSE for every other text, which strtod reads.
//
// fast_float rounds the exact decimal value correctly to nearest, as strtod does in that mode
// (which is checked), for any number of digits. It reads the digits without the sign, which is
// applied after: negation is exact, so "-0.0" stays -0.
//
// The text ends at the first NUL or at the column's end (a character cut off there, which the
// bounded copy would drop, begins with a byte of 0x80 or above and is refused here); trailing
// blanks do not count. The column's '.' is taken only when the separator is the C runtime's
// decimal point, since reading turns it into the separator and strtod stops at any other; a
// column that holds the separator itself goes to strtod.
// Whether the fast reading below may stand for strtod with the separator sep: sep is a decimal
// point the C runtime reads ('.' or ','), and the rounding is to nearest. Asked once per row by
// the row conversion (the locale and the rounding cannot change within a row).
inline bool PlainFloatReading(char sep, char radix, bool bRoundsToNearest) {
    return (sep == '.' || sep == ',') && sep == radix && bRoundsToNearest;
}

inline bool ParseFloatColumn(const unsigned char* p, size_t n, bool bPlainReading, double& value);

inline bool ParseFloatColumn(const unsigned char* p, size_t n, char sep, double& value) {
    return ParseFloatColumn(p, n, PlainFloatReading(sep, QvNumericRadix(), RoundsToNearest()),
                            value);
}

// ParseFloatColumn with PlainFloatReading's answer for the field's separator given.
inline bool ParseFloatColumn(const unsigned char* p, size_t n, bool bPlainReading, double& value) {
#if FLT_EVAL_METHOD != 0
    return false;  // without plain double arithmetic strtod's rounding cannot be relied on here
#endif
    const unsigned char* q = p;
    const unsigned char* const end = p + n;
    constexpr uint64_t kEightBlanks = 0x2020202020202020ULL;
    for (uint64_t w; end - q >= 8 && (std::memcpy(&w, q, sizeof w), w == kEightBlanks);) {
        q += 8;
    }
    while (q < end && *q == ' ') {
        ++q;
    }
    if (q == end || *q == '\0') {
        value = 0.0;  // a blank column: no number
        return true;
    }
    bool bNegative = false;
    if (*q == '+' || *q == '-') {
        bNegative = *q == '-';
        ++q;
    }
    // A digit or the point must follow: fast_float would take a second sign, "inf" or "nan".
    if (q == end || !(IsDecimalDigit(*q) || *q == '.')) {
        return false;
    }
    if (!bPlainReading) {
        return false;
    }
    // The usual column text, at most 19 digits: read here in one pass, 8 digits at a time where
    // they come in eights. Its value is exact for fast_float's own first step: when the digits
    // m <= 2^53 and the decimals k <= 22 are exact doubles, m / 10^k is one correctly rounded
    // division, the same double.
    // The digits are counted after the integer part's leading zeros (a fraction's leading zeros
    // count too: at worst too many, which only sends the text to fast_float), so m cannot have
    // overflowed while the count stays within 19.
    const unsigned char* r = q;
    while (r < end && *r == '0') {
        ++r;
    }
    uint64_t m = 0;
    size_t nCounted = 0;
    for (; r < end && IsDecimalDigit(*r); ++r) {
        m = m * 10 + (*r - '0');
        ++nCounted;
    }
    size_t nDecimals = 0;
    if (r < end && *r == '.') {
        ++r;
        for (uint64_t w;
             end - r >= 8 && nCounted <= 19 &&
             (std::memcpy(&w, r, sizeof w), fast_float::is_made_of_eight_digits_fast(w));
             r += 8) {
            m = m * 100000000 + fast_float::parse_eight_digits_unrolled(w);
            nCounted += 8;
            nDecimals += 8;
        }
        for (; r < end && IsDecimalDigit(*r); ++r) {
            m = m * 10 + (*r - '0');
            ++nCounted;
            ++nDecimals;
        }
    }
    static constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (nCounted <= 19 && m <= (uint64_t{1} << 53) && nDecimals <= 22 && r > q &&
        (r - q > 1 || *q != '.')) {
        for (const unsigned char* t = r; t < end && *t != '\0'; ++t) {
            if (*t != ' ') {
                return false;  // an exponent, a second point, a '*', the separator, any other byte
            }
        }
        const double magnitude = static_cast<double>(m) / kExactPowersOfTen[nDecimals];
        value = bNegative ? -magnitude : magnitude;
        return true;
    }
    double magnitude = 0.0;
    const fast_float::parse_options options(fast_float::chars_format::fixed, '.');
    const fast_float::from_chars_result parsed = fast_float::from_chars_advanced(
        reinterpret_cast<const char*>(q), reinterpret_cast<const char*>(end), magnitude, options);
    if (parsed.ec != std::errc()) {
        return false;
    }
    for (q = reinterpret_cast<const unsigned char*>(parsed.ptr); q < end && *q != '\0'; ++q) {
        if (*q != ' ') {
            return false;  // an exponent, a second point, a '*', the separator, any other byte
        }
    }
    value = bNegative ? -magnitude : magnitude;
    return true;
}

}  // namespace qv

#endif  // QUORVEL_DBF_NUMBERCOLUMN_H
