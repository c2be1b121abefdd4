/*
 * Inspects a table file and records each defect as a Problem (offset, optional row and column,
 * severity) in a TableInfo, then can walk its rows for bad cells. InspectTable opens the file
 * through the engine with a generic schema and works in order: header, descriptor scan, geometry
 * (only when the scan was accepted), rows and tail bytes, then log kind and widths (each only
 * while nothing is fatal), and finally the text encoding. CheckRows depends on that TableInfo: it
 * refuses a fatal table, reopens it through OpenedTable and CellReader, and passes each row or
 * cell problem to a callback that can stop the walk. The quoting helpers make short printable
 * excerpts for those messages.
 */
#include "QvTableInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "CMemoryException.h"
#include "FileReplace.h"
#include "QvCellReader.h"
#include "QvOpenedTable.h"
#include "SchemaVersion.h"
#include "ZDbfFile.h"

namespace qv {

namespace {

// Formats a value as "0x" and at least two upper-case hex digits. For example, 13 gives "0x0D".
// Callers pass single bytes, whose four characters fit the buffer.
std::string Hex(unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", value);
    return buf;
}

// Appends one problem. A row or column left at -1 ties it to neither, as with header faults.
void Add(TableInfo& info, Severity severity, uint64_t nOffset, std::string message,
         int64_t nRow = -1, int nColumn = -1) {
    Problem p;
    p.nOffset = nOffset;
    p.nRow = nRow;
    p.nColumn = nColumn;
    p.severity = severity;
    p.message = std::move(message);
    info.problems.push_back(std::move(p));
}

// The header values of the image the engine read.
void TakeHeader(const DbfHeader& h, TableInfo& info) {
    // The version and language-driver bytes are taken raw; the year is stored as an offset from
    // 1900, so 124 gives 2024.
    info.nVersionByte = h.m_bytes[DbfHeader::kVersionOffset];
    info.nYear = 1900 + h.GetYear();
    info.nMonth = h.GetMonth();
    info.nDay = h.GetDay();
    info.nRecordCount = h.GetNumRecords();
    info.nHeaderLength = h.GetHeaderLength();
    info.nRecordLength = h.GetRecordLength();
    info.nLanguageDriver = h.m_bytes[DbfHeader::kLanguageDriverOffset];
}

// Offsets start at 1 because byte 0 of each row is the deletion flag that CheckRows tests. Widths
// 10 and 4 give offsets 1 and 11 and nRowBytes 15. A null field is skipped without advancing the
// offset.
void TakeColumns(const ZDbfSchema& schema, TableInfo& info) {
    unsigned offset = 1;
    for (int i = 0; i < schema.GetSize(); ++i) {
        const ZDbfField* f = schema.GetField(i);
        if (f == nullptr) {
            continue;
        }
        ColumnInfo c;
        c.name = f->GetName().GetString();
        c.chType = f->GetType();
        c.nWidth = f->GetWidth();
        c.nDecimals = f->GetDecimals();
        c.nRowOffset = offset;
        offset += c.nWidth;
        info.columns.push_back(c);
    }
    info.nRowBytes = offset;
}

// Fatal problems of the descriptor scan, as ReadFieldDescs ended it.
void ReportScan(const ZDbfSchema::DescriptorScan& scan, TableInfo& info) {
    // The offset just after the last descriptor read, where the 0x0D terminator stands when the
    // scan is accepted.
    const uint64_t at =
        DbfHeader::kSize + uint64_t{ZDbfField::DbfFldDesc::kSize} * scan.nDescriptors;
    // The scan reads descriptors until the terminator whatever the header length says; a scan
    // that ran past a plausible header length missed the terminator there.
    if (scan.outcome != ZDbfSchema::DescriptorScan::kAccepted &&
        info.nHeaderLength > DbfHeader::kSize && at >= info.nHeaderLength - 1 &&
        at < info.nFileSize) {
        // Reported at the header's last byte, where the terminator belongs. The outcome-specific
        // messages below are then left out.
        Add(info, Severity::kFatal, info.nHeaderLength - 1,
            "no 0x0D descriptor terminator before the rows begin at offset " +
                std::to_string(info.nHeaderLength));
        return;
    }
    switch (scan.outcome) {
        case ZDbfSchema::DescriptorScan::kAccepted:
            info.nTerminatorOffset = static_cast<int64_t>(at);
            break;
        // When the offset has reached the file size, the file ended between descriptors; otherwise
        // it ended inside one, counted from 1.
        case ZDbfSchema::DescriptorScan::kFileEnds:
            Add(info, Severity::kFatal, at,
                at >= info.nFileSize
                    ? "the file ends inside the column descriptors (no 0x0D terminator)"
                    : "the file ends inside the descriptor of column " +
                          std::to_string(scan.nDescriptors + 1));
            break;
        case ZDbfSchema::DescriptorScan::kTooMany:
            Add(info, Severity::kFatal, at,
                "more than " + std::to_string(ZDbfSchema::kMaxFields) + " column descriptors");
            break;
        case ZDbfSchema::DescriptorScan::kRefused:
            // The message counts columns from 1, while the problem's column index is zero-based.
            Add(info, Severity::kFatal, at,
                "column " + std::to_string(scan.nDescriptors + 1) + " has type " +
                    Hex(scan.chRefusedType) + ", not one of C, D, F, L, N",
                -1, scan.nDescriptors);
            break;
    }
}

// Called only after an accepted scan. A record longer than its columns stays readable, so it is
// damage: length 20 with 15 column bytes is reported, not refused.
void ReportGeometry(ZDbfFile::GeometryFault fault, TableInfo& info) {
    const std::string recLen = std::to_string(info.nRecordLength);
    switch (fault) {
        case ZDbfFile::kGeometryOk:
            if (info.nRecordLength > info.nRowBytes) {
                Add(info, Severity::kDamage, DbfHeader::kRecordLengthOffset,
                    "the record length " + recLen + " is longer than the columns' " +
                        std::to_string(info.nRowBytes) + " bytes");
            }
            break;
        case ZDbfFile::kRecordLengthZero:
            Add(info, Severity::kFatal, DbfHeader::kRecordLengthOffset, "the record length is 0");
            break;
        case ZDbfFile::kRecordShorterThanColumns:
            Add(info, Severity::kFatal, DbfHeader::kRecordLengthOffset,
                "the record length " + recLen + " is shorter than the columns' " +
                    std::to_string(info.nRowBytes) + " bytes");
            break;
        case ZDbfFile::kHeaderInsideDescriptors:
            // The offset named is where the terminator sits, the last byte of the descriptor
            // block.
            Add(info, Severity::kFatal, DbfHeader::kHeaderLengthOffset,
                "the header length " + std::to_string(info.nHeaderLength) +
                    " ends before the descriptor terminator at offset " +
                    std::to_string(
                        ZDbfFile::DescriptorBlockEnd(static_cast<WORD>(info.columns.size())) - 1));
            break;
    }
}

// Rows present, what follows them, and the count's agreement with them.
void ReportRows(ZDbfFile& file, TableInfo& info) {
    // A file shorter than its header length holds no rows. This is damage rather than fatal, and
    // nothing more about rows is checked.
    if (info.nFileSize < info.nHeaderLength) {
        Add(info, Severity::kDamage, info.nFileSize,
            "the file ends before the rows begin at offset " + std::to_string(info.nHeaderLength));
        return;
    }
    const uint64_t body = info.nFileSize - info.nHeaderLength;
    // Stays 0 when there is no body or the one-byte read fails.
    BYTE last = 0;
    if (body > 0) {
        file.Seek(static_cast<LONGLONG>(info.nFileSize - 1), CFile::begin);
        if (file.Read(&last, 1) != 1) {
            last = 0;
        }
    }
    // The rows the engine reads: with one-byte rows the end byte is no row.
    info.nRowsPresent = ZDbfFile::WholeRows(body, static_cast<WORD>(info.nRecordLength), last);
    // Whatever WholeRows does not count as rows is tail. For example, if it counts 3 rows of 20 in
    // a 61-byte body, 1 tail byte remains.
    info.nTailBytes = body - info.nRowsPresent * info.nRecordLength;
    // The header count is signed, so a negative value is reported apart from a plain mismatch.
    if (info.nRecordCount < 0) {
        Add(info, Severity::kDamage, DbfHeader::kNumRecordsOffset,
            "the header's record count is negative (" + std::to_string(info.nRecordCount) + ")");
    } else if (static_cast<uint64_t>(info.nRecordCount) != info.nRowsPresent) {
        Add(info, Severity::kDamage, DbfHeader::kNumRecordsOffset,
            "the header counts " + std::to_string(info.nRecordCount) + " rows, but " +
                std::to_string(info.nRowsPresent) + " whole rows are in the file");
    }

    const uint64_t start = info.nHeaderLength + info.nRowsPresent * info.nRecordLength;
    std::vector<BYTE> tail(static_cast<size_t>(info.nTailBytes));
    if (!tail.empty()) {
        file.Seek(static_cast<LONGLONG>(start), CFile::begin);
        // A short read shrinks the tail to what was actually read, possibly to nothing.
        tail.resize(file.Read(tail.data(), static_cast<UINT>(tail.size())));
    }
    // With no tail bytes, the end byte is missing unless the table is empty both by count and by
    // rows.
    if (tail.empty()) {
        info.tail = Tail::kNothing;
        // A table that was created and never appended to has no end byte.
        if (info.nRowsPresent != 0 || info.nRecordCount != 0) {
            Add(info, Severity::kDamage, start, "the end byte 0x1A is missing after the last row");
        }
        return;
    }
    // A run of 0x1A bytes is counted. If it fills the tail, there are one or several end bytes;
    // otherwise the first byte that is not 0x1A is where the stray bytes begin.
    if (tail[0] == ZDbfFile::kEofMarker) {
        size_t ends = 1;
        while (ends < tail.size() && tail[ends] == ZDbfFile::kEofMarker) {
            ++ends;
        }
        if (ends == tail.size()) {
            info.tail = ends == 1 ? Tail::kEndByte : Tail::kEndBytes;
            if (ends > 1) {
                Add(info, Severity::kDamage, start,
                    "the end byte 0x1A is there " + std::to_string(ends) +
                        " times instead of once");
            }
        } else {
            info.tail = Tail::kStrayBytes;
            Add(info, Severity::kDamage, start + ends,
                std::to_string(tail.size() - ends) + " stray bytes follow the end byte 0x1A");
        }
        return;
    }
    // The tail does not start with 0x1A, so it is part of a row. A final 0x1A is not counted as
    // row data: 8 tail bytes ending in 0x1A with record length 20 read "7 of 20 bytes, then the
    // end byte 0x1A". The row index is the one after the last whole row.
    info.tail = Tail::kCutRow;
    size_t present = tail.size();
    const bool bEndAfter = tail.back() == ZDbfFile::kEofMarker;
    if (bEndAfter) {
        --present;
    }
    Add(info, Severity::kDamage, start,
        "the last row is cut short: " + std::to_string(present) + " of " +
            std::to_string(info.nRecordLength) + " bytes" +
            (bEndAfter ? ", then the end byte 0x1A" : ", and no end byte 0x1A"),
        static_cast<int64_t>(info.nRowsPresent));
}

// Alarm or event log, its revision, and whose widths its columns have.
void TakeKind(const char* pszPath, TableInfo& info) {
    // The alarm revision is tried first, and the event revision only when that gives 0. When
    // neither matches, kind, version and widths keep their defaults.
    const int alarm = LgaSchemaVersion(CString(pszPath));
    const int event = alarm == 0 ? LgeSchemaVersion(CString(pszPath)) : 0;
    if (alarm == 0 && event == 0) {
        return;
    }
    info.kind = alarm != 0 ? TableKind::kAlarm : TableKind::kEvent;
    info.nVersion = alarm != 0 ? alarm : event;
    const LogLayoutTable& layout = LayoutOf(alarm != 0 ? LogKind::kAlarm : LogKind::kEvent);
    info.widths = Widths::kOther;
    // Current widths are tried before legacy ones. Both the column count and every width must
    // match the log's layout for that revision; otherwise the widths stay kOther.
    for (RecordLayout l : {RecordLayout::kCurrent, RecordLayout::kLegacy}) {
        bool same = static_cast<int>(info.columns.size()) == layout.ColumnCount(info.nVersion);
        for (size_t i = 0; same && i < info.columns.size(); ++i) {
            same = info.columns[i].nWidth == layout.pColumns[i].Width(l, info.nVersion);
        }
        if (same) {
            info.widths = l == RecordLayout::kCurrent ? Widths::kCurrent : Widths::kLegacy;
            return;
        }
    }
}

}  // namespace

const char* SeverityName(Severity severity) {
    switch (severity) {
        case Severity::kFatal:
            return "fatal";
        case Severity::kDamage:
            return "damage";
        case Severity::kValue:
            return "value";
    }
    // Values outside the enum give an empty name.
    return "";
}

const char* TableKindName(TableKind kind) {
    return kind == TableKind::kAlarm ? "alarm" : kind == TableKind::kEvent ? "event" : "table";
}

const char* WidthsName(Widths widths) {
    switch (widths) {
        case Widths::kCurrent:
            return "current";
        case Widths::kLegacy:
            return "legacy";
        case Widths::kOther:
            return "other";
        case Widths::kNone:
            return "none";
    }
    return "";
}

bool TableInfo::Fatal() const {
    for (const Problem& p : problems) {
        if (p.severity == Severity::kFatal) {
            return true;
        }
    }
    return false;
}

// The first fatal message in problem order, or empty when there is none.
std::string TableInfo::FatalReason() const {
    for (const Problem& p : problems) {
        if (p.severity == Severity::kFatal) {
            return p.message;
        }
    }
    return std::string();
}

// Maps the CFileException causes a caller is likely to meet to short texts; any other cause is
// given by number.
std::string DescribeOpenFailure(int nCause) {
    switch (nCause) {
        case CFileException::fileNotFound:
            return "No such file or directory";
        case CFileException::badPath:
            return "the path is not valid";
        case CFileException::accessDenied:
            return "Permission denied";
        case CFileException::tooManyOpenFiles:
            return "too many open files";
        default:
            return "cannot be opened (cause " + std::to_string(nCause) + ")";
    }
}

namespace {

// The text's bounds without its leading and trailing blanks.
void StripBlanks(const unsigned char* p, size_t n, size_t& begin, size_t& end) {
    // Trailing blanks are removed first, so an all-blank text ends with begin and end both 0.
    end = n;
    while (end > 0 && p[end - 1] == ' ') {
        --end;
    }
    begin = 0;
    while (begin < end && p[begin] == ' ') {
        ++begin;
    }
}

}  // namespace

// Shows at most 40 bytes of the stripped text, with bytes outside printable ASCII shown as '?'. A
// 45-byte text shows 40 bytes followed by "...".
std::string QuoteColumnText(const unsigned char* p, size_t n) {
    std::string out = "\"";
    size_t begin;
    size_t end;
    StripBlanks(p, n, begin, end);
    for (size_t i = begin; i < end && i < begin + 40; ++i) {
        out += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '?';
    }
    if (end - begin > 40) {
        out += "...";
    }
    return out + "\"";
}

// Quotes the decoded UTF-8 text. Characters are counted by lead bytes (those not of the form
// 10xxxxxx); when a 41st character would begin, "..." is added and the loop stops. Control
// characters become '?', while multibyte characters pass through whole.
std::string QuoteColumnText(const unsigned char* p, size_t n, TextDecoder& decoder) {
    if (decoder.KeepsBytes()) {
        return QuoteColumnText(p, n);
    }
    size_t begin;
    size_t end;
    StripBlanks(p, n, begin, end);
    std::string text;
    decoder.Decode(reinterpret_cast<const char*>(p + begin), end - begin, text);
    std::string out = "\"";
    size_t nChars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool bLead = (c & 0xC0) != 0x80;
        if (bLead && nChars++ == 40) {
            out += "...";
            break;
        }
        out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    return out + "\"";
}

// Without a decoder, texts are not checked for their encoding.
bool CheckRows(const char* pszPath, const TableInfo& info,
               const std::function<bool(const Problem&)>& report, std::string& reason) {
    return CheckRows(pszPath, info, nullptr, report, reason);
}

bool CheckRows(const char* pszPath, const TableInfo& info, TextDecoder* pDecoder,
               const std::function<bool(const Problem&)>& report, std::string& reason) {
    // A table with a fatal problem is refused, giving its first fatal message as the reason.
    if (info.Fatal()) {
        reason = info.FatalReason();
        return false;
    }
    try {
        // Without a decoder (or with one that keeps bytes) texts are not checked and messages
        // quote the bytes.
        TextDecoder decoder;
        TextEncoding encoding;
        // The caller's decoder is copied only when it decodes; otherwise a byte-keeping decoder is
        // opened, and a failure there returns its own reason.
        if (pDecoder != nullptr && !pDecoder->KeepsBytes()) {
            decoder = *pDecoder;
            encoding.name = decoder.Name();
        } else if (!decoder.Open(kBytesEncoding, reason)) {
            return false;
        }
        const bool bCheckTexts = !decoder.KeepsBytes();
        OpenedTable plan;
        if (!plan.Open(pszPath, info, encoding, decoder, reason)) {
            return false;
        }
        CellReader reader(plan);
        if (!reader.Open(reason)) {
            return false;
        }
        const std::vector<CellColumn>& columns = plan.Columns();
        DbfCell cell;
        // Walks only the whole rows the inspection counted. A failed read means the file has
        // shrunk since then.
        for (uint64_t nRow = 0; nRow < info.nRowsPresent; ++nRow) {
            if (!reader.ReadRow(nRow)) {
                reason = "the file shrank while it was being checked";
                return false;
            }
            const unsigned char* row = reader.Row();
            Problem p;
            p.nRow = static_cast<int64_t>(nRow);
            p.nOffset = reader.RowOffset();
            p.severity = Severity::kDamage;
            // A report callback returning false stops the walk, and CheckRows still returns true:
            // stopping is not failure.
            if (row[0] == ZDbfFile::kEofMarker) {
                p.message = "the end byte 0x1A stands where this row begins, inside the rows";
                if (!report(p)) {
                    return true;
                }
            } else if (row[0] != ' ' && row[0] != '*') {
                p.message = "deletion flag " + Hex(row[0]) + " is neither blank nor '*'";
                if (!report(p)) {
                    return true;
                }
            }
            // Cells that are not values go through the reader's own message. In text columns,
            // FirstInvalid returns the width when every byte decodes, or the index of the first
            // bad byte, which then locates the problem's file offset.
            for (size_t i = 0; i < columns.size(); ++i) {
                reader.ReadCell(i, cell);
                if (cell.kind == DbfCell::Kind::kNotAValue) {
                    if (!report(reader.NotAValue(i, cell))) {
                        return true;
                    }
                } else if (bCheckTexts && columns[i].chType == 'C') {
                    const CellColumn& col = columns[i];
                    const char* text = reinterpret_cast<const char*>(row + col.nRowOffset);
                    const size_t bad = decoder.FirstInvalid(text, col.nWidth);
                    if (bad != col.nWidth) {
                        Problem v;
                        v.nRow = static_cast<int64_t>(nRow);
                        v.nColumn = static_cast<int>(i);
                        v.nOffset = reader.RowOffset() + col.nRowOffset + bad;
                        v.severity = Severity::kValue;
                        v.message =
                            "column \"" + col.tableName +
                            "\": " + QuoteColumnText(row + col.nRowOffset, col.nWidth, decoder) +
                            " is not valid " +
                            (decoder.Name() == kAutoEncoding ? std::string("UTF-8 or cp1252")
                                                             : decoder.Name()) +
                            " (byte " + Hex(static_cast<unsigned char>(text[bad])) +
                            " decodes to U+FFFD)";
                        if (!report(v)) {
                            return true;
                        }
                    }
                }
            }
        }
        return true;
    } catch (CException* e) {
        // The exception object is released before the error is reported.
        e->Delete();
        reason = "the rows cannot be read";
        return false;
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
        return false;
    }
}

// Reads the path of an open file and inspects it through a separate open of its own; an unopened
// file leaves info empty.
bool InspectTable(const CFile& file, TableInfo& info, std::string& reason) {
    if (!file.IsOpen()) {
        info = TableInfo();
        reason = "no file is open";
        return false;
    }
    return InspectTable(file.GetFilePath().GetString(), info, reason);
}

bool InspectTable(const char* pszPath, TableInfo& info, std::string& reason) {
    // Resetting first keeps values from an earlier inspection from surviving a failure.
    info = TableInfo();
    try {
        // The same steps as OpenTable, on an object of our own: header, descriptor scan through
        // the generic schema, geometry.
        // Refused by what the name leads to, before any open: a FIFO would keep an open
        // waiting for a writer (the engine's open refuses one as well, without a reason).
        const FileKind fileKind = KindOfPath(pszPath, true);
        // Missing paths and other kinds get through, so the open below reports a missing file with
        // its own cause.
        if (fileKind != FileKind::kRegular && fileKind != FileKind::kMissing &&
            fileKind != FileKind::kOther) {
            reason = std::string("is ") + DescribeFileKind(fileKind) + ", not a table file";
            return false;
        }
        ZDbfFile table(pszPath, new ZDbfSchema);
        // Starts as "none", so the cause read after a failed open is the one the open set.
        CFileException error(CFileException::none, -1, nullptr);
        if (!table.Open(pszPath, ZDbfFile::kOpenRead, &error)) {
            reason = DescribeOpenFailure(error.m_cause);
            return false;
        }
        info.nFileSize = table.GetLength();
        // A header that cannot be read is a problem of the table, not a failure to inspect it, so
        // true is returned with the fatal problem recorded.
        if (!table.ReadHeader()) {
            Add(info, Severity::kFatal, 0,
                info.nFileSize == 0 ? std::string("is empty, not a table file")
                                    : "is not a table: the file ends inside the 32-byte header (" +
                                          std::to_string(info.nFileSize) + " bytes)");
            table.Close();
            return true;
        }
        info.bHeaderRead = true;
        TakeHeader(table.GetHeader(), info);
        ZDbfSchema::DescriptorScan scan;
        ZDbfSchema& schema = *table.GetSchema();
        // Columns are taken even from a scan that was not accepted, so the descriptors read before
        // the fault still appear.
        const bool accepted = schema.ReadFieldDescs(&table, &scan) == 1;
        TakeColumns(schema, info);
        ReportScan(scan, info);
        if (accepted) {
            ReportGeometry(ZDbfFile::CheckGeometry(table.GetHeaderLength(), table.GetRecordLength(),
                                                   schema.GetNumOfFields(), schema.GetRowBytes()),
                           info);
        }
        if (!info.Fatal()) {
            ReportRows(table, info);
        }
        table.Close();
        if (!info.Fatal()) {
            TakeKind(pszPath, info);
        }
        // The encoding is chosen even for a fatal table. When the choice fails, all results are
        // dropped.
        if (!ChooseEncoding(pszPath, info.nLanguageDriver, nullptr, info.encoding, reason)) {
            info = TableInfo();
            return false;  // a sidecar that is no file
        }
        return true;
    } catch (CException* e) {
        // Only file exceptions carry a cause; any other exception is reported as generic.
        const int cause = e->IsKindOf(RUNTIME_CLASS(CFileException))
                              ? static_cast<CFileException*>(e)->m_cause
                              : CFileException::genericException;
        e->Delete();
        info = TableInfo();
        reason = "the file could not be read (cause " + std::to_string(cause) + ")";
        return false;
    } catch (const std::bad_alloc&) {
        info = TableInfo();
        reason = "out of memory";
        return false;
    }
}

}  // namespace qv
