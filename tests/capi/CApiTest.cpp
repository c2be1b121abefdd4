// The C interface (quorvel.h): its contracts (needed sizes, prefixes, NULL buffers, wrong kinds,
// unknown encodings, record sizes, rows past the end, messages per handle and per thread), its
// cells against quorvel dump --format csv, typed reads, appending, following, check and repair
// against the tool, and UTF-8 paths.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QvSample.h"
#include "TestUtil.h"
#include "quorvel.h"

namespace {

using qvtest::Bytes;
using qvtest::TempDir;

// A sample log written by the library (current widths).
std::string WriteSample(const TempDir& dir, const std::string& name, qv::LogKind kind, int nVersion,
                        long long nRows, const char* pszEncoding = nullptr) {
    // The path is built before anything is written, and a failed write is only a non-fatal
    // expectation carrying the library's reason, so the path is still returned and the caller's
    // later qv_open is where a bad or absent file shows up as a status.
    const std::string path = dir.Of(name);
    std::string reason;
    EXPECT_TRUE(qv::WriteSampleLog(path.c_str(), kind, nVersion, qv::RecordLayout::kCurrent, nRows,
                                   7, -1, pszEncoding, reason))
        << reason;
    return path;
}

// A small table with every column type and the cells that matter: values, blanks, a column of
// '*', an empty date, '?', and texts that are no values.
std::string WriteMixed(const TempDir& dir) {
    // Six columns, one per type, so column indices are fixed for every test that uses this table:
    // NAME 0, COUNT 1, RATE 2, DAY 3, OK 4, RATIO 5; the valid column range is therefore 0 to 5.
    const std::vector<qvtest::TableColumn> cols = {
        {"NAME", 'C', 12, 0}, {"COUNT", 'N', 20, 0}, {"RATE", 'N', 8, 2},
        {"DAY", 'D', 8, 0},   {"OK", 'L', 1, 0},     {"RATIO", 'F', 10, 3},
    };
    // Each row: the deletion flag, then the columns' texts, padded to their widths (texts on
    // the left, the rest on the right).
    auto row = [&cols](char flag, const std::vector<std::string>& texts) {
        // Each cell is padded to its column width: character columns get trailing spaces, all
        // other columns leading ones. For example, "12x" in COUNT (width 20) becomes 17 spaces
        // then "12x", and "pump, \"A\"" (9 characters) in NAME becomes those 9 characters plus 3
        // spaces.
        std::string r(1, flag);
        for (size_t i = 0; i < cols.size(); ++i) {
            const std::string pad(cols[i].width - texts[i].size(), ' ');
            r += cols[i].type == 'C' ? texts[i] + pad : pad + texts[i];
        }
        return Bytes(r.begin(), r.end());
    };
    // Four rows, so valid rows are 0 to 3. Row 0 holds proper values; row 1 holds blanks, stars, a
    // zero date and '?', which the typed reads flag as missing; row 2 carries the '*' deletion
    // flag yet stays addressable, as the typed and range tests read it; row 3 holds texts that
    // parse as nothing: "12x", "zz", month 13, 'X' and "1e400".
    const std::vector<Bytes> rows = {
        row(' ', {"pump, \"A\"", "1234567890123456789", "12.50", "20240315", "T", "0.125"}),
        row(' ', {"", "********************", "", "00000000", "?", ""}),
        row('*', {"x", "abc", "-1.50", "19700101", "F", "-2.000"}),
        row(' ', {"y", "12x", "zz", "20241301", "X", "1e400"}),
    };
    const unsigned char date[3] = {124, 3, 1};
    const std::string path = dir.Of("mixed.dbf");
    // As in WriteSample, a failed write is only an expectation, so the path comes back either way.
    EXPECT_TRUE(qvtest::WriteFileBytes(path, qvtest::TableFileBytes(cols, rows, date)));
    return path;
}

// Closes its table when it leaves scope, including when an ASSERT ends a test early.
// qv_close(nullptr) returns QV_OK (checked in CApiNull), so a Handle whose open failed still
// closes without error.
struct Handle {
    qv_table* t = nullptr;
    ~Handle() { qv_close(t); }
};

// Splits CSV (RFC 4180, CRLF line ends) into rows of fields.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    // A small state machine over the whole text. Inside quotes, a doubled quote yields one quote
    // and a single quote ends the quoting. Outside quotes, a comma ends a field and CR LF ends a
    // row. A lone CR or LF is kept as field text, and anything after the last CR LF is never
    // pushed, so the tool's output must end with CR LF. For example, "\"a,\"\"b\"\"\",c\r\n" gives
    // one row: a,"b" and c.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool bQuoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (bQuoted) {
            // Checks the next character first, so a closing quote at the very end of the text
            // cannot read past it.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                bQuoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            bQuoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            row.push_back(field);
            field.clear();
            rows.push_back(row);
            row.clear();
            ++i;
        } else {
            field += c;
        }
    }
    return rows;
}

// Uses the two-call contract. A NULL buffer of size 0 must fail with QV_ERR_BUFFER and report the
// size needed, NUL included; a buffer of exactly that size must then succeed. The final resize
// drops the NUL: "pump, \"A\"" needs 10 bytes and yields a 9-character string.
std::string CellText(qv_table* t, int64_t row, int column) {
    size_t needed = 0;
    EXPECT_EQ(qv_cell_text(t, row, column, nullptr, 0, &needed), QV_ERR_BUFFER);
    std::string text(needed, '\0');
    EXPECT_EQ(qv_cell_text(t, row, column, text.data(), text.size(), &needed), QV_OK)
        << qv_last_error(t);
    text.resize(needed - 1);
    return text;
}

#ifdef QUORVEL_TOOL_PATH
// Runs the command-line tool with the given arguments and returns only its standard output. The
// exit status is not looked at, so callers compare text, not success.
std::string Tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QUORVEL_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return qvtest::RunProgram(argv).out;
}
#endif

// Each test gets its own fresh "qvcapi" temporary folder. SetUp stops the test at once if the
// folder could not be made.
class CApiTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.Ok()); }
    TempDir dir{"qvcapi"};
};

// ---- Opening --------------------------------------------------------------------------------

struct OpenCase {
    // Used as the test's name by PrintTo and by the name generator below, so each name must be
    // unique and usable in a test name.
    const char* name;
    const char* file;  // "alarm", "event", "mixed", "none"
    const char* kind;
    const char* encoding;
    qv_status status;
};

// Lets gtest print a failing case by its name instead of a dump of the struct's bytes.
void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class CApiOpen : public CApiTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(CApiOpen, GivesTheStatusAndAMessageOnFailure) {
    const OpenCase& c = GetParam();
    // "none.dbf" is never written, so the "none" case opens a path that does not exist.
    std::string path = dir.Of("none.dbf");
    if (std::strcmp(c.file, "alarm") == 0) {
        path = WriteSample(dir, "a.dbf", qv::LogKind::kAlarm, 2, 5);
    } else if (std::strcmp(c.file, "event") == 0) {
        path = WriteSample(dir, "e.dbf", qv::LogKind::kEvent, 1, 5);
    } else if (std::strcmp(c.file, "mixed") == 0) {
        path = WriteMixed(dir);
    }
    // Preset to a non-null value, so the EXPECT_EQ(t, nullptr) on failure proves qv_open cleared
    // it rather than leaving it alone.
    qv_table* t = reinterpret_cast<qv_table*>(&path);  // must be set to NULL on failure
    const qv_status s = qv_open(path.c_str(), c.kind, c.encoding, &t);
    // With no handle, qv_last_error gives this thread's latest message, which is the only place an
    // open that failed can report.
    EXPECT_EQ(s, c.status) << qv_last_error(nullptr);
    if (s == QV_OK) {
        ASSERT_NE(t, nullptr);
        // A handle that opened without trouble starts with an empty message.
        EXPECT_STREQ(qv_last_error(t), "");
        EXPECT_EQ(qv_close(t), QV_OK);
    } else {
        EXPECT_EQ(t, nullptr);
        EXPECT_STRNE(qv_last_error(nullptr), "");
    }
}

// A NULL kind accepts any table. A known kind that does not match ("event" on an alarm log,
// "table" on a log, "alarm" on a generic table) gives QV_ERR_KIND. A kind string that is not
// recognised gives QV_ERR_ARGUMENT instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, CApiOpen,
    ::testing::Values(OpenCase{"AnyKind", "alarm", nullptr, nullptr, QV_OK},
                      OpenCase{"RightKind", "event", "event", "cp1252", QV_OK},
                      OpenCase{"GenericTable", "mixed", "table", "bytes", QV_OK},
                      OpenCase{"WrongKind", "alarm", "event", nullptr, QV_ERR_KIND},
                      OpenCase{"LogAsTable", "event", "table", nullptr, QV_ERR_KIND},
                      OpenCase{"TableAsLog", "mixed", "alarm", nullptr, QV_ERR_KIND},
                      OpenCase{"UnknownKind", "alarm", "alarms", nullptr, QV_ERR_ARGUMENT},
                      OpenCase{"UnknownEncoding", "alarm", nullptr, "cp99999", QV_ERR_ENCODING},
                      OpenCase{"NoFile", "none", nullptr, nullptr, QV_ERR_FILE}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

// ---- The text contract ----------------------------------------------------------------------

TEST_F(CApiTest, CellTextNeedsItsBytesWithTheNulAndGivesPrefixesOfSmallerBuffers) {
    Handle h;
    ASSERT_EQ(qv_open(WriteMixed(dir).c_str(), nullptr, nullptr, &h.t), QV_OK);
    const std::string full = "pump, \"A\"";  // row 0, column NAME
    // 9 characters plus the NUL, so n is 10.
    const size_t n = full.size() + 1;
    struct Case {
        size_t size;
        qv_status status;
        std::string text;  // what the buffer holds afterwards
    };
    // Each too-small size yields a NUL-terminated prefix of size - 1 characters: size 1 holds only
    // the NUL, size 5 holds "pump", and n - 1 = 9 holds the first 8 characters. Size 0 is passed
    // with a NULL buffer.
    const Case cases[] = {
        {0, QV_ERR_BUFFER, ""},  // buf NULL
        {1, QV_ERR_BUFFER, ""},
        {5, QV_ERR_BUFFER, "pump"},
        {n - 1, QV_ERR_BUFFER, full.substr(0, n - 2)},
        {n, QV_OK, full},
        {n + 10, QV_OK, full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Four spare 'Z' bytes past the given size reveal any write beyond it.
        std::vector<char> buf(c.size + 4, 'Z');
        // A value no case can produce, so each case proves needed was actually written.
        size_t needed = 12345;
        const qv_status s =
            qv_cell_text(h.t, 0, 0, c.size == 0 ? nullptr : buf.data(), c.size, &needed);
        EXPECT_EQ(s, c.status);
        EXPECT_EQ(needed, n);
        if (c.size != 0) {
            // Reading buf as a C string relies on the contract that any non-zero size always
            // receives a terminating NUL.
            EXPECT_EQ(std::string(buf.data()), c.text);
        }
        EXPECT_EQ(buf[c.size], 'Z') << "written past the size given";
        if (s != QV_OK) {
            // The message of a too-small buffer must name the size needed, here "needs 10".
            EXPECT_NE(std::string(qv_last_error(h.t)).find("needs " + std::to_string(n)),
                      std::string::npos)
                << qv_last_error(h.t);
        }
    }
    // Missing values and texts that are no values are empty texts, needing one byte.
    size_t needed = 0;
    char one[1] = {'Z'};
    // Row 1 column 1 holds only stars (a missing value) and row 3 column 1 holds "12x" (not a
    // value); both read as "" and need just the NUL.
    EXPECT_EQ(qv_cell_text(h.t, 1, 1, one, 1, &needed), QV_OK);
    EXPECT_EQ(needed, 1u);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(qv_cell_text(h.t, 3, 1, one, 1, &needed), QV_OK);
    EXPECT_EQ(needed, 1u);
}

// Rows run 0 to 3 and columns 0 to 5, so row 4 or -1 is a row error and column 6 or -1 is an
// argument error. Either way needed drops to 0, the buffer stays untouched and the handle gets a
// message.
TEST_F(CApiTest, CellsOutOfRangeFailWithNeededZero) {
    Handle h;
    ASSERT_EQ(qv_open(WriteMixed(dir).c_str(), nullptr, nullptr, &h.t), QV_OK);
    struct Case {
        int64_t row;
        int column;
        qv_status status;
    } const cases[] = {
        {4, 0, QV_ERR_ROW}, {-1, 0, QV_ERR_ROW}, {0, 6, QV_ERR_ARGUMENT}, {0, -1, QV_ERR_ARGUMENT}};
    for (const Case& c : cases) {
        size_t needed = 99;
        char buf[8] = "ZZZZZZZ";
        EXPECT_EQ(qv_cell_text(h.t, c.row, c.column, buf, sizeof buf, &needed), c.status);
        EXPECT_EQ(needed, 0u);
        EXPECT_STREQ(buf, "ZZZZZZZ");
        EXPECT_STRNE(qv_last_error(h.t), "");
    }
}

// ---- Typed cells ----------------------------------------------------------------------------

TEST_F(CApiTest, TypedReadsFlagMissingValuesAndRefuseOtherTypes) {
    // Each output is preset to -7, so every successful read below must really overwrite it.
    Handle h;
    ASSERT_EQ(qv_open(WriteMixed(dir).c_str(), nullptr, nullptr, &h.t), QV_OK);
    int64_t i = -7;
    double d = -7;
    int32_t days = -7;
    int64_t epoch = -7;
    int missing = -7;
    EXPECT_EQ(qv_cell_int64(h.t, 0, 1, &i, &missing), QV_OK);
    EXPECT_EQ(i, 1234567890123456789LL);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(qv_cell_double(h.t, 0, 2, &d, &missing), QV_OK);
    EXPECT_EQ(d, 12.5);
    EXPECT_EQ(qv_cell_days(h.t, 0, 3, &days, &missing), QV_OK);
    // The date becomes a count of days since 1970-01-01, and the epoch read below is that count
    // times 86400.
    EXPECT_EQ(days, 19797);  // 2024-03-15
    EXPECT_EQ(qv_cell_epoch(h.t, 0, 3, &epoch, &missing), QV_OK);
    EXPECT_EQ(epoch, 19797LL * 86400);
    // Row 2 carries the deletion flag but is still read; its 1970-01-01 date gives 0 days with
    // missing 0, so a zero value is told apart from a missing one by the flag alone.
    EXPECT_EQ(qv_cell_days(h.t, 2, 3, &days, &missing), QV_OK);
    EXPECT_EQ(days, 0);  // 1970-01-01
    EXPECT_EQ(missing, 0);
    // A logical column is read through the int64 path, T giving 1.
    EXPECT_EQ(qv_cell_int64(h.t, 0, 4, &i, &missing), QV_OK);  // logical T
    EXPECT_EQ(i, 1);
    EXPECT_EQ(qv_cell_double(h.t, 2, 5, &d, &missing), QV_OK);
    EXPECT_EQ(d, -2.0);

    // Missing (1) and not a value (2): 0, flagged.
    struct Flag {
        int64_t row;
        int column;
        int missing;
    } const flags[] = {{1, 1, 1}, {1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {2, 1, 2},
                       {3, 1, 2}, {3, 2, 2}, {3, 3, 2}, {3, 4, 2}};
    // The expected kind follows from the expected flag: 1 means QV_CELL_MISSING, 2 means
    // QV_CELL_NOT_A_VALUE.
    for (const Flag& f : flags) {
        SCOPED_TRACE(std::to_string(f.row) + "," + std::to_string(f.column));
        int kind = -1;
        ASSERT_EQ(qv_cell_kind(h.t, f.row, f.column, &kind), QV_OK);
        EXPECT_EQ(kind, f.missing == 1 ? QV_CELL_MISSING : QV_CELL_NOT_A_VALUE);
        double v = 5;
        missing = -1;
        qv_status s = QV_OK;
        // Picks the typed reader that matches the column, so no read fails on type: COUNT and OK
        // take int64, DAY takes days, and RATE, an 'N' column with decimals, falls to double. Each
        // result is widened to a double for one comparison.
        switch (qv_column_kind(h.t, f.column)) {
            case QV_CELL_DATE: {
                int32_t dv = 5;
                s = qv_cell_days(h.t, f.row, f.column, &dv, &missing);
                v = dv;
                break;
            }
            case QV_CELL_LOGICAL:
            case QV_CELL_INTEGER: {
                int64_t iv = 5;
                s = qv_cell_int64(h.t, f.row, f.column, &iv, &missing);
                v = static_cast<double>(iv);
                break;
            }
            default:
                s = qv_cell_double(h.t, f.row, f.column, &v, &missing);
        }
        EXPECT_EQ(s, QV_OK);
        // A flagged cell always yields 0, never the preset 5 and never a parse of part of the
        // text.
        EXPECT_EQ(v, 0);
        EXPECT_EQ(missing, f.missing);
    }

    // Another type: an error, nothing written.
    struct Wrong {
        // The pairs below cover text (column 0) against all three readers, a decimal 'N' and an
        // 'F' column against int64, an integer column against days, and a date and a logical
        // column against double.
        int column;
        int what;  // 0 int64, 1 double, 2 days
    } const wrong[] = {{0, 0}, {0, 1}, {0, 2}, {2, 0}, {5, 0}, {1, 2}, {3, 1}, {4, 1}};
    for (const Wrong& w : wrong) {
        SCOPED_TRACE(w.column);
        int64_t iv = 77;
        double dv = 77;
        int32_t tv = 77;
        missing = 77;
        const qv_status s = w.what == 0   ? qv_cell_int64(h.t, 0, w.column, &iv, &missing)
                            : w.what == 1 ? qv_cell_double(h.t, 0, w.column, &dv, &missing)
                                          : qv_cell_days(h.t, 0, w.column, &tv, &missing);
        EXPECT_EQ(s, QV_ERR_TYPE);
        // All four outputs start at 77, so their sum stays 4 * 77 = 308 only if a refused read
        // wrote to none of them.
        EXPECT_EQ(iv + static_cast<int64_t>(dv) + tv + missing, 4 * 77);
    }
}

// ---- Records --------------------------------------------------------------------------------

TEST_F(CApiTest, RecordReadsCheckSizeKindAndRowAndWriteNothingOnFailure) {
    Handle alarms;
    Handle events;
    ASSERT_EQ(qv_open(WriteSample(dir, "a.dbf", qv::LogKind::kAlarm, 2, 3).c_str(), nullptr,
                      nullptr, &alarms.t),
              QV_OK);
    ASSERT_EQ(qv_open(WriteSample(dir, "e.dbf", qv::LogKind::kEvent, 2, 3).c_str(), nullptr,
                      nullptr, &events.t),
              QV_OK);
    // The other layout's sizes: 293/630 and 250/728.
    const size_t otherAlarm = sizeof(ALMEVENT) == 630 ? 293 : 630;
    const size_t otherEvent = sizeof(LOGEVENT2) == 728 ? 250 : 728;
    struct Case {
        const char* name;
        bool bAlarm;       // qv_read_alarm, else qv_read_event
        bool bAlarmTable;  // on the alarm log, else the event log
        int64_t row;
        size_t size;
        qv_status status;
    } const cases[] = {
        {"alarm", true, true, 2, sizeof(ALMEVENT), QV_OK},
        {"event", false, false, 0, sizeof(LOGEVENT2), QV_OK},
        {"alarm other layout", true, true, 0, otherAlarm, QV_ERR_RECORD_SIZE},
        {"event other layout", false, false, 0, otherEvent, QV_ERR_RECORD_SIZE},
        {"alarm size 0", true, true, 0, 0, QV_ERR_RECORD_SIZE},
        {"alarm one more", true, true, 0, sizeof(ALMEVENT) + 1, QV_ERR_RECORD_SIZE},
        {"alarm of an event log", true, false, 0, sizeof(ALMEVENT), QV_ERR_KIND},
        {"event of an alarm log", false, true, 0, sizeof(LOGEVENT2), QV_ERR_KIND},
        {"past the end", true, true, 3, sizeof(ALMEVENT), QV_ERR_ROW},
        {"negative row", false, false, -1, sizeof(LOGEVENT2), QV_ERR_ROW},
    };
    // Covers success, both wrong layouts, size 0, one byte too many, the wrong log kind, a row
    // past the last (rows 0 to 2) and a negative row; each must give its own status.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A buffer larger than either record, filled with a pattern that must stay unless the
        // read succeeds, and never be touched past the record.
        std::vector<unsigned char> buf(1024, 0xAB);
        // Crosses readers with logs, so qv_read_alarm is tried on the event log and the other way
        // round.
        qv_table* t = c.bAlarmTable ? alarms.t : events.t;
        const qv_status s =
            c.bAlarm ? qv_read_alarm(t, c.row, reinterpret_cast<ALMEVENT*>(buf.data()), c.size)
                     : qv_read_event(t, c.row, reinterpret_cast<LOGEVENT2*>(buf.data()), c.size);
        EXPECT_EQ(s, c.status) << qv_last_error(t);
        const size_t nRecord = c.bAlarm ? sizeof(ALMEVENT) : sizeof(LOGEVENT2);
        // On success, counting starts after the record, so the record's own bytes may hold
        // anything. With a 630-byte ALMEVENT, the 394 bytes from offset 630 on must still be 0xAB;
        // on failure all 1024 must be.
        const size_t nUntouched =
            std::count(buf.begin() + (s == QV_OK ? nRecord : 0), buf.end(), 0xAB);
        EXPECT_EQ(nUntouched, buf.size() - (s == QV_OK ? nRecord : 0));
        if (s != QV_OK) {
            EXPECT_STRNE(qv_last_error(t), "");
        }
    }
    // A record read gives what the cells give.
    ALMEVENT rec;
    // Finds the column named "tagName" by searching, so the check holds whatever position that
    // column has in the layout.
    ASSERT_EQ(qv_read_alarm(alarms.t, 1, &rec, sizeof rec), QV_OK);
    for (int i = 0; i < qv_column_count(alarms.t); ++i) {
        if (std::strcmp(qv_column_name(alarms.t, i), "tagName") == 0) {
            EXPECT_EQ(CellText(alarms.t, 1, i), rec.tagName);
        }
    }
}

// ---- Messages -------------------------------------------------------------------------------

TEST_F(CApiTest, MessagesArePerHandleAndPerThread) {
    // Two handles on the same file, so a failure on one can be shown not to reach the other.
    const std::string path = WriteSample(dir, "a.dbf", qv::LogKind::kAlarm, 1, 3);
    Handle a;
    Handle b;
    ASSERT_EQ(qv_open(path.c_str(), nullptr, nullptr, &a.t), QV_OK);
    ASSERT_EQ(qv_open(path.c_str(), nullptr, nullptr, &b.t), QV_OK);
    char buf[4];
    // needed may be NULL. The file has 3 rows, so row 99 fails, and the message must name the row.
    EXPECT_EQ(qv_cell_text(a.t, 99, 0, buf, sizeof buf, nullptr), QV_ERR_ROW);
    const std::string aMessage = qv_last_error(a.t);
    EXPECT_NE(aMessage.find("row 99"), std::string::npos) << aMessage;
    EXPECT_STREQ(qv_last_error(b.t), "");
    // The thread-wide message is also set by a handle's failure, so both sources agree right after
    // it.
    EXPECT_EQ(qv_last_error(nullptr), aMessage);

    // Another thread's failure is that thread's message, not this one's.
    std::string other;
    // Opens a file that does not exist on a separate thread, and keeps that thread's message
    // before the thread ends.
    std::thread worker([&]() {
        qv_table* t = nullptr;
        EXPECT_EQ(qv_open(dir.Of("none.dbf").c_str(), nullptr, nullptr, &t), QV_ERR_FILE);
        other = qv_last_error(nullptr);
    });
    worker.join();
    EXPECT_NE(other.find("none.dbf"), std::string::npos) << other;
    // The worker's failure left this thread's message as it was.
    EXPECT_EQ(qv_last_error(nullptr), aMessage);
    EXPECT_EQ(qv_last_error(a.t), aMessage);
    EXPECT_STREQ(qv_last_error(b.t), "");
}

// ---- Facts ----------------------------------------------------------------------------------

TEST_F(CApiTest, FactsOfTheTable) {
    // Column counts rise by 2 from revision 1 to 2 for both kinds (alarm 15 to 17, event 10 to
    // 12). A log written with no encoding reports the code page "auto", and one written with an
    // encoding reports that name.
    struct Case {
        qv::LogKind kind;
        int nVersion;
        const char* pszEncoding;
        int nKind;
        int nColumns;
        const char* pszCodePage;
    } const cases[] = {
        {qv::LogKind::kAlarm, 1, nullptr, QV_KIND_ALARM, 15, "auto"},
        {qv::LogKind::kAlarm, 2, "cp1251", QV_KIND_ALARM, 17, "cp1251"},
        {qv::LogKind::kEvent, 1, "utf-8", QV_KIND_EVENT, 10, "utf-8"},
        {qv::LogKind::kEvent, 2, nullptr, QV_KIND_EVENT, 12, "auto"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = WriteSample(dir, "log" + std::to_string(n++) + ".dbf", c.kind,
                                             c.nVersion, 11, c.pszEncoding);
        Handle h;
        ASSERT_EQ(qv_open(path.c_str(), nullptr, nullptr, &h.t), QV_OK);
        EXPECT_EQ(qv_table_kind(h.t), c.nKind);
        EXPECT_EQ(qv_layout_revision(h.t), c.nVersion);
        EXPECT_EQ(qv_column_count(h.t), c.nColumns);
        EXPECT_EQ(qv_row_count(h.t), 11);
        EXPECT_STREQ(qv_code_page(h.t), c.pszCodePage);
        EXPECT_STREQ(qv_layout_widths(h.t), "current");
        EXPECT_STREQ(qv_column_name(h.t, 0), c.nKind == QV_KIND_ALARM ? "date" : "type");
        // A column index equal to the count is past the end and gives NULL.
        EXPECT_EQ(qv_column_name(h.t, c.nColumns), nullptr);
        EXPECT_EQ(qv_problem_count(h.t), 0);
    }
    // A count that lies is a problem of the inspection.
    const std::string mixed = WriteMixed(dir);
    // Byte 4 is the low byte of the dBase header's little-endian record count (bytes 4 to 7).
    // Setting it to 9 claims nine rows where the file holds four. The table still opens with its 4
    // real rows and reports one damage problem whose message contains the false 9.
    Bytes b = qvtest::ReadFileBytes(mixed);
    b[4] = 9;
    ASSERT_TRUE(qvtest::WriteFileBytes(mixed, b));
    Handle h;
    ASSERT_EQ(qv_open(mixed.c_str(), nullptr, nullptr, &h.t), QV_OK);
    EXPECT_EQ(qv_table_kind(h.t), QV_KIND_TABLE);
    // A generic table has no layout revision, so the reported revision is 0.
    EXPECT_EQ(qv_layout_revision(h.t), 0);
    EXPECT_EQ(qv_row_count(h.t), 4);
    ASSERT_EQ(qv_problem_count(h.t), 1);
    qv_problem p;
    ASSERT_EQ(qv_problem_at(h.t, 0, &p), QV_OK);
    EXPECT_EQ(p.severity, QV_SEVERITY_DAMAGE);
    EXPECT_NE(std::string(p.message).find('9'), std::string::npos) << p.message;
    // Only one problem exists, so index 1 is out of range.
    EXPECT_EQ(qv_problem_at(h.t, 1, &p), QV_ERR_ARGUMENT);
}

// ---- Against the tool -----------------------------------------------------------------------

#ifdef QUORVEL_TOOL_PATH
TEST_F(CApiTest, CellsEqualWhatDumpPrintsAsCsv) {
    // The second member is an encoding passed to both the tool and qv_open. e2 is written in cp932
    // and read as "bytes" by both, so the comparison does not depend on decoding.
    std::vector<std::pair<std::string, const char*>> tables = {
        {WriteSample(dir, "a1.dbf", qv::LogKind::kAlarm, 1, 300), nullptr},
        {WriteSample(dir, "a2.dbf", qv::LogKind::kAlarm, 2, 300, "cp1251"), nullptr},
        {WriteSample(dir, "e1.dbf", qv::LogKind::kEvent, 1, 300, "utf-8"), nullptr},
        {WriteSample(dir, "e2.dbf", qv::LogKind::kEvent, 2, 300, "cp932"), "bytes"},
        {WriteMixed(dir), nullptr},
    };
    for (const auto& [path, pszEncoding] : tables) {
        SCOPED_TRACE(path);
        std::vector<std::string> args = {"dump", path, "--format", "csv"};
        if (pszEncoding != nullptr) {
            args.insert(args.end(), {"--encoding", pszEncoding});
        }
        // The CSV starts with a header row of column names, so it has one more row than the table.
        const auto rows = ParseCsv(Tool(args));
        Handle h;
        ASSERT_EQ(qv_open(path.c_str(), nullptr, pszEncoding, &h.t), QV_OK);
        ASSERT_EQ(static_cast<int64_t>(rows.size()), qv_row_count(h.t) + 1);
        ASSERT_EQ(static_cast<int>(rows[0].size()), qv_column_count(h.t));
        for (int c = 0; c < qv_column_count(h.t); ++c) {
            EXPECT_EQ(rows[0][static_cast<size_t>(c)], qv_column_name(h.t, c));
        }
        for (int64_t r = 0; r < qv_row_count(h.t); ++r) {
            for (int c = 0; c < qv_column_count(h.t); ++c) {
                // Stops at the first mismatch so one bad column does not flood the output, and
                // names the row and column that differ.
                ASSERT_EQ(CellText(h.t, r, c),
                          rows[static_cast<size_t>(r + 1)][static_cast<size_t>(c)])
                    << "row " << r << ", column " << qv_column_name(h.t, c);
            }
        }
    }
}

TEST_F(CApiTest, CheckAndRepairTellWhatTheToolTells) {
    // 20 rows, so the last row is row 19.
    const std::string path = WriteSample(dir, "a.dbf", qv::LogKind::kAlarm, 2, 20);
    // Damage: a value that is no number, a cut last row, a count that lies.
    Bytes b = qvtest::ReadFileBytes(path);
    // The dBase header stores the header length in bytes 8 to 9 and the record length in bytes 10
    // to 11, both little-endian; the offsets below are built from them.
    const size_t nHeader = b[8] | (b[9] << 8);
    const size_t nRecord = b[10] | (b[11] << 8);
    // Removes 1 + nRecord / 2 bytes from the end, leaving row 19 with only nRecord - nRecord / 2
    // bytes on disk.
    b.resize(b.size() - 1 - nRecord / 2);  // half of row 19 and the end byte gone
    // Row 3 starts at nHeader + 3 * nRecord; the + 1 skips its deletion flag before the column
    // offsets are added.
    std::memcpy(&b[nHeader + 3 * nRecord + 1 + 8 + 9], "x", 1);  // row 3, "Militime"
    ASSERT_TRUE(qvtest::WriteFileBytes(path, b));

    qv_report* r = nullptr;
    // qv_check reads by path and fills a report; its own failures can only be read from the thread
    // message.
    ASSERT_EQ(qv_check(path.c_str(), nullptr, &r), QV_OK) << qv_last_error(nullptr);
    std::string lines;
    for (int64_t i = 0; i < qv_report_line_count(r); ++i) {
        // Each report line gets the "path: " prefix and a newline, so the joined lines must equal
        // the tool's check output exactly.
        lines += path + ": " + qv_report_line(r, i) + "\n";
    }
    EXPECT_EQ(lines, Tool({"check", path}));
    // A report has exactly one line more than it has problems, and the damage done here must
    // produce at least two.
    EXPECT_EQ(qv_report_problem_count(r), qv_report_line_count(r) - 1);
    EXPECT_GE(qv_report_problem_count(r), 2);
    qv_report_free(r);

    // Repair a copy with the tool and the table with the C function: the same lines, bytes.
    const std::string copy = dir.Of("b.dbf");
    // The tool repairs an identical copy while the C function repairs the file itself, so the two
    // results can be compared line for line and byte for byte.
    ASSERT_TRUE(qvtest::WriteFileBytes(copy, qvtest::ReadFileBytes(path)));
    const std::string toolLines = Tool({"repair", copy});
    ASSERT_EQ(qv_repair(path.c_str(), ".bak", 0, &r), QV_OK) << qv_last_error(nullptr);
    lines.clear();
    for (int64_t i = 0; i < qv_report_line_count(r); ++i) {
        lines += copy + ": " + qv_report_line(r, i) + "\n";
    }
    qv_report_free(r);
    // Report text may name the repaired file itself, so every occurrence of path is swapped for
    // copy before comparing with the tool's lines about the copy.
    auto renamed = [&](std::string text) {
        for (size_t at; (at = text.find(path)) != std::string::npos;) {
            text.replace(at, path.size(), copy);
        }
        return text;
    };
    EXPECT_EQ(renamed(lines), toolLines);
    // Both repairs must leave identical bytes.
    EXPECT_EQ(qvtest::ReadFileBytes(path), qvtest::ReadFileBytes(copy));

    // A file that is no table: the tool's "cannot read", a status here.
    ASSERT_TRUE(qvtest::WriteFileBytes(dir.Of("short.dbf"), Bytes(5, 3)));
    // Preset to a non-null value, so the check that follows proves a failed qv_check sets the
    // report to NULL.
    r = reinterpret_cast<qv_report*>(&b);
    EXPECT_EQ(qv_check(dir.Of("short.dbf").c_str(), nullptr, &r), QV_ERR_FILE);
    EXPECT_EQ(r, nullptr);
    // An encoding that is not known fails even on a readable table.
    EXPECT_EQ(qv_check(path.c_str(), "cp99999", &r), QV_ERR_ENCODING);
}
#endif

// ---- Appending and following ----------------------------------------------------------------

TEST_F(CApiTest, AppendedRowsReachTheDiskAndAFollowerSeesThem) {
    const std::string path = dir.Of("new.dbf");
    // Creates an empty revision-2 event log in cp1252.
    ASSERT_EQ(qv_create_log(path.c_str(), "event", 2, "cp1252"), QV_OK) << qv_last_error(nullptr);
    // Creating over an existing file is refused with QV_ERR_WRITE rather than overwriting it.
    EXPECT_EQ(qv_create_log(path.c_str(), "event", 2, nullptr), QV_ERR_WRITE);
    // Revision 3 is not accepted. The "bytes" encoding, which reading accepts, is refused when
    // creating a log.
    EXPECT_EQ(qv_create_log(dir.Of("x.dbf").c_str(), "event", 3, nullptr), QV_ERR_ARGUMENT);
    EXPECT_EQ(qv_create_log(dir.Of("x.dbf").c_str(), "event", 2, "bytes"), QV_ERR_ENCODING);

    Handle reader;
    Handle writer;
    // Separate reading and writing handles on one file, so the reader sees the writer's rows only
    // through the disk.
    ASSERT_EQ(qv_open(path.c_str(), "event", nullptr, &reader.t), QV_OK);
    ASSERT_EQ(qv_open(path.c_str(), "event", nullptr, &writer.t), QV_OK);
    EXPECT_EQ(qv_row_count(reader.t), 0);
    int64_t rows = -1;
    // A wait of 0 returns the current count at once.
    EXPECT_EQ(qv_wait_rows(reader.t, 0, &rows), QV_OK);
    EXPECT_EQ(rows, 0);

    // Cells by member: type 0, id 1, date 2, time 3, ..., description 9.
    ASSERT_STREQ(qv_column_name(writer.t, 9), "description");
    // Each set stages one cell of a pending row by column index; nothing is appended until
    // qv_append_row.
    EXPECT_EQ(qv_set_int64(writer.t, 0, 7), QV_OK);
    EXPECT_EQ(qv_set_int64(writer.t, 1, -123456), QV_OK);
    EXPECT_EQ(qv_set_days(writer.t, 2, 19797), QV_OK);
    EXPECT_EQ(qv_set_text(writer.t, 3, "08:15:00"), QV_OK);
    EXPECT_EQ(qv_set_text(writer.t, 9, "Temp\xc3\xa9rature \xe2\x82\xac"), QV_OK);
    // Wrong types and ranges: refused, nothing set.
    EXPECT_EQ(qv_set_text(writer.t, 0, "7"), QV_ERR_TYPE);
    EXPECT_EQ(qv_set_double(writer.t, 9, 1.0), QV_ERR_TYPE);
    // 70000 is out of range for the type column, and column 12 is past the event log's 12 columns
    // (0 to 11).
    EXPECT_EQ(qv_set_int64(writer.t, 0, 70000), QV_ERR_ARGUMENT);
    EXPECT_EQ(qv_set_int64(writer.t, 12, 1), QV_ERR_ARGUMENT);
    // Values the columns cannot hold as given: refused, never cut, the row's cells kept.
    const std::string longText(300, 'x');
    // Each refusal is a callable, so one loop can check the status and message for all of them.
    // The staged cells set above must survive every refusal, as the reads of row 0 show later.
    const struct {
        const char* what;
        std::function<int()> set;
    } refusals[] = {
        {"an id wider than its column", [&] { return qv_set_int64(writer.t, 1, INT32_MIN); }},
        {"a text longer than its column",
         [&] { return qv_set_text(writer.t, 9, longText.c_str()); }},
        {"characters cp1252 lacks",
         [&] { return qv_set_text(writer.t, 9, "\xe6\x97\xa5\xe6\x9c\xac"); }},
    };
    for (const auto& refusal : refusals) {
        EXPECT_EQ(refusal.set(), QV_ERR_ARGUMENT) << refusal.what;
        EXPECT_STRNE(qv_last_error(writer.t), "") << refusal.what;
    }
    // Takes the staged cells as one row; it is held in memory, not yet written to the file.
    EXPECT_EQ(qv_append_row(writer.t), QV_OK);
    LOGEVENT2 rec = {};
    rec.type = 9;
    std::strcpy(rec.description, "as a record");
    EXPECT_EQ(qv_append_event(writer.t, &rec, sizeof rec), QV_OK);
    // One byte short of the record size is refused.
    EXPECT_EQ(qv_append_event(writer.t, &rec, sizeof rec - 1), QV_ERR_RECORD_SIZE);
    // An alarm append on an event log fails on kind, even with a NULL record.
    EXPECT_EQ(qv_append_alarm(writer.t, nullptr, sizeof(ALMEVENT)), QV_ERR_KIND);
    // Nothing on disk before the flush.
    EXPECT_EQ(qv_wait_rows(reader.t, 0, &rows), QV_OK);
    EXPECT_EQ(rows, 0);

    // Flushes only after a delay, so the wait below is already running when the rows reach the
    // disk; the flush must report both rows written.
    std::thread flusher([&]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int64_t written = -1;
        EXPECT_EQ(qv_flush(writer.t, &written), QV_OK) << qv_last_error(writer.t);
        EXPECT_EQ(written, 2);
    });
    EXPECT_EQ(qv_wait_rows(reader.t, 30, &rows), QV_OK);
    flusher.join();
    // If the first wait returned after only part of the growth, a second, shorter wait lets the
    // count settle at 2.
    if (rows < 2) {
        EXPECT_EQ(qv_wait_rows(reader.t, 5, &rows), QV_OK);
    }
    ASSERT_EQ(rows, 2);
    EXPECT_EQ(qv_row_count(reader.t), 2);
    // Reads come back in text form: 19797 days as "2024-03-15", and the é and € text round-trips
    // through cp1252, which has both characters.
    EXPECT_EQ(CellText(reader.t, 0, 0), "7");
    EXPECT_EQ(CellText(reader.t, 0, 1), "-123456");
    EXPECT_EQ(CellText(reader.t, 0, 2), "2024-03-15");
    EXPECT_EQ(CellText(reader.t, 0, 3), "08:15:00");
    EXPECT_EQ(CellText(reader.t, 0, 9), "Temp\xc3\xa9rature \xe2\x82\xac");
    EXPECT_EQ(CellText(reader.t, 1, 0), "9");
    EXPECT_EQ(CellText(reader.t, 1, 9), "as a record");

    // A table replaced meanwhile: the follower is told to open it again.
    ASSERT_EQ(std::rename(path.c_str(), dir.Of("old.dbf").c_str()), 0);
    ASSERT_EQ(qv_create_log(path.c_str(), "event", 2, nullptr), QV_OK);
    EXPECT_EQ(qv_wait_rows(reader.t, 0, &rows), QV_ERR_CHANGED);
    EXPECT_STRNE(qv_last_error(reader.t), "");
}

TEST_F(CApiTest, AFlushThatFailsLeavesTheTableAsItWasAndTheRowsWaiting) {
    // A 5-row alarm log whose exact bytes are kept for restoring later.
    const std::string path = WriteSample(dir, "a.dbf", qv::LogKind::kAlarm, 2, 5);
    const Bytes before = qvtest::ReadFileBytes(path);
    Handle h;
    ASSERT_EQ(qv_open(path.c_str(), nullptr, nullptr, &h.t), QV_OK);
    ALMEVENT rec;
    // Row 0 gives a valid record to append three times.
    ASSERT_EQ(qv_read_alarm(h.t, 0, &rec, sizeof rec), QV_OK);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(qv_append_alarm(h.t, &rec, sizeof rec), QV_OK);
    }
    // Damage at the end that appended rows would overwrite: the append is refused.
    Bytes damaged = before;
    damaged.insert(damaged.end(), {'x', 'y'});
    ASSERT_TRUE(qvtest::WriteFileBytes(path, damaged));
    int64_t written = -1;
    // The refused flush writes no row and leaves the file byte for byte as the damage left it.
    EXPECT_EQ(qv_flush(h.t, &written), QV_ERR_WRITE);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(qvtest::ReadFileBytes(path), damaged);
    // Mended, the waiting rows go on the next flush.
    ASSERT_TRUE(qvtest::WriteFileBytes(path, before));
    EXPECT_EQ(qv_flush(h.t, &written), QV_OK) << qv_last_error(h.t);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(qv_wait_rows(h.t, 0, &written), QV_OK);
    EXPECT_EQ(written, 8);
}

// ---- Paths ----------------------------------------------------------------------------------

// A whole file by a path of the platform's own (wide on Windows), not through a narrow string.
Bytes ReadPath(const std::filesystem::path& path) {
    // Opening through std::filesystem::path uses the platform's native path type, so the bytes
    // come from the file the name denotes, not one reached through a narrow conversion.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates any existing content, and reports success only if the stream is still good after the
// write.
bool WritePath(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The names in the folder, as UTF-8.
std::set<std::string> Entries(const TempDir& dir) {
    // The folder path is converted from UTF-8 with u8path, so Entries works for names outside the
    // narrow code page.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::u8path(dir.Path()))) {
        names.insert(e.path().filename().u8string());
    }
    return names;
}

// Paths are UTF-8 on every platform: on Windows they must reach the wide file calls as the
// characters they are, not through the ANSI code page (where "日本" has no bytes at all).
TEST_F(CApiTest, Utf8PathsNameTheFilesTheySay) {
    // Each name tests a different way narrow-path handling could go wrong.
    const char* const names[] = {
        u8"K\u00fcche \u20ac.dbf",           // in cp1252, but not as UTF-8
        u8"\u65e5\u672c\u0416.dbf",          // in no single ANSI code page
        u8"\U0001F525 outside the BMP.dbf",  // a surrogate pair in UTF-16
    };
    for (const char* pszName : names) {
        SCOPED_TRACE(pszName);
        const std::string path = dir.Of(pszName);
        const std::filesystem::path native = std::filesystem::u8path(path);
        // Creates the log by its UTF-8 path, then checks through the native path that a file of
        // exactly that name exists.
        ASSERT_EQ(qv_create_log(path.c_str(), "alarm", 2, nullptr), QV_OK)
            << qv_last_error(nullptr);
        EXPECT_TRUE(std::filesystem::is_regular_file(native));
        {
            Handle h;
            ASSERT_EQ(qv_open(path.c_str(), "alarm", nullptr, &h.t), QV_OK)
                << qv_last_error(nullptr);
            // Stages a text in column 4, appends it as a row and flushes; the following wait of 0
            // then returns the row count, which must be 1.
            EXPECT_EQ(qv_set_text(h.t, 4, "TANK1.LEVEL"), QV_OK);
            EXPECT_EQ(qv_append_row(h.t), QV_OK);
            int64_t rows = -1;
            EXPECT_EQ(qv_flush(h.t, &rows), QV_OK) << qv_last_error(h.t);
            EXPECT_EQ(qv_wait_rows(h.t, 0, &rows), QV_OK) << qv_last_error(h.t);
            EXPECT_EQ(rows, 1);
        }
        // The bytes are where the name says, and nowhere else in the folder.
        const Bytes bytes = ReadPath(native);
        EXPECT_GT(bytes.size(), 0u);
        EXPECT_EQ(std::filesystem::file_size(native), bytes.size());
        // The folder must hold only this file, so no second file was made under a garbled name.
        EXPECT_EQ(Entries(dir), std::set<std::string>{pszName});

        qv_report* r = nullptr;
        ASSERT_EQ(qv_check(path.c_str(), nullptr, &r), QV_OK) << qv_last_error(nullptr);
        EXPECT_EQ(qv_report_rows(r), 1);
        qv_report_free(r);
        // Damage at the end, repaired: the backup and the moved bytes beside it, named after it.
        Bytes damaged = bytes;
        damaged.insert(damaged.end(), {'x', 'y'});
        ASSERT_TRUE(WritePath(native, damaged));
        r = nullptr;
        EXPECT_EQ(qv_repair(path.c_str(), ".bak", 0, &r), QV_OK) << qv_last_error(nullptr);
        qv_report_free(r);
        EXPECT_EQ(ReadPath(native), bytes);
        EXPECT_EQ(ReadPath(std::filesystem::u8path(path + ".bak")), damaged);
        // (what followed the last row: the end byte and the damage)
        EXPECT_EQ(ReadPath(std::filesystem::u8path(path + ".partial")),
                  Bytes(damaged.end() - 3, damaged.end()));
        const std::string name = pszName;
        EXPECT_EQ(Entries(dir), (std::set<std::string>{name, name + ".bak", name + ".partial"}));
        // A missing file's message names it as given.
        qv_table* t = nullptr;
        // A name that does not exist, built from the same characters, so the message must repeat
        // them unchanged.
        const std::string missing = dir.Of(std::string("no ") + pszName);
        EXPECT_EQ(qv_open(missing.c_str(), nullptr, nullptr, &t), QV_ERR_FILE);
        EXPECT_NE(std::string(qv_last_error(nullptr)).find(std::string("no ") + pszName),
                  std::string::npos)
            << qv_last_error(nullptr);

        // Removes all three files, ignoring errors, so the next name's folder listing starts
        // empty.
        for (const char* pszSuffix : {"", ".bak", ".partial"}) {
            std::error_code ec;
            std::filesystem::remove(std::filesystem::u8path(path + pszSuffix), ec);
        }
    }
}

// A path that is no UTF-8 (a host that passes the system's narrow strings, as LabVIEW does) is
// the ANSI code page's text on Windows and the bytes as they are elsewhere: the same bytes open
// the same file again.
TEST_F(CApiTest, PathsThatAreNoUtf8AreTheAnsiCodePagesOnWindowsAndBytesElsewhere) {
    // The name is cp1252 bytes, not UTF-8. On Windows the folder shows it converted from the ANSI
    // code page; elsewhere the bytes are kept as they are.
    const std::string name =
        "K\xfc"
        "che \x80.dbf";  // cp1252's "Küche €.dbf"
#if defined(_WIN32)
    const std::string onDisk = qvtest::AnsiToUtf8(name);
#else
    const std::string onDisk = name;
#endif
    const std::string path = dir.Of(name);
    ASSERT_EQ(qv_create_log(path.c_str(), "event", 1, nullptr), QV_OK) << qv_last_error(nullptr);
    // Exactly one entry, under the expected name.
    EXPECT_EQ(Entries(dir), std::set<std::string>{onDisk});
    Handle h;
    ASSERT_EQ(qv_open(path.c_str(), "event", nullptr, &h.t), QV_OK) << qv_last_error(nullptr);
    // Column 9 is the event log's description column, as shown in the append test.
    EXPECT_EQ(qv_set_text(h.t, 9, "x"), QV_OK);
    EXPECT_EQ(qv_append_row(h.t), QV_OK);
    int64_t rows = -1;
    EXPECT_EQ(qv_flush(h.t, &rows), QV_OK) << qv_last_error(h.t);
    qv_report* r = nullptr;
    // Checking by the same non-UTF-8 path must find the flushed row, and no second file may
    // appear.
    ASSERT_EQ(qv_check(path.c_str(), nullptr, &r), QV_OK) << qv_last_error(nullptr);
    EXPECT_EQ(qv_report_rows(r), 1);
    qv_report_free(r);
    EXPECT_EQ(Entries(dir), std::set<std::string>{onDisk});
}

TEST(CApiNull, NullHandlesAndArgumentsAreErrorsNotCrashes) {
    // Functions that return counts report a null handle with -1, and name lookups with NULL.
    EXPECT_EQ(qv_row_count(nullptr), -1);
    EXPECT_EQ(qv_column_count(nullptr), -1);
    EXPECT_EQ(qv_column_name(nullptr, 0), nullptr);
    // Closing NULL succeeds, which lets Handle close a table that never opened.
    EXPECT_EQ(qv_close(nullptr), QV_OK);
    EXPECT_EQ(qv_open(nullptr, nullptr, nullptr, nullptr), QV_ERR_ARGUMENT);
    EXPECT_EQ(qv_cell_text(nullptr, 0, 0, nullptr, 0, nullptr), QV_ERR_ARGUMENT);
    EXPECT_EQ(qv_read_alarm(nullptr, 0, nullptr, sizeof(ALMEVENT)), QV_ERR_ARGUMENT);
    EXPECT_EQ(qv_flush(nullptr, nullptr), QV_ERR_ARGUMENT);
    EXPECT_EQ(qv_report_line(nullptr, 0), nullptr);
    // qv_status_name maps a known status to its own name and any value it does not know, such as
    // 99, to "QV_ERR_UNKNOWN".
    EXPECT_STREQ(qv_status_name(QV_ERR_RECORD_SIZE), "QV_ERR_RECORD_SIZE");
    EXPECT_STREQ(qv_status_name(99), "QV_ERR_UNKNOWN");
    // The calls above that failed with QV_ERR_ARGUMENT left a message for this thread, so it
    // cannot be empty.
    EXPECT_STRNE(qv_last_error(nullptr), "");
}

}  // namespace
