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

LONG Saturate(long value) {
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<LONG>(value);
}

}  // namespace

void DbfNumericField::WriteToBuffer(unsigned char*& cursor, void* member) {
    // "%*d" by hand: the digits right-aligned in the width, or their first width characters.
    const LONG value = qv::LoadUnaligned<LONG>(member);
    char digits[16];
    char* const end = digits + sizeof digits;
    char* p = end;
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *--p = '-';
    }
    const size_t width = m_nWidth;
    const size_t len = static_cast<size_t>(end - p);
    if (len >= width) {
        std::memcpy(cursor, p, width);
    } else {
        std::memset(cursor, ' ', width - len);
        std::memcpy(cursor + (width - len), p, len);
    }
    cursor += width;
}

void DbfNumericField::ReadFromBuffer(unsigned char*& cursor, void* member) {
    LONG value;
    if (!qv::ParseNumericColumn(cursor, m_nWidth, value)) {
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
