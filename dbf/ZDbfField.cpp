#include "ZDbfField.h"

#include <cstring>

#include "DbfBooleanField.h"
#include "DbfDateField.h"
#include "DbfFloatField.h"
#include "DbfNumericField.h"
#include "DbfStringField.h"
#include "TextScan.h"

IMPLEMENT_DYNAMIC(ZDbfField, CObject)

CString ZDbfField::DbfFldDesc::GetName() const {
    const void* nul = std::memchr(m_bytes, 0, kNameSize);
    size_t len =
        nul != nullptr ? static_cast<size_t>(static_cast<const BYTE*>(nul) - m_bytes) : kNameSize;
    return CString(reinterpret_cast<const char*>(m_bytes), static_cast<int>(len));
}

void ZDbfField::DbfFldDesc::SetName(LPCSTR pszName) {
    std::memset(m_bytes, 0, kNameSize);
    if (pszName != nullptr) {
        std::strncpy(reinterpret_cast<char*>(m_bytes), pszName, kNameSize - 1);
    }
}

ZDbfField::ZDbfField(LPCSTR pszName, char chType, unsigned char nWidth, unsigned char nDecimals)
    : m_strName(pszName), m_chType(chType), m_nWidth(nWidth), m_nDecimals(nDecimals) {}

ZDbfField::ZDbfField(const DbfFldDesc* desc)
    : m_strName(desc->GetName()),
      m_chType(desc->GetType()),
      m_nWidth(desc->GetWidth()),
      m_nDecimals(desc->GetDecimals()) {}

ZDbfField::~ZDbfField() = default;

void ZDbfField::WriteToBuffer(unsigned char*&, void*) {}

void ZDbfField::ReadFromBuffer(unsigned char*&, void*) {}

DbfCell::Kind ZDbfField::ValueKind() const {
    switch (m_chType) {
        case 'N':
            return m_nDecimals == 0 ? DbfCell::Kind::kInteger : DbfCell::Kind::kFloat;
        case 'F':
            return DbfCell::Kind::kFloat;
        case 'D':
            return DbfCell::Kind::kDate;
        case 'L':
            return DbfCell::Kind::kLogical;
        default:
            return DbfCell::Kind::kText;
    }
}

ZDbfField::CellFunction ZDbfField::GetCellFunction() const {
    switch (m_chType) {
        case 'N':
            return m_nDecimals == 0 ? &DbfNumericField::ReadCell : &DbfFloatField::ReadCell;
        case 'F':
            return &DbfFloatField::ReadCell;
        case 'D':
            return &DbfDateField::ReadCell;
        case 'L':
            return &DbfBooleanField::ReadCell;
        default:
            return &DbfStringField::ReadCell;
    }
}

void ZDbfField::ReadCell(const unsigned char* pText, DbfCell& cell) const {
    GetCellFunction()(pText, m_nWidth, cell);
}

ZDbfField::TextCheck ZDbfField::CheckText(const unsigned char* pText) const {
    if (qv::IsBlankText(pText, m_nWidth)) {
        return kBlank;
    }
    DbfCell cell;
    ReadCell(pText, cell);
    switch (cell.kind) {
        case DbfCell::Kind::kMissing:
            return kBlank;
        case DbfCell::Kind::kNotAValue:
            return kNotAValue;
        default:
            return kValue;
    }
}

const char* ZDbfField::NotAValueReason() const {
    switch (m_chType) {
        case 'N':
        case 'F':
            return "is not a number";
        case 'D':
            return "is not a date (YYYYMMDD)";
        case 'L':
            return "is not a logical (T, F, Y, N, ?)";
        default:
            return nullptr;
    }
}
