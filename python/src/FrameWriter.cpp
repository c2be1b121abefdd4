/*
 * Writes columns handed over from Python as rows of an alarm or event log table. WriteRows wraps
 * each member's value as a Source (a contiguous numpy array or a list of bytes), turns dates into
 * local-midnight 32-bit times, copies texts out as std::string while the GIL is held, and lets
 * CheckValues refuse any value that would not fit, all before a file is opened. With the GIL
 * released, it builds each row in a zeroed record at the build layout's offsets, appends it
 * through qv::TableWriter and commits at the end. IsWritableEncoding accepts UTF-8, or a codec
 * that reads every doubled byte above 0x7F as two characters.
 */
#include "FrameWriter.h"

#include <Quorvel32.h>
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "TableError.h"

namespace py = pybind11;

namespace qvpy {

namespace {

// numpy's NaT is the smallest int64; LocalMidnight treats it as no date, so a missing date is
// refused rather than written.
constexpr int64_t kNaT = std::numeric_limits<int64_t>::min();
constexpr int64_t kNsPerSecond = 1000000000LL;

// The default text stays if GetErrorMessage writes nothing; the exception is deleted here, so the
// caught pointer must not be used after the call.
std::string ExceptionText(CException* e) {
    char text[256] = "the table cannot be written";
    e->GetErrorMessage(text, sizeof text);
    e->Delete();
    return text;
}

// One column to write: only numbers or only texts is filled, chosen by the member kind; col points
// into the layout table, which outlives the call.
struct Source {
    const qv::LayoutColumn* col;
    py::array numbers;  // dates (int64 ns), integers (int64), doubles
    py::list texts;     // bytes per row
};

// A text for a message: printable ASCII as it stands, other bytes as \xNN, cut after 40.
std::string Shown(const std::string& bytes) {
    // Quote and backslash are shown as hex too, so the quoted text cannot be misread: "a'b"
    // becomes 'a\x27b'. A 41-byte value shows its first 40 bytes and ends in ...'.
    std::string out = "'";
    for (size_t i = 0; i < bytes.size() && i < 40; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + (bytes.size() > 40 ? "...'" : "'");
}

// Gives messages such as "column 'tagName', row 5: 'X' is 41 bytes encoded, ...", with rows
// counted from 0.
[[noreturn]] void Refuse(const qv::LayoutColumn& col, int64_t row, const std::string& value,
                         const std::string& why) {
    throw TableError("column '" + std::string(col.pszMember) + "', row " + std::to_string(row) +
                     ": " + value + " " + why);
}

// Every value against its member and its column, before anything is written: what the engine
// would cut, round away, write as '*' or "nan" is refused.
void CheckValues(const std::vector<Source>& sources,
                 const std::vector<std::vector<std::string>>& texts, int64_t n, qv::LogKind kind,
                 int nVersion, qv::RecordLayout layout) {
    (void)kind;
    // nSize and nOffset are read at the build's layout (the struct in memory), while width comes
    // from the file's layout and version.
    const int build = static_cast<int>(qv::BuildLayout());
    for (size_t c = 0; c < sources.size(); ++c) {
        const qv::LayoutColumn& col = *sources[c].col;
        const unsigned width = col.Width(layout, nVersion);
        const std::string shape = std::string(1, qv::TypeLetterOf(col.member)) +
                                  " column of width " + std::to_string(width);
        switch (col.member) {
            case qv::MemberKind::kText:
            case qv::MemberKind::kRaw: {
                // The member holds the column's width (text members one byte more for the NUL).
                const size_t room =
                    std::min<size_t>(width, col.member == qv::MemberKind::kRaw
                                                ? 1u
                                                : static_cast<size_t>(col.nSize[build]) - 1u);
                // For example, a text of width 10 whose member is 33 bytes holds min(10, 32) = 10
                // bytes, and a raw member always holds one byte.
                for (int64_t r = 0; r < n; ++r) {
                    const std::string& t = texts[c][static_cast<size_t>(r)];
                    // The record is NUL-padded, so an embedded NUL would silently cut the stored
                    // text short.
                    if (t.find('\0') != std::string::npos) {
                        Refuse(col, r, Shown(t), "holds a NUL character, which ends a text");
                    }
                    if (t.size() > room) {
                        Refuse(col, r, Shown(t),
                               "is " + std::to_string(t.size()) + " bytes encoded, more than the " +
                                   std::to_string(room) + (room == 1 ? " byte" : " bytes") +
                                   " of its " + shape);
                    }
                }
                break;
            }
            case qv::MemberKind::kWord:
            case qv::MemberKind::kLong: {
                // A WORD member holds 0..65535 and a LONG the int32 range; the narrowing casts in
                // WriteRows rely on this check.
                const int64_t lo = col.member == qv::MemberKind::kWord ? 0 : INT32_MIN;
                const int64_t hi = col.member == qv::MemberKind::kWord ? 65535 : INT32_MAX;
                const int64_t* v = static_cast<const int64_t*>(sources[c].numbers.data());
                for (int64_t r = 0; r < n; ++r) {
                    const std::string text = std::to_string(v[r]);
                    if (v[r] < lo || v[r] > hi) {
                        Refuse(col, r, text,
                               "is outside the member's range " + std::to_string(lo) + ".." +
                                   std::to_string(hi));
                    }
                    // The decimal text must also fit the column: -1234 is five characters, so a
                    // column of width 4 refuses it.
                    if (text.size() > width) {
                        Refuse(col, r, text, "does not fit its " + shape);
                    }
                }
                break;
            }
            case qv::MemberKind::kDouble: {
                const double* v = static_cast<const double*>(sources[c].numbers.data());
                for (int64_t r = 0; r < n; ++r) {
                    char text[400];
                    // %.17g prints enough digits to tell the double apart; the text is only used
                    // in messages.
                    std::snprintf(text, sizeof text, "%.17g", v[r]);
                    if (!std::isfinite(v[r])) {
                        Refuse(col, r, text, "is not a number a table can hold");
                    }
                    char fixed[400];
                    // The value as the column stores it: 12345.678 with 2 decimals prints as
                    // "12345.68", eight characters, which a column of width 7 refuses.
                    const int len = std::snprintf(fixed, sizeof fixed, "%.*f",
                                                  static_cast<int>(col.nDecimals), v[r]);
                    if (len < 0 || static_cast<unsigned>(len) > width) {
                        Refuse(col, r, text,
                               "does not fit its " + shape + " and " +
                                   std::to_string(col.nDecimals) + " decimals");
                    }
                }
                break;
            }
            // Dates were already checked when WriteRows turned them into times.
            case qv::MemberKind::kDate:
                break;
        }
    }
}

// Members are stored unaligned, because the offsets of a packed record need not be multiples of
// the value's size.
template <typename T>
void Put(unsigned char* record, const qv::LayoutColumn& col, T value) {
    qv::StoreUnaligned<T>(record + col.nOffset[static_cast<int>(qv::BuildLayout())], value);
}

// Local midnight of a calendar date given as nanoseconds since 1970-01-01; false when the
// record's 32-bit time cannot hold it (before 1970 or after January 2038, local time).
bool LocalMidnight(int64_t ns, TIME32& value) {
    // No value: the caller refuses the row.
    if (ns == kNaT) {
        return false;
    }
    // Floor division: ns = -1 gives days 0 and a negative remainder, so days becomes -1, which is
    // 1969-12-31.
    int64_t days = ns / (86400 * kNsPerSecond);
    if (ns % (86400 * kNsPerSecond) < 0) {
        --days;
    }
    // Civil date from days (inverse of DaysFromCivil).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y0 = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = y0 + (m <= 2);
    struct tm t = {};
    t.tm_year = static_cast<int>(y - 1900);
    t.tm_mon = static_cast<int>(m) - 1;
    t.tm_mday = static_cast<int>(d);
    // -1 lets mktime decide whether daylight-saving time applies to that local date.
    t.tm_isdst = -1;
    const time_t v = mktime(&t);
    // v <= 0 also refuses local midnight of 1970-01-01 east of UTC, where it falls before the
    // epoch.
    if (v == static_cast<time_t>(-1) || v <= 0 || v > INT32_MAX) {
        return false;  // 0 is the empty date, which the engine writes as 1970-01-01
    }
    value = static_cast<TIME32>(v);
    return true;
}

}  // namespace

// n is the row count every column must supply; nothing is created until every date and value has
// passed.
int64_t WriteRows(const std::string& path, const std::string& kindName, int nVersion,
                  const std::string& layoutName, bool bAppend, const py::dict& columns, int64_t n,
                  const std::string& encoding) {
    // Any kind name other than "alarm" means an event log, and any layout name other than "legacy"
    // means the current layout.
    const qv::LogKind kind = kindName == "alarm" ? qv::LogKind::kAlarm : qv::LogKind::kEvent;
    const qv::RecordLayout layout =
        layoutName == "legacy" ? qv::RecordLayout::kLegacy : qv::RecordLayout::kCurrent;
    const qv::LogLayoutTable& table = qv::LayoutOf(kind);
    const int build = static_cast<int>(qv::BuildLayout());
    // The number of columns, and so the members taken from columns, depends on the version.
    const int nColumns = table.ColumnCount(nVersion);

    std::vector<Source> sources;
    for (int i = 0; i < nColumns; ++i) {
        const qv::LayoutColumn& col = table.pColumns[i];
        Source s{&col, py::array(), py::list()};
        py::object v = columns[col.pszMember];
        if (col.member == qv::MemberKind::kText || col.member == qv::MemberKind::kRaw) {
            s.texts = v.cast<py::list>();
        } else if (col.member == qv::MemberKind::kDouble) {
            // forcecast converts, for example, an integer array to doubles, and c_style makes the
            // data contiguous so data() can be indexed by row.
            s.numbers = py::array_t<double, py::array::c_style | py::array::forcecast>(v);
        } else {
            s.numbers = py::array_t<int64_t, py::array::c_style | py::array::forcecast>(v);
        }
        sources.push_back(std::move(s));
    }
    // Dates as the records' time values, all checked before a file is made.
    std::vector<std::vector<TIME32>> dates(sources.size());
    for (size_t c = 0; c < sources.size(); ++c) {
        if (sources[c].col->member == qv::MemberKind::kDate) {
            const int64_t* ns = static_cast<const int64_t*>(sources[c].numbers.data());
            // The first date that cannot be held stops the write, and the error names its row.
            dates[c].resize(static_cast<size_t>(n));
            for (int64_t r = 0; r < n; ++r) {
                if (!LocalMidnight(ns[r], dates[c][static_cast<size_t>(r)])) {
                    throw TableError("column '" + std::string(sources[c].col->pszMember) +
                                     "' of row " + std::to_string(r) +
                                     " is a date the record's 32-bit time cannot hold (local "
                                     "dates from 1970-01-02 to 2038-01-18)");
                }
            }
        }
    }
    // Texts as byte strings, taken out while the GIL is held.
    std::vector<std::vector<std::string>> texts(sources.size());
    // Casting copies each bytes object, because no Python object may be touched once the GIL is
    // released.
    for (size_t c = 0; c < sources.size(); ++c) {
        if (sources[c].col->member == qv::MemberKind::kText ||
            sources[c].col->member == qv::MemberKind::kRaw) {
            texts[c].reserve(static_cast<size_t>(n));
            for (py::handle h : sources[c].texts) {
                texts[c].push_back(h.cast<std::string>());
            }
        }
    }

    // Throws TableError on the first refused value, before the file is touched.
    CheckValues(sources, texts, n, kind, nVersion, layout);

    std::string failure;
    int64_t nWritten = 0;
    {
        // Other Python threads run while the file is written; the numpy buffers are still read
        // through raw pointers, kept alive by sources.
        py::gil_scoped_release release;
        try {
            // A new table is written beside the path and renamed over it when complete; an
            // append that fails is cut off again.
            qv::TableWriter file;
            if (!file.Begin(
                    path.c_str(), qv::NewLogSchema(kind, nVersion, layout),
                    bAppend ? qv::TableWriter::Mode::kAppend : qv::TableWriter::Mode::kReplace, -1,
                    failure)) {
                throw TableError(failure);
            }
            qv::UseDotSeparators(*file.GetSchema());
            // The buffer has the size of the in-memory struct of the kind, which matches the build
            // layout's offsets.
            std::vector<unsigned char> record(kind == qv::LogKind::kAlarm ? sizeof(ALMEVENT)
                                                                          : sizeof(LOGEVENT2));
            for (int64_t r = 0; r < n; ++r) {
                // Zeroing makes every text member NUL-padded and leaves no bytes from the previous
                // row.
                std::fill(record.begin(), record.end(), 0);
                for (size_t c = 0; c < sources.size(); ++c) {
                    const qv::LayoutColumn& col = *sources[c].col;
                    unsigned char* at = record.data() + col.nOffset[build];
                    switch (col.member) {
                        case qv::MemberKind::kText: {
                            const std::string& t = texts[c][static_cast<size_t>(r)];
                            std::memcpy(at, t.data(), t.size());  // checked: it fits
                            break;
                        }
                        case qv::MemberKind::kRaw: {
                            const std::string& t = texts[c][static_cast<size_t>(r)];
                            *at = t.empty() ? ' ' : static_cast<unsigned char>(t[0]);
                            break;
                        }
                        case qv::MemberKind::kDouble:
                            Put<double>(record.data(), col,
                                        static_cast<const double*>(sources[c].numbers.data())[r]);
                            break;
                        case qv::MemberKind::kDate:
                            Put<TIME32>(record.data(), col, dates[c][static_cast<size_t>(r)]);
                            break;
                        case qv::MemberKind::kWord:
                            // CheckValues already kept the value in range, so this narrowing keeps
                            // it unchanged.
                            Put<WORD>(record.data(), col,
                                      static_cast<WORD>(static_cast<const int64_t*>(
                                          sources[c].numbers.data())[r]));
                            break;
                        case qv::MemberKind::kLong:
                            Put<LONG>(record.data(), col,
                                      static_cast<LONG>(static_cast<const int64_t*>(
                                          sources[c].numbers.data())[r]));
                            break;
                    }
                }
                if (!file.Append(record.data(), failure)) {
                    throw TableError(failure);
                }
            }
            // Only a new table gets the encoding; an append passes none and keeps the table's own.
            if (!file.Commit(bAppend ? nullptr : encoding.c_str(), failure)) {
                throw TableError(failure);
            }
            nWritten = file.RowsWritten();
        } catch (CException* e) {
            failure = ExceptionText(e);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (!failure.empty()) {
        throw TableError(path + ": " + failure);
    }
    return nWritten;
}

// Returns false with the reason either when the name is not a known encoding or when the encoding
// is refused.
bool IsWritableEncoding(const std::string& name, std::string& reason) {
    qv::TextDecoder codec;
    if (!codec.Open(name, reason)) {
        return false;
    }
    // The codec's own name is compared, so every spelling the decoder accepts for UTF-8 passes.
    if (codec.Name() == "utf-8") {
        return true;
    }
    // A single-byte code page that keeps ASCII: ASCII reads as itself, and two bytes above 0x7F
    // read as two characters (a multi-byte code page reads them as one, or as a cut sequence).
    bool bSingle = codec.KeepsAscii() && !codec.KeepsBytes();
    // Every byte from 0x80 to 0xFF is decoded twice over, counting non-continuation bytes of the
    // UTF-8 output: cp1252's 0xE9 0xE9 becomes C3 A9 C3 A9, which counts 2. The loop stops at the
    // first byte that fails.
    for (unsigned b = 0x80; bSingle && b <= 0xFF; ++b) {
        const char two[2] = {static_cast<char>(b), static_cast<char>(b)};
        std::string out;
        codec.Decode(two, 2, out);
        size_t nCharacters = 0;
        for (unsigned char c : out) {
            nCharacters += (c & 0xC0) != 0x80 ? 1 : 0;
        }
        bSingle = nCharacters == 2;
    }
    if (!bSingle) {
        reason =
            "texts are written in UTF-8 or in a single-byte code page that keeps ASCII "
            "(cp1252, cp1251, iso-8859-1, ...), not in " +
            codec.Name();
        return false;
    }
    return true;
}

}  // namespace qvpy
