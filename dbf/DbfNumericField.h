// DbfNumericField: an 'N' column, value a 32-bit signed integer (LONG) at member.
//
// Writing formats the value as a decimal integer right-aligned in the width; a longer text is cut
// to its first width characters (so 1234567 in 5 columns is stored as 12345). The decimal count
// plays no part. Reading parses like atol: leading blanks, an optional sign, digits up to the
// first other character (a fraction is dropped), 0 when there is no number. A number beyond the
// 32-bit range reads as the nearest 32-bit limit.
#ifndef QUORVEL_DBF_DBFNUMERICFIELD_H
#define QUORVEL_DBF_DBFNUMERICFIELD_H

#include "ZDbfField.h"

class QV_API DbfNumericField : public ZDbfField {
    DECLARE_DYNAMIC(DbfNumericField)
  public:
    DbfNumericField(LPCSTR pszName, unsigned char nWidth, unsigned char nDecimals);
    explicit DbfNumericField(const DbfFldDesc* desc);
    ~DbfNumericField() override;

    void WriteToBuffer(unsigned char*& cursor, void* member) override;
    void ReadFromBuffer(unsigned char*& cursor, void* member) override;
    // A number as dBASE stores it, with blanks around it: [+-]digits[.digits], or a column of
    // '*' (the value overflowed when it was written).
    static bool IsValueText(const unsigned char* p, size_t n);
    // The n column bytes at p as a cell of an integer column ('N' without decimals): the exact
    // 64-bit value of [+-]digits (a fraction of zeros allowed), blanks around it. Missing for
    // blanks and a column of '*'; not a value for any other text, a fraction that is not zero
    // and a number beyond the 64-bit range.
    static void ReadCell(const unsigned char* p, size_t n, DbfCell& cell);
};

#endif  // QUORVEL_DBF_DBFNUMERICFIELD_H
