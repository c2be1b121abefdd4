// The cell reader over a planned table: typed cells where the file holds them, the deletion
// flag, not-a-value problems told as quorvel check tells them, and a table that is replaced or
// changed between the plan and a reader's Open refused with a reason.
#include <Quorvel32.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "FileReplace.h"
#include "TestUtil.h"

namespace {

using ScratchDir = qvtest::TempDir;
using TestColumn = qvtest::TableColumn;

// A row: the flag, then each cell padded to its width (text left, the rest right).
qvtest::Bytes RowBytes(const std::vector<TestColumn>& columns, char flag,
                       const std::vector<std::string>& cells) {
    std::string row(1, flag);
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string pad(columns[i].width - cells[i].size(), ' ');
        row += columns[i].type == 'C' ? cells[i] + pad : pad + cells[i];
    }
    return qvtest::Bytes(row.begin(), row.end());
}

qvtest::Bytes TableBytes(const std::vector<TestColumn>& columns,
                         const std::vector<qvtest::Bytes>& rows) {
    const unsigned char date[3] = {124, 3, 9};
    return qvtest::TableFileBytes(columns, rows, date);
}

void WriteFile(const std::string& path, const qvtest::Bytes& bytes) {
    ASSERT_TRUE(qvtest::WriteFileBytes(path, bytes));
}

const std::vector<TestColumn> kColumns = {
    {"NAME", 'C', 8, 0}, {"BIG", 'N', 20, 0}, {"WHEN", 'D', 8, 0}, {"RATE", 'N', 8, 2}};

qvtest::Bytes Table() {
    return TableBytes(kColumns,
                      {RowBytes(kColumns, ' ', {"pump", "9007199254740993", "25000101", "1.50"}),
                       RowBytes(kColumns, '*', {"gone", "**********", "00000000", "abc"})});
}

TEST(CellReaderTest, ReadsTypedCellsTheFlagAndTellsWhatIsNotAValue) {
    ScratchDir dir;
    const std::string path = dir.PathOf("t.dbf");
    WriteFile(path, Table());
    qv::OpenedTable plan;
    std::string reason;
    ASSERT_TRUE(plan.Open(path.c_str(), nullptr, reason)) << reason;
    ASSERT_EQ(plan.RowCount(), 2u);
    ASSERT_EQ(plan.Columns().size(), 4u);
    EXPECT_EQ(plan.Columns()[1].kind, DbfCell::Kind::kInteger);
    EXPECT_EQ(plan.Columns()[3].kind, DbfCell::Kind::kFloat);
    EXPECT_EQ(plan.FindColumn("WHEN"), 2);

    qv::CellReader reader(plan);
    ASSERT_TRUE(reader.Open(reason)) << reason;
    DbfCell cell;
    ASSERT_TRUE(reader.ReadRow(0));
    EXPECT_FALSE(reader.IsDeleted());
    reader.ReadCell(1, cell);
    ASSERT_EQ(cell.kind, DbfCell::Kind::kInteger);
    EXPECT_EQ(cell.nInteger, 9007199254740993LL);
    reader.ReadCell(2, cell);
    ASSERT_EQ(cell.kind, DbfCell::Kind::kDate);
    EXPECT_EQ(cell.nYear, 2500);
    reader.ReadCell(0, cell);
    std::string text;
    ASSERT_EQ(cell.kind, DbfCell::Kind::kText);
    EXPECT_TRUE(reader.Decode(cell, text));
    EXPECT_EQ(text, "pump");

    ASSERT_TRUE(reader.ReadRow(1));
    EXPECT_TRUE(reader.IsDeleted());
    reader.ReadCell(1, cell);
    EXPECT_EQ(cell.kind, DbfCell::Kind::kMissing);
    reader.ReadCell(2, cell);
    EXPECT_EQ(cell.kind, DbfCell::Kind::kMissing);
    reader.ReadCell(3, cell);
    ASSERT_EQ(cell.kind, DbfCell::Kind::kNotAValue);
    const qv::Problem p = reader.NotAValue(3, cell);
    EXPECT_EQ(p.nRow, 1);
    EXPECT_EQ(p.nColumn, 3);
    EXPECT_EQ(p.severity, qv::Severity::kValue);
    const uint64_t header = 32 + 4 * 32 + 1;
    EXPECT_EQ(p.nOffset, header + 45 + 1 + 8 + 20 + 8);
    EXPECT_EQ(p.message, "column \"RATE\": \"abc\" is not a number");

    // The check of the rows reads the same cells and says the same.
    std::vector<qv::Problem> found;
    ASSERT_TRUE(qv::CheckRows(
        path.c_str(), plan.Info(), [&](const qv::Problem& q) { return found.push_back(q), true; },
        reason));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].message, p.message);
    EXPECT_EQ(found[0].nOffset, p.nOffset);
    EXPECT_FALSE(reader.ReadRow(2));
}

TEST(CellReaderTest, RefusesATableReplacedOrChangedAfterThePlan) {
    ScratchDir dir;
    const std::string path = dir.PathOf("t.dbf");
    WriteFile(path, Table());
    qv::OpenedTable plan;
    std::string reason;
    ASSERT_TRUE(plan.Open(path.c_str(), nullptr, reason)) << reason;

    // Another table renamed over it: another file.
    const std::vector<TestColumn> other = {{"X", 'N', 5, 0}};
    WriteFile(dir.PathOf("other.dbf"), TableBytes(other, {RowBytes(other, ' ', {"1"})}));
    // (RenameFile: the C runtime's rename does not replace a file on Windows.)
    ASSERT_TRUE(qv::RenameFile(dir.PathOf("other.dbf").c_str(), path.c_str()));
    qv::CellReader replaced(plan);
    EXPECT_FALSE(replaced.Open(reason));
    EXPECT_EQ(reason, "the table was replaced while it was being read");

    // The same file rewritten in place with other columns.
    ASSERT_TRUE(plan.Open(path.c_str(), nullptr, reason)) << reason;
    WriteFile(path, Table());
    qv::CellReader changed(plan);
    EXPECT_FALSE(changed.Open(reason));
    EXPECT_EQ(reason, "the table changed while it was being read (its header or columns differ)");
}

}  // namespace
