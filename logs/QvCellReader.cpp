/*
 * CellReader opens the table its OpenedTable plan describes through the table engine and serves
 * that table's rows one at a time. Open first checks that the file is still the planned one: the
 * same device and file number, header length, record length and column descriptors. It also
 * records, for each column, the field's cell-reading function together with the plan's byte offset
 * and width. ReadRow keeps one engine block of rows and refills it only when the requested row
 * falls outside that block. ReadCell, NotAValue and RowOffset all work on the current row, so they
 * need a successful ReadRow first.
 */
#include "QvCellReader.h"

#include <climits>
#include <new>

#include "CException.h"
#include "CFileStatus.h"
#include "ZDbfFile.h"
#include "ZDbfSchema.h"

namespace qv {

namespace {

// The engine's default block of rows (about 64 KiB).
constexpr LONG kBlockRows = -1;

}  // namespace

// The plan is held by reference and must outlive the reader. The decoder is a copy, so each reader
// decodes with its own state.
CellReader::CellReader(const OpenedTable& plan) : m_plan(plan), m_decoder(plan.Decoder()) {}

CellReader::~CellReader() {
    Close();
}

// The row pointer and block range are cleared before the file closes, so no pointer into the
// engine's buffer survives it. Close runs from the destructor and from every failed Open, so an
// engine exception while closing is deleted here instead of escaping.
void CellReader::Close() {
    m_pRow = nullptr;
    m_nCount = 0;
    m_fields.clear();
    m_cells.clear();
    if (m_pFile) {
        try {
            m_pFile->Close();
        } catch (CException* e) {
            e->Delete();
        }
        m_pFile.reset();
    }
}

bool CellReader::Open(std::string& reason) {
    // Closing first lets Open be called again: any earlier file, field list and cell list are
    // dropped.
    Close();
    const TableInfo& info = m_plan.Info();
    try {
        m_pFile.reset(new ZDbfFile(m_plan.Path().c_str(), new ZDbfSchema));
        if (!m_pFile->OpenTable(kBlockRows, 0, ZDbfFile::kOpenRead, nullptr, nullptr)) {
            reason = "the table engine refuses the table now (it was replaced or changed)";
            Close();
            return false;
        }
        if (!m_pFile->Open(m_plan.Path().c_str(), ZDbfFile::kOpenRead)) {
            reason = "the table cannot be opened now";
            Close();
            return false;
        }
        CFileStatus status;
        // The plan recorded the device and file number at inspection. A table replaced by rename
        // has another file number, so it fails here even though it sits at the same path.
        if (!m_pFile->GetStatus(status) || status.m_nDevice != m_plan.Device() ||
            status.m_nFileId != m_plan.FileId()) {
            reason = "the table was replaced while it was being read";
            Close();
            return false;
        }
        // The header and columns read by OpenTable are the plan's: the same shape of rows.
        bool bSame = m_pFile->GetHeaderLength() == info.nHeaderLength &&
                     m_pFile->GetRecordLength() == info.nRecordLength;
        ZDbfSchema& schema = *m_pFile->GetSchema();
        // Null fields are skipped, and k counts only the fields that were kept, so field k is
        // compared with the plan's column k. The first mismatch sets bSame false and stops the
        // loop. The cell's offset is taken from the plan, not from the field.
        for (int i = 0; bSame && i < schema.GetSize(); ++i) {
            const ZDbfField* f = schema.GetField(i);
            if (f == nullptr) {
                continue;
            }
            const size_t k = m_fields.size();
            bSame = k < info.columns.size() && f->GetType() == info.columns[k].chType &&
                    f->GetWidth() == info.columns[k].nWidth &&
                    f->GetDecimals() == info.columns[k].nDecimals &&
                    std::string(f->GetName().GetString()) == info.columns[k].name;
            m_fields.push_back(f);
            m_cells.push_back({f->GetCellFunction(),
                               k < info.columns.size() ? info.columns[k].nRowOffset : 0u,
                               f->GetWidth()});
        }
        // The count check also catches a table with fewer fields than the plan, which the loop
        // alone would accept.
        if (!bSame || m_fields.size() != info.columns.size()) {
            reason = "the table changed while it was being read (its header or columns differ)";
            Close();
            return false;
        }
        return true;
    } catch (CException* e) {
        e->Delete();
        reason = "the table cannot be read";
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
    }
    Close();
    return false;
}

bool CellReader::ReadRow(uint64_t nRow) {
    // A row inside the cached block needs no I/O. For example, with m_nFirst 1000 and m_nCount
    // 300, row 1150 is record 150 of the buffer. Testing nRow >= m_nFirst first keeps the unsigned
    // subtraction from wrapping.
    if (m_nCount != 0 && nRow >= m_nFirst && nRow - m_nFirst < m_nCount) {
        m_pRow = m_pFile->GetReadBuffer()->GetRecordPtr(static_cast<LONG>(nRow - m_nFirst));
        m_nRow = nRow;
        return true;
    }
    // Cleared before the refill, so a failed fill leaves no row current and an empty block.
    m_pRow = nullptr;
    m_nCount = 0;
    // The buffer is null when Open did not succeed, and then ReadRow returns false.
    ZDbfRecordBuffer* pBuf = m_pFile ? m_pFile->GetReadBuffer() : nullptr;
    // The engine counts rows in 32 bits.
    if (pBuf == nullptr || nRow > static_cast<uint64_t>(INT32_MAX) ||
        !m_pFile->FillReadBuffer(static_cast<LONG>(nRow)) || pBuf->GetCount() <= 0) {
        return false;
    }
    m_nFirst = nRow;
    // The block begins at nRow and holds as many rows as the engine filled, which can be fewer
    // than a full block near the end of the file.
    m_nCount = static_cast<uint64_t>(pBuf->GetCount());
    m_pRow = pBuf->GetRecordPtr(0);
    m_nRow = nRow;
    return true;
}

uint64_t CellReader::RowOffset() const {
    const TableInfo& info = m_plan.Info();
    // Computed in 64 bits. For example, header 322 and record length 630 put row 3 at 322 + 3 ×
    // 630 = 2212.
    return info.nHeaderLength + m_nRow * static_cast<uint64_t>(info.nRecordLength);
}

bool CellReader::Decode(const DbfCell& cell, std::string& out) {
    return m_decoder.Decode(reinterpret_cast<const char*>(cell.pText), cell.nText, out);
}

Problem CellReader::NotAValue(size_t i, const DbfCell& cell) {
    const CellColumn& col = m_plan.Columns()[i];
    Problem p;
    p.nRow = static_cast<int64_t>(m_nRow);
    p.nColumn = static_cast<int>(i);
    // The cell's byte offset in the file is the row's offset plus the column's offset within the
    // row.
    p.nOffset = RowOffset() + col.nRowOffset;
    p.severity = Severity::kValue;
    p.message = "column \"" + col.tableName +
                "\": " + QuoteColumnText(m_pRow + col.nRowOffset, col.nWidth, m_decoder) + " " +
                (cell.pszReason != nullptr ? cell.pszReason : "is not a value");
    return p;
}

// The checks run in order. A path that no longer resolves gives kGone. An open file whose identity
// differs from the path's gives kReplaced. A file too small for nRows whole rows gives kShrank.
// For example, header 322, record 630 and nRows 10 need at least 6622 bytes.
CellReader::FileState CellReader::CheckFile(uint64_t nRows) const {
    CFileStatus atPath;
    if (!CFile::GetStatus(m_plan.Path().c_str(), atPath)) {
        return FileState::kGone;
    }
    CFileStatus open;
    if (!m_pFile || !m_pFile->GetStatus(open) || open.m_nDevice != atPath.m_nDevice ||
        open.m_nFileId != atPath.m_nFileId) {
        return FileState::kReplaced;
    }
    const TableInfo& info = m_plan.Info();
    if (open.m_size < info.nHeaderLength + nRows * static_cast<uint64_t>(info.nRecordLength)) {
        return FileState::kShrank;
    }
    return FileState::kSame;
}

}  // namespace qv
