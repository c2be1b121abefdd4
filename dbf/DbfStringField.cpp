/*
 * Converts 'C' columns between a row buffer and a member, in text or raw mode. The plain
 * conversions derive the member's size from the mode and pass it to the bounded ones, which do all
 * the copying and padding. TextLength and ReadCell look at a column without any member.
 */
#include "DbfStringField.h"

#include <algorithm>
#include <cstring>

#include "PlatformServices.h"
#include "TextColumn.h"

IMPLEMENT_DYNAMIC(DbfStringField, ZDbfField)

DbfStringField::DbfStringField(LPCSTR pszName, unsigned char nWidth, int bText)
    : ZDbfField(pszName, 'C', nWidth, 0), m_bText(bText) {}

DbfStringField::DbfStringField(const DbfFldDesc* desc) : ZDbfField(desc), m_bText(1) {}

DbfStringField::~DbfStringField() = default;

void DbfStringField::WriteToBuffer(unsigned char*& cursor, void* member) {
    // Text mode counts the terminator: a width of 10 means an 11-byte member.
    WriteToBufferBounded(cursor, member, m_bText == 1 ? size_t{m_nWidth} + 1 : m_nWidth);
}

void DbfStringField::ReadFromBuffer(unsigned char*& cursor, void* member) {
    ReadFromBufferBounded(cursor, member, m_bText == 1 ? size_t{m_nWidth} + 1 : m_nWidth);
}

void DbfStringField::WriteToBufferBounded(unsigned char*& cursor, const void* member,
                                          size_t nMemberSize) const {
    const size_t width = m_nWidth;
    const unsigned char* src = static_cast<const unsigned char*>(member);
    size_t n = 0;
    // A member of no bytes (a raw column of width 0) may be null: nothing is read from it.
    if (nMemberSize > 0) {
        if (m_bText == 1) {
            // A member without a terminator ends at its last byte, never beyond it.
            n = strnlen(reinterpret_cast<const char*>(src), nMemberSize);
            if (n > width) {
                // Cuts the text to a prefix of whole multibyte characters that fits in the width.
                n = QvMbsWholePrefix(src, width);
            }
        } else {
            // Raw mode copies up to the width or the member size, whichever is smaller; the
            // padding below fills the rest of the column with blanks.
            n = std::min(width, nMemberSize);
        }
        std::memcpy(cursor, src, n);
    }
    std::memset(cursor + n, ' ', width - n);
    cursor += width;
}

size_t DbfStringField::TextLength(const unsigned char* column, size_t width) {
    size_t len;
    size_t end;
    qv::TextColumnSpan(column, width, len, end);
    // The length handed over is the end position TextColumnSpan reports.
    return end;
}

void DbfStringField::ReadCell(const unsigned char* p, size_t n, DbfCell& cell) {
    // The blank padding first (a NUL is no blank): a NUL can only lie before it.
    const size_t filled = qv::TrimmedLength(p, n);
    // Because trimming stops at a NUL, any NUL lies within filled; the text before it is trimmed
    // again, so "AB  \0x" gives "AB".
    const void* nul = std::memchr(p, 0, filled);
    cell.SetText(p, nul != nullptr
                        ? qv::TrimmedLength(
                              p, static_cast<size_t>(static_cast<const unsigned char*>(nul) - p))
                        : filled);
}

void DbfStringField::ReadFromBufferBounded(unsigned char*& cursor, void* member,
                                           size_t nMemberSize) const {
    unsigned char* dst = static_cast<unsigned char*>(member);
    if (m_bText == 1) {
        qv::ReadTextColumn(cursor, m_nWidth, dst, nMemberSize);
    } else {
        qv::ReadRawColumn(cursor, m_nWidth, dst, nMemberSize);
    }
    // The cursor moves by the full width whatever the member size.
    cursor += m_nWidth;
}
