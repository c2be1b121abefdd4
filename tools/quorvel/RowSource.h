// Rows of a table as the tool's cells: a thin adapter over the library's cell reader
// (qv::CellReader), which decides what every column text is. Missing values and texts that are
// not values of their column both become null cells; the latter are counted (NotValues) for a
// note, and quorvel check tells each.
//
// The table stays open for reading (other openers are not denied) for the source's lifetime,
// and rows are read a block at a time. Memory does not grow with the table.
#ifndef QUORVEL_TOOLS_ROWSOURCE_H
#define QUORVEL_TOOLS_ROWSOURCE_H

#include <memory>
#include <string>
#include <vector>

#include "Cells.h"
#include "QvCellReader.h"
#include "QvOpenedTable.h"

namespace qvtool {

class RowSource {
  public:
    // Opens the planned table; null, with a one-line reason, when the library does not read it
    // (or it is not the planned table any more). plan must outlive the source.
    static std::unique_ptr<RowSource> Open(const qv::OpenedTable& plan, std::string& reason);

    // Log tables: the record members of the table's revision, in order. Other tables: the
    // table's columns, their names decoded.
    const std::vector<Column>& Columns() const { return m_columns; }

    // Converts row nRow (from 0) into row (one cell per column). False when the row is not
    // wholly in the file (past the end, or still being written) or cannot be read.
    bool Read(long long nRow, Row& row);

    // Cells read so far that are not values of their column's type (printed as null).
    long long NotValues() const { return m_nNotValues; }

    // Whether the file at the path is still the one open, holding nRows rows.
    qv::CellReader::FileState CheckFile(long long nRows) const {
        return m_reader.CheckFile(static_cast<uint64_t>(nRows));
    }

  private:
    explicit RowSource(const qv::OpenedTable& plan);

    qv::CellReader m_reader;
    std::vector<Column> m_columns;
    bool m_bKeepsAscii = false;
    long long m_nNotValues = 0;
};

}  // namespace qvtool

#endif  // QUORVEL_TOOLS_ROWSOURCE_H
