// Helpers of the hardening suites: a temporary directory, whole-file bytes, a table image built
// byte by byte independently of the engine (so that it can lie in every field), reading an
// opened table's rows column by column through whatever fields the schema built, and a small
// three-column table schema with its record.
#ifndef QUORVEL_TESTS_HARDENING_HARDENINGUTIL_H
#define QUORVEL_TESTS_HARDENING_HARDENINGUTIL_H

#include <Quorvel32.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace qvhard {

using Bytes = std::vector<unsigned char>;

using TempDir = qvtest::TempDir;

// Whole-file bytes (the shared helpers under the names these suites use).
inline constexpr auto ReadBytes = &qvtest::ReadFileBytes;
inline constexpr auto WriteBytes = &qvtest::WriteFileBytes;
inline constexpr auto Exists = &qvtest::FileExists;

inline void Put16(Bytes& b, size_t off, unsigned v) {
    b.at(off) = static_cast<unsigned char>(v);
    b.at(off + 1) = static_cast<unsigned char>(v >> 8);
}

inline void Put32(Bytes& b, size_t off, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) {
        b.at(off + i) = static_cast<unsigned char>(v >> (8 * i));
    }
}

inline uint32_t Get32(const Bytes& b, size_t off) {
    return b.at(off) | (b.at(off + 1) << 8) | (b.at(off + 2) << 16) |
           (static_cast<uint32_t>(b.at(off + 3)) << 24);
}

// A dBASE III table image: header, descriptors, terminator, rows and the end byte, every length
// computed from the columns unless overridden.
class TableImage {
  public:
    struct Col {
        std::string name;
        unsigned char type;
        unsigned char width;
        unsigned char decimals;
    };

    TableImage& Column(const std::string& name, unsigned char type, unsigned char width,
                       unsigned char decimals = 0) {
        m_cols.push_back({name, type, width, decimals});
        return *this;
    }
    // One row from the columns' texts, each blank-padded or cut to its width.
    TableImage& Row(const std::vector<std::string>& texts) {
        std::string row = " ";
        for (size_t i = 0; i < m_cols.size(); ++i) {
            std::string t = i < texts.size() ? texts[i] : std::string();
            t.resize(m_cols[i].width, ' ');
            row += t;
        }
        m_rows.push_back(row);
        return *this;
    }
    size_t RowBytes() const {
        size_t n = 1;
        for (const Col& c : m_cols) {
            n += c.width;
        }
        return n;
    }
    size_t HeaderLength() const { return 32 * m_cols.size() + 33; }

    Bytes Build(bool bEofByte = true) const {
        std::vector<qvtest::TableColumn> columns;
        for (const Col& c : m_cols) {
            columns.push_back({c.name, static_cast<char>(c.type), c.width, c.decimals});
        }
        std::vector<Bytes> rows;
        for (const std::string& r : m_rows) {
            rows.emplace_back(r.begin(), r.end());
        }
        const unsigned char date[3] = {124, 3, 15};
        return qvtest::TableFileBytes(columns, rows, date, bEofByte);
    }

  private:
    std::vector<Col> m_cols;
    std::vector<std::string> m_rows;
};

// The value a field read from a column: text for 'C', the number otherwise.
struct Cell {
    char type = 0;
    std::string text;
    LONG number = 0;  // 'D' TIME32, 'L' 0/1, 'N'
    double real = 0;  // 'F'
};

// Converts row i of the read buffer column by column through the schema's fields. A member
// larger than any field writes (256 bytes) with a guard after it; guardOk turns false when a
// conversion wrote past what its type may.
inline std::vector<Cell> ReadCells(ZDbfFile& table, LONG i, bool* pGuardOk = nullptr) {
    std::vector<Cell> cells;
    ZDbfSchema* pSchema = table.GetSchema();
    unsigned char* row = table.GetReadBuffer()->GetRecordPtr(i);
    unsigned char* cursor = row + 1;
    bool ok = true;
    for (int f = 0; f < pSchema->GetSize(); ++f) {
        ZDbfField* pField = pSchema->GetField(f);
        if (pField == nullptr) {
            continue;
        }
        unsigned char member[256 + 16];
        std::memset(member, 0xA5, sizeof member);
        unsigned char* before = cursor;
        pField->ReadFromBuffer(cursor, member);
        ok = ok && cursor == before + pField->GetWidth();
        Cell c;
        c.type = pField->GetType();
        size_t used = 4;
        switch (c.type) {
            case 'C':
                c.text = reinterpret_cast<const char*>(member);
                used = size_t{pField->GetWidth()} + 1;
                break;
            case 'F':
                std::memcpy(&c.real, member, sizeof c.real);
                used = 8;
                break;
            default:
                std::memcpy(&c.number, member, sizeof c.number);
                break;
        }
        for (size_t k = used; k < sizeof member; ++k) {
            ok = ok && member[k] == 0xA5;
        }
        cells.push_back(c);
    }
    ok = ok && cursor <= row + table.GetRecordLength();
    if (pGuardOk != nullptr) {
        *pGuardOk = ok;
    }
    return cells;
}

// The record of the test table: a name, a count and a day.
struct Row {
    char name[11];
    LONG count;
    TIME32 day;
};

inline Row MakeRow(int i) {
    Row r = {};
    std::snprintf(r.name, sizeof r.name, "row %d", i);
    r.count = 100 * i - 7;
    r.day = 1710460800 + 86400 * i;
    return r;
}

// Three columns, C 10, N 5, D 8: 24-byte rows after a 129-byte header.
class RowSchema : public ZDbfSchema {
  public:
    void CreateFieldDesc() override {
        RemoveAllFields();
        SetField(0, new DbfStringField("NAME", 10, 1));
        SetField(1, new DbfNumericField("COUNT", 5, 0));
        SetField(2, new DbfDateField("DAY"));
    }
    void WriteToBuffer(unsigned char*& cursor, void* record) override {
        Row* r = static_cast<Row*>(record);
        *cursor++ = ' ';
        GetField(0)->WriteToBuffer(cursor, r->name);
        GetField(1)->WriteToBuffer(cursor, &r->count);
        GetField(2)->WriteToBuffer(cursor, &r->day);
    }
    void ReadFromBuffer(unsigned char*& cursor, void* record) override {
        Row* r = static_cast<Row*>(record);
        ++cursor;
        GetField(0)->ReadFromBuffer(cursor, r->name);
        GetField(1)->ReadFromBuffer(cursor, &r->count);
        GetField(2)->ReadFromBuffer(cursor, &r->day);
    }
};

// Local midnight of a calendar date, as the date column gives it.
inline LONG LocalMidnight(int year, int month, int day) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;
    return static_cast<LONG>(mktime(&t));
}

}  // namespace qvhard

#endif  // QUORVEL_TESTS_HARDENING_HARDENINGUTIL_H
