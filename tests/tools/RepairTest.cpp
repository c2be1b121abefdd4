// quorvel repair on every damage state a dead writer (or anything else) leaves at the end of a
// table: afterwards check calls the table clean, every whole row of the input is in it byte for
// byte, the bytes that were no whole row are in FILE.partial, and python3-dbfread reads the
// right number of rows. Refusals change nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ToolTestUtil.h"

namespace {

using qvtool_test::PutLE32;
using qvtool_test::ReadFile;
using qvtool_test::RowBytes;
using qvtool_test::RunProgram;
using qvtool_test::RunResult;
using qvtool_test::RunTool;
using qvtool_test::ScratchDir;
using qvtool_test::TableBytes;
using qvtool_test::TestColumn;
using qvtool_test::WriteFile;

const std::vector<TestColumn> kColumns = {
    {"TAG", 'C', 12, 0}, {"VALUE", 'N', 6, 0}, {"DAY", 'D', 8, 0}};
const size_t kHeaderLength = 32 * 3 + 33;
const size_t kRecordLength = 1 + 12 + 6 + 8;

std::vector<std::string> Rows(int n) {
    std::vector<std::string> rows;
    for (int i = 0; i < n; ++i) {
        rows.push_back(RowBytes(kColumns, ' ',
                                {"TANK" + std::to_string(i), std::to_string(10 * i), "20240309"}));
    }
    return rows;
}

// Four whole rows and the end byte, as the engine leaves a table.
const std::string kIntact = TableBytes(kColumns, Rows(4));
const std::string kRows = kIntact.substr(kHeaderLength, 4 * kRecordLength);

std::string WithCount(std::string b, uint32_t n) {
    PutLE32(b, 4, n);
    return b;
}

struct DamageCase {
    const char* name;
    std::string bytes;
    size_t nRowsKept;     // whole rows the repaired table holds
    std::string partial;  // what FILE.partial must hold (empty: no such file)
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<DamageCase> DamageCases() {
    const std::string rows3 = kIntact.substr(0, kHeaderLength + 3 * kRecordLength);
    const std::string cut = kRows.substr(3 * kRecordLength, 11);
    // A later writer's end byte after row 1, then what an earlier writer left of rows 2 and 3.
    std::string stale = WithCount(kIntact, 2);
    stale[kHeaderLength + 2 * kRecordLength] = '\x1A';
    return {
        {"CountBelowRows", WithCount(kIntact, 2), 4, ""},
        {"CountAboveRows", WithCount(kIntact, 9), 4, ""},
        {"EndByteMissing", kIntact.substr(0, kIntact.size() - 1), 4, ""},
        {"EndByteDoubled", kIntact + "\x1A", 4, ""},
        {"CutRowNoEndByte", WithCount(rows3 + cut, 3), 3, cut},
        {"CutRowThenEndByte", WithCount(rows3 + cut + "\x1A", 3), 3, cut + "\x1A"},
        {"CutRowCountLies", WithCount(rows3 + cut, 4), 3, cut},
        {"StrayBytesAfterEndByte", kIntact + "junk", 4,
         "\x1A"
         "junk"},
        {"RowsAfterAnEndByte", stale, 2, stale.substr(kHeaderLength + 2 * kRecordLength)},
    };
}

class RepairDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(RepairDamageTest, LeavesACleanTableWithEveryWholeRow) {
    const DamageCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.Of("t.dbf");
    WriteFile(path, c.bytes);

    // A dry run tells and changes nothing.
    const RunResult dry = RunTool(dir, {"repair", path, "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
    EXPECT_NE(dry.out.find("would "), std::string::npos) << dry.out;
    EXPECT_EQ(ReadFile(path), c.bytes);

    const RunResult r = RunTool(dir, {"repair", path});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const RunResult check = RunTool(dir, {"check", path});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("clean (" + std::to_string(c.nRowsKept) + " rows)"), std::string::npos)
        << check.out;

    // Header and descriptors as they were but for the count; the rows byte for byte; one end
    // byte.
    const std::string repaired = ReadFile(path);
    const std::string expected =
        WithCount(c.bytes.substr(0, kHeaderLength + c.nRowsKept * kRecordLength),
                  static_cast<uint32_t>(c.nRowsKept)) +
        "\x1A";
    EXPECT_EQ(repaired, expected);
    EXPECT_EQ(ReadFile(path + ".bak"), c.bytes);
    if (c.partial.empty()) {
        EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
    } else {
        EXPECT_EQ(ReadFile(path + ".partial"), c.partial);
    }

    // An independent reader finds the rows.
    const RunResult peer = RunProgram({QUORVEL_TEST_PYTHON, "-c",
                                       "import sys, dbfread\n"
                                       "t = dbfread.DBF(sys.argv[1], load=True)\n"
                                       "print(len(t.records), len(t))",
                                       path},
                                      dir.Of("peer-stderr.txt"));
    if (peer.status == 0) {
        const std::string n = std::to_string(c.nRowsKept);
        EXPECT_EQ(peer.out, n + " " + n + "\n");
    } else {
        GTEST_SKIP() << "python3-dbfread is not installed: " << peer.err;
    }

    // A second repair finds nothing to do.
    const RunResult again = RunTool(dir, {"repair", path, "--no-backup"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("nothing to repair"), std::string::npos) << again.out;
}

INSTANTIATE_TEST_SUITE_P(States, RepairDamageTest, ::testing::ValuesIn(DamageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Tables that are not repaired keep every byte, and no other file appears.
TEST(RepairTest, RefusalsChangeNothing) {
    ScratchDir dir;
    const std::string path = dir.Of("t.dbf");
    const std::string cut = WithCount(kIntact.substr(0, kIntact.size() - 5), 3);
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> extra;  // more arguments
        std::string reason;
        bool bHoldOpen = false;  // another process has the table open for writing
    };
    std::string noTerminator = kIntact;
    noTerminator[kHeaderLength - 1] = ' ';
    const Case cases[] = {
        {"fatal", noTerminator, {}, "refuses it"},
        {"cut header", kIntact.substr(0, 20), {}, "32-byte header"},
        {"backup taken", cut, {"--backup", ".old"}, "exists already"},
        {"writer", cut, {}, "open for writing", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        if (std::string(c.name) == "backup taken") {
            WriteFile(path + ".old", "earlier backup");
        }
        const int fd = c.bHoldOpen ? ::open(path.c_str(), O_RDWR) : -1;
        std::vector<std::string> args = {"repair", path};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = RunTool(dir, args);
        if (fd >= 0) {
            ::close(fd);
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(path), c.bytes);
        EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
        EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
        std::filesystem::remove(path + ".old");
    }
}

TEST(RepairTest, BackupSuffixAndNoBackup) {
    ScratchDir dir;
    const std::string path = dir.Of("t.dbf");
    const std::string damaged = WithCount(kIntact, 1);
    WriteFile(path, damaged);
    ASSERT_EQ(RunTool(dir, {"repair", path, "--backup", ".before"}).status, 0);
    EXPECT_EQ(ReadFile(path + ".before"), damaged);
    WriteFile(path, damaged);
    ASSERT_EQ(RunTool(dir, {"repair", path, "--no-backup"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
    EXPECT_EQ(ReadFile(path), kIntact);
    // A second .partial does not replace the first.
    WriteFile(path, WithCount(kIntact + "xy", 4));
    WriteFile(path + ".partial", "first");
    ASSERT_EQ(RunTool(dir, {"repair", path, "--no-backup"}).status, 0);
    EXPECT_EQ(ReadFile(path + ".partial"), "first");
    EXPECT_EQ(ReadFile(path + ".partial.1"), "\x1Axy");
}

}  // namespace
