// The plain C interface (quorvel.h) over the qv API: a qv_table is an OpenedTable with one
// CellReader, a record reader made when a record is first asked for, and the rows waiting to be
// appended; a qv_report holds what a check or a repair told. Every entry point catches what the
// engine raises (CException* by pointer, std exceptions) and turns it into a status and a message.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "CException.h"
#include "CFile.h"
#include "CString.h"
#include "CTime.h"
#include "LgaDbfFile.h"
#include "LgaSchema.h"
#include "LgeDbfFile.h"
#include "LgeSchema.h"
#include "QvCellReader.h"
#include "QvOpenedTable.h"
#include "QvRepair.h"
#include "QvTableInfo.h"
#include "QvTableWriter.h"
#include "QvTextEncoding.h"
#include "QvValueText.h"
#include "quorvel.h"

// The handle behind qv_table. Its fields are read and changed under the mutex by the entry points
// that read cells or records, stage, append, flush, wait or close. The plan is opened first, the
// cell reader is made from it, and the record reader is made later, on the first record read.
struct qv_table {
    // Locked by the reading, appending, flushing, waiting and closing entry points, so one
    // handle's reader position, staged record and pending rows change for one caller at a time.
    std::mutex mutex;
    // The last failure on this handle, returned by qv_last_error(t). Fail writes it together with
    // the thread's message.
    std::string error;
    // The opened table. Its columns bound every column index, its Info gives kind, version and
    // widths, and its Path is reopened by the record reader and by Flush.
    qv::OpenedTable plan;
    // Keeps a current row. ReadRow must set it before ReadCell or IsDeleted reads from it, so
    // every cell read goes through ReadRow first.
    std::unique_ptr<qv::CellReader> reader;
    // The rows this handle lets callers reach. It is set from the plan's row count in qv_open and
    // changed afterwards only by qv_wait_rows. Rows that Flush appends do not raise it.
    int64_t nRows = 0;
    // Filled once in qv_open. qv_problem_at hands out copies whose message pointers stay valid
    // while the handle lives.
    std::vector<qv_problem> problems;  // the plan's, their messages owned by the plan
    // Records: a log reader of the table's kind, made when a record is first asked for.
    std::unique_ptr<ZDbfFile> records;
    // Appending: the next row's record, the rows waiting, what reached the disk.
    std::vector<unsigned char> staged;
    // Whole records back to back, each RecordSizeOf bytes. It is cleared only after Flush has
    // committed the rows and completed its durability step, so after a failed flush the rows stay
    // queued for the next flush or close.
    std::vector<unsigned char> pending;
    // A running total over all successful flushes, reported by qv_flush.
    int64_t nWritten = 0;
};

// Made by qv_check and qv_repair and freed only by qv_report_free.
struct qv_report {
    int64_t nRows = 0;
    // In qv_check the order is: structure problems, then row problems, then problems past the last
    // whole row. qv_report_problem lends pointers into these messages.
    std::vector<qv::Problem> problems;
    // One line per problem followed by a summary line (check), or the repair's notes and actions
    // (repair).
    std::vector<std::string> lines;
};

namespace {

// Per thread, so a failure with no handle (qv_open, qv_check, qv_repair, a NULL handle) can be
// read with qv_last_error(NULL) on the same thread without another thread's failure replacing it.
thread_local std::string t_error;

// Queue flushes once this many rows wait. With the 630-byte current ALMEVENT that is 630 × 4096 =
// 2,580,480 bytes queued at most.
constexpr size_t kMaxPendingRows = 4096;

// Records a failure as the handle's (t) and the thread's message. Raises nothing.
qv_status Fail(const qv_table* t, qv_status status, const std::string& message) noexcept {
    // Assigning a string may throw bad_alloc. It is caught here so that the function stays
    // noexcept and the status still reaches the caller.
    try {
        t_error = message;
        if (t != nullptr) {
            // Lets checks that take a const handle (CheckColumn, CheckRow, qv_problem_at) still
            // record their message on it.
            const_cast<qv_table*>(t)->error = message;
        }
    } catch (...) {
        // No memory for the message: the status says enough.
    }
    return status;
}

// Runs body, turning whatever it raises into a status with a message.
template <typename Body>
qv_status Guard(const qv_table* t, Body&& body) noexcept {
    // The body returns its own status. Exceptions become statuses, and bad_alloc is caught before
    // std::exception, from which it derives, so that it maps to QV_ERR_MEMORY.
    try {
        return body();
    } catch (CException* e) {
        // Starts from a default text that GetErrorMessage may replace, truncated to fit 512 bytes.
        char text[512] = "the table engine failed";
        e->GetErrorMessage(text, sizeof text);
        // The engine raises exceptions by pointer. The message is copied out before Delete frees
        // the object.
        e->Delete();
        return Fail(t, QV_ERR_FILE, text);
    } catch (const std::bad_alloc&) {
        return Fail(t, QV_ERR_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        return Fail(t, QV_ERR_INTERNAL, e.what());
    } catch (...) {
        return Fail(t, QV_ERR_INTERNAL, "an unexpected failure");
    }
}

// Prefixes the path so that a message reads "path: reason".
std::string Prefixed(const char* pszPath, const std::string& reason) {
    return std::string(pszPath) + ": " + reason;
}

// Names a kind for mismatch messages. kOther, and any value outside the enumeration, fall through
// to "a generic table".
const char* KindPhrase(qv::TableKind kind) {
    switch (kind) {
        case qv::TableKind::kAlarm:
            return "an alarm log";
        case qv::TableKind::kEvent:
            return "an event log";
        case qv::TableKind::kOther:
            break;
    }
    return "a generic table";
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    // Floor division, so that negative years fall into the correct 400-year era.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The day of the year counted from 1 March. The month is shifted so that March is 0 and
    // February is 11.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. Example: z=0 becomes 719468, era 4, doe 135080, yoe 369, doy 306,
// mp 10, which gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

// A date of any year for a message (a year beyond 9999 or before 1 included, which a table
// cannot hold: IsoDateText leaves those out).
std::string ShownDate(int y, int m, int d) {
    // 32 bytes are enough for any int year, any sign, with month and day.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    return text;
}

// Bounds the index by the plan's columns. A negative index fails as well.
qv_status CheckColumn(const qv_table* t, int column) {
    if (column < 0 || static_cast<size_t>(column) >= t->plan.Columns().size()) {
        return Fail(t, QV_ERR_ARGUMENT,
                    "column " + std::to_string(column) + " is out of range: the table has " +
                        std::to_string(t->plan.Columns().size()) + " columns");
    }
    return QV_OK;
}

// Bounds rows by nRows, not by the file's current size. Rows written after open are reachable only
// once qv_wait_rows has raised nRows.
qv_status CheckRow(const qv_table* t, int64_t row) {
    if (row < 0 || row >= t->nRows) {
        return Fail(t, QV_ERR_ROW,
                    "row " + std::to_string(row) + " is past the end: the table has " +
                        std::to_string(t->nRows) + " whole rows");
    }
    return QV_OK;
}

// Makes row the reader's current row.
qv_status ReadRow(qv_table* t, int64_t row) {
    if (qv_status s = CheckRow(t, row); s != QV_OK) {
        return s;
    }
    if (!t->reader->ReadRow(static_cast<uint64_t>(row))) {
        return Fail(t, QV_ERR_ROW,
                    "row " + std::to_string(row) + " cannot be read (the file shrank or failed)");
    }
    return QV_OK;
}

// The column is checked before the row, so a call with both wrong reports QV_ERR_ARGUMENT.
qv_status ReadCell(qv_table* t, int64_t row, int column, DbfCell& cell) {
    if (qv_status s = CheckColumn(t, column); s != QV_OK) {
        return s;
    }
    if (qv_status s = ReadRow(t, row); s != QV_OK) {
        return s;
    }
    t->reader->ReadCell(static_cast<size_t>(column), cell);
    return QV_OK;
}

// Maps each engine kind to its QV_CELL_* value. Any value outside the enumeration reads as not a
// value.
int CellKindOf(DbfCell::Kind kind) {
    switch (kind) {
        case DbfCell::Kind::kMissing:
            return QV_CELL_MISSING;
        case DbfCell::Kind::kInteger:
            return QV_CELL_INTEGER;
        case DbfCell::Kind::kFloat:
            return QV_CELL_FLOAT;
        case DbfCell::Kind::kDate:
            return QV_CELL_DATE;
        case DbfCell::Kind::kLogical:
            return QV_CELL_LOGICAL;
        case DbfCell::Kind::kText:
            return QV_CELL_TEXT;
        case DbfCell::Kind::kNotAValue:
            return QV_CELL_NOT_A_VALUE;
    }
    return QV_CELL_NOT_A_VALUE;
}

// A typed read: the column's kind must be one of those allowed; a missing value or a text that
// is not a value gives *pMissing 1 or 2 and take() is not called.
template <typename Take>
qv_status ReadTyped(qv_table* t, int64_t row, int column, int* pMissing,
                    std::initializer_list<DbfCell::Kind> allowed, const char* pszWhat,
                    Take&& take) {
    // With no handle, the message goes only to the thread's error.
    if (t == nullptr) {
        return Fail(t, QV_ERR_ARGUMENT, "no table handle");
    }
    // The lock is taken outside Guard, so it is released after any exception has been turned into
    // a status.
    std::lock_guard<std::mutex> lock(t->mutex);
    return Guard(t, [&]() -> qv_status {
        if (qv_status s = CheckColumn(t, column); s != QV_OK) {
            return s;
        }
        const qv::CellColumn& c = t->plan.Columns()[static_cast<size_t>(column)];
        // The column's declared kind is checked before any read. For example, qv_cell_days on an
        // integer column returns QV_ERR_TYPE without touching the file.
        if (std::find(allowed.begin(), allowed.end(), c.kind) == allowed.end()) {
            return Fail(t, QV_ERR_TYPE,
                        "column \"" + c.name + "\" (type " + std::string(1, c.chType) +
                            ") holds no " + pszWhat);
        }
        DbfCell cell;
        if (qv_status s = ReadCell(t, row, column, cell); s != QV_OK) {
            return s;
        }
        // 0 = a value, 1 = missing, 2 = text that is not a value.
        int missing = 0;
        if (cell.kind == DbfCell::Kind::kMissing) {
            missing = 1;
        } else if (cell.kind == DbfCell::Kind::kNotAValue) {
            missing = 2;
        }
        // take runs for every successful read, with bMissing true for either kind of absence. The
        // callers then store 0 or 0.0 instead of the cell's value.
        take(cell, missing != 0);
        // pMissing is optional. Without it a caller cannot tell a stored 0 from an absent value.
        if (pMissing != nullptr) {
            *pMissing = missing;
        }
        return QV_OK;
    });
}

// The log's record size in this build, or 0 for a table of no log.
size_t RecordSizeOf(const qv_table* t) {
    switch (t->plan.Info().kind) {
        case qv::TableKind::kAlarm:
            return sizeof(ALMEVENT);
        case qv::TableKind::kEvent:
            return sizeof(LOGEVENT2);
        case qv::TableKind::kOther:
            break;
    }
    return 0;
}

// Kind is checked before size, so a record sent to the wrong log reports QV_ERR_KIND. The size
// check catches a host built with the other layout, for example 293 given where this build's
// ALMEVENT is 630.
qv_status CheckRecord(const qv_table* t, qv::TableKind kind, size_t nSize, size_t nGiven) {
    if (t->plan.Info().kind != kind) {
        return Fail(t, QV_ERR_KIND,
                    std::string("the table is ") + KindPhrase(t->plan.Info().kind) + ", not " +
                        KindPhrase(kind));
    }
    if (nGiven != nSize) {
        return Fail(t, QV_ERR_RECORD_SIZE,
                    "the record is " + std::to_string(nGiven) + " bytes, and this build's " +
                        (kind == qv::TableKind::kAlarm ? "ALMEVENT" : "LOGEVENT2") + " is " +
                        std::to_string(nSize) +
                        " (a host of the other layout links the other build)");
    }
    return QV_OK;
}

// The record reader of the table's kind, opened when first needed.
template <typename Reader, typename Record>
qv_status ReadRecordInto(qv_table* t, int64_t row, Record& rec) {
    // Made once per handle and kept until qv_close. If making it fails, records stays empty and
    // the next call tries again.
    if (!t->records) {
        const CString path(t->plan.Path().c_str());
        std::unique_ptr<Reader> reader;
        if constexpr (std::is_same<Reader, LgaDbfFile>::value) {
            // The schema starts with no version, and CheckSchemaVer runs before the reader's
            // version is compared with the one the plan found. A file whose two versions disagree
            // is refused, not read.
            reader.reset(new LgaDbfFile(path, new LgaSchema(LGA_SCHEMA_VER_NONE)));
        } else {
            reader.reset(new LgeDbfFile(path, new LgeSchema(LGE_SCHEMA_VER_NONE)));
        }
        reader->CheckSchemaVer();
        if (static_cast<int>(reader->GetSchemaVer()) != t->plan.Info().nVersion ||
            !reader->Open(path, CFile::modeRead | CFile::shareDenyNone)) {
            return Fail(t, QV_ERR_FILE, "the table cannot be opened for its records");
        }
        t->records = std::move(reader);
    }
    if (qv_status s = CheckRow(t, row); s != QV_OK) {
        return s;
    }
    // The reader takes a 32-bit LONG row, so rows above INT32_MAX are refused before the cast
    // could wrap. A 0 from ReadRecord means the read failed.
    if (row > INT32_MAX ||
        static_cast<Reader*>(t->records.get())->ReadRecord(static_cast<LONG>(row), &rec) == 0) {
        return Fail(t, QV_ERR_ROW,
                    "row " + std::to_string(row) + " cannot be read (the file shrank or failed)");
    }
    return QV_OK;
}

template <typename Reader, typename Record>
qv_status ReadRecord(qv_table* t, int64_t row, Record* pOut, size_t nSize, qv::TableKind kind) {
    if (t == nullptr) {
        return Fail(t, QV_ERR_ARGUMENT, "no table handle");
    }
    std::lock_guard<std::mutex> lock(t->mutex);
    return Guard(t, [&]() -> qv_status {
        if (qv_status s = CheckRecord(t, kind, sizeof(Record), nSize); s != QV_OK) {
            return s;
        }
        if (pOut == nullptr) {
            return Fail(t, QV_ERR_ARGUMENT, "no record to read into");
        }
        // Converted into a record of our own first: the caller's is written only whole.
        std::unique_ptr<Record> rec(new Record());
        if (qv_status s = ReadRecordInto<Reader>(t, row, *rec); s != QV_OK) {
            return s;
        }
        // The caller's record is written only after the whole conversion has succeeded.
        std::memcpy(static_cast<void*>(pOut), rec.get(), sizeof(Record));
        return QV_OK;
    });
}

// Appending -------------------------------------------------------------------------------------

qv::RecordLayout LayoutOfTable(const qv::TableInfo& info) {
    return info.widths == qv::Widths::kLegacy    ? qv::RecordLayout::kLegacy
           : info.widths == qv::Widths::kCurrent ? qv::RecordLayout::kCurrent
                                                 : qv::BuildLayout();
}

// Opens an appending writer for each flush, appends every pending row, commits, then reopens the
// file to flush it. pending and nWritten change only when all of these steps succeed.
qv_status Flush(qv_table* t) {
    const size_t nSize = RecordSizeOf(t);
    // A no-op for generic tables and for an empty queue.
    if (nSize == 0 || t->pending.empty()) {
        return QV_OK;
    }
    const qv::TableInfo& info = t->plan.Info();
    const qv::LogKind kind =
        info.kind == qv::TableKind::kAlarm ? qv::LogKind::kAlarm : qv::LogKind::kEvent;
    std::string reason;
    qv::TableWriter writer;
    bool bOk = writer.Begin(t->plan.Path().c_str(),
                            qv::NewLogSchema(kind, info.nVersion, LayoutOfTable(info)),
                            qv::TableWriter::Mode::kAppend, -1, reason);
    // Queue always inserts whole records, so this division leaves no remainder.
    const size_t nRows = t->pending.size() / nSize;
    // Stops at the first refused row. The writer's reason goes into the message.
    for (size_t i = 0; bOk && i < nRows; ++i) {
        bOk = writer.Append(t->pending.data() + i * nSize, reason);
    }
    if (bOk) {
        bOk = writer.Commit(nullptr, reason);
    }
    if (bOk) {
        // The rows are in the file: made durable before they are reported as written.
        try {
            CFile file;
            if (!file.Open(t->plan.Path().c_str(), CFile::modeRead | CFile::shareDenyNone)) {
                return Fail(t, QV_ERR_WRITE,
                            "the rows were appended, but the table cannot be opened to make "
                            "them durable");
            }
            file.Flush();
            file.Close();
        } catch (CException* e) {
            char text[512] = "cannot make the rows durable";
            e->GetErrorMessage(text, sizeof text);
            e->Delete();
            return Fail(t, QV_ERR_WRITE, std::string("the rows were appended, but ") + text);
        }
        // Counts rows as written only after the durability step has also succeeded.
        t->nWritten += static_cast<int64_t>(nRows);
        t->pending.clear();
        return QV_OK;
    }
    return Fail(t, QV_ERR_WRITE, "the rows cannot be appended: " + reason);
}

// Copies the caller's bytes, so the caller may reuse its record once this returns. Reaching 4096
// rows flushes at once and returns the flush's status, and the row stays queued either way.
qv_status Queue(qv_table* t, const void* pRecord, size_t nSize) {
    const auto* p = static_cast<const unsigned char*>(pRecord);
    t->pending.insert(t->pending.end(), p, p + nSize);
    if (t->pending.size() / nSize >= kMaxPendingRows) {
        return Flush(t);
    }
    return QV_OK;
}

// The size and kind are checked before the NULL test, so a wrong-sized call reports
// QV_ERR_RECORD_SIZE even with no record.
template <typename Record>
qv_status AppendRecord(qv_table* t, const Record* pRecord, size_t nSize, qv::TableKind kind) {
    if (t == nullptr) {
        return Fail(t, QV_ERR_ARGUMENT, "no table handle");
    }
    std::lock_guard<std::mutex> lock(t->mutex);
    return Guard(t, [&]() -> qv_status {
        if (qv_status s = CheckRecord(t, kind, sizeof(Record), nSize); s != QV_OK) {
            return s;
        }
        if (pRecord == nullptr) {
            return Fail(t, QV_ERR_ARGUMENT, "no record to append");
        }
        return Queue(t, pRecord, sizeof(Record));
    });
}

// 17 significant digits are enough to tell any two doubles apart, so the refused value is shown as
// given.
std::string ShownDouble(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Whether a number member's value fits its column as the engine writes it ("%*.*f" in the
// column's width and decimals): NaN, infinities and values wider than the column are refused.
qv_status FitsColumn(qv_table* t, const qv::LayoutColumn& c, const qv::CellColumn& cell,
                     double value, const std::string& shown) {
    if (!std::isfinite(value)) {
        return Fail(t, QV_ERR_ARGUMENT,
                    shown + " is not a number a table can hold (member \"" + c.pszMember + "\")");
    }
    char fixed[400];
    // snprintf returns the full length even when the text is cut to the buffer, so a value wider
    // than 400 characters is still measured and refused.
    const int len =
        std::snprintf(fixed, sizeof fixed, "%.*f", static_cast<int>(cell.nDecimals), value);
    if (len < 0 || static_cast<unsigned>(len) > cell.nWidth) {
        return Fail(t, QV_ERR_ARGUMENT,
                    shown + " does not fit member \"" + c.pszMember + "\"'s column of width " +
                        std::to_string(cell.nWidth) + " and " + std::to_string(cell.nDecimals) +
                        " decimals");
    }
    return QV_OK;
}

// The staged record's member for column (a log's), checked against the member kinds allowed.
template <typename Set>
qv_status SetMember(qv_table* t, int column, std::initializer_list<qv::MemberKind> allowed,
                    const char* pszWhat, Set&& set) {
    if (t == nullptr) {
        return Fail(t, QV_ERR_ARGUMENT, "no table handle");
    }
    std::lock_guard<std::mutex> lock(t->mutex);
    return Guard(t, [&]() -> qv_status {
        const size_t nSize = RecordSizeOf(t);
        if (nSize == 0) {
            return Fail(t, QV_ERR_KIND, "rows are appended to alarm and event logs only");
        }
        if (qv_status s = CheckColumn(t, column); s != QV_OK) {
            return s;
        }
        const qv::CellColumn& cell = t->plan.Columns()[static_cast<size_t>(column)];
        const qv::LayoutColumn* pLayout = cell.pLayout;
        if (pLayout == nullptr) {
            return Fail(t, QV_ERR_INTERNAL, "the log's column has no member");
        }
        if (std::find(allowed.begin(), allowed.end(), pLayout->member) == allowed.end()) {
            return Fail(t, QV_ERR_TYPE,
                        std::string("member \"") + pLayout->pszMember + "\" takes no " + pszWhat);
        }
        // Made zero-filled on the first set after open, so members that are never set stay 0.
        if (t->staged.size() != nSize) {
            t->staged.assign(nSize, 0);
        }
        // The staged record uses this build's offsets, the same layout as a host's ALMEVENT or
        // LOGEVENT2 passed to qv_append_*, so both ways of adding rows feed the same pending
        // queue.
        const int layout = static_cast<int>(qv::BuildLayout());
        unsigned char* p = t->staged.data() + pLayout->nOffset[layout];
        return set(*pLayout, cell, p, static_cast<size_t>(pLayout->nSize[layout]));
    });
}

// Reports ------------------------------------------------------------------------------------

std::string ProblemLine(const qv::Problem& p) {
    if (p.nRow >= 0) {
        return "row " + std::to_string(p.nRow) + ", byte " + std::to_string(p.nOffset) + ": " +
               p.message;
    }
    return "byte " + std::to_string(p.nOffset) + ": " + p.message;
}

// The message pointer is borrowed from p and stays valid only while p does.
void ToProblem(const qv::Problem& p, qv_problem& out) {
    out.severity = static_cast<int>(p.severity);
    out.column = p.nColumn;
    out.row = p.nRow;
    out.offset = p.nOffset;
    out.message = p.message.c_str();
}

}  // namespace

extern "C" {

// The array is indexed by status value, so its order must follow the statuses' numbering. For
// example, 13 gives "QV_ERR_INTERNAL", while 14 and below 0 give "QV_ERR_UNKNOWN".
const char* qv_status_name(int status) {
    static const char* const kNames[] = {
        "QV_OK",           "QV_ERR_ARGUMENT", "QV_ERR_FILE",        "QV_ERR_KIND",
        "QV_ERR_ENCODING", "QV_ERR_ROW",      "QV_ERR_RECORD_SIZE", "QV_ERR_BUFFER",
        "QV_ERR_TYPE",     "QV_ERR_WRITE",    "QV_ERR_CHANGED",     "QV_ERR_REFUSED",
        "QV_ERR_MEMORY",   "QV_ERR_INTERNAL"};
    if (status < 0 || static_cast<size_t>(status) >= sizeof kNames / sizeof kNames[0]) {
        return "QV_ERR_UNKNOWN";
    }
    return kNames[status];
}

// Returns the handle's message when there is a handle, and otherwise the thread's. The pointer
// stays valid until the next failure recorded on the same handle or thread.
const char* qv_last_error(const qv_table* t) {
    return t != nullptr ? t->error.c_str() : t_error.c_str();
}

// *out is cleared first, so every failure leaves the caller with NULL and nothing to close.
qv_status qv_open(const char* path, const char* kind, const char* encoding, qv_table** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (path == nullptr || out == nullptr) {
        return Fail(nullptr, QV_ERR_ARGUMENT, "qv_open: no path or no place for the handle");
    }
    return Guard(nullptr, [&]() -> qv_status {
        // -1 accepts any kind and -2 marks an unknown word. "table" and "generic" both ask for a
        // generic table.
        int nWanted = -1;
        if (kind != nullptr) {
            const std::string word(kind);
            nWanted = word == "alarm"                        ? QV_KIND_ALARM
                      : word == "event"                      ? QV_KIND_EVENT
                      : word == "table" || word == "generic" ? QV_KIND_TABLE
                                                             : -2;
            if (nWanted == -2) {
                return Fail(nullptr, QV_ERR_ARGUMENT,
                            "unknown kind \"" + word + "\": alarm, event, table or NULL");
            }
        }
        // An empty encoding counts as none given.
        if (encoding != nullptr && *encoding != '\0' && !qv::IsKnownEncoding(encoding)) {
            return Fail(nullptr, QV_ERR_ENCODING,
                        std::string("unknown encoding \"") + encoding + "\"");
        }
        // Held by unique_ptr, so any failing step below frees the half-built handle.
        std::unique_ptr<qv_table> t(new qv_table);
        std::string reason;
        if (!t->plan.Open(path, encoding, reason)) {
            return Fail(nullptr, QV_ERR_FILE, Prefixed(path, reason));
        }
        const qv::TableKind is = t->plan.Info().kind;
        if (nWanted >= 0 && static_cast<int>(is) != nWanted) {
            return Fail(nullptr, QV_ERR_KIND,
                        Prefixed(path, std::string("is ") + KindPhrase(is) + ", not " +
                                           KindPhrase(static_cast<qv::TableKind>(nWanted))));
        }
        // Built on the opened plan, so the plan must be open before this point.
        t->reader.reset(new qv::CellReader(t->plan));
        if (!t->reader->Open(reason)) {
            return Fail(nullptr, QV_ERR_FILE, Prefixed(path, reason));
        }
        t->nRows = static_cast<int64_t>(t->plan.RowCount());
        for (const qv::Problem& p : t->plan.Info().problems) {
            qv_problem q;
            ToProblem(p, q);
            t->problems.push_back(q);
        }
        *out = t.release();
        return QV_OK;
    });
}

// Flushes pending rows, then closes both readers. The flush's status is returned, and failures
// while closing are only recorded.
qv_status qv_close(qv_table* t) {
    if (t == nullptr) {
        return QV_OK;
    }
    qv_status s;
    {
        // The lock is scoped to this block so that it is released before delete destroys the mutex
        // it locks.
        std::lock_guard<std::mutex> lock(t->mutex);
        s = Guard(t, [&]() { return Flush(t); });
        Guard(t, [&]() {
            if (t->records) {
                t->records->Close();
            }
            t->reader->Close();
            return QV_OK;
        });
    }
    if (s != QV_OK) {
        // The handle is about to be freed, so the flush's message is copied to the thread, where
        // qv_last_error(NULL) can still reach it.
        Fail(nullptr, s, t->error);
    }
    try {
        delete t;
    } catch (...) {
        // Destructors of the engine's objects close files; nothing more to tell.
    }
    return s;
}

// -1 marks a NULL handle, because 0 is a real row count.
int64_t qv_row_count(const qv_table* t) {
    return t != nullptr ? t->nRows : -1;
}

int qv_column_count(const qv_table* t) {
    return t != nullptr ? static_cast<int>(t->plan.Columns().size()) : -1;
}

// The name's pointer lives as long as the handle. The accessors below call this as their bounds
// check.
const char* qv_column_name(const qv_table* t, int column) {
    if (t == nullptr || column < 0 || static_cast<size_t>(column) >= t->plan.Columns().size()) {
        return nullptr;
    }
    return t->plan.Columns()[static_cast<size_t>(column)].name.c_str();
}

char qv_column_type(const qv_table* t, int column) {
    if (qv_column_name(t, column) == nullptr) {
        return 0;
    }
    return t->plan.Columns()[static_cast<size_t>(column)].chType;
}

int qv_column_width(const qv_table* t, int column) {
    if (qv_column_name(t, column) == nullptr) {
        return 0;
    }
    return static_cast<int>(t->plan.Columns()[static_cast<size_t>(column)].nWidth);
}

int qv_column_kind(const qv_table* t, int column) {
    if (qv_column_name(t, column) == nullptr) {
        return -1;
    }
    return CellKindOf(t->plan.Columns()[static_cast<size_t>(column)].kind);
}

int qv_table_kind(const qv_table* t) {
    return t != nullptr ? static_cast<int>(t->plan.Info().kind) : -1;
}

// 0, the NONE value of both version enumerations, for a NULL handle.
int qv_layout_revision(const qv_table* t) {
    return t != nullptr ? t->plan.Info().nVersion : 0;
}

const char* qv_layout_widths(const qv_table* t) {
    return qv::WidthsName(t != nullptr ? t->plan.Info().widths : qv::Widths::kNone);
}

const char* qv_code_page(const qv_table* t) {
    return t != nullptr ? t->plan.Encoding().name.c_str() : "";
}

const char* qv_code_page_source(const qv_table* t) {
    return t != nullptr ? qv::EncodingSourceName(t->plan.Encoding().source) : "";
}

int qv_problem_count(const qv_table* t) {
    return t != nullptr ? static_cast<int>(t->problems.size()) : 0;
}

// Copies the stored qv_problem. Its message still points into the plan's problem.
qv_status qv_problem_at(const qv_table* t, int i, qv_problem* out) {
    if (t == nullptr || out == nullptr || i < 0 || static_cast<size_t>(i) >= t->problems.size()) {
        return Fail(t, QV_ERR_ARGUMENT, "no such problem");
    }
    *out = t->problems[static_cast<size_t>(i)];
    return QV_OK;
}

// Reads the row, so a cell's kind can differ from its column's declared kind (missing, not a
// value).
qv_status qv_cell_kind(qv_table* t, int64_t row, int column, int* kind) {
    if (t == nullptr || kind == nullptr) {
        return Fail(t, QV_ERR_ARGUMENT, "no table handle or no place for the kind");
    }
    std::lock_guard<std::mutex> lock(t->mutex);
    return Guard(t, [&]() -> qv_status {
        DbfCell cell;
        if (qv_status s = ReadCell(t, row, column, cell); s != QV_OK) {
            return s;
        }
        *kind = CellKindOf(cell.kind);
        return QV_OK;
    });
}

// *needed is cleared first. A NULL buffer with size 0 asks for the size only: it returns
// QV_ERR_BUFFER with *needed set.
qv_status qv_cell_text(qv_table* t, int64_t row, int column, char* buf, size_t size,
                       size_t* needed) {
    if (needed != nullptr) {
        *needed = 0;
    }
    if (t == nullptr || (buf == nullptr && size != 0)) {
        return Fail(t, QV_ERR_ARGUMENT, "no table handle, or no buffer for a size above 0");
    }
    std::lock_guard<std::mutex> lock(t->mutex);
    return Guard(t, [&]() -> qv_status {
        DbfCell cell;
        if (qv_status s = ReadCell(t, row, column, cell); s != QV_OK) {
            return s;
        }
        std::string text;
        // A missing cell or a text that is not a value gives empty text, which returns QV_OK when
        // the buffer has room for the NUL.
        switch (cell.kind) {
            case DbfCell::Kind::kMissing:
            case DbfCell::Kind::kNotAValue:
                break;
            case DbfCell::Kind::kInteger:
                text = std::to_string(cell.nInteger);
                break;
            case DbfCell::Kind::kFloat:
                text = qv::RealText(cell.dReal);
                break;
            case DbfCell::Kind::kDate:
                text = qv::IsoDateText(cell.nYear, cell.nMonth, cell.nDay);
                break;
            case DbfCell::Kind::kLogical:
                text = cell.nInteger != 0 ? "true" : "false";
                break;
            case DbfCell::Kind::kText:
                // The reader turns the raw column bytes into text from the table's code page.
                t->reader->Decode(cell, text);
                break;
        }
        if (needed != nullptr) {
            *needed = text.size() + 1;
        }
        // For example, "ABC" needs 4 bytes. A size of 4 copies it whole; a size of 3 copies "AB"
        // plus NUL and returns QV_ERR_BUFFER with *needed 4.
        if (size > text.size()) {
            std::memcpy(buf, text.data(), text.size());
            buf[text.size()] = '\0';
            return QV_OK;
        }
        if (size != 0) {
            std::memcpy(buf, text.data(), size - 1);
            buf[size - 1] = '\0';
        }
        return Fail(t, QV_ERR_BUFFER,
                    "the text needs " + std::to_string(text.size() + 1) +
                        " bytes with its NUL; the buffer has " + std::to_string(size));
    });
}

// Logical columns are accepted too, and their nInteger is returned as stored.
qv_status qv_cell_int64(qv_table* t, int64_t row, int column, int64_t* value, int* missing) {
    return ReadTyped(t, row, column, missing, {DbfCell::Kind::kInteger, DbfCell::Kind::kLogical},
                     "integers", [&](const DbfCell& cell, bool bMissing) {
                         if (value != nullptr) {
                             *value = bMissing ? 0 : cell.nInteger;
                         }
                     });
}

// Integer columns are accepted and converted to double.
qv_status qv_cell_double(qv_table* t, int64_t row, int column, double* value, int* missing) {
    return ReadTyped(t, row, column, missing, {DbfCell::Kind::kInteger, DbfCell::Kind::kFloat},
                     "numbers", [&](const DbfCell& cell, bool bMissing) {
                         if (value != nullptr) {
                             *value = bMissing ? 0.0
                                      : cell.kind == DbfCell::Kind::kInteger
                                          ? static_cast<double>(cell.nInteger)
                                          : cell.dReal;
                         }
                     });
}

// Days since 1970-01-01. For example, 2000-03-01 gives 11017.
qv_status qv_cell_days(qv_table* t, int64_t row, int column, int32_t* value, int* missing) {
    return ReadTyped(t, row, column, missing, {DbfCell::Kind::kDate}, "dates",
                     [&](const DbfCell& cell, bool bMissing) {
                         if (value != nullptr) {
                             *value = bMissing ? 0
                                               : static_cast<int32_t>(DaysFromCivil(
                                                     cell.nYear, static_cast<unsigned>(cell.nMonth),
                                                     static_cast<unsigned>(cell.nDay)));
                         }
                     });
}

// Seconds at UTC midnight of the cell's date, as days × 86400, so 1970-01-02 gives 86400. The
// records' date members hold local midnight instead.
qv_status qv_cell_epoch(qv_table* t, int64_t row, int column, int64_t* value, int* missing) {
    return ReadTyped(t, row, column, missing, {DbfCell::Kind::kDate}, "dates",
                     [&](const DbfCell& cell, bool bMissing) {
                         if (value != nullptr) {
                             *value = bMissing ? 0
                                               : DaysFromCivil(cell.nYear,
                                                               static_cast<unsigned>(cell.nMonth),
                                                               static_cast<unsigned>(cell.nDay)) *
                                                     86400;
                         }
                     });
}

qv_status qv_row_deleted(qv_table* t, int64_t row, int* deleted) {
    if (t == nullptr || deleted == nullptr) {
        return Fail(t, QV_ERR_ARGUMENT, "no table handle or no place for the flag");
    }
    std::lock_guard<std::mutex> lock(t->mutex);
    return Guard(t, [&]() -> qv_status {
        if (qv_status s = ReadRow(t, row); s != QV_OK) {
            return s;
        }
        *deleted = t->reader->IsDeleted() ? 1 : 0;
        return QV_OK;
    });
}

qv_status qv_read_alarm(qv_table* t, int64_t row, ALMEVENT* rec, size_t rec_size) {
    return ReadRecord<LgaDbfFile>(t, row, rec, rec_size, qv::TableKind::kAlarm);
}

qv_status qv_read_event(qv_table* t, int64_t row, LOGEVENT2* rec, size_t rec_size) {
    return ReadRecord<LgeDbfFile>(t, row, rec, rec_size, qv::TableKind::kEvent);
}

// NaN fails the test as well. The lock is held for the whole wait, so other calls on this handle
// block until it returns. A timeout of 0 probes once.
qv_status qv_wait_rows(qv_table* t, double timeout_seconds, int64_t* rows) {
    if (t == nullptr || !(timeout_seconds >= 0)) {
        return Fail(t, QV_ERR_ARGUMENT, "no table handle, or a timeout below 0");
    }
    std::lock_guard<std::mutex> lock(t->mutex);
    return Guard(t, [&]() -> qv_status {
        using Clock = std::chrono::steady_clock;
        // Capped at 1e9 seconds so that converting to the clock's duration stays in range.
        const auto until =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(std::min(timeout_seconds, 1e9)));
        for (;;) {
            // Compares the file with the rows already known. A replaced, shrunk or vanished file
            // ends the wait with QV_ERR_CHANGED.
            switch (t->reader->CheckFile(static_cast<uint64_t>(t->nRows))) {
                case qv::CellReader::FileState::kSame:
                    break;
                case qv::CellReader::FileState::kGone:
                    return Fail(t, QV_ERR_CHANGED, "the table is gone");
                case qv::CellReader::FileState::kReplaced:
                    return Fail(t, QV_ERR_CHANGED, "the table was replaced: open it again");
                case qv::CellReader::FileState::kShrank:
                    return Fail(t, QV_ERR_CHANGED, "the table shrank: open it again");
            }
            int64_t n = t->nRows;
            // Probes rows one past another until a read fails. It stops at INT32_MAX, the record
            // reader's row limit.
            while (n < INT32_MAX && t->reader->ReadRow(static_cast<uint64_t>(n))) {
                ++n;
            }
            const auto now = Clock::now();
            // Returns as soon as at least one new row is seen, or when the time is up. Either way
            // nRows takes what was found.
            if (n > t->nRows || now >= until) {
                t->nRows = n;
                break;
            }
            // Polls at most every 50 ms, and never sleeps past the deadline.
            std::this_thread::sleep_for(
                std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
        }
        if (rows != nullptr) {
            *rows = t->nRows;
        }
        return QV_OK;
    });
}

// Creates an empty log in this build's layout. The encoding must name a real code page (the
// automatic and byte choices are refused), and with none given, Commit receives NULL.
qv_status qv_create_log(const char* path, const char* kind, int revision, const char* encoding) {
    if (path == nullptr || kind == nullptr) {
        return Fail(nullptr, QV_ERR_ARGUMENT, "qv_create_log: no path or no kind");
    }
    return Guard(nullptr, [&]() -> qv_status {
        const std::string word(kind);
        if (word != "alarm" && word != "event") {
            return Fail(nullptr, QV_ERR_ARGUMENT,
                        "unknown kind \"" + word + "\": a log is alarm or event");
        }
        if (revision != 1 && revision != 2) {
            return Fail(nullptr, QV_ERR_ARGUMENT,
                        "revision " + std::to_string(revision) + ": a log is of revision 1 or 2");
        }
        const bool bEncoding = encoding != nullptr && *encoding != '\0';
        if (bEncoding && (!qv::IsKnownEncoding(encoding) ||
                          qv::CanonicalEncodingName(encoding) == qv::kAutoEncoding ||
                          qv::CanonicalEncodingName(encoding) == qv::kBytesEncoding)) {
            return Fail(nullptr, QV_ERR_ENCODING,
                        std::string("\"") + encoding + "\" is no code page a log can be in");
        }
        std::string reason;
        qv::TableWriter writer;
        if (!writer.Begin(
                path,
                qv::NewLogSchema(word == "alarm" ? qv::LogKind::kAlarm : qv::LogKind::kEvent,
                                 revision, qv::BuildLayout()),
                qv::TableWriter::Mode::kCreate, -1, reason) ||
            !writer.Commit(bEncoding ? encoding : nullptr, reason)) {
            return Fail(nullptr, QV_ERR_WRITE, Prefixed(path, reason));
        }
        return QV_OK;
    });
}

// The record is queued, not written. It reaches the file at 4096 rows, on qv_flush, or on
// qv_close.
qv_status qv_append_alarm(qv_table* t, const ALMEVENT* rec, size_t rec_size) {
    return AppendRecord(t, rec, rec_size, qv::TableKind::kAlarm);
}

qv_status qv_append_event(qv_table* t, const LOGEVENT2* rec, size_t rec_size) {
    return AppendRecord(t, rec, rec_size, qv::TableKind::kEvent);
}

// Text is converted to the table's code page. A NULL text leaves empty bytes, which clears a text
// member or sets a raw member to 0.
qv_status qv_set_text(qv_table* t, int column, const char* utf8) {
    return SetMember(
        t, column, {qv::MemberKind::kText, qv::MemberKind::kRaw}, "text",
        [&](const qv::LayoutColumn& c, const qv::CellColumn& cell, unsigned char* p,
            size_t nSize) -> qv_status {
            std::string bytes;
            if (utf8 != nullptr) {
                qv::TextDecoder decoder = t->plan.Decoder();
                if (!decoder.Encode(utf8, bytes)) {
                    return Fail(t, QV_ERR_ARGUMENT,
                                std::string("\"") + utf8 + "\" has characters " +
                                    t->plan.Encoding().name + " lacks (member \"" + c.pszMember +
                                    "\")");
                }
            }
            // What the row can hold: the column's width, and the member's bytes before its NUL
            // (a one-byte member holds one byte). More is refused, never cut.
            const size_t room =
                std::min<size_t>(cell.nWidth, c.member == qv::MemberKind::kRaw ? 1u : nSize - 1u);
            if (bytes.size() > room) {
                return Fail(t, QV_ERR_ARGUMENT,
                            std::string("\"") + utf8 + "\" is " + std::to_string(bytes.size()) +
                                " bytes encoded, more than the " + std::to_string(room) +
                                " of member \"" + c.pszMember + "\"");
            }
            if (c.member == qv::MemberKind::kRaw) {
                *p = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]);
                return QV_OK;
            }
            // Zeroing first leaves no bytes from an earlier set and keeps the text NUL-terminated.
            std::memset(p, 0, nSize);
            std::memcpy(p, bytes.data(), bytes.size());
            return QV_OK;
        });
}

// The column's width is checked first and the member's own range second. For example, 70000 in a
// Word member is refused even when the column is wide enough.
qv_status qv_set_int64(qv_table* t, int column, int64_t value) {
    return SetMember(
        t, column, {qv::MemberKind::kWord, qv::MemberKind::kLong, qv::MemberKind::kDouble},
        "integer",
        [&](const qv::LayoutColumn& c, const qv::CellColumn& cell, unsigned char* p,
            size_t) -> qv_status {
            // The column's text must hold the value's digits (with its decimals): what it cannot
            // hold is refused, never cut.
            if (qv_status s =
                    FitsColumn(t, c, cell, static_cast<double>(value), std::to_string(value));
                s != QV_OK) {
                return s;
            }
            if (c.member == qv::MemberKind::kDouble) {
                const double d = static_cast<double>(value);
                std::memcpy(p, &d, sizeof d);
            } else if (c.member == qv::MemberKind::kWord) {
                if (value < 0 || value > UINT16_MAX) {
                    return Fail(t, QV_ERR_ARGUMENT,
                                std::to_string(value) + " does not fit \"" + c.pszMember +
                                    "\" (0 to 65535)");
                }
                const uint16_t w = static_cast<uint16_t>(value);
                std::memcpy(p, &w, sizeof w);
            } else {
                if (value < INT32_MIN || value > INT32_MAX) {
                    return Fail(t, QV_ERR_ARGUMENT,
                                std::to_string(value) + " does not fit \"" + c.pszMember +
                                    "\" (a 32-bit integer)");
                }
                const int32_t l = static_cast<int32_t>(value);
                std::memcpy(p, &l, sizeof l);
            }
            return QV_OK;
        });
}

// Only double members take a float. An integer member would lose the fraction.
qv_status qv_set_double(qv_table* t, int column, double value) {
    return SetMember(t, column, {qv::MemberKind::kDouble}, "float",
                     [&](const qv::LayoutColumn& c, const qv::CellColumn& cell, unsigned char* p,
                         size_t) -> qv_status {
                         if (qv_status s = FitsColumn(t, c, cell, value, ShownDouble(value));
                             s != QV_OK) {
                             return s;
                         }
                         std::memcpy(p, &value, sizeof value);
                         return QV_OK;
                     });
}

// 32-bit signed seconds reach from late 1901 to early 2038, so only whole years from 1902 to 2037
// are accepted. CTime gives local midnight of the date.
qv_status qv_set_days(qv_table* t, int column, int32_t days) {
    return SetMember(
        t, column, {qv::MemberKind::kDate}, "date",
        [&](const qv::LayoutColumn&, const qv::CellColumn&, unsigned char* p, size_t) -> qv_status {
            // The member holds the date's local midnight, as the reader gives it.
            int y = 0;
            int m = 0;
            int d = 0;
            CivilFromDays(days, y, m, d);
            if (y < 1902 || y > 2037) {
                return Fail(
                    t, QV_ERR_ARGUMENT,
                    "the date " + ShownDate(y, m, d) + " lies outside the record's 1902-2037");
            }
            const int32_t when = static_cast<int32_t>(CTime(y, m, d, 0, 0, 0).GetTime());
            std::memcpy(p, &when, sizeof when);
            return QV_OK;
        });
}

// Queues the staged record, then clears it so that the next row starts from zeros. A record with
// nothing set is queued as all zero bytes.
qv_status qv_append_row(qv_table* t) {
    if (t == nullptr) {
        return Fail(t, QV_ERR_ARGUMENT, "no table handle");
    }
    std::lock_guard<std::mutex> lock(t->mutex);
    return Guard(t, [&]() -> qv_status {
        const size_t nSize = RecordSizeOf(t);
        if (nSize == 0) {
            return Fail(t, QV_ERR_KIND, "rows are appended to alarm and event logs only");
        }
        if (t->staged.size() != nSize) {
            t->staged.assign(nSize, 0);
        }
        const qv_status s = Queue(t, t->staged.data(), nSize);
        // Cleared even when Queue's flush failed, because the row itself is already queued.
        t->staged.assign(nSize, 0);
        return s;
    });
}

qv_status qv_flush(qv_table* t, int64_t* rows_written) {
    if (t == nullptr) {
        return Fail(t, QV_ERR_ARGUMENT, "no table handle");
    }
    std::lock_guard<std::mutex> lock(t->mutex);
    const qv_status s = Guard(t, [&]() { return Flush(t); });
    // Filled even on failure, with the total of earlier successful flushes.
    if (rows_written != nullptr) {
        *rows_written = t->nWritten;
    }
    return s;
}

// Reads the file without opening a handle, so it works on a table qv_open would refuse.
qv_status qv_check(const char* path, const char* encoding, qv_report** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (path == nullptr || out == nullptr) {
        return Fail(nullptr, QV_ERR_ARGUMENT, "qv_check: no path or no place for the report");
    }
    return Guard(nullptr, [&]() -> qv_status {
        const bool bEncoding = encoding != nullptr && *encoding != '\0';
        if (bEncoding && !qv::IsKnownEncoding(encoding)) {
            return Fail(nullptr, QV_ERR_ENCODING,
                        std::string("unknown encoding \"") + encoding + "\"");
        }
        qv::TableInfo info;
        std::string reason;
        if (!qv::InspectTable(path, info, reason)) {
            return Fail(nullptr, QV_ERR_FILE, Prefixed(path, reason));
        }
        // Without a readable header there are no rows to check.
        if (!info.bHeaderRead) {
            return Fail(nullptr, QV_ERR_FILE, Prefixed(path, info.FatalReason()));
        }
        std::unique_ptr<qv_report> r(new qv_report);
        r->nRows = static_cast<int64_t>(info.nRowsPresent);
        // The structure's problems, the rows', then those after the last whole row.
        const uint64_t rowsEnd =
            info.nHeaderLength + info.nRowsPresent * static_cast<uint64_t>(info.nRecordLength);
        // Holds back problems after the last whole row only when the header has been read and is
        // not fatal. Otherwise they stay in order.
        auto atTail = [&](const qv::Problem& p) {
            return !info.Fatal() && info.nFileSize >= info.nHeaderLength && p.nOffset >= rowsEnd;
        };
        for (const qv::Problem& p : info.problems) {
            if (!atTail(p)) {
                r->problems.push_back(p);
            }
        }
        if (!info.Fatal()) {
            qv::TextEncoding chosen = info.encoding;
            if (bEncoding &&
                !qv::ChooseEncoding(path, info.nLanguageDriver, encoding, chosen, reason)) {
                return Fail(nullptr, QV_ERR_ENCODING, Prefixed(path, reason));
            }
            qv::TextDecoder decoder;
            if (!decoder.Open(chosen.name, reason)) {
                // A code page that cannot be opened falls back to the default decoder, and the
                // rows are still checked.
                decoder = qv::TextDecoder();
            }
            // Returning true from the callback keeps the row check going after each problem.
            if (!qv::CheckRows(
                    path, info, &decoder,
                    [&](const qv::Problem& p) {
                        r->problems.push_back(p);
                        return true;
                    },
                    reason)) {
                return Fail(nullptr, QV_ERR_FILE, Prefixed(path, reason));
            }
        }
        for (const qv::Problem& p : info.problems) {
            if (atTail(p)) {
                r->problems.push_back(p);
            }
        }
        for (const qv::Problem& p : r->problems) {
            r->lines.push_back(ProblemLine(p));
        }
        const size_t n = r->problems.size();
        // For example, "clean (42 rows)" or "3 problems".
        r->lines.push_back(n == 0 ? "clean (" + std::to_string(r->nRows) + " rows)"
                                  : std::to_string(n) + (n == 1 ? " problem" : " problems"));
        *out = r.release();
        return QV_OK;
    });
}

// Arguments are checked before anything is read. The suffix must be non-empty and contain no '/',
// and only the dry-run and force flags are known.
qv_status qv_repair(const char* path, const char* backup_suffix, int flags, qv_report** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (path == nullptr || out == nullptr) {
        return Fail(nullptr, QV_ERR_ARGUMENT, "qv_repair: no path or no place for the report");
    }
    if (backup_suffix != nullptr &&
        (*backup_suffix == '\0' || std::strchr(backup_suffix, '/') != nullptr)) {
        return Fail(nullptr, QV_ERR_ARGUMENT, "the backup suffix must be a text without '/'");
    }
    if ((flags & ~(QV_REPAIR_DRY_RUN | QV_REPAIR_FORCE)) != 0) {
        return Fail(nullptr, QV_ERR_ARGUMENT, "unknown repair flags");
    }
    return Guard(nullptr, [&]() -> qv_status {
        std::unique_ptr<qv_report> r(new qv_report);
        std::string reason;
        // A dry run only inspects and plans, and leaves the file as it is. Each planned action is
        // reported with "would".
        if ((flags & QV_REPAIR_DRY_RUN) != 0) {
            qv::TableInfo info;
            qv::RepairPlan plan;
            if (!qv::InspectTable(path, info, reason) ||
                !qv::PlanRepair(path, info, plan, reason)) {
                *out = r.release();
                return Fail(nullptr, QV_ERR_REFUSED, Prefixed(path, reason));
            }
            r->nRows = static_cast<int64_t>(info.nRowsPresent);
            if (!plan.bNeeded) {
                r->lines.push_back("nothing to repair (" + std::to_string(r->nRows) + " rows)");
            }
            for (const std::string& action : plan.actions) {
                r->lines.push_back("would " + action);
            }
            *out = r.release();
            return QV_OK;
        }
        qv::RepairOptions options;
        options.pszBackupSuffix = backup_suffix;
        options.bForce = (flags & QV_REPAIR_FORCE) != 0;
        qv::RepairResult result;
        const bool bRepaired = qv::RepairTable(path, options, result, reason);
        // The repair's notes are kept even when it is refused.
        r->lines = result.notes;
        if (!bRepaired) {
            *out = r.release();
            return Fail(nullptr, QV_ERR_REFUSED, Prefixed(path, reason));
        }
        // The row count after the repair, taken from the plan.
        r->nRows = result.plan.nNewCount;
        if (!result.plan.bNeeded) {
            r->lines.push_back("nothing to repair (" + std::to_string(r->nRows) + " rows)");
            *out = r.release();
            return QV_OK;
        }
        for (const std::string& action : result.plan.actions) {
            r->lines.push_back(action);
        }
        if (!result.partialPath.empty()) {
            r->lines.push_back("moved bytes are in " + result.partialPath);
        }
        if (!result.backupPath.empty()) {
            r->lines.push_back("the original is kept as " + result.backupPath);
        }
        r->lines.push_back("repaired (" + std::to_string(r->nRows) + " rows)");
        *out = r.release();
        return QV_OK;
    });
}

// -1 marks a NULL report.
int64_t qv_report_rows(const qv_report* r) {
    return r != nullptr ? r->nRows : -1;
}

int64_t qv_report_problem_count(const qv_report* r) {
    return r != nullptr ? static_cast<int64_t>(r->problems.size()) : -1;
}

qv_status qv_report_problem(const qv_report* r, int64_t i, qv_problem* out) {
    if (r == nullptr || out == nullptr || i < 0 || static_cast<uint64_t>(i) >= r->problems.size()) {
        return Fail(nullptr, QV_ERR_ARGUMENT, "no such problem in the report");
    }
    ToProblem(r->problems[static_cast<size_t>(i)], *out);
    return QV_OK;
}

int64_t qv_report_line_count(const qv_report* r) {
    return r != nullptr ? static_cast<int64_t>(r->lines.size()) : -1;
}

// NULL for a bad index. The text lives until qv_report_free.
const char* qv_report_line(const qv_report* r, int64_t i) {
    if (r == nullptr || i < 0 || static_cast<uint64_t>(i) >= r->lines.size()) {
        return nullptr;
    }
    return r->lines[static_cast<size_t>(i)].c_str();
}

void qv_report_free(qv_report* r) {
    delete r;
}

}  // extern "C"
