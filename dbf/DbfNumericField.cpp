/*
 * Converts 'N' columns between a row buffer and a 32-bit LONG member, and reads a column as an
 * exact 64-bit cell. Writing always goes through FormatNumericColumn. Reading first tries
 * ParseNumericColumn and, when that declines the text, copies it, normalises it and parses it with
 * strtol. ReadCell likewise tries a one-pass scan of the usual text before a full parse that tells
 * a missing value, a non-number, a fraction and an overflow apart. Each conversion advances the
 * cursor by exactly the column width.
 */
#include "DbfNumericField.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "NumberColumn.h"
#include "PlatformServices.h"
#include "TextScan.h"

IMPLEMENT_DYNAMIC(DbfNumericField, ZDbfField)

DbfNumericField::DbfNumericField(LPCSTR pszName, unsigned char nWidth, unsigned char nDecimals)
    : ZDbfField(pszName, 'N', nWidth, nDecimals) {}

DbfNumericField::DbfNumericField(const DbfFldDesc* desc) : ZDbfField(desc) {}

DbfNumericField::~DbfNumericField() = default;

namespace {

// Clamps strtol's result to the 32-bit range, so "3000000000" reads as INT32_MAX.
LONG Saturate(long value) {
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<LONG>(value);
}

}  // namespace

void DbfNumericField::WriteToBuffer(unsigned char*& cursor, void* member) {
    qv::FormatNumericColumn(qv::LoadUnaligned<LONG>(member), m_nWidth, cursor);
    cursor += m_nWidth;
}

void DbfNumericField::ReadFromBuffer(unsigned char*& cursor, void* member) {
    LONG value;
    if (!qv::ParseNumericColumn(cursor, m_nWidth, value)) {
        // The buffer holds a width of at most 255 bytes plus the terminator written after it.
        char text[256];
        QvMbsnbcpy(reinterpret_cast<unsigned char*>(text), cursor, m_nWidth);
        text[m_nWidth] = '\0';
        NormalizeFieldText(text);
        value = Saturate(std::strtol(text, nullptr, 10));
    }
    qv::StoreUnaligned<LONG>(member, value);
    cursor += m_nWidth;
}

bool DbfNumericField::IsValueText(const unsigned char* p, size_t n) {
    return qv::IsNumberText(p, n, false);
}

void DbfNumericField::ReadCell(const unsigned char* p, size_t n, DbfCell& cell) {
    // The usual text first, in one pass: blanks, an optional '-', at most 18 digits (no
    // overflow), blanks.
    {
        size_t i = 0;
        while (i < n && p[i] == ' ') {
            ++i;
        }
        const bool bNegative = i < n && p[i] == '-';
        i += bNegative ? 1 : 0;
        const size_t first = i;
        int64_t value = 0;
        // Eighteen digits stay below 10^18, well under 2^63, so the sum cannot overflow; a longer
        // number leaves this scan unfinished and goes to the full parse below.
        while (i < n && i - first < 18 && qv::IsDecimalDigit(p[i])) {
            value = value * 10 + (p[i] - '0');
            ++i;
        }
        // At least one digit, followed only by blanks: "  -42  " gives -42, while "+5" or "1.0"
        // falls through to the full parse.
        if (i > first && (i == n || p[i] == ' ')) {
            size_t k = i;
            while (k < n && p[k] == ' ') {
                ++k;
            }
            if (k == n) {
                cell.SetInteger(bNegative ? -value : value);
                return;
            }
        }
    }
    size_t i;
    size_t end;
    // Otherwise [i, end) is the span the rest of the parse must consume entirely.
    if (qv::IsMissingNumber(p, n, i, end)) {
        cell.SetMissing();
        return;
    }
    bool bNegative = false;
    if (p[i] == '+' || p[i] == '-') {
        bNegative = p[i] == '-';
        ++i;
    }
    // The magnitude may reach 2^63 (INT64_MIN's); one more digit past 2^63 is out of range.
    constexpr uint64_t kLimit = uint64_t{1} << 63;
    uint64_t magnitude = 0;
    size_t nDigits = 0;
    bool bBeyond = false;
    for (; i < end && qv::IsDecimalDigit(p[i]); ++i, ++nDigits) {
        const unsigned digit = static_cast<unsigned>(p[i] - '0');
        // Tests magnitude * 10 + digit > 2^63 without overflowing. The loop keeps counting digits
        // after that, so the rest of the text is still checked.
        if (magnitude > (kLimit - digit) / 10) {
            bBeyond = true;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    bool bFraction = false;
    if (i < end && p[i] == '.') {
        for (++i; i < end && qv::IsDecimalDigit(p[i]); ++i, ++nDigits) {
            // A fraction of zeros only is accepted, so "12.00" reads as 12.
            bFraction = bFraction || p[i] != '0';
        }
    }
    if (i != end || nDigits == 0) {
        cell.SetNotAValue(p, n, "is not a number");
    } else if (bFraction) {
        cell.SetNotAValue(p, n, "is not a whole number (the column has no decimals)");
    } else if (bBeyond || (!bNegative && magnitude == kLimit)) {
        cell.SetNotAValue(p, n, "is beyond the 64-bit integer range");
    } else {
        // The unsigned negation wraps, so a magnitude of 2^63 converts to INT64_MIN without signed
        // overflow.
        cell.SetInteger(bNegative ? static_cast<int64_t>(0 - magnitude)
                                  : static_cast<int64_t>(magnitude));
    }
}
