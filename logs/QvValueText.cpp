#include "QvValueText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qv {

namespace {

// 10^0 to 10^22, each exact in a double.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// std::to_chars's shortest text of a finite, non-integral value whose magnitude lies in
// [1e-8, 1e15), without its general algorithm, when that text has at most 15 significant digits
// and no exponent (the usual value of a table's column: a decimal text read into a double). Writes
// it into buf and returns its length; returns 0 for every other value, which to_chars writes.
//
// Two different decimals of at most 15 significant digits never read as the same double. So
// when the value's 15-digit rounding N x 10^-d reads back as the value (N / 10^d, both exact
// doubles, is one correctly rounded division: what reading the decimal gives), N without its
// trailing zeros is the one shortest decimal, and the only one of its length that reads back.
// to_chars writes it in fixed notation when that is no longer than the scientific one.
size_t ShortFixedReal(double value, char (&buf)[kRealTextSize]) {
    const double a = std::fabs(value);
    if (!(a >= 1e-8 && a < 1e15)) {
        return 0;
    }
    // a = m x 2^e2 with 1 <= m < 2 (a is a normal double here): floor(log10(a)) is
    // floor(e2 x log10(2)) or one more, and 10^d x a then has 15 or 16 integer digits.
    uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int e2 = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
    const int scaled = e2 * 1233;  // log10(2) ~ 1233 / 4096
    const int e10 = scaled >= 0 ? scaled / 4096 : -((-scaled + 4095) / 4096);
    int d = 14 - e10;
    if (d < 0 || d > 22) {
        return 0;
    }
    // Rounded to an integer near enough: a neighbour only fails the test below.
    long long n = static_cast<long long>(a * kExactPowersOfTen[d] + 0.5);
    if (n >= 1000000000000000LL) {
        if (--d < 0) {
            return 0;
        }
        n = static_cast<long long>(a * kExactPowersOfTen[d] + 0.5);
    }
    if (n <= 0 || n >= 1000000000000000LL || static_cast<double>(n) / kExactPowersOfTen[d] != a) {
        return 0;
    }
    while (n % 10 == 0) {
        n /= 10;
        --d;
    }
    if (d <= 0) {
        return 0;  // an integral value: not this path's
    }
    // The digits of n (at most 15), from the right, two at a time (a pair is written only while
    // at least 10 remains, so the first digit is never a pair's 0).
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[16];
    char* p = digits + sizeof digits;
    for (auto m = static_cast<uint64_t>(n); m != 0;) {
        if (m < 10) {
            *--p = static_cast<char>('0' + m);
            break;
        }
        const uint64_t q = m / 100;
        p -= 2;
        std::memcpy(p, kPairs + 2 * (m - q * 100), 2);
        m = q;
    }
    const size_t k = static_cast<size_t>(digits + sizeof digits - p);
    const int x = static_cast<int>(k) - 1 - d;  // the exponent of the scientific notation
    // Fixed: k + 1 characters when x >= 0, k + 1 - x below 1; scientific: k digits, the point
    // when k > 1, and "e-0x".
    if (x < 0 && (k > 1 ? -x > 4 : -x > 3)) {
        return 0;
    }
    char* out = buf;
    if (value < 0) {
        *out++ = '-';
    }
    const size_t nDecimals = static_cast<size_t>(d);
    if (x >= 0) {
        const size_t nInteger = k - nDecimals;
        std::memcpy(out, p, nInteger);
        out += nInteger;
        *out++ = '.';
        std::memcpy(out, p + nInteger, nDecimals);
        out += nDecimals;
    } else {
        *out++ = '0';
        *out++ = '.';
        const size_t nZeros = nDecimals - k;
        std::memset(out, '0', nZeros);
        out += nZeros;
        std::memcpy(out, p, k);
        out += k;
    }
    return static_cast<size_t>(out - buf);
}

}  // namespace

size_t RealText(double value, char (&buf)[kRealTextSize]) {
    if (std::isnan(value)) {
        std::memcpy(buf, "nan", 3);
        return 3;
    }
    if (std::isinf(value)) {
        if (value < 0) {
            std::memcpy(buf, "-inf", 4);
            return 4;
        }
        std::memcpy(buf, "inf", 3);
        return 3;
    }
    std::to_chars_result r;
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value));
    } else if (const size_t n = ShortFixedReal(value, buf); n != 0) {
        return n;
    } else {
        r = std::to_chars(buf, buf + sizeof buf, value);
    }
    return static_cast<size_t>(r.ptr - buf);
}

std::string RealText(double value) {
    char buf[kRealTextSize];
    return std::string(buf, RealText(value, buf));
}

std::string IsoDateText(int nYear, int nMonth, int nDay) {
    if (nYear < 1 || nYear > 9999 || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > 31) {
        return std::string();
    }
    const char text[10] = {static_cast<char>('0' + nYear / 1000),
                           static_cast<char>('0' + nYear / 100 % 10),
                           static_cast<char>('0' + nYear / 10 % 10),
                           static_cast<char>('0' + nYear % 10),
                           '-',
                           static_cast<char>('0' + nMonth / 10),
                           static_cast<char>('0' + nMonth % 10),
                           '-',
                           static_cast<char>('0' + nDay / 10),
                           static_cast<char>('0' + nDay % 10)};
    return std::string(text, sizeof text);
}

}  // namespace qv
