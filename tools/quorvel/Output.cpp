/*
 * Turns decoded table rows into output text in three formats, and provides the escaping, display,
 * number and date helpers those formats share. RowWriter::Create picks a writer; the caller then
 * calls Begin with the columns, Write for each row and Flush at the end, and calls Begin again for
 * a further table. The JSON-lines and CSV writers build each line in a reused buffer and write it
 * in one call, skipping escaping and quoting for plain texts and numbers. The table writer holds
 * rows until it can size its columns, then prints everything aligned. AppendJson finds escape-free
 * runs with PlainJsonPrefix and copies each run in one append.
 */
#include "Output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "QvTextEncoding.h"
#include "QvValueText.h"

namespace qvtool {

namespace {

// How many of the n bytes at p go into a JSON string as they stand up to the first that may
// not: printable ASCII other than '"' and '\\'. Sixteen bytes at a time where SSE2 compares them
// (the last 16 overlapping what was seen), else eight while all eight are such; what the blocks
// leave is looked at byte by byte.
size_t PlainJsonPrefix(const unsigned char* p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    // The vector path runs only with 16 or more bytes; shorter inputs go straight to the word and
    // byte loops.
    if (n >= 16) {
        // The bytes below 0x20 and from 0x80 (negative as signed bytes), DEL, '"' and '\\'.
        auto special = [](const unsigned char* at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            // This is a signed compare, so bytes from 0x80 up read as negative and count as below
            // 0x20. The prefix therefore stops at them, and the caller checks them for UTF-8.
            const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
            const __m128i del = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F));
            const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
            const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
            return static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_or_si128(low, del), _mm_or_si128(quote, backslash))));
        };
        for (; n - i >= 16; i += 16) {
            // Bit k of the mask stands for byte k of the block, so the lowest set bit marks the
            // first byte that ends the prefix.
            if (const unsigned m = special(p + i); m != 0) {
                return i + static_cast<size_t>(__builtin_ctz(m));
            }
        }
        if (i == n) {
            return n;
        }
        // The last block starts at n - 16 and overlaps bytes already passed. Shifting right by i -
        // at drops their bits, so bit 0 then stands for byte i. With n = 20, the loop stops at i =
        // 16, at = 4, and the mask is shifted by 12.
        const size_t at = n - 16;
        const unsigned m = special(p + at) >> (i - at);
        return m != 0 ? i + static_cast<size_t>(__builtin_ctz(m)) : n;
    }
#endif
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    // Yields true exactly when some byte of v is zero.
    auto hasZeroByte = [](uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
    for (uint64_t w; n - i >= 8; i += 8) {
        std::memcpy(&w, p + i, sizeof w);
        // Adding 1 to every byte turns 0x7F into 0x80, and bytes from 0x80 up already have the
        // high bit set.
        const bool bHigh = ((w | (w + kOnes)) & kHighs) != 0;          // a byte of 0x7F or above
        // Keeping only the top three bits of each byte leaves a zero byte exactly for bytes below
        // 0x20.
        const bool bControl = hasZeroByte(w & 0xE0E0E0E0E0E0E0E0ULL);  // a byte below 0x20
        // XOR with the character repeated in every byte zeroes the bytes equal to it. Any hit
        // stops the word loop, and the byte loop below then finds the exact position.
        if (bHigh || bControl || hasZeroByte(w ^ (kOnes * '"')) ||
            hasZeroByte(w ^ (kOnes * '\\'))) {
            break;
        }
    }
    // Covers the tail shorter than a block, and pinpoints the byte inside the word that stopped
    // the word loop.
    while (i < n && p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' && p[i] != '\\') {
        ++i;
    }
    return i;
}

}  // namespace

namespace {

// A line of output built by appends that stay inline while the buffer has room (a JSON line is
// some 40 appends). Grows by doubling; never shrinks.
class LineBuffer {
  public:
    // The storage is kept, so later lines reuse it without allocating.
    void clear() { m_size = 0; }
    void push_back(char c) {
        Reserve(1);
        m_data[m_size++] = c;
    }
    void append(const char* p, size_t n) {
        Reserve(n);
        char* to = m_data.get() + m_size;
        // Most appends are a key, a number or a short text: up to 16 bytes in two overlapping
        // loads and stores, without a call.
        if (n >= 8 && n <= 16) {
            // Two 8-byte copies, the second ending at the last byte, cover any length from 8 to
            // 16. With n = 11 they copy bytes 0-7 and 3-10, overlapping on 3-7.
            uint64_t head;
            uint64_t tail;
            std::memcpy(&head, p, 8);
            std::memcpy(&tail, p + n - 8, 8);
            std::memcpy(to, &head, 8);
            std::memcpy(to + n - 8, &tail, 8);
        } else if (n >= 4 && n < 8) {
            uint32_t head;
            uint32_t tail;
            std::memcpy(&head, p, 4);
            std::memcpy(&tail, p + n - 4, 4);
            std::memcpy(to, &head, 4);
            std::memcpy(to + n - 4, &tail, 4);
        } else if (n != 0) {
            // Handles lengths 1 to 3 and lengths above 16; a zero length copies nothing.
            std::memcpy(to, p, n);
        }
        m_size += n;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    const char* data() const { return m_data.get(); }
    size_t size() const { return m_size; }

  private:
    // Must run before any store, because append writes n bytes from m_size on; the overlapping
    // copies never reach past those n bytes.
    void Reserve(size_t n) {
        if (m_capacity - m_size < n) {
            Grow(m_size + n);
        }
    }
    void Grow(size_t nNeeded) {
        // The new capacity is at least the bytes needed, at least 256, and at least twice the old
        // capacity. From empty, appending 10 bytes gives 256; a 300-byte need at capacity 256
        // gives 512.
        const size_t capacity = std::max(nNeeded, std::max<size_t>(256, 2 * m_capacity));
        std::unique_ptr<char[]> data(new char[capacity]);
        if (m_size != 0) {
            // Only the m_size bytes in use are carried over; the spare capacity holds nothing
            // worth keeping.
            std::memcpy(data.get(), m_data.get(), m_size);
        }
        m_data = std::move(data);
        m_capacity = capacity;
    }

    std::unique_ptr<char[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// AppendJsonString into any buffer with push_back(char) and append(const char*, size_t).
template <typename Out>
void AppendJson(Out& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    out.push_back('"');
    // Bytes that go out as they stand (printable ASCII but '"' and '\\', whole UTF-8 sequences)
    // are appended a run at a time; the run ends at the next byte that needs an escape.
    size_t run = 0;
    for (size_t i = 0; i < n;) {
        i += PlainJsonPrefix(p + i, n - i);
        if (i == n) {
            break;
        }
        const unsigned char c = p[i];
        if (c >= 0x80) {
            // A valid UTF-8 sequence stays in the run. Utf8SequenceLength gives 0 for a byte that
            // starts no valid sequence, and such a byte falls through to be escaped.
            const size_t len = qv::Utf8SequenceLength(p + i, n - i);
            if (len != 0) {
                i += len;
                continue;
            }
        }
        // The bytes from run to i need no escape. They are appended in one piece before the escape
        // so that the output keeps their order.
        out.append(text.data() + run, i - run);
        switch (c) {
            case '"':
                out.append("\\\"", 2);
                break;
            case '\\':
                out.append("\\\\", 2);
                break;
            case '\n':
                out.append("\\n", 2);
                break;
            case '\r':
                out.append("\\r", 2);
                break;
            case '\t':
                out.append("\\t", 2);
                break;
            default: {
                // Control characters, DEL, and bytes outside valid UTF-8 (their Latin-1 reading).
                const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
                out.append(escaped, sizeof escaped);
                break;
            }
        }
        // The escaped byte is consumed, and the next run starts just after it.
        ++i;
        run = i;
    }
    // Appends the final run; this is the whole text when nothing needed an escape.
    out.append(text.data() + run, n - run);
    out.push_back('"');
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    AppendJson(out, text);
}

void AppendCsvField(std::string& out, std::string_view text) {
    // Only a comma, quote, CR or LF forces quoting, and inside the quotes each quote is doubled,
    // so a"b,c becomes "a""b,c".
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(text);
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

// Copies printable ASCII and whole valid UTF-8 sequences, and puts one '?' for each other byte.
// The result is therefore valid UTF-8 and exactly as long as the text, which is why reserving
// text.size() suffices.
std::string DisplayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const size_t len = c >= 0x80 ? qv::Utf8SequenceLength(p + i, text.size() - i) : 0;
        if (len != 0) {
            out.append(text.data() + i, len);
            i += len;
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). On DisplayText's output this
// is one per code point, and each code point is counted as one column.
size_t DisplayWidth(std::string_view text) {
    size_t n = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++n;
        }
    }
    return n;
}

std::string FormatReal(double value) {
    return qv::RealText(value);
}

std::string IsoDate(long long yyyymmdd) {
    // For 12340506 the year is 1234, the month 12340506 / 100 % 100 = 5 and the day 6. Only the
    // year is checked here; month and day are passed to IsoDateText as they are.
    const long long y = yyyymmdd / 10000;
    if (y < 1 || y > 9999) {
        return std::string();
    }
    return qv::IsoDateText(static_cast<int>(y), static_cast<int>(yyyymmdd / 100 % 100),
                           static_cast<int>(yyyymmdd % 100));
}

std::string CellText(const Cell& cell) {
    switch (cell.type) {
        case Cell::Type::kNull:
            return std::string();
        case Cell::Type::kText:
            return std::string(cell.Text());
        case Cell::Type::kInteger:
            return std::to_string(cell.integer);
        case Cell::Type::kReal:
            return FormatReal(cell.real);
        case Cell::Type::kBool:
            return cell.integer != 0 ? "true" : "false";
        case Cell::Type::kDate:
            return IsoDate(cell.integer);
    }
    // Reached only for a type value outside the enumerators.
    return std::string();
}

namespace {

void WriteOut(FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

// A number cell's text appended (an integer's digits, a finite real as FormatReal writes it);
// false, with nothing appended, for a real that is NaN or infinite.
template <typename Out>
bool AppendNumber(Out& out, const Cell& cell) {
    if (cell.type == Cell::Type::kInteger) {
        // to_chars writes no terminating NUL, so the length comes from r.ptr.
        char digits[24];
        const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, cell.integer);
        out.append(digits, static_cast<size_t>(r.ptr - digits));
        return true;
    }
    // Any cell reaching here is treated as a real. NaN and infinities return false, so each writer
    // decides what to put instead: JSON writes null, CSV falls back to CellText.
    if (!std::isfinite(cell.real)) {
        return false;
    }
    char text[qv::kRealTextSize];
    out.append(text, qv::RealText(cell.real, text));
    return true;
}

class JsonlWriter : public RowWriter {
  public:
    explicit JsonlWriter(FILE* out) : m_out(out) {}

    // Each key is built once, with its JSON escaping and separator, so Write only concatenates.
    // Columns a and b give the keys {"a": and ,"b":.
    void Begin(const std::vector<Column>& columns) override {
        m_keys.clear();
        for (const Column& c : columns) {
            // The separator goes with the key: "{" before the first, "," before the others.
            std::string key(m_keys.empty() ? "{" : ",");
            AppendJsonString(key, c.name);
            key += ':';
            m_keys.push_back(key);
        }
    }

    void Write(const Row& row) override {
        m_line.clear();
        // The '{' normally arrives with the first key. When no cell will be written the line still
        // needs it, and the result is {}.
        if (row.empty() || m_keys.empty()) {
            m_line.push_back('{');
        }
        // Sizes and elements taken once: the line's stores may alias anything.
        const size_t n = std::min(row.size(), m_keys.size());
        const Cell* const cells = row.data();
        const std::string* const keys = m_keys.data();
        // Cells and keys are paired up to the shorter of the two: extra cells are dropped, and
        // keys without a cell are left out.
        for (size_t i = 0; i < n; ++i) {
            m_line.append(keys[i]);
            AppendValue(cells[i]);
        }
        m_line.append("}\n", 2);
        std::fwrite(m_line.data(), 1, m_line.size(), m_out);
    }

    void Flush() override { std::fflush(m_out); }

  private:
    void AppendValue(const Cell& cell) {
        switch (cell.type) {
            case Cell::Type::kText:
                // A plain text holds no quote, backslash or control byte, so it goes between
                // quotes without the escaping scan.
                if (cell.bPlain) {
                    m_line.push_back('"');
                    m_line.append(cell.plain);
                    m_line.push_back('"');
                } else {
                    AppendJson(m_line, cell.text);
                }
                return;
            case Cell::Type::kInteger:
            case Cell::Type::kReal:
                if (AppendNumber(m_line, cell)) {
                    return;
                }
                break;  // JSON has no NaN or infinity
            case Cell::Type::kBool:
                m_line.append(cell.integer != 0 ? std::string_view("true")
                                                : std::string_view("false"));
                return;
            case Cell::Type::kDate: {
                const std::string date = IsoDate(cell.integer);
                if (!date.empty()) {
                    // Digits and '-' only: nothing to escape.
                    m_line.push_back('"');
                    m_line.append(date);
                    m_line.push_back('"');
                    return;
                }
                break;
            }
            case Cell::Type::kNull:
                break;
        }
        // Null cells, non-finite reals and dates that IsoDate rejects all come out as JSON null.
        m_line.append("null", 4);
    }

    FILE* m_out;
    std::vector<std::string> m_keys;
    LineBuffer m_line;
};

class CsvWriter : public RowWriter {
  public:
    explicit CsvWriter(FILE* out) : m_out(out) {}

    // The header line is written at once; it ends in CRLF like every data line.
    void Begin(const std::vector<Column>& columns) override {
        m_line.clear();
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i != 0) {
                m_line += ',';
            }
            AppendCsvField(m_line, columns[i].name);
        }
        m_line += "\r\n";
        WriteOut(m_out, m_line);
    }

    void Write(const Row& row) override {
        m_line.clear();
        // Every cell of the row is written, whatever the column count passed to Begin.
        for (size_t i = 0; i < row.size(); ++i) {
            if (i != 0) {
                m_line += ',';
            }
            AppendCell(row[i]);
        }
        m_line += "\r\n";
        WriteOut(m_out, m_line);
    }

    void Flush() override { std::fflush(m_out); }

  private:
    // CellText's text as a CSV field, numbers and plain texts without a string of their own
    // (neither ever needs quoting).
    void AppendCell(const Cell& cell) {
        switch (cell.type) {
            case Cell::Type::kText:
                if (cell.bPlain) {
                    m_line.append(cell.plain);
                } else {
                    AppendCsvField(m_line, cell.text);
                }
                return;
            case Cell::Type::kInteger:
            case Cell::Type::kReal:
                if (AppendNumber(m_line, cell)) {
                    return;
                }
                break;
            default:
                break;
        }
        AppendCsvField(m_line, CellText(cell));
    }

    FILE* m_out;
    std::string m_line;
};

// Columns sized from the first rows; later values longer than their column are cut, and the
// cut is marked with '~'.
class TableWriter : public RowWriter {
  public:
    static constexpr size_t kSizingRows = 200;
    static constexpr size_t kMaxColumnWidth = 40;

    explicit TableWriter(FILE* out) : m_out(out) {}

    // A second table first flushes the previous one, sizing it if its rows were still held, and
    // leaves a blank line before the new heading.
    void Begin(const std::vector<Column>& columns) override {
        if (m_bStarted) {
            Flush();
            WriteOut(m_out, "\n");
        }
        m_bStarted = true;
        m_bSized = false;
        m_columns = columns;
        m_held.clear();
    }

    void Write(const Row& row) override {
        std::vector<std::string> cells;
        cells.reserve(row.size());
        for (const Cell& cell : row) {
            // Each cell becomes terminal text when it arrives, and column widths are measured on
            // that text.
            cells.push_back(DisplayText(CellText(cell)));
        }
        if (m_bSized) {
            PrintRow(cells);
            return;
        }
        m_held.push_back(std::move(cells));
        // The 200th held row triggers sizing; later rows print at once with those widths and are
        // cut when they are too long.
        if (m_held.size() >= kSizingRows) {
            SizeAndRelease();
        }
    }

    void Flush() override {
        // With fewer than 200 rows, or none, sizing happens now, so the heading and rule line are
        // printed even for an empty table.
        if (m_bStarted && !m_bSized) {
            SizeAndRelease();
        }
        std::fflush(m_out);
    }

  private:
    void SizeAndRelease() {
        m_widths.assign(m_columns.size(), 0);
        for (size_t i = 0; i < m_columns.size(); ++i) {
            size_t w = DisplayWidth(DisplayText(m_columns[i].name));
            for (const auto& cells : m_held) {
                if (i < cells.size()) {
                    w = std::max(w, DisplayWidth(cells[i]));
                }
            }
            // Both the heading and the held cells are measured. The width is then kept between 1
            // and 40, so an empty column still gets one '-' and longer values are cut at 40.
            m_widths[i] = std::max<size_t>(1, std::min(w, kMaxColumnWidth));
        }
        m_bSized = true;
        std::vector<std::string> names;
        std::vector<std::string> rules;
        for (size_t i = 0; i < m_columns.size(); ++i) {
            names.push_back(DisplayText(m_columns[i].name));
            rules.push_back(std::string(m_widths[i], '-'));
        }
        PrintRow(names, true);
        PrintRow(rules, true);
        for (const auto& cells : m_held) {
            PrintRow(cells);
        }
        m_held.clear();
    }

    void PrintRow(const std::vector<std::string>& cells, bool bHeading = false) {
        m_line.clear();
        // A row with fewer cells than columns ends early; cells beyond the last column are not
        // printed.
        for (size_t i = 0; i < cells.size() && i < m_widths.size(); ++i) {
            if (i != 0) {
                m_line += "  ";
            }
            // Only cells in columns typed 'N' or 'F' align right; the heading and rule lines never
            // do.
            const bool bRight =
                !bHeading && (m_columns[i].chType == 'N' || m_columns[i].chType == 'F');
            // bLast marks the row's own last cell, which gets no padding after it when
            // left-aligned.
            AppendPadded(cells[i], m_widths[i], bRight, i + 1 == cells.size());
        }
        // No trailing blanks on a line.
        while (!m_line.empty() && m_line.back() == ' ') {
            m_line.pop_back();
        }
        m_line += '\n';
        WriteOut(m_out, m_line);
    }

    void AppendPadded(const std::string& text, size_t width, bool bRight, bool bLast) {
        const size_t w = DisplayWidth(text);
        // With width 5 and the text abcdefgh, the loop stops at byte 4 after taking four
        // characters, giving abcd~, which is exactly 5 characters wide.
        if (w > width) {
            // Cut after width - 1 characters, never inside one.
            size_t chars = 0;
            size_t i = 0;
            for (; i < text.size(); ++i) {
                if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                    if (chars == width - 1) {
                        break;
                    }
                    ++chars;
                }
            }
            m_line.append(text, 0, i);
            m_line += '~';
            return;
        }
        // Right alignment pads before the text; left alignment pads after it, except on a row's
        // last cell.
        if (bRight) {
            m_line.append(width - w, ' ');
        }
        m_line += text;
        if (!bRight && !bLast) {
            m_line.append(width - w, ' ');
        }
    }

    FILE* m_out;
    // Set by the first Begin, so that a later Begin knows there is an earlier table to finish.
    bool m_bStarted = false;
    bool m_bSized = false;
    std::vector<Column> m_columns;
    std::vector<size_t> m_widths;
    // Rows waiting for column sizing; always empty once m_bSized is set.
    std::vector<std::vector<std::string>> m_held;
    std::string m_line;
};

}  // namespace

// Both kTable and any value outside the enumerators give the table writer.
std::unique_ptr<RowWriter> RowWriter::Create(Format format, FILE* out) {
    switch (format) {
        case Format::kCsv:
            return std::make_unique<CsvWriter>(out);
        case Format::kJsonl:
            return std::make_unique<JsonlWriter>(out);
        case Format::kTable:
            break;
    }
    return std::make_unique<TableWriter>(out);
}

}  // namespace qvtool
