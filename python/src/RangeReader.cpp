/*
 * Reads one range of table rows into plain C++ buffers for Python to wrap afterwards. Read opens
 * the CellReader, reserves every buffer, and then, for each row, records the deletion flag, reads
 * each chosen cell, logs cells that are not values as problems, and lets Convert append the value
 * to that column's buffer; Stamp derives the row's timestamp when asked. Date columns and the
 * timestamp reuse the last 8-byte date text's value when the next row's bytes are the same.
 * Problems past kMaxProblems are counted but not kept, and after closing, Read marks text arenas
 * that hold only ASCII.
 */
#include "RangeReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "TableError.h"

namespace qvpy {

namespace {

constexpr int64_t kNsPerSecond = 1000000000LL;
constexpr int64_t kNsPerDay = 86400 * kNsPerSecond;

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counting years from March puts February last, so a leap day is the final day of the shifted
    // year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The midnights datetime64[ns] holds: 1677-09-22 to 2262-04-11 (its first instant is
// 1677-09-21 00:12:43, its last 2262-04-11 23:47:16).
const int64_t kFirstDay = DaysFromCivil(1677, 9, 22);
const int64_t kLastDay = DaysFromCivil(2262, 4, 11);

// -1 as soon as any of the n characters is not a digit.
int Digits(const char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') {
            return -1;
        }
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

// Seconds of the day of an "HH:MM:SS" text (blanks after it), or -1.
int SecondsOfDay(const char* t, size_t n) {
    // "13:05:09  " gives 13*3600 + 5*60 + 9 = 47109; a text shorter than 8 characters, or with
    // anything but blanks after the time, gives -1.
    if (n < 8 || t[2] != ':' || t[5] != ':') {
        return -1;
    }
    const int h = Digits(t, 2);
    const int m = Digits(t + 3, 2);
    const int s = Digits(t + 6, 2);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) {
        return -1;
    }
    for (size_t i = 8; i < n; ++i) {
        if (t[i] != ' ') {
            return -1;
        }
    }
    return h * 3600 + m * 60 + s;
}

// kDate has no mask because NaT marks a missing date; the text arena guesses 48 bytes a row and
// grows past that when needed.
void Reserve(ColumnBuffer& b, Out out, uint64_t n) {
    switch (out) {
        case Out::kInt:
            b.ints.reserve(n);
            b.mask.reserve(n);
            break;
        case Out::kDate:
            b.ints.reserve(n);
            break;
        case Out::kBool:
            b.bools.reserve(n);
            b.mask.reserve(n);
            break;
        case Out::kFloat:
            b.reals.reserve(n);
            break;
        case Out::kText:
            b.ends.reserve(n);
            b.arena.reserve(n * 48);
            break;
        case Out::kCategory:
        case Out::kSharedText:
            b.codes.reserve(n);
            break;
    }
}

}  // namespace

// Eight bytes are ORed at a time (memcpy avoids an unaligned read), and any byte above 0x7F leaves
// its top bit in the mask.
bool IsAscii(const char* p, size_t n) {
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        high |= w;
    }
    for (; i < n; ++i) {
        high |= static_cast<unsigned char>(p[i]);
    }
    return (high & 0x8080808080808080ULL) == 0;
}

// The choices are copied so that nDateOffset can be set for this reader's plan.
RangeReader::RangeReader(const qv::OpenedTable& plan, const std::vector<ColumnChoice>& choices,
                         const StampColumns& stamp, bool bStamp)
    : m_plan(plan),
      m_choices(choices),
      m_stampColumns(stamp),
      m_bStamp(bStamp),
      m_reader(plan),
      m_buffers(choices.size()) {
    for (ColumnChoice& c : m_choices) {
        const qv::CellColumn& col = plan.Columns()[c.index];
        // Only 8-byte date columns use the row-to-row cache in Read; any other column gets 0 and
        // is read cell by cell.
        c.nDateOffset = c.out == Out::kDate && col.nWidth == 8 ? col.nRowOffset : 0;
    }
}

// Counting continues past the cap, so ProblemCount can exceed Problems().size().
void RangeReader::AddProblem(const qv::Problem& p) {
    if (m_problems.size() < kMaxProblems) {
        m_problems.push_back({p.nRow, p.nColumn, p.nOffset, p.message});
    }
    ++m_nProblems;
}

// Cells that are missing or not a value give NaT without a problem; 1970-01-02 gives 86400 * 10^9.
int64_t RangeReader::DateNs(size_t column, const DbfCell& cell) {
    if (cell.kind != DbfCell::Kind::kDate) {
        return kNaT;
    }
    const int64_t days = DaysFromCivil(cell.nYear, static_cast<unsigned>(cell.nMonth),
                                       static_cast<unsigned>(cell.nDay));
    if (days < kFirstDay || days > kLastDay) {
        // A date of the calendar that the package's dtype cannot hold: told, never wrapped.
        const qv::CellColumn& col = m_plan.Columns()[column];
        qv::Problem p;
        p.nRow = static_cast<int64_t>(m_reader.CurrentRow());
        p.nColumn = static_cast<int>(column);
        p.nOffset = m_reader.RowOffset() + col.nRowOffset;
        p.message = "column \"" + col.tableName +
                    "\": " + qv::QuoteColumnText(m_reader.Row() + col.nRowOffset, col.nWidth) +
                    " is a date datetime64[ns] cannot hold (1677-09-22 to 2262-04-11)";
        AddProblem(p);
        return kNaT;
    }
    return days * kNsPerDay;
}

// A missing or not-a-value cell becomes 0 with mask 1 for integers and logicals, and NaN for
// floats.
void RangeReader::Convert(size_t k, const DbfCell& cell) {
    ColumnBuffer& b = m_buffers[k];
    const bool bValue =
        cell.kind != DbfCell::Kind::kMissing && cell.kind != DbfCell::Kind::kNotAValue;
    switch (m_choices[k].out) {
        case Out::kInt:
            b.ints.push_back(bValue ? cell.nInteger : 0);
            b.mask.push_back(bValue ? 0 : 1);
            return;
        case Out::kBool:
            b.bools.push_back(bValue && cell.nInteger != 0 ? 1 : 0);
            b.mask.push_back(bValue ? 0 : 1);
            return;
        case Out::kFloat:
            b.reals.push_back(bValue ? cell.dReal : std::numeric_limits<double>::quiet_NaN());
            return;
        case Out::kDate:
            b.ints.push_back(DateNs(m_choices[k].index, cell));
            return;
        // ends holds each text's end in the arena: "ab" then "c" gives ends 2 and 3.
        case Out::kText:
            m_reader.Decode(cell, b.arena);
            b.ends.push_back(b.arena.size());
            return;
        case Out::kCategory:
        case Out::kSharedText: {
            // bytes views the current row's buffer, valid only for this row, which is why a new
            // key is copied into keyBytes.
            const std::string_view bytes(reinterpret_cast<const char*>(cell.pText), cell.nText);
            // A log's neighbouring rows often share the text: the previous row's code, without
            // hashing, when its bytes are the same.
            if (b.lastCode >= 0 && bytes == b.lastBytes) {
                b.codes.push_back(b.lastCode);
                return;
            }
            auto it = b.byBytes.find(bytes);
            int32_t code;
            if (it != b.byBytes.end()) {
                code = it->second;
                // lastBytes must view the stored key, not the row buffer that the next row
                // overwrites.
                b.lastBytes = it->first;
            } else {
                // m_text is reused as scratch for each decode to spare allocations.
                m_text.clear();
                m_reader.Decode(cell, m_text);
                auto t = b.byText.find(m_text);
                if (t == b.byText.end()) {
                    // Codes are given in order of first appearance, starting at 0.
                    code = static_cast<int32_t>(b.categories.size());
                    b.categories.push_back(m_text);
                    b.byText.emplace(m_text, code);
                } else {
                    code = t->second;
                }
                // A deque keeps the strings' addresses when it grows, so the string_view keys in
                // byBytes and lastBytes stay valid.
                b.keyBytes.emplace_back(bytes);
                b.lastBytes = std::string_view(b.keyBytes.back());
                b.byBytes.emplace(b.lastBytes, code);
            }
            b.codes.push_back(code);
            b.lastCode = code;
            return;
        }
    }
}

// The package's derived timestamp of a log row: the date, the time of day of the "HH:MM:SS"
// text, and militime as milliseconds (0-999, or 1000-59999 whose thousands are the seconds of
// the time); NaT when the date or the time has no value.
int64_t RangeReader::Stamp() {
    DbfCell cell;
    const qv::CellColumn& dateColumn = m_plan.Columns()[static_cast<size_t>(m_stampColumns.date)];
    uint64_t text = 0;
    // Up to 8 bytes of the date text are compared as one number; a narrower column leaves the rest
    // zero.
    std::memcpy(&text, m_reader.Row() + dateColumn.nRowOffset, std::min(8u, dateColumn.nWidth));
    if (!m_bStampDateKnown || text != m_stampDateText) {
        m_reader.ReadCell(static_cast<size_t>(m_stampColumns.date), cell);
        m_stampDays = -1;
        if (cell.kind == DbfCell::Kind::kDate) {
            const int64_t days = DaysFromCivil(cell.nYear, static_cast<unsigned>(cell.nMonth),
                                               static_cast<unsigned>(cell.nDay));
            // Out of range: the date's own column tells it; a time of day could pass the last
            // instant of the last day.
            m_stampDays = days < kFirstDay || days > kLastDay - 1 ? -1 : days - kFirstDay;
        }
        // The cache is trusted only when the whole text fits in the 8 compared bytes.
        m_bStampDateKnown = dateColumn.nWidth == 8;
        m_stampDateText = text;
    }
    if (m_stampDays < 0) {
        return kNaT;
    }
    const int64_t days = m_stampDays + kFirstDay;
    m_reader.ReadCell(static_cast<size_t>(m_stampColumns.time), cell);
    const int secs = cell.kind == DbfCell::Kind::kText
                         ? SecondsOfDay(reinterpret_cast<const char*>(cell.pText), cell.nText)
                         : -1;
    if (secs < 0) {
        return kNaT;
    }
    int64_t ns = days * kNsPerDay + secs * kNsPerSecond;
    if (m_stampColumns.militime >= 0) {
        m_reader.ReadCell(static_cast<size_t>(m_stampColumns.militime), cell);
        if (cell.kind == DbfCell::Kind::kInteger) {
            const int64_t v = cell.nInteger;
            // With secs 47109 (seconds 9), militime 250 adds 250 ms, 9250 adds 250 ms, and 8250
            // adds nothing because its thousands are not 9.
            if (v >= 0 && v <= 999) {
                ns += v * 1000000;
            } else if (v >= 1000 && v <= 59999 && v / 1000 == secs % 60) {
                ns += (v % 1000) * 1000000;
            }
        }
    }
    return ns;
}

void RangeReader::Read(uint64_t first, uint64_t n) {
    std::string reason;
    // Opening checks that the file is still the planned table.
    if (!m_reader.Open(reason)) {
        throw TableError(reason);
    }
    for (size_t k = 0; k < m_choices.size(); ++k) {
        Reserve(m_buffers[k], m_choices[k].out, n);
    }
    m_deleted.reserve(n);
    if (m_bStamp) {
        m_stamps.reserve(n);
    }
    DbfCell cell;
    for (uint64_t row = first; row < first + n; ++row) {
        // false means the row lies past the file's current end.
        if (!m_reader.ReadRow(row)) {
            throw TableError("row " + std::to_string(row) +
                             " cannot be read any more (the file shrank while it was read)");
        }
        m_deleted.push_back(m_reader.IsDeleted() ? 1 : 0);
        for (size_t k = 0; k < m_choices.size(); ++k) {
            const ColumnChoice& choice = m_choices[k];
            if (choice.nDateOffset != 0) {
                // A log's rows come day by day: the last date text's value again.
                ColumnBuffer& b = m_buffers[k];
                uint64_t date;
                std::memcpy(&date, m_reader.Row() + choice.nDateOffset, 8);
                // The same 8 date bytes as the last row that read without a problem: its value
                // again, without parsing.
                if (b.bDateKnown && date == b.lastDate) {
                    b.ints.push_back(b.lastDateNs);
                    continue;
                }
                const uint64_t nBefore = m_nProblems;
                m_reader.ReadCell(choice.index, cell);
                if (cell.kind == DbfCell::Kind::kNotAValue) {
                    AddProblem(m_reader.NotAValue(choice.index, cell));
                }
                Convert(k, cell);
                // After a problem, the cache is left off, so the same bad date is read and
                // reported again on the next row.
                b.bDateKnown = m_nProblems == nBefore;  // a problem is told on every row
                b.lastDate = date;
                // Convert has just pushed this row's value, so back() is it.
                b.lastDateNs = b.ints.back();
                continue;
            }
            m_reader.ReadCell(choice.index, cell);
            if (cell.kind == DbfCell::Kind::kNotAValue) {
                AddProblem(m_reader.NotAValue(choice.index, cell));
            }
            Convert(k, cell);
        }
        if (m_bStamp) {
            m_stamps.push_back(Stamp());
        }
    }
    // Runs only when every row was read; a throw above leaves the reader open.
    m_reader.Close();
    for (size_t k = 0; k < m_choices.size(); ++k) {
        if (m_choices[k].out == Out::kText) {
            ColumnBuffer& b = m_buffers[k];
            // Checked once over the whole arena after the last row, rather than per text.
            b.bAscii = IsAscii(b.arena.data(), b.arena.size());
        }
    }
}

}  // namespace qvpy
