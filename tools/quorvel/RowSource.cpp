#include "RowSource.h"

#include "PlainText.h"

namespace qvtool {

RowSource::RowSource(const qv::OpenedTable& plan) : m_reader(plan) {
    for (const qv::CellColumn& c : plan.Columns()) {
        m_columns.push_back({c.name, c.chType, static_cast<int>(c.nWidth)});
    }
    m_bKeepsAscii = m_reader.Decoder().KeepsAscii();
}

std::unique_ptr<RowSource> RowSource::Open(const qv::OpenedTable& plan, std::string& reason) {
    std::unique_ptr<RowSource> source(new RowSource(plan));
    if (!source->m_reader.Open(reason)) {
        return nullptr;
    }
    return source;
}

bool RowSource::Read(long long nRow, Row& row) {
    if (nRow < 0 || !m_reader.ReadRow(static_cast<uint64_t>(nRow))) {
        return false;
    }
    row.resize(m_columns.size());
    DbfCell cell;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        Cell& out = row[i];
        m_reader.ReadCell(i, cell);
        switch (cell.kind) {
            case DbfCell::Kind::kInteger:
                out.SetInteger(cell.nInteger);
                break;
            case DbfCell::Kind::kFloat:
                out.SetReal(cell.dReal);
                break;
            case DbfCell::Kind::kDate:
                out.SetDate(cell.nYear, cell.nMonth, cell.nDay);
                break;
            case DbfCell::Kind::kLogical:
                out.SetBool(cell.nInteger != 0);
                break;
            case DbfCell::Kind::kText: {
                // A plain text is its own reading where the code page keeps ASCII: the cell
                // views the row's bytes, valid until the next Read.
                const char* p = reinterpret_cast<const char*>(cell.pText);
                bool bPlain = false;
                if (m_bKeepsAscii) {
                    ScanPlainText(p, cell.nText, bPlain);
                }
                out.type = Cell::Type::kText;
                out.bPlain = bPlain;
                if (bPlain) {
                    out.plain = std::string_view(p, cell.nText);
                } else {
                    out.text.clear();
                    m_reader.Decode(cell, out.text);
                }
                break;
            }
            case DbfCell::Kind::kNotAValue:
                ++m_nNotValues;
                out.SetNull();
                break;
            case DbfCell::Kind::kMissing:
                out.SetNull();
                break;
        }
    }
    return true;
}

}  // namespace qvtool
