#include "DbfFloatField.h"

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "NumberColumn.h"
#include "PlatformServices.h"
#include "TextScan.h"

IMPLEMENT_DYNAMIC(DbfFloatField, ZDbfField)

namespace {

// The longest text "%*.*f" can make for a width and a decimal count of at most 255: a sign, the
// 309 integer digits of the largest double, the separator and 255 decimals.
constexpr size_t kMaxFloatText = 1 + 309 + 1 + 255;

// Writes what snprintf(text, ..., "%*.*f", nWidth, nDecimals, value) writes and returns its
// length, for finite values and at most 27 decimals, in round-to-nearest and with a one-byte
// decimal point; returns 0 (nothing written) otherwise, and the caller asks snprintf. The sign is
// the sign bit, so -0.0 and negatives that round to zero print as "-0.00", as printf prints them.
size_t FormatFixed(double value, int nWidth, int nDecimals, char* text) {
    if (std::fegetround() != FE_TONEAREST) {
        return 0;
    }
    const char radix = QvNumericRadix();
    if (radix == '\0') {
        return 0;
    }
    qv::Uint128 n;
    bool bNegative;
    if (!qv::ScaleToFixed(value, nDecimals, n, bNegative)) {
        return 0;
    }

    // The digits of n, from the right.
    char digits[48];
    char* const end = digits + sizeof digits;
    char* p = end;
    constexpr uint64_t kTen19 = 10000000000000000000ULL;
    while (n > UINT64_MAX) {
        const qv::Uint128 q = n / kTen19;
        uint64_t chunk = static_cast<uint64_t>(n - q * kTen19);
        for (int k = 0; k < 19; ++k) {
            *--p = static_cast<char>('0' + chunk % 10);
            chunk /= 10;
        }
        n = q;
    }
    uint64_t low = static_cast<uint64_t>(n);
    do {
        *--p = static_cast<char>('0' + low % 10);
        low /= 10;
    } while (low != 0);
    const size_t nDigits = static_cast<size_t>(end - p);
    const size_t decimals = static_cast<size_t>(nDecimals);
    const size_t nInteger = nDigits > decimals ? nDigits - decimals : 1;
    const size_t len = (bNegative ? 1 : 0) + nInteger + (decimals > 0 ? 1 + decimals : 0);
    const size_t pad = static_cast<size_t>(nWidth) > len ? static_cast<size_t>(nWidth) - len : 0;

    char* out = text;
    std::memset(out, ' ', pad);
    out += pad;
    if (bNegative) {
        *out++ = '-';
    }
    if (nDigits > decimals) {
        std::memcpy(out, p, nInteger);
        p += nInteger;
    } else {
        *out = '0';
    }
    out += nInteger;
    if (decimals > 0) {
        *out++ = radix;
        const size_t nZeros = decimals > nDigits ? decimals - nDigits : 0;
        std::memset(out, '0', nZeros);
        std::memcpy(out + nZeros, p, decimals - nZeros);
        out += decimals;
    }
    return static_cast<size_t>(out - text);
}

}  // namespace

DbfFloatField::DbfFloatField(LPCSTR pszName, unsigned char nWidth, unsigned char nDecimals)
    : ZDbfField(pszName, 'F', nWidth, nDecimals) {
    QueryDecimalSeparator();
}

DbfFloatField::DbfFloatField(const DbfFldDesc* desc) : ZDbfField(desc) {
    QueryDecimalSeparator();
}

DbfFloatField::~DbfFloatField() = default;

void DbfFloatField::QueryDecimalSeparator() {
    m_szDecimalSep[0] = '.';
    m_szDecimalSep[1] = '\0';
    // On failure the buffer is left as it is: '.'.
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, m_szDecimalSep, sizeof m_szDecimalSep);
}

void DbfFloatField::WriteToBuffer(unsigned char*& cursor, void* member) {
    const double value = qv::LoadUnaligned<double>(member);
    const size_t width = m_nWidth;
    if (qv::PlainFloatReading(m_szDecimalSep[0], QvNumericRadix(), qv::RoundsToNearest()) &&
        qv::FormatFloatColumn(value, width, m_nDecimals, cursor)) {
        cursor += width;
        return;
    }
    char text[kMaxFloatText + 64];
    size_t len = FormatFixed(value, m_nWidth, m_nDecimals, text);
    if (len == 0) {
        int formatted = std::snprintf(text, sizeof text, "%*.*f", m_nWidth, m_nDecimals, value);
        len = formatted > 0 ? static_cast<size_t>(formatted) : 0;
        if (len >= sizeof text) {
            len = 0;  // cannot happen for widths and decimals of one byte; never trust a cut text
        }
    }
    text[len] = '\0';
    const char sep = m_szDecimalSep[0];
    const char* found = sep != '\0' ? std::strchr(text, sep) : nullptr;
    if (found != nullptr && sep != '.') {
        text[found - text] = '.';
    }
    if (found != nullptr && static_cast<size_t>(found - text) > width) {
        std::memset(cursor, '*', width);  // the integer part does not fit
    } else {
        const size_t n = len < width ? len : width;
        std::memcpy(cursor, text, n);
        std::memset(cursor + n, ' ', width - n);
    }
    cursor += width;
}

void DbfFloatField::ReadFromBuffer(unsigned char*& cursor, void* member) {
    double value;
    if (qv::ParseFloatColumn(cursor, m_nWidth, m_szDecimalSep[0], value)) {
        qv::StoreUnaligned<double>(member, value);
        cursor += m_nWidth;
        return;
    }
    char text[256];
    QvMbsnbcpy(reinterpret_cast<unsigned char*>(text), cursor, m_nWidth);
    text[m_nWidth] = '\0';
    NormalizeFieldText(text);
    if (QvMbschr(reinterpret_cast<const unsigned char*>(text), '*') != nullptr) {
        value = DBL_MAX;  // the column overflowed when it was written
    } else {
        const char sep = m_szDecimalSep[0];
        if (sep != '.') {
            char* dot = std::strchr(text, '.');
            if (dot != nullptr) {
                *dot = sep;
            }
        }
        value = std::strtod(text, nullptr);
    }
    qv::StoreUnaligned<double>(member, value);
    cursor += m_nWidth;
}

bool DbfFloatField::IsValueText(const unsigned char* p, size_t n) {
    return qv::IsNumberText(p, n, true);
}

void DbfFloatField::ReadCell(const unsigned char* p, size_t n, DbfCell& cell) {
    double value = 0.0;
    // The usual column text (blanks, a sign, digits with at most one point) in one pass on the
    // row conversion's own fast path, which takes nothing else; a 0 may have been a blank column.
    if (qv::ParseFloatColumn(p, n, true, value) && (value != 0.0 || !qv::IsBlankText(p, n))) {
        cell.SetFloat(value);
        return;
    }
    size_t i;
    size_t end;
    if (qv::IsMissingNumber(p, n, i, end)) {
        cell.SetMissing();
        return;
    }
    if (!qv::IsNumberText(p + i, end - i, true)) {
        cell.SetNotAValue(p, n, "is not a number");
        return;
    }
    // The rest, exponents among them, through fast_float, which rounds as strtod does in the
    // C locale.
    {
        const bool bNegative = p[i] == '-';
        const size_t at = (p[i] == '+' || p[i] == '-') ? i + 1 : i;
        const fast_float::from_chars_result parsed = fast_float::from_chars(
            reinterpret_cast<const char*>(p + at), reinterpret_cast<const char*>(p + end), value);
        if (parsed.ptr != reinterpret_cast<const char*>(p + end) ||
            (parsed.ec != std::errc() && parsed.ec != std::errc::result_out_of_range)) {
            cell.SetNotAValue(p, n, "is not a number");
            return;
        }
        value = bNegative ? -value : value;
    }
    if (!std::isfinite(value)) {
        cell.SetNotAValue(p, n, "is beyond the range of a double");
        return;
    }
    cell.SetFloat(value);
}
