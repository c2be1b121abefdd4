// Rows of a table as cells, read through the library: alarm logs through LgaDbfFile into
// ALMEVENT records, event logs through LgeDbfFile into LOGEVENT2 records, any other table
// through the generic schema's field objects.
//
// The table stays open for reading (other openers are not denied) for the source's lifetime,
// and rows are read a block of about 64 KiB at a time. Memory does not grow with the table.
#ifndef QUORVEL_TOOLS_ROWSOURCE_H
#define QUORVEL_TOOLS_ROWSOURCE_H

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Cells.h"
#include "PlainText.h"
#include "QvTextEncoding.h"
#include "TableKind.h"

namespace qvtool {

class RowSource {
  public:
    virtual ~RowSource() = default;

    // Log tables: the record members of the table's revision, in record order. Generic tables:
    // the table's columns.
    const std::vector<Column>& Columns() const { return m_columns; }

    // Converts row nRow (from 0) into row (one cell per column). False when the row is not
    // wholly in the file (past the end, or still being written) or cannot be read.
    virtual bool Read(long nRow, Row& row) = 0;

    // The open table file's descriptor: for noticing a table that shrinks or is replaced.
    virtual int FileDescriptor() const = 0;

    // Opens the table at path as what identity says it is; text cells (and a generic table's
    // column names) are read through the decoder (a copy of it). Null, with a one-line reason,
    // when the library does not open it that way.
    static std::unique_ptr<RowSource> Open(const std::string& path, const TableIdentity& identity,
                                           const qv::TextDecoder& decoder, std::string& reason);

  protected:
    std::vector<Column> m_columns;
    qv::TextDecoder m_decoder;

    void UseDecoder(const qv::TextDecoder& decoder) {
        m_decoder = decoder;
        m_bKeepsAscii = m_decoder.KeepsAscii();
    }

    // The text up to its first NUL (at most size bytes), decoded, into the cell's own string.
    void SetText(Cell& cell, const char* p, size_t size) {
        cell.type = Cell::Type::kText;
        cell.bPlain = false;
        cell.text.clear();
        m_decoder.Decode(p, strnlen(p, size), cell.text);
    }

    // The same for bytes that stay where they are until the next Read: a plain text is its own
    // reading where the code page keeps ASCII, and the cell views it there.
    void SetTextInPlace(Cell& cell, const char* p, size_t size) {
        bool bPlain = false;
        const size_t n = m_bKeepsAscii ? ScanPlainText(p, size, bPlain) : strnlen(p, size);
        cell.type = Cell::Type::kText;
        cell.bPlain = bPlain;
        if (bPlain) {
            cell.plain = std::string_view(p, n);
        } else {
            cell.text.clear();
            m_decoder.Decode(p, n, cell.text);
        }
    }

  private:
    bool m_bKeepsAscii = false;
};

}  // namespace qvtool

#endif  // QUORVEL_TOOLS_ROWSOURCE_H
