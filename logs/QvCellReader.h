// CellReader: the rows of an OpenedTable, cell by cell, as the column classes read them
// (ZDbfField::ReadCell): per row the deletion flag and, per column, an integer (exact, 64-bit),
// a float, a calendar date, a logical, a text (its bytes; Decode gives UTF-8), a missing value,
// or not a value with its reason, where the file holds it (Problem). The tool's dump, check and
// stats and the Python package all read rows through it.
//
// A reader reads the table its plan describes, or nothing: Open checks that the file at the
// plan's path is the same file (device and file number) with the same header and columns, and
// fails otherwise (a table replaced by rename meanwhile). Rows are read a block of about 1 MiB
// at a time through the table engine, from the open file; memory does not grow with the table.
// The plan must outlive the reader. A reader is one thread's: each thread makes its own.
#ifndef QUORVEL_LOGS_QVCELLREADER_H
#define QUORVEL_LOGS_QVCELLREADER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DbfCell.h"
#include "QvOpenedTable.h"
#include "ZDbfField.h"

class ZDbfFile;

namespace qv {

class QV_API CellReader {
  public:
    explicit CellReader(const OpenedTable& plan);
    ~CellReader();
    CellReader(const CellReader&) = delete;
    CellReader& operator=(const CellReader&) = delete;

    // Opens the plan's file for reading (other openers are not denied). False, with a one-line
    // reason, when it cannot be opened or is not the planned table any more (replaced, or its
    // header or columns changed). Raises nothing.
    bool Open(std::string& reason);
    void Close();

    // Makes row nRow (from 0) the current row. False when the row is not wholly in the file
    // (past its end, or cut short: still being written, or the file shrank) or cannot be read;
    // then no row is current. REQUIRES: Open succeeded.
    bool ReadRow(uint64_t nRow);

    // The current row's deletion flag: '*' marks a deleted row, ' ' a live one.
    unsigned char DeletionFlag() const { return m_pRow[0]; }
    bool IsDeleted() const { return m_pRow[0] == '*'; }
    // The current row's bytes (the flag, then the columns) and its offset in the file.
    const unsigned char* Row() const { return m_pRow; }
    uint64_t RowOffset() const;
    uint64_t CurrentRow() const { return m_nRow; }

    // Column i (of the plan's Columns()) of the current row. The cell views the row's bytes,
    // valid until the next ReadRow.
    void ReadCell(size_t i, DbfCell& cell) const {
        const Column& c = m_cells[i];
        c.pRead(m_pRow + c.nOffset, c.nWidth, cell);
    }

    // Appends the UTF-8 reading of a text cell (or of a not-a-value cell's column text) in the
    // plan's encoding to out; false when some bytes did not decode (they became U+FFFD).
    bool Decode(const DbfCell& cell, std::string& out);
    // The reader's own decoder (a copy of the plan's).
    TextDecoder& Decoder() { return m_decoder; }

    // The problem of a not-a-value cell of column i in the current row, as quorvel check
    // tells it: severity value, row, column, byte offset and the message
    //   column "Name": "text" is not a number
    // (the column's name and text decoded).
    Problem NotAValue(size_t i, const DbfCell& cell);

    // Whether the file at the plan's path is still the one open here, and whether it still holds
    // nRows rows: for a reader that follows a growing table.
    enum class FileState { kSame, kReplaced, kGone, kShrank };
    FileState CheckFile(uint64_t nRows) const;

  private:
    const OpenedTable& m_plan;
    TextDecoder m_decoder;
    std::unique_ptr<ZDbfFile> m_pFile;
    std::vector<const ZDbfField*> m_fields;  // the open table's field per column
    // How each column's cells are read: its field class's reading, its place and width.
    struct Column {
        ZDbfField::CellFunction pRead;
        unsigned nOffset;
        unsigned nWidth;
    };
    std::vector<Column> m_cells;
    const unsigned char* m_pRow = nullptr;
    uint64_t m_nRow = 0;
    uint64_t m_nFirst = 0;  // the read buffer's first row and count
    uint64_t m_nCount = 0;
};

}  // namespace qv

#endif  // QUORVEL_LOGS_QVCELLREADER_H
