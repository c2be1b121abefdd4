// OpenedTable: one table made ready for reading: inspected once, its kind and layout revision
// known, its text encoding decided and a decoder opened for it, its columns named, and the file it
// is (device and file number) remembered. Every reader of its rows (CellReader, one per thread)
// is made from it and reads that same table or fails: the plan of a read is this one object.
//
// Columns are named as a reader of the table's kind expects: a log's by the record members of
// its revision ("date", "tagName", ...), any other table's by its descriptors' names decoded in
// the table's encoding. Each column's kind of value (DbfCell::Kind: integer, float, date,
// logical, text) follows from its descriptor alone.
#ifndef QUORVEL_LOGS_QVOPENEDTABLE_H
#define QUORVEL_LOGS_QVOPENEDTABLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "DbfCell.h"
#include "QvLayouts.h"
#include "QvTableInfo.h"
#include "QvTextEncoding.h"

namespace qv {

struct CellColumn {
    std::string name;       // the member's name (logs) or the column's name, decoded
    std::string tableName;  // the descriptor's name decoded (as messages name the column)
    char chType = 'C';      // the type letter as stored
    unsigned nWidth = 0;
    unsigned nDecimals = 0;
    unsigned nRowOffset = 0;  // first byte of the column in a row (the deletion flag is byte 0)
    DbfCell::Kind kind = DbfCell::Kind::kText;
    const LayoutColumn* pLayout = nullptr;  // a log's column: its row of the layout table
};

class QV_API OpenedTable {
  public:
    OpenedTable();
    ~OpenedTable();
    OpenedTable(const OpenedTable&);
    OpenedTable& operator=(const OpenedTable&);

    // Inspects the table at pszPath and plans its reading: the encoding is the caller's
    // (pszEncoding: a name ChooseEncoding takes) or, for null or "", the table's own (sidecar,
    // language driver, default). True when it can be read. False, with a one-line reason and
    // this object empty, when the file cannot be read, the engine refuses the table (its first
    // fatal problem), the encoding is not known, or the file was replaced while it was being
    // inspected. Raises nothing.
    bool Open(const char* pszPath, const char* pszEncoding, std::string& reason);
    // The same for a table the caller inspected already (info, as InspectTable gave it) and a
    // decoder it chose: the file's identity is taken now. False as above.
    bool Open(const char* pszPath, const TableInfo& info, const TextEncoding& encoding,
              const TextDecoder& decoder, std::string& reason);

    const std::string& Path() const { return m_strPath; }
    const TableInfo& Info() const { return m_info; }
    const TextEncoding& Encoding() const { return m_encoding; }
    // The opened decoder. Decoding changes its state: each thread decodes with a copy.
    const TextDecoder& Decoder() const { return m_decoder; }
    const std::vector<CellColumn>& Columns() const { return m_columns; }
    // The column called name (CellColumn::name), or -1.
    int FindColumn(const std::string& name) const;
    // A log's layout table, or null for any other table.
    const LogLayoutTable* Layout() const { return m_pLayout; }
    // The whole rows the inspection found: what a reader of the plan may read.
    uint64_t RowCount() const { return m_info.nRowsPresent; }
    // The file's identity when it was inspected (CFileStatus::m_nDevice, m_nFileId).
    uint64_t Device() const { return m_nDevice; }
    uint64_t FileId() const { return m_nFileId; }

  private:
    void Clear();
    bool Plan(std::string& reason);

    std::string m_strPath;
    TableInfo m_info;
    TextEncoding m_encoding;
    TextDecoder m_decoder;
    std::vector<CellColumn> m_columns;
    const LogLayoutTable* m_pLayout = nullptr;
    uint64_t m_nDevice = 0;
    uint64_t m_nFileId = 0;
};

}  // namespace qv

#endif  // QUORVEL_LOGS_QVOPENEDTABLE_H
