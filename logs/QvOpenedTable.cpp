/*
 * OpenedTable inspects a table and plans how to read it. It records the file's identity, checking
 * that the file is unchanged between before and after inspection, decides the text encoding and
 * opens a decoder, and Plan turns each column descriptor into a named CellColumn. The second Open
 * accepts an inspection, encoding and decoder the caller already has, and takes the file's
 * identity at that call. Every failure path except an early return in the second Open calls Clear,
 * so a failed Open leaves the object empty. Readers later compare against the stored device and
 * file number.
 */
#include "QvOpenedTable.h"

#include <new>

#include "CFile.h"
#include "CFileStatus.h"
#include "ZDbfField.h"

namespace qv {

namespace {

// False when the path's status cannot be read. Otherwise both outputs are set from the file's
// status.
bool IdentityOf(const char* pszPath, uint64_t& nDevice, uint64_t& nFileId) {
    CFileStatus status;
    if (!CFile::GetStatus(pszPath, status)) {
        return false;
    }
    nDevice = status.m_nDevice;
    nFileId = status.m_nFileId;
    return true;
}

}  // namespace

OpenedTable::OpenedTable() = default;
OpenedTable::~OpenedTable() = default;
OpenedTable::OpenedTable(const OpenedTable&) = default;
OpenedTable& OpenedTable::operator=(const OpenedTable&) = default;

// Assigning a fresh default object resets every member, including the decoder, the columns and the
// layout pointer.
void OpenedTable::Clear() {
    *this = OpenedTable();
}

// A linear search comparing CellColumn::name, which is the member name for logs. The first match
// wins.
int OpenedTable::FindColumn(const std::string& name) const {
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool OpenedTable::Open(const char* pszPath, const char* pszEncoding, std::string& reason) {
    Clear();
    try {
        // The file's identity before and after the inspection: a table replaced in between is
        // not planned from two files.
        uint64_t nDevice = 0;
        uint64_t nFileId = 0;
        // A failure here is not reported at once. If InspectTable also fails, its reason is the
        // one the caller sees.
        const bool bKnown = IdentityOf(pszPath, nDevice, nFileId);
        if (!InspectTable(pszPath, m_info, reason)) {
            Clear();
            return false;
        }
        // A non-empty fatal reason means the engine refuses the table.
        reason = m_info.FatalReason();
        if (!reason.empty()) {
            Clear();
            return false;
        }
        // The identity must exist both before and after inspection and be the same both times. The
        // second reading stays in m_nDevice and m_nFileId for readers to compare against.
        if (!bKnown || !IdentityOf(pszPath, m_nDevice, m_nFileId) || m_nDevice != nDevice ||
            m_nFileId != nFileId) {
            Clear();
            reason = "the table was replaced while it was being inspected";
            return false;
        }
        // A null or empty name means the table's own encoding as inspection found it.
        if (pszEncoding == nullptr || *pszEncoding == '\0') {
            m_encoding = m_info.encoding;
        } else if (!ChooseEncoding(pszPath, m_info.nLanguageDriver, pszEncoding, m_encoding,
                                   reason)) {
            Clear();
            return false;
        }
        if (!m_decoder.Open(m_encoding.name, reason)) {
            Clear();
            return false;
        }
        m_strPath = pszPath;
        return Plan(reason);
    } catch (const std::bad_alloc&) {
        Clear();
        reason = "out of memory";
        return false;
    }
}

bool OpenedTable::Open(const char* pszPath, const TableInfo& info, const TextEncoding& encoding,
                       const TextDecoder& decoder, std::string& reason) {
    Clear();
    try {
        // The caller's inspection is reused, but a table the engine refuses is still rejected.
        if (info.Fatal()) {
            reason = info.FatalReason();
            return false;
        }
        if (!IdentityOf(pszPath, m_nDevice, m_nFileId)) {
            reason = "the table cannot be found now";
            return false;
        }
        m_strPath = pszPath;
        m_info = info;
        m_encoding = encoding;
        m_decoder = decoder;
        return Plan(reason);
    } catch (const std::bad_alloc&) {
        Clear();
        reason = "out of memory";
        return false;
    }
}

bool OpenedTable::Plan(std::string& reason) {
    // Only alarm and event tables get a layout. Every other kind is read by its descriptors alone.
    m_pLayout = m_info.kind == TableKind::kAlarm   ? &AlarmLayout()
                : m_info.kind == TableKind::kEvent ? &EventLayout()
                                                   : nullptr;
    const int nMembers = m_pLayout != nullptr ? m_pLayout->ColumnCount(m_info.nVersion) : 0;
    // A log must have exactly its revision's column count; the header gives 15 or 17 for alarms
    // and 10 or 12 for events. Tables without a layout skip this check.
    if (m_pLayout != nullptr && static_cast<int>(m_info.columns.size()) != nMembers) {
        Clear();
        reason = "the log's columns are not those of its layout revision";
        return false;
    }
    m_columns.reserve(m_info.columns.size());
    for (size_t i = 0; i < m_info.columns.size(); ++i) {
        const ColumnInfo& c = m_info.columns[i];
        CellColumn col;
        // Decoded in the table's encoding, so messages can name the column as stored.
        m_decoder.Decode(c.name.data(), c.name.size(), col.tableName);
        col.chType = c.chType;
        col.nWidth = c.nWidth;
        col.nDecimals = c.nDecimals;
        col.nRowOffset = c.nRowOffset;
        // The column's kind of value is its field class's to say, from the descriptor alone.
        const ZDbfField field(c.name.c_str(), c.chType, static_cast<unsigned char>(c.nWidth),
                              static_cast<unsigned char>(c.nDecimals));
        col.kind = field.ValueKind();
        if (m_pLayout != nullptr) {
            // Columns match layout rows by position, which the count check above keeps in range. A
            // log column is named by its record member.
            col.pLayout = &m_pLayout->pColumns[i];
            col.name = col.pLayout->pszMember;
        } else {
            col.name = col.tableName;
        }
        m_columns.push_back(std::move(col));
    }
    return true;
}

}  // namespace qv
