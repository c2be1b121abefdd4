// quorvel dump: rows agree value for value with an independent reader (python3-dbfread) on
// tables written by shapelib's tools, by the library, and byte by byte; the output formats hold
// to their documented rules; --from, --count and --columns pick the right rows and columns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ToolTestUtil.h"

namespace qvtool_test {
namespace {

// A table with every column type, blanks and the odd values the types allow.
std::string AllTypesTable() {
    // Each column is given as name, type letter and two numbers, which match a width and a decimal
    // count for the numeric types (RATE holds "-1.25" in 8 bytes with 2 decimals). The types
    // covered are C, D, F, L and N, with N both without and with decimals.
    const std::vector<TestColumn> columns = {{"NAME", 'C', 10, 0},  {"WHEN", 'D', 8, 0},
                                             {"LEVEL", 'F', 12, 3}, {"OK", 'L', 1, 0},
                                             {"QTY", 'N', 6, 0},    {"RATE", 'N', 8, 2}};
    // The fourth row is built with '*' instead of ' ' and is the row the peer test drops as
    // deleted. The others hold the edge cases: an all-zero date, a blank date, exponent forms in F
    // and N ("1.5e3", "1.5E+2"), logical '?', 'Y' and lower-case 'f', empty cells and leading
    // blanks.
    return TableBytes(
        columns, {
                     RowBytes(columns, ' ', {"pump A", "20240309", "12.500", "T", "42", "-1.25"}),
                     RowBytes(columns, ' ', {"valve, B", "00000000", "-0.125", "F", "0", "3.00"}),
                     RowBytes(columns, ' ', {"", "20240229", "1.5e3", "?", "-123", "1.5E+2"}),
                     RowBytes(columns, '*', {"deleted", "19991231", "", "Y", "", ""}),
                     RowBytes(columns, ' ', {"  blanks", "", "", "f", "7", ""}),
                 });
}

// One table to build and check against dbfread. encoding and kind are passed as they stand to
// dbfread_compare.py.
struct PeerCase {
    const char* name;
    const char* encoding;  // how dbfread decodes the text
    const char* kind;      // keys: alarm or event members, or generic column names
    // Makes the table at path; false when it could not.
    bool (*make)(const ScratchDir& dir, const std::string& path);
};

// Lets gtest show a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const PeerCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds a four-field table with shapelib's dbfcreate, then calls dbfadd once per row. Each row
// must give the values for Name, Count, Value and Big in that order. Returns false at the first
// program that exits non-zero.
bool Shapelib(const ScratchDir& dir, const std::string& path,
              const std::vector<std::vector<std::string>>& rows) {
    // -s adds a string field with a width, and -n adds a numeric field with a width and a decimal
    // count. Big, at width 12 and 0 decimals, holds the 11-digit value of the first ASCII row.
    if (RunProgram({"/usr/bin/dbfcreate", path, "-s", "Name", "20", "-n", "Count", "5", "0", "-n",
                    "Value", "10", "3", "-n", "Big", "12", "0"},
                   dir.Of("dbfcreate.err"))
            .status != 0) {
        return false;
    }
    for (const auto& row : rows) {
        std::vector<std::string> argv = {"/usr/bin/dbfadd", path};
        argv.insert(argv.end(), row.begin(), row.end());
        if (RunProgram(argv, dir.Of("dbfadd.err")).status != 0) {
            return false;
        }
    }
    return true;
}

// Runs the tool's own sample subcommand with 150 rows and a fixed seed. --encoding is passed only
// when one is given, so the other samples use the tool's default.
bool Sample(const ScratchDir& dir, const std::string& path, const char* kind, const char* ver,
            const char* layout, const char* encoding = nullptr) {
    std::vector<std::string> args = {"sample", "--kind", kind, "--version", ver,    "--rows",
                                     "150",    "--seed", "11", "--layout",  layout, path};
    if (encoding != nullptr) {
        args.insert(args.end(), {"--encoding", encoding});
    }
    return RunTool(dir, args).status == 0;
}

// A table written by python3-dbf with its texts in a code page (see dbf_write_codepage.py).
bool PythonDbf(const ScratchDir& dir, const std::string& path, const char* codepage,
               std::vector<std::string> extra = {}) {
    // Any extra options go after the path and code page, for example --zero-driver and --cpg for
    // the sidecar cases.
    std::vector<std::string> argv = {
        QUORVEL_TEST_PYTHON, QUORVEL_TOOL_TEST_DIR "/dbf_write_codepage.py", path, codepage};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunProgram(argv, dir.Of("dbf.err")).status == 0;
}

// Every make is a lambda without captures, so it converts to PeerCase's function pointer.
const PeerCase kPeerCases[] = {
    {"ShapelibAscii", "cp1252", "generic",
     [](const ScratchDir& d, const std::string& p) {
         // Rows hold a comma and double quotes inside text, leading blanks, negative numbers and
         // an 11-digit integer.
         return Shapelib(d, p,
                         {{"PUMP 1", "12", "3.25", "12345678901"},
                          {"Valve, \"B\"", "-7", "-0.5", "-1"},
                          {"  two blanks", "0", "100.125", "0"}});
     }},
    {"ShapelibLatin1", "latin-1", "generic",
     [](const ScratchDir& d, const std::string& p) {
         // The literal is split after \xB0 because C also counts as a hex digit: "\xB0C" would be
         // read as a single escape, not as 0xB0 followed by 'C'.
         return Shapelib(d, p,
                         {{"Temp \xB0"
                           "C high",
                           "1", "1", "1"},
                          {"M\xFCller \xA7 3", "2", "2", "2"}});
     }},
    {"ShapelibUtf8", "utf-8", "generic",
     [](const ScratchDir& d, const std::string& p) {
         return Shapelib(d, p,
                         {{"M\xC3\xBCller", "1", "1", "1"},
                          {"\xE6\xB8\xA9\xE5\xBA\xA6 \xE2\x82\xAC", "2", "2", "2"}});
     }},
    // The code page from the language-driver byte python3-dbf writes.
    {"PythonDbfCp437", "cp437", "generic",
     [](const ScratchDir& d, const std::string& p) { return PythonDbf(d, p, "cp437"); }},
    {"PythonDbfCp850", "cp850", "generic",
     [](const ScratchDir& d, const std::string& p) { return PythonDbf(d, p, "cp850"); }},
    {"PythonDbfCp1251", "cp1251", "generic",
     [](const ScratchDir& d, const std::string& p) { return PythonDbf(d, p, "cp1251"); }},
    {"PythonDbfCp1252", "cp1252", "generic",
     [](const ScratchDir& d, const std::string& p) { return PythonDbf(d, p, "cp1252"); }},
    // No language driver: the .cpg sidecar decides.
    {"PythonDbfCp1252Sidecar", "cp1252", "generic",
     [](const ScratchDir& d, const std::string& p) {
         // The language-driver byte is zeroed, so only the .cpg text tells dbfread and the tool
         // the code page. Here it is the bare number; the next case spells it with a CP prefix.
         return PythonDbf(d, p, "cp1252", {"--zero-driver", "--cpg", "1252"});
     }},
    {"PythonDbfCp1251Sidecar", "cp1251", "generic",
     [](const ScratchDir& d, const std::string& p) {
         return PythonDbf(d, p, "cp1251", {"--zero-driver", "--cpg", "CP1251"});
     }},
    {"HandMadeAllTypes", "ascii", "generic",
     [](const ScratchDir&, const std::string& p) {
         // Written from bytes in memory with no outside program, so this case cannot fail to
         // build.
         WriteFile(p, AllTypesTable());
         return true;
     }},
    {"AlarmV2Current", "ascii", "alarm",
     [](const ScratchDir& d, const std::string& p) {
         // The four samples cross both versions of each kind with both layouts, all with the
         // default encoding.
         return Sample(d, p, "alarm", "2", "current");
     }},
    {"AlarmV1Legacy", "ascii", "alarm",
     [](const ScratchDir& d, const std::string& p) {
         return Sample(d, p, "alarm", "1", "legacy");
     }},
    {"EventV1Current", "ascii", "event",
     [](const ScratchDir& d, const std::string& p) {
         return Sample(d, p, "event", "1", "current");
     }},
    {"EventV2Legacy", "ascii", "event",
     [](const ScratchDir& d, const std::string& p) {
         return Sample(d, p, "event", "2", "legacy");
     }},
    // Samples in a code page: the language-driver byte, or a .cpg for UTF-8, tells it.
    {"AlarmSampleCp1251", "cp1251", "alarm",
     [](const ScratchDir& d, const std::string& p) {
         // Byte 29 of the header is the language-driver byte. The case fails to build unless the
         // tool wrote the byte this test expects for the encoding.
         return Sample(d, p, "alarm", "2", "current", "cp1251") && ReadFile(p)[29] == '\xC9';
     }},
    {"EventSampleCp850", "cp850", "event",
     [](const ScratchDir& d, const std::string& p) {
         return Sample(d, p, "event", "2", "legacy", "cp850") && ReadFile(p)[29] == '\x02';
     }},
    {"AlarmSampleUtf8", "utf-8", "alarm",
     [](const ScratchDir& d, const std::string& p) {
         // For UTF-8 the driver byte is zero and the sidecar decides. Its name is fixed as
         // table.cpg because the test always builds table.dbf in the scratch directory. It must
         // hold exactly "UTF-8" and a newline.
         return Sample(d, p, "alarm", "1", "current", "utf-8") && ReadFile(p)[29] == '\0' &&
                ReadFile(d.Of("table.cpg")) == "UTF-8\n";
     }},
};

class PeerAgreementTest : public ::testing::TestWithParam<PeerCase> {};

// Passes only when dbfread_compare.py exits 0, after it reads the table itself and compares the
// tool's JSON lines with it.
TEST_P(PeerAgreementTest, JsonLinesAgreeWithDbfread) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX only: the peers (python3-dbfread, python3-dbf, shapelib) are the build "
                    "machine's programs, which cannot open the Windows paths";
#endif
    const PeerCase& c = GetParam();
    ScratchDir dir;
    const std::string table = dir.Of("table.dbf");
    // ASSERT so that a table that could not be built stops the case before the dump.
    ASSERT_TRUE(c.make(dir, table));

    // The deleted row of the hand-made table is one dbfread skips: compare without it.
    const bool bHasDeleted = std::string(c.name) == "HandMadeAllTypes";
    RunResult dump = RunTool(dir, {"dump", table, "--format", "jsonl"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    std::string jsonl;
    int row = 0;
    // The tool prints deleted rows too, so the line at index 3 is dropped here. Every other line
    // is kept, with the newline put back, so the line count matches the rows dbfread yields.
    for (const std::string& line : Lines(dump.out)) {
        if (!(bHasDeleted && row == 3)) {
            jsonl += line + "\n";
        }
        ++row;
    }
    WriteFile(dir.Of("rows.jsonl"), jsonl);

    const RunResult peer =
        RunProgram({QUORVEL_TEST_PYTHON, QUORVEL_TOOL_TEST_DIR "/dbfread_compare.py", table,
                    dir.Of("rows.jsonl"), c.encoding, c.kind},
                   dir.Of("python.err"));
    EXPECT_EQ(peer.status, 0) << peer.out << peer.err;
}

// The case names double as test names, which is why they are plain identifiers.
INSTANTIATE_TEST_SUITE_P(Tables, PeerAgreementTest, ::testing::ValuesIn(kPeerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each test gets its own scratch directory, with the table path t.dbf inside it.
class DumpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // ASSERT in SetUp stops the test when no scratch directory could be made.
        ASSERT_FALSE(m_dir.Path().empty());
        m_table = m_dir.Of("t.dbf");
    }
    // The arguments are taken by value, so prepending "dump" and the table path leaves the
    // caller's vector as it was. Options always follow the path.
    RunResult Dump(std::vector<std::string> args) {
        args.insert(args.begin(), {"dump", m_table});
        return RunTool(m_dir, args);
    }

    ScratchDir m_dir;
    std::string m_table;
};

TEST_F(DumpTest, JsonOfBytesKeepsUtf8AndEscapesEverythingElse) {
    // Quote, backslash, tab, a control byte, a lone Latin-1 byte, valid UTF-8, DEL.
    const std::vector<TestColumn> columns = {{"T", 'C', 16, 0}};
    WriteFile(m_table, TableBytes(columns, {RowBytes(columns, ' ',
                                                     {std::string("a\"b\\c\td\x01") + "\xB0" +
                                                      "\xC3\xA9" + "\x7F"})}));
    const RunResult r = Dump({"--format", "jsonl", "--encoding", "bytes"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"T\":\"a\\\"b\\\\c\\td\\u0001\\u00b0\xC3\xA9\\u007f\"}\n");
}

// Without a sidecar or language driver each text is UTF-8 when it is valid UTF-8 and cp1252
// otherwise; --encoding overrides; bytes that are no character become U+FFFD in every format.
TEST_F(DumpTest, TextsAreDecodedIntoUtf8) {
    // The second row is not valid UTF-8, so it is read as cp1252. In the third row, 0x81 decodes
    // to U+FFFD (EF BF BD).
    const std::vector<TestColumn> columns = {{"T", 'C', 12, 0}};
    WriteFile(m_table, TableBytes(columns, {RowBytes(columns, ' ', {"\xC3\xA9t\xC3\xA9"}),
                                            RowBytes(columns, ' ', {"a \x96 \x80 \xE9"}),
                                            RowBytes(columns, ' ', {"x\x81y"})}));
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // In the plain table format the rule is 7 dashes wide. The widest text, the second row, is 7
    // characters but 11 bytes, so width is counted in decoded characters.
    const Case cases[] = {
        {{"--format", "jsonl"},
         "{\"T\":\"\xC3\xA9t\xC3\xA9\"}\n{\"T\":\"a \xE2\x80\x93 \xE2\x82\xAC \xC3\xA9\"}\n"
         "{\"T\":\"x\xEF\xBF\xBDy\"}\n"},
        {{"--format", "csv"},
         "T\r\n\xC3\xA9t\xC3\xA9\r\na \xE2\x80\x93 \xE2\x82\xAC \xC3\xA9\r\nx\xEF\xBF\xBDy\r\n"},
        {{},
         "T\n-------\n\xC3\xA9t\xC3\xA9\na \xE2\x80\x93 \xE2\x82\xAC \xC3\xA9\nx\xEF\xBF\xBDy\n"},
        // cp437 reads every byte: 0xC3 and 0xA9 are box-drawing and a reversed not sign.
        {{"--format", "jsonl", "--encoding", "cp437", "--count", "1"},
         "{\"T\":\"\xE2\x94\x9C\xE2\x8C\x90t\xE2\x94\x9C\xE2\x8C\x90\"}\n"},
        {{"--format", "jsonl", "--encoding", "utf-8", "--from", "1"},
         "{\"T\":\"a \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD\"}\n{\"T\":\"x\xEF\xBF\xBDy\"}\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = Dump(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    }
    // An unknown encoding name exits with status 2 and names the encoding on stderr.
    const RunResult bad = Dump({"--encoding", "klingon"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("unknown encoding 'klingon'"), std::string::npos) << bad.err;
}

// The column name "B,C" is quoted in the header just as a value would be. Quotes are doubled, and
// an embedded CR LF keeps the field in quotes. Plain fields and numbers stay bare, with their
// padding trimmed ("  1" becomes 1).
TEST_F(DumpTest, CsvQuotesPerRfc4180) {
    const std::vector<TestColumn> columns = {{"A", 'C', 6, 0}, {"B,C", 'N', 3, 0}};
    WriteFile(m_table, TableBytes(columns, {RowBytes(columns, ' ', {"plain", "1"}),
                                            RowBytes(columns, ' ', {"x,y", "2"}),
                                            RowBytes(columns, ' ', {"say\"h\"", "3"}),
                                            RowBytes(columns, ' ', {"two\r\nl", "4"})}));
    const RunResult r = Dump({"--format", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "A,\"B,C\"\r\n"
              "plain,1\r\n"
              "\"x,y\",2\r\n"
              "\"say\"\"h\"\"\",3\r\n"
              "\"two\r\nl\",4\r\n");
}

// Each column is as wide as its longest header or value: NAME is 6 from "pump A", QTY is 5 from
// "-1234". Columns are separated by two blanks. Numbers are right-aligned, headers are
// left-aligned, and trailing blanks are not written.
TEST_F(DumpTest, TableFormatAlignsColumns) {
    const std::vector<TestColumn> columns = {{"NAME", 'C', 10, 0}, {"QTY", 'N', 6, 0}};
    WriteFile(m_table, TableBytes(columns, {RowBytes(columns, ' ', {"pump A", "42"}),
                                            RowBytes(columns, ' ', {"valve", "-1234"})}));
    const RunResult r = Dump({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "NAME    QTY\n"
              "------  -----\n"
              "pump A     42\n"
              "valve   -1234\n");
}

// Six rows, row i holding "row<i>" and i*10.
TEST_F(DumpTest, FromCountAndColumnsPickRowsAndColumns) {
    const std::vector<TestColumn> columns = {{"NAME", 'C', 8, 0}, {"N", 'N', 3, 0}};
    std::vector<std::string> rows;
    for (int i = 0; i < 6; ++i) {
        rows.push_back(RowBytes(columns, ' ', {"row" + std::to_string(i), std::to_string(i * 10)}));
    }
    WriteFile(m_table, TableBytes(columns, rows));
    struct Pick {
        std::vector<std::string> args;
        std::string expected;
    };
    // A negative --from counts from the end: -2 gives 6-2=4, so rows 4 and 5. -9 stops at row 0.
    // --from 6 equals the row count and --count 0 asks for nothing; both still print the header
    // and exit 0. --columns sets the order of the output columns.
    const Pick picks[] = {
        {{"--from", "2", "--count", "2"}, "NAME,N\r\nrow2,20\r\nrow3,30\r\n"},
        {{"--from", "-2"}, "NAME,N\r\nrow4,40\r\nrow5,50\r\n"},
        {{"--from", "-9", "--count", "1"}, "NAME,N\r\nrow0,0\r\n"},
        {{"--from", "6"}, "NAME,N\r\n"},
        {{"--columns", "N,NAME", "--count", "1"}, "N,NAME\r\n0,row0\r\n"},
        {{"--count", "0"}, "NAME,N\r\n"},
    };
    for (const Pick& p : picks) {
        std::vector<std::string> args = {"--format", "csv"};
        args.insert(args.end(), p.args.begin(), p.args.end());
        const RunResult r = Dump(args);
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(p.args) << r.err;
        EXPECT_EQ(r.out, p.expected) << ::testing::PrintToString(p.args);
    }
}

// An operator whose locale writes decimals with ',' (de_DE): tables hold '.', and the tool
// reads and writes them as they are.
TEST_F(DumpTest, DecimalsAreTheSameInACommaLocale) {
    // Builds the locale into the scratch directory so no system locale is needed. The test is
    // skipped when its LC_NUMERIC part was not produced; the exit code is only reported.
    const std::string locale = m_dir.Of("de_DE.UTF-8");
    const int rc =
        std::system(("localedef -i de_DE -f UTF-8 '" + locale + "' >/dev/null 2>&1").c_str());
    if (ReadFile(locale + "/LC_NUMERIC").empty()) {
        GTEST_SKIP() << "localedef could not compile de_DE.UTF-8 (exit " << rc << ")";
    }
    const std::vector<TestColumn> columns = {{"F", 'F', 10, 3}, {"N", 'N', 8, 2}};
    WriteFile(m_table, TableBytes(columns, {RowBytes(columns, ' ', {"12.500", "-1.25"})}));
    // This sample is dumped once before the locale is switched, to serve as the baseline.
    const std::string alarms = m_dir.Of("alarms.dbf");
    const std::vector<std::string> dumpAlarms = {"dump", alarms, "--format", "jsonl"};
    ASSERT_EQ(
        RunTool(m_dir, {"sample", "--kind", "alarm", "--version", "1", "--rows", "50", alarms})
            .status,
        0);
    const std::string plain = RunTool(m_dir, dumpAlarms).out;

    // LOCPATH points glibc's locale lookup at the scratch directory. The tool processes started
    // below inherit both variables.
    EnvGuard path("LOCPATH", m_dir.Path().c_str());
    EnvGuard all("LC_ALL", "de_DE.UTF-8");
    const RunResult r = Dump({"--format", "jsonl"});
    // The cells "12.500" and "-1.25" come out with '.', and 12.500 is written in its shortest
    // form, 12.5.
    EXPECT_EQ(r.out, "{\"F\":12.5,\"N\":-1.25}\n") << r.err;
    EXPECT_TRUE(RunTool(m_dir, dumpAlarms).out == plain) << "alarms read differently";
    const std::string written = m_dir.Of("written.dbf");
    // Run with the same arguments as the baseline sample, so the files must match byte for byte.
    ASSERT_EQ(
        RunTool(m_dir, {"sample", "--kind", "alarm", "--version", "1", "--rows", "50", written})
            .status,
        0);
    EXPECT_EQ(ReadFile(written), ReadFile(alarms)) << "written differently in a comma locale";
}

// Three whole 4-byte rows (deletion byte plus 3 digits), although the header claims one.
TEST_F(DumpTest, RowsPastTheHeaderCountAndCutRowsFollowTheFileNotTheHeader) {
    std::string bytes = TableBytes({{"N", 'N', 3, 0}}, {"   1", "   2", "   3"});
    PutLE32(bytes, 4, 1);                      // the header counts one row
    // The last byte, the end byte, is replaced by two blanks, leaving half of a fourth row that
    // must not be printed.
    bytes.replace(bytes.size() - 1, 1, "  ");  // a fourth row, cut after two bytes
    WriteFile(m_table, bytes);
    const RunResult r = Dump({"--format", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "N\r\n1\r\n2\r\n3\r\n");
}

}  // namespace
}  // namespace qvtool_test
