// The tool's view of a row: named columns and one typed cell per column. Every row source (alarm,
// event and generic tables) produces these, and every output format consumes them.
#ifndef QUORVEL_TOOLS_CELLS_H
#define QUORVEL_TOOLS_CELLS_H

#include <string>
#include <string_view>
#include <vector>

namespace qvtool {

struct Column {
    std::string name;  // record member name for log tables, the column name otherwise
    char chType;       // the table column's type letter: 'C', 'D', 'F', 'L' or 'N'
    int nWidth;        // the table column's width
};

struct Cell {
    enum class Type : unsigned char {
        kNull,     // no value: missing (blank, '*', "00000000", '?') or not a value
        kText,     // text: bytes as stored, trailing blanks removed
        kInteger,  // integer
        kReal,     // floating point (may be NaN or infinite when a table says so)
        kBool,     // logical, in integer
        kDate,     // a calendar date, in integer: year x 10000 + month x 100 + day
    };
    Type type = Type::kNull;
    // kText: a plain text (PlainText.h, written as it stands) may be held as a view of the row
    // source's own bytes, valid until the source reads its next row; any other text is held in
    // text. Text() is the text either way.
    bool bPlain = false;
    std::string_view plain;
    std::string text;
    long long integer = 0;
    double real = 0.0;

    std::string_view Text() const { return bPlain ? plain : std::string_view(text); }

    void SetNull() { type = Type::kNull; }
    void SetText(const char* p, size_t n) {
        type = Type::kText;
        bPlain = false;
        text.assign(p, n);
    }
    void SetInteger(long long v) {
        type = Type::kInteger;
        integer = v;
    }
    void SetReal(double v) {
        type = Type::kReal;
        real = v;
    }
    void SetBool(bool v) {
        type = Type::kBool;
        integer = v ? 1 : 0;
    }
    void SetDate(int nYear, int nMonth, int nDay) {
        type = Type::kDate;
        integer = static_cast<long long>(nYear) * 10000 + nMonth * 100 + nDay;
    }
};

using Row = std::vector<Cell>;

}  // namespace qvtool

#endif  // QUORVEL_TOOLS_CELLS_H
