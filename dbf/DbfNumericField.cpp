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
    qv::FormatNumericColumn(qv::LoadUnaligned<LONG>(member), m_nWidth, cursor);
    cursor += m_nWidth;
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
