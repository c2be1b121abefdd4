// quorvel check: each fault planted in a small table is found and placed at the right row and
// byte; a clean table is reported clean.
#include <Quorvel32.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ToolTestUtil.h"

namespace qvtool_test {
namespace {

// Header 32 x 4 + 33 = 161 bytes; rows of 1 + 10 + 5 + 8 + 8 = 32 bytes: row n at 161 + 32n,
// its columns at +1 (NAME), +11 (QTY), +16 (WHEN), +24 (PRICE).
const std::vector<TestColumn> kColumns = {
    {"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}, {"WHEN", 'D', 8, 0}, {"PRICE", 'F', 8, 2}};
// Both values follow kColumns: adding or widening a column moves every byte offset the fault cases
// expect.
constexpr size_t kHeaderLength = 161;
constexpr size_t kRecordLength = 32;

// check reports these three rows as clean. The fault cases replace one of them through WithRow, so
// only rows 0 to 2 can be addressed.
std::vector<std::string> GoodRows() {
    return {RowBytes(kColumns, ' ', {"bolt", "120", "20240309", "0.25"}),
            RowBytes(kColumns, '*', {"nut", "", "", ""}),  // deleted and blank: both fine
            RowBytes(kColumns, ' ', {"washer", "-7", "20000229", "1.5e2"})};
}

// Each expected entry is searched for as a substring of the report, after the table path and ": ".
struct FaultCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> expected;  // lines (or parts of lines) the report must hold
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

std::string WithRow(size_t n, const std::string& row) {
    std::vector<std::string> rows = GoodRows();
    rows[n] = row;
    return TableBytes(kColumns, rows);
}

// Gives the report's position text for a row and a column offset, e.g. At(2, 24) is "row 2, byte
// 249", since 161 + 2 * 32 + 24 = 249.
std::string At(size_t row, size_t column) {
    return "row " + std::to_string(row) + ", byte " +
           std::to_string(kHeaderLength + row * kRecordLength + column);
}

std::vector<FaultCase> FaultCases() {
    const std::string good = TableBytes(kColumns, GoodRows());
    std::vector<FaultCase> cases;

    // The row count in the header is the little-endian 32-bit value at byte 4; it now says 5 while
    // 3 rows follow.
    std::string lying = good;
    PutLE32(lying, 4, 5);
    cases.push_back({"CountThatLies",
                     lying,
                     {"byte 4: the header counts 5 rows, but 3 whole rows are in the file"}});

    // Keeps 161 + 64 + 20 = 245 bytes: row 2 has 20 of its 32 bytes and the end byte is gone, so
    // two problems are expected.
    std::string cut = good.substr(0, kHeaderLength + 2 * kRecordLength + 20);
    cases.push_back({"CutLastRow",
                     cut,
                     {At(2, 0) + ": the last row is cut short: 20 of 32 bytes, and no end byte",
                      "byte 4: the header counts 3 rows, but 2 whole rows are in the file"}});

    // Drops the final 0x1A, which is reported at the offset where it should stand.
    cases.push_back({"MissingEndByte",
                     good.substr(0, good.size() - 1),
                     {"byte " + std::to_string(good.size() - 1) +
                      ": the end byte 0x1A is missing after the last row"}});

    cases.push_back({"DoubledEndByte",
                     good + "\x1A",
                     {"byte " + std::to_string(good.size() - 1) +
                      ": the end byte 0x1A is there 2 times instead of once"}});

    cases.push_back({"BadNumber",
                     WithRow(1, RowBytes(kColumns, ' ', {"nut", "12a", "", ""})),
                     {At(1, 11) + ": column \"QTY\": \"12a\" is not a number"}});

    cases.push_back({"BadFloat",
                     WithRow(2, RowBytes(kColumns, ' ', {"washer", "", "", "1,25"})),
                     {At(2, 24) + ": column \"PRICE\": \"1,25\" is not a number"}});

    // 2024 is a leap year, so only the month makes this date impossible, and ImpossibleDay's
    // February 30 fails on the day alone.
    cases.push_back({"ImpossibleMonth",
                     WithRow(0, RowBytes(kColumns, ' ', {"bolt", "", "20241301", ""})),
                     {At(0, 16) + ": column \"WHEN\": \"20241301\" is not a date"}});

    cases.push_back({"ImpossibleDay",
                     WithRow(2, RowBytes(kColumns, ' ', {"washer", "", "20240230", ""})),
                     {At(2, 16) + ": column \"WHEN\": \"20240230\" is not a date"}});

    // 0x81 is no character of cp1252, and the text is no UTF-8: it would read as U+FFFD.
    cases.push_back({"TextNotInItsCodePage",
                     WithRow(2, RowBytes(kColumns, ' ', {"wa\x81sher", "", "", ""})),
                     {At(2, 3) + ": column \"NAME\": \"wa\xEF\xBF\xBDsher\" is not valid UTF-8 or "
                                 "cp1252 (byte 0x81 decodes to U+FFFD)"}});

    // 'X' is byte 0x58 in the deletion-flag position, at column offset 0.
    cases.push_back({"BadDeletionFlag",
                     WithRow(1, RowBytes(kColumns, 'X', {"nut"})),
                     {At(1, 0) + ": deletion flag 0x58 is neither blank nor '*'"}});

    cases.push_back({"EndByteInsideRows",
                     WithRow(1, RowBytes(kColumns, '\x1A', {"nut"})),
                     {At(1, 0) + ": the end byte 0x1A stands where this row begins"}});

    // Byte 160, the last header byte, is where the 0x0D descriptor terminator belongs.
    std::string noTerminator = good;
    noTerminator[kHeaderLength - 1] = ' ';
    cases.push_back({"NoDescriptorTerminator",
                     noTerminator,
                     {"byte 160: no 0x0D descriptor terminator before the rows begin at "
                      "offset 161"}});

    // A text file is read as the engine reads it: its first byte is no reason to refuse it
    // (the engine does not look at it), its cut descriptors are.
    cases.push_back({"TextFile",
                     "Alarm report\nBOILER1.DRUM.PRESS HIHI 142.5 bar\n",
                     {"byte 32: the file ends inside the descriptor of column 1"}});
    return cases;
}

class CheckFaultTest : public ::testing::TestWithParam<FaultCase> {};

// Each planted fault must make check exit with 1, print every expected line after the path, and
// never print "clean".
TEST_P(CheckFaultTest, FindsThePlantedFault) {
    const FaultCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.Of("t.dbf");
    WriteFile(path, c.bytes);
    const RunResult r = RunTool(dir, {"check", path});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const std::string& want : c.expected) {
        EXPECT_NE(r.out.find(path + ": " + want), std::string::npos)
            << "want: " << want << "\ngot:\n"
            << r.out;
    }
    EXPECT_EQ(r.out.find("clean"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Faults, CheckFaultTest, ::testing::ValuesIn(FaultCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers three tables: the good rows, a table created but never appended to, and a 300-row alarm
// table made by the tool's sample command. The summary lines must appear in the order the
// arguments were given.
TEST(CheckTest, CleanTablesAreReportedClean) {
    ScratchDir dir;
    const std::string table = dir.Of("t.dbf");
    const std::string empty = dir.Of("new.dbf");
    const std::string alarms = dir.Of("alarms.dbf");
    WriteFile(table, TableBytes(kColumns, GoodRows()));
    std::string created = TableBytes(kColumns, {});
    // TableBytes ends with the end byte; removing it gives a freshly created table.
    created.pop_back();  // a table created and never appended to has no end byte
    WriteFile(empty, created);
    ASSERT_EQ(RunTool(dir, {"sample", "--kind", "alarm", "--version", "2", "--rows", "300", alarms})
                  .status,
              0);
    const RunResult r = RunTool(dir, {"check", table, empty, alarms});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, table + ": clean (3 rows)\n" + empty + ": clean (0 rows)\n" + alarms +
                         ": clean (300 rows)\n");
}

// Each of the six rows has QTY "abc", so there are six problems. With the cap at 2 the output is
// two detail lines, the "4 more" line and the total: four lines.
TEST(CheckTest, DetailsAreCappedButEveryProblemIsCounted) {
    ScratchDir dir;
    const std::string path = dir.Of("t.dbf");
    std::vector<std::string> rows(6, RowBytes(kColumns, ' ', {"x", "abc"}));
    WriteFile(path, TableBytes(kColumns, rows));
    const RunResult r = RunTool(dir, {"check", "--max-problems", "2", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.out).size(), 4u) << r.out;
    EXPECT_NE(r.out.find(path + ": ... and 4 more problems\n" + path + ": 6 problems\n"),
              std::string::npos)
        << r.out;
}

// quorvel info fails on exactly the tables the table engine refuses, as the inspection it is
// built on says.
TEST(InfoAgreementTest, InfoFailsExactlyWhereOpenTableRefuses) {
    const std::string good = TableBytes(kColumns, GoodRows());
    // Writes a little-endian 16-bit value: byte 10 holds the record length and byte 8 the header
    // length.
    auto with16 = [&good](size_t at, unsigned v) {
        std::string b = good;
        PutLE16(b, at, v);
        return b;
    };
    std::string noTerminator = good;
    noTerminator[kHeaderLength - 1] = ' ';
    std::string memo = good;
    // The first descriptor starts at byte 32 and its type byte is at +11, so QTY's 'N' becomes
    // 'M'.
    memo[32 + 11] = 'M';
    std::string otherVersion = good;
    // The version byte is the first byte of the file.
    otherVersion[0] = static_cast<char>(0x83);
    const std::pair<const char*, std::string> cases[] = {
        {"intact", good},
        {"empty", ""},
        {"short header", good.substr(0, 31)},
        {"cut descriptor", good.substr(0, 40)},
        {"no terminator", noTerminator},
        {"memo column", memo},
        {"record length 0", with16(10, 0)},
        {"record length short", with16(10, kRecordLength - 1)},
        {"record length long", with16(10, kRecordLength + 1)},
        {"header inside descriptors", with16(8, kHeaderLength - 2)},
        {"header past the end", with16(8, 60000)},
        {"count lies", good.substr(0, good.size() - 1)},
        {"another version byte", otherVersion},
    };
    ScratchDir dir;
    const std::string path = dir.Of("t.dbf");
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        WriteFile(path, bytes);
        BOOL opens = FALSE;
        // An exception from opening counts as a refusal; the caught CException is released with
        // Delete.
        try {
            ZDbfFile table(path.c_str(), new ZDbfSchema);
            opens = table.OpenTable(1, 0, ZDbfFile::kOpenRead, nullptr, nullptr);
        } catch (CException* e) {
            e->Delete();
        }
        qv::TableInfo info;
        std::string reason;
        // The inspection must itself succeed on every case, even an empty file; only its Fatal
        // verdict is compared with the engine's.
        ASSERT_TRUE(qv::InspectTable(path.c_str(), info, reason)) << reason;
        EXPECT_EQ(info.Fatal(), !opens);
        const RunResult r = RunTool(dir, {"info", path});
        EXPECT_EQ(r.status, opens ? 0 : 1) << r.out << r.err;
    }
}

}  // namespace
}  // namespace qvtool_test
