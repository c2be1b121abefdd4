// DbfCell: what one column text of a row is, read as its column type says (ZDbfField::ReadCell):
// a typed value, a missing value, or not a value (with the reason). The one reading of a column
// text that the cell reader, the row check, the tool and the Python package share.
//
// A cell views the row it was read from (pText): it is valid while that row's bytes stay where
// they are (a reader's next block replaces them).
#ifndef QUORVEL_DBF_DBFCELL_H
#define QUORVEL_DBF_DBFCELL_H

#include <cstddef>
#include <cstdint>

#include "QvPlatform.h"

struct DbfCell {
    // What a column of a type yields: the kind of its values (kMissing and kNotAValue aside).
    enum class Kind : unsigned char {
        kMissing,    // blanks, a column of '*' (how shapelib and GDAL write a NULL number), the
                     // empty date "00000000", the logical '?' (not known)
        kInteger,    // nInteger: exact, from the digits ('N' without decimals)
        kFloat,      // dReal ('F', and 'N' with decimals)
        kDate,       // nYear, nMonth, nDay: a day of the proleptic Gregorian calendar, 1-9999
        kLogical,    // nInteger 1 (T, t, Y, y) or 0 (F, f, N, n)
        kText,       // pText, nText: the bytes up to the first NUL, trailing blanks removed
        kNotAValue,  // pszReason; pText, nText: the whole column
    };

    Kind kind = Kind::kMissing;
    int64_t nInteger = 0;
    double dReal = 0.0;
    int nYear = 0;
    int nMonth = 0;
    int nDay = 0;
    const unsigned char* pText = nullptr;
    size_t nText = 0;
    // kNotAValue: what the text lacks, for messages ("is not a number"); a static string.
    const char* pszReason = nullptr;

    void SetMissing() { kind = Kind::kMissing; }
    void SetInteger(int64_t n) {
        kind = Kind::kInteger;
        nInteger = n;
    }
    void SetFloat(double d) {
        kind = Kind::kFloat;
        dReal = d;
    }
    void SetDate(int y, int m, int d) {
        kind = Kind::kDate;
        nYear = y;
        nMonth = m;
        nDay = d;
    }
    void SetLogical(bool b) {
        kind = Kind::kLogical;
        nInteger = b ? 1 : 0;
    }
    void SetText(const unsigned char* p, size_t n) {
        kind = Kind::kText;
        pText = p;
        nText = n;
    }
    void SetNotAValue(const unsigned char* p, size_t n, const char* pszWhy) {
        kind = Kind::kNotAValue;
        pText = p;
        nText = n;
        pszReason = pszWhy;
    }
};

#endif  // QUORVEL_DBF_DBFCELL_H
