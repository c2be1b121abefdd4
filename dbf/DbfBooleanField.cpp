/*
 * Converts a dBASE 'L' column between its text and a 32-bit int, and classifies its text as a
 * cell. ReadCell relies on IsValueText for the classification. The cursor always advances by the
 * column's width, even when nothing is converted.
 */
#include "DbfBooleanField.h"

#include <cstring>

#include "TextScan.h"

IMPLEMENT_DYNAMIC(DbfBooleanField, ZDbfField)

DbfBooleanField::DbfBooleanField(LPCSTR pszName) : ZDbfField(pszName, 'L', 1, 0) {}

DbfBooleanField::DbfBooleanField(const DbfFldDesc* desc) : ZDbfField(desc) {}

DbfBooleanField::~DbfBooleanField() = default;

void DbfBooleanField::WriteToBuffer(unsigned char*& cursor, void* member) {
    if (m_nWidth > 0) {
        std::memset(cursor, ' ', m_nWidth);
        cursor[0] = qv::LoadUnaligned<int32_t>(member) != 0 ? 'T' : 'F';
    }
    cursor += m_nWidth;
}

void DbfBooleanField::ReadFromBuffer(unsigned char*& cursor, void* member) {
    int32_t value = 0;
    if (m_nWidth > 0) {
        const unsigned char c = cursor[0];
        value = (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 1 : 0;
    }
    qv::StoreUnaligned<int32_t>(member, value);
    cursor += m_nWidth;
}

void DbfBooleanField::ReadCell(const unsigned char* p, size_t n, DbfCell& cell) {
    // This runs before the IsValueText test, which would also accept '?' and blanks: those texts
    // must come out as missing, not as false.
    if (n == 0 || qv::IsBlankText(p, n) || (p[0] == '?' && qv::IsBlankText(p + 1, n - 1))) {
        cell.SetMissing();
    } else if (!IsValueText(p, n)) {
        cell.SetNotAValue(p, n, "is not a logical (T, F, Y, N, ?)");
    } else {
        cell.SetLogical(p[0] == 'T' || p[0] == 't' || p[0] == 'Y' || p[0] == 'y');
    }
}

bool DbfBooleanField::IsValueText(const unsigned char* p, size_t n) {
    if (n == 0) {
        return true;
    }
    // Checking p[0] for NUL comes first because strchr also matches the string's own terminator.
    return p[0] != '\0' && std::strchr("TtFfYyNn? ", p[0]) != nullptr &&
           qv::IsBlankText(p + 1, n - 1);
}
