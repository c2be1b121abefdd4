#include "Output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "QvTextEncoding.h"

namespace qvtool {

namespace {

// How many of the n bytes at p go into a JSON string as they stand up to the first that may
// not: printable ASCII other than '"' and '\\'. Eight bytes at a time while all eight are such;
// a block the test cannot clear is looked at byte by byte.
size_t PlainJsonPrefix(const unsigned char* p, size_t n) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    auto hasZeroByte = [](uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
    size_t i = 0;
    for (uint64_t w; n - i >= 8; i += 8) {
        std::memcpy(&w, p + i, sizeof w);
        const bool bHigh = ((w | (w + kOnes)) & kHighs) != 0;          // a byte of 0x7F or above
        const bool bControl = hasZeroByte(w & 0xE0E0E0E0E0E0E0E0ULL);  // a byte below 0x20
        if (bHigh || bControl || hasZeroByte(w ^ (kOnes * '"')) ||
            hasZeroByte(w ^ (kOnes * '\\'))) {
            break;
        }
    }
    while (i < n && p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' && p[i] != '\\') {
        ++i;
    }
    return i;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    out += '"';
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
            const size_t len = qv::Utf8SequenceLength(p + i, n - i);
            if (len != 0) {
                i += len;
                continue;
            }
        }
        out.append(text.data() + run, i - run);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                // Control characters, DEL, and bytes outside valid UTF-8 (their Latin-1 reading).
                const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
                out.append(escaped, sizeof escaped);
                break;
            }
        }
        ++i;
        run = i;
    }
    out.append(text.data() + run, n - run);
    out += '"';
}

void AppendCsvField(std::string& out, std::string_view text) {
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

size_t DisplayWidth(std::string_view text) {
    size_t n = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++n;
        }
    }
    return n;
}

namespace {

// FormatReal's text of a finite value into buf; returns its length.
size_t FormatFiniteReal(double value, char (&buf)[64]) {
    std::to_chars_result r;
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value));
    } else {
        r = std::to_chars(buf, buf + sizeof buf, value);
    }
    return static_cast<size_t>(r.ptr - buf);
}

}  // namespace

std::string FormatReal(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buf[64];
    return std::string(buf, FormatFiniteReal(value, buf));
}

std::string IsoDate(long long t) {
    // A log's rows come day by day: the last date made is asked again and again. The tool never
    // changes its time zone while it runs.
    thread_local long long lastValue = 0;
    thread_local std::string lastText;
    thread_local bool bLastKnown = false;
    if (bLastKnown && t == lastValue) {
        return lastText;
    }
    const time_t value = static_cast<time_t>(t);
    struct tm local = {};
    char buf[32];
    if (localtime_r(&value, &local) == nullptr ||
        std::strftime(buf, sizeof buf, "%Y-%m-%d", &local) == 0) {
        return std::string();
    }
    lastValue = t;
    lastText = buf;
    bLastKnown = true;
    return lastText;
}

std::string CellText(const Cell& cell) {
    switch (cell.type) {
        case Cell::Type::kNull:
            return std::string();
        case Cell::Type::kText:
            return cell.text;
        case Cell::Type::kInteger:
            return std::to_string(cell.integer);
        case Cell::Type::kReal:
            return FormatReal(cell.real);
        case Cell::Type::kBool:
            return cell.integer != 0 ? "true" : "false";
        case Cell::Type::kDate:
            return IsoDate(cell.integer);
    }
    return std::string();
}

namespace {

void WriteOut(FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

class JsonlWriter : public RowWriter {
  public:
    explicit JsonlWriter(FILE* out) : m_out(out) {}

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
        if (row.empty() || m_keys.empty()) {
            m_line += '{';
        }
        for (size_t i = 0; i < row.size() && i < m_keys.size(); ++i) {
            m_line += m_keys[i];
            AppendValue(row[i]);
        }
        m_line += "}\n";
        WriteOut(m_out, m_line);
    }

    void Flush() override { std::fflush(m_out); }

  private:
    void AppendValue(const Cell& cell) {
        switch (cell.type) {
            case Cell::Type::kText:
                AppendJsonString(m_line, cell.text);
                return;
            case Cell::Type::kInteger: {
                char digits[24];
                const std::to_chars_result r =
                    std::to_chars(digits, digits + sizeof digits, cell.integer);
                m_line.append(digits, r.ptr);
                return;
            }
            case Cell::Type::kReal:
                // JSON has no NaN or infinity.
                if (std::isfinite(cell.real)) {
                    char text[64];
                    m_line.append(text, FormatFiniteReal(cell.real, text));
                    return;
                }
                break;
            case Cell::Type::kBool:
                m_line += cell.integer != 0 ? "true" : "false";
                return;
            case Cell::Type::kDate: {
                const std::string date = IsoDate(cell.integer);
                if (!date.empty()) {
                    // Digits and '-' only: nothing to escape.
                    m_line += '"';
                    m_line += date;
                    m_line += '"';
                    return;
                }
                break;
            }
            case Cell::Type::kNull:
                break;
        }
        m_line += "null";
    }

    FILE* m_out;
    std::vector<std::string> m_keys;
    std::string m_line;
};

class CsvWriter : public RowWriter {
  public:
    explicit CsvWriter(FILE* out) : m_out(out) {}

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
        for (size_t i = 0; i < row.size(); ++i) {
            if (i != 0) {
                m_line += ',';
            }
            AppendCsvField(m_line, CellText(row[i]));
        }
        m_line += "\r\n";
        WriteOut(m_out, m_line);
    }

    void Flush() override { std::fflush(m_out); }

  private:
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
            cells.push_back(DisplayText(CellText(cell)));
        }
        if (m_bSized) {
            PrintRow(cells);
            return;
        }
        m_held.push_back(std::move(cells));
        if (m_held.size() >= kSizingRows) {
            SizeAndRelease();
        }
    }

    void Flush() override {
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
        for (size_t i = 0; i < cells.size() && i < m_widths.size(); ++i) {
            if (i != 0) {
                m_line += "  ";
            }
            const bool bRight =
                !bHeading && (m_columns[i].chType == 'N' || m_columns[i].chType == 'F');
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
        if (bRight) {
            m_line.append(width - w, ' ');
        }
        m_line += text;
        if (!bRight && !bLast) {
            m_line.append(width - w, ' ');
        }
    }

    FILE* m_out;
    bool m_bStarted = false;
    bool m_bSized = false;
    std::vector<Column> m_columns;
    std::vector<size_t> m_widths;
    std::vector<std::vector<std::string>> m_held;
    std::string m_line;
};

}  // namespace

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
