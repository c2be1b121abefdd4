// The reads of 'N' and 'F' columns (DbfNumericField::ReadFromBuffer,
// DbfFloatField::ReadFromBuffer) and the usual writes of 'F' columns, inline so that the log row
// conversions run the texts a table holds without a call per column. A text or value outside the
// fast forms goes to the field's general path, which the C library decides. Internal to the
// library (not installed).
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
#include "TextScan.h"
#include "Uint128.h"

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

// The digits at the start of w (8 bytes of text, the first in the lowest byte): how many (0 to
// 8), and value set to theirs. Bytes after a digit cannot borrow or carry into it, so the first
// non-digit is the lowest byte whose top bit either test sets.
inline size_t LeadingDigits(uint64_t w, uint64_t& value) {
    constexpr uint64_t kZeros = 0x3030303030303030ULL;
    const uint64_t v = w - kZeros;
    const uint64_t nonDigit = (v | (v + 0x7676767676767676ULL)) & 0x8080808080808080ULL;
    const size_t k = nonDigit == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(nonDigit)) / 8;
    if (k == 0) {
        value = 0;
        return 0;
    }
    // The k digits moved to the top, '0's below them: eight digits of the same value.
    const uint64_t digits = k == 8 ? w : (w << (8 * (8 - k))) | (kZeros >> (8 * k));
    value = fast_float::parse_eight_digits_unrolled(digits);
    return k;
}

// The run of digits from p (before end): returns its length and appends its value to m (m times
// 10 per digit plus the digit, wrapping past 2^64).
inline size_t DigitRun(const unsigned char* p, const unsigned char* end, uint64_t& m) {
    static constexpr uint64_t kScale[9] = {1,      10,      100,      1000,     10000,
                                           100000, 1000000, 10000000, 100000000};
    const unsigned char* r = p;
    for (uint64_t w; end - r >= 8;) {
        std::memcpy(&w, r, sizeof w);
        uint64_t value;
        const size_t k = LeadingDigits(w, value);
        m = m * kScale[k] + value;
        r += k;
        if (k < 8) {
            return static_cast<size_t>(r - p);
        }
    }
    for (; r < end && IsDecimalDigit(*r); ++r) {
        m = m * 10 + (*r - '0');
    }
    return static_cast<size_t>(r - p);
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
    for (uint64_t w; end - q >= 8;) {
        std::memcpy(&w, q, sizeof w);
        if (w != kEightBlanks) {
            q += static_cast<size_t>(__builtin_ctzll(w ^ kEightBlanks)) / 8;  // the first non-blank
            break;
        }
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
    // The usual column text, at most 19 digits: read here in one pass, up to 8 digits at a time.
    // Its value is exact for fast_float's own first step: when the digits m <= 2^53 and the
    // decimals k <= 22 are exact doubles, m / 10^k is one correctly rounded division, the same
    // double.
    // The digits are counted after the integer part's leading zeros (a fraction's leading zeros
    // count too: at worst too many, which only sends the text to fast_float), so m cannot have
    // overflowed while the count stays within 19 (beyond, m wraps and is not used).
    const unsigned char* r = q;
    while (r < end && *r == '0') {
        ++r;
    }
    uint64_t m = 0;
    size_t nCounted = 0;
    size_t nRun = DigitRun(r, end, m);
    nCounted += nRun;
    r += nRun;
    size_t nDecimals = 0;
    if (r < end && *r == '.') {
        ++r;
        nRun = DigitRun(r, end, m);
        nCounted += nRun;
        nDecimals = nRun;
        r += nRun;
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

// 5^k for the decimal counts the fixed-point formatters take: 5^27 < 2^63.
constexpr int kMaxFixedDecimals = 27;
inline constexpr uint64_t kPowersOfFive[kMaxFixedDecimals + 1] = {1ULL,
                                                                  5ULL,
                                                                  25ULL,
                                                                  125ULL,
                                                                  625ULL,
                                                                  3125ULL,
                                                                  15625ULL,
                                                                  78125ULL,
                                                                  390625ULL,
                                                                  1953125ULL,
                                                                  9765625ULL,
                                                                  48828125ULL,
                                                                  244140625ULL,
                                                                  1220703125ULL,
                                                                  6103515625ULL,
                                                                  30517578125ULL,
                                                                  152587890625ULL,
                                                                  762939453125ULL,
                                                                  3814697265625ULL,
                                                                  19073486328125ULL,
                                                                  95367431640625ULL,
                                                                  476837158203125ULL,
                                                                  2384185791015625ULL,
                                                                  11920928955078125ULL,
                                                                  59604644775390625ULL,
                                                                  298023223876953125ULL,
                                                                  1490116119384765625ULL,
                                                                  7450580596923828125ULL};

// The digits of value x 10^nDecimals rounded to an integer the way printf's "%.*f" rounds the
// exact binary value to nearest (half to even, ties included), with the sign bit apart. FALSE
// for infinities and NaN, more than 27 decimals, and an integer that would need more than 128
// bits.
//
// The double is exactly M x 2^E (M < 2^53). Its value times 10^d is M x 5^d x 2^(d+E): an
// integer times a power of two, M x 5^d < 2^116 fitting 128 bits. Shifting right with the bits
// shifted out rounded half to even gives the digits printf prints; shifting left is exact as
// long as it fits.
inline bool ScaleToFixed(double value, int nDecimals, Uint128& n, bool& bNegative) {
    if (nDecimals < 0 || nDecimals > kMaxFixedDecimals) {
        return false;
    }
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bNegative = (bits >> 63) != 0;
    const int nExponentField = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    if (nExponentField == 0x7FF) {
        return false;  // infinity or NaN
    }
    int e2 = -1074;  // subnormal
    if (nExponentField != 0) {
        mantissa |= uint64_t{1} << 52;
        e2 = nExponentField - 1075;
    }
    const Uint128 scaled = static_cast<Uint128>(mantissa) * kPowersOfFive[nDecimals];
    const int shift = nDecimals + e2;
    n = 0;
    if (shift >= 0) {
        const uint64_t hi = static_cast<uint64_t>(scaled >> 64);
        const uint64_t lo = static_cast<uint64_t>(scaled);
        const int nBits = hi != 0   ? 128 - __builtin_clzll(hi)
                          : lo != 0 ? 64 - __builtin_clzll(lo)
                                    : 0;
        if (nBits != 0 && nBits + shift > 127) {
            return false;
        }
        n = scaled << shift;
    } else if (-shift < 128) {
        const int right = -shift;
        n = scaled >> right;
        const Uint128 rest = scaled - (n << right);
        const Uint128 half = static_cast<Uint128>(1) << (right - 1);
        if (rest > half || (rest == half && (n & 1) != 0)) {
            ++n;
        }
    }  // else: scaled < 2^116, below half of 2^128: rounds to 0
    return true;
}

// "00" to "99".
inline constexpr char kDigitPairs[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546"
    "4748495051525354555657585960616263646566676869707172737475767778798081828384858687888990919293"
    "949596979899";

// Four and eight decimal digits of x (below 10^4, 10^8), leading zeros included.
inline void WriteFourDigits(char* p, uint32_t x) {
    const uint32_t high = x / 100;
    std::memcpy(p, kDigitPairs + 2 * high, 2);
    std::memcpy(p + 2, kDigitPairs + 2 * (x - high * 100), 2);
}
inline void WriteEightDigits(char* p, uint32_t x) {
    const uint32_t high = x / 10000;
    WriteFourDigits(p, high);
    WriteFourDigits(p + 4, x - high * 10000);
}

// How many decimal digits n has; 0 for 0.
inline int DecimalDigitCount(uint64_t n) {
    static constexpr uint64_t kPowersOfTen[20] = {1ULL,
                                                  10ULL,
                                                  100ULL,
                                                  1000ULL,
                                                  10000ULL,
                                                  100000ULL,
                                                  1000000ULL,
                                                  10000000ULL,
                                                  100000000ULL,
                                                  1000000000ULL,
                                                  10000000000ULL,
                                                  100000000000ULL,
                                                  1000000000000ULL,
                                                  10000000000000ULL,
                                                  100000000000000ULL,
                                                  1000000000000000ULL,
                                                  10000000000000000ULL,
                                                  100000000000000000ULL,
                                                  1000000000000000000ULL,
                                                  10000000000000000000ULL};
    const int nBits = 64 - __builtin_clzll(n | 1);
    const int nGuess = (nBits * 1233) >> 12;  // floor(log10(2^nBits)), at most one too many
    return nGuess + 1 - (n < kPowersOfTen[nGuess] ? 1 : 0);
}

// Writes what DbfFloatField::WriteToBuffer writes for value into the column's width bytes at out
// when its text fits whole: "%*.*f" of the value, right-aligned, with '.' as the point. TRUE when
// written; FALSE (nothing written) when the value is not finite, has more than 27 decimals, more
// than 20 digits, or a text longer than the width, all of which the field's general path writes.
// Only for a field whose separator is the C runtime's decimal point, in round-to-nearest
// (PlainFloatReading): the field then finds its separator where printf put the point, and
// replaces it by '.'.
inline bool FormatFloatColumn(double value, size_t width, int nDecimals, unsigned char* out) {
    Uint128 scaled;
    bool bNegative;
    if (!ScaleToFixed(value, nDecimals, scaled, bNegative) || scaled > UINT64_MAX) {
        return false;
    }
    const uint64_t n = static_cast<uint64_t>(scaled);
    // The text is made right-aligned at the end of line: the 20 digits of n after zeros (a value
    // below 1 takes its decimals' leading zeros and its one integer zero from there), the
    // integer digits moved one place left for the point, the sign, and 64 blanks before it.
    // Every text is at most 1 + 20 + 1 + 27 = 49 bytes: nothing is written before line + 15.
    char line[128];
    char* const end = line + sizeof line;
    std::memset(line + 64, '0', 64);
    const uint64_t top = n / 100000000;
    WriteFourDigits(end - 20, static_cast<uint32_t>(top / 100000000));
    WriteEightDigits(end - 16, static_cast<uint32_t>(top % 100000000));
    WriteEightDigits(end - 8, static_cast<uint32_t>(n - top * 100000000));
    const size_t nDigits = static_cast<size_t>(DecimalDigitCount(n));
    const size_t decimals = static_cast<size_t>(nDecimals);
    const size_t nInteger = nDigits > decimals ? nDigits - decimals : 1;
    char* s = end - decimals;
    if (decimals > 0) {
        char moved[24];  // the integer digits, at most 20, with the bytes before them
        std::memcpy(moved, s - sizeof moved, sizeof moved);
        std::memcpy(s - sizeof moved - 1, moved, sizeof moved);
        *--s = '.';
    }
    s -= nInteger;
    if (bNegative) {
        *--s = '-';
    }
    const size_t len = static_cast<size_t>(end - s);
    if (len > width) {
        return false;
    }
    std::memset(s - 64, ' ', 64);
    if (width <= 64) {
        std::memcpy(out, end - width, width);
    } else {
        std::memset(out, ' ', width - 64);
        std::memcpy(out + (width - 64), end - 64, 64);
    }
    return true;
}

// DbfNumericField::WriteToBuffer: "%*d" of value by hand, the digits right-aligned in the width,
// or their first width characters when they do not fit.
inline void FormatNumericColumn(LONG value, size_t width, unsigned char* out) {
    if (width == 1 && static_cast<uint32_t>(value) <= 9) {
        *out = static_cast<unsigned char>('0' + value);  // the one-digit columns
        return;
    }
    // The text is made right-aligned at the end of line, after blanks.
    unsigned char line[32];
    std::memset(line, ' ', sizeof line);
    unsigned char* const end = line + sizeof line;
    unsigned char* p = end;
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    while (magnitude >= 100) {
        const uint32_t q = magnitude / 100;
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * (magnitude - q * 100), 2);
        magnitude = q;
    }
    if (magnitude >= 10) {
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * magnitude, 2);
    } else {
        *--p = static_cast<unsigned char>('0' + magnitude);
    }
    if (value < 0) {
        *--p = '-';
    }
    const size_t len = static_cast<size_t>(end - p);  // at most 11
    if (len >= width) {
        CopySmall(out, p, width);
    } else if (width <= sizeof line) {
        CopyUpTo32(out, end - width, width);
    } else {
        std::memset(out, ' ', width - len);
        std::memcpy(out + (width - len), p, len);
    }
}

}  // namespace qv

#endif  // QUORVEL_DBF_NUMBERCOLUMN_H
