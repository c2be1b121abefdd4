// ZDbfFile and ZDbfRecordBuffer: reading blocks of rows, appending through the write buffer,
// the tables that are refused, the limits of counts and sizes, and the fault paths (through a
// derived file whose Open, Read and Write fail on command).
#include <Quorvel32.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "dbf/DbfTestUtil.h"

namespace {

using namespace qvtest;

// Create-and-open flags used by every CreateTable call in these tests; without
// CFile::modeNoTruncate (added only in the fault cases) an existing file is cut to zero length.
const WORD kCreateFlags = CFile::modeCreate | CFile::modeReadWrite;

// Each test gets its own temporary directory and a fixed time zone, so the TIME32 values of Row
// convert to the same stored dates on any machine.
class TableFileTest : public ::testing::Test {
  protected:
    // Stops the test at once if the temporary directory could not be made, since every Path
    // depends on it.
    void SetUp() override { ASSERT_FALSE(m_dir.Path().empty()); }

    // Resolves a file name inside this test's directory; with no argument every test works on
    // table.dbf.
    std::string Path(const char* pszName = "table.dbf") const { return m_dir.PathOf(pszName); }

    // Row i of a table made by MakeTable.
    static TestRecord Row(int i) {
        // The three values follow i. For example, Row(3) is "ROW3", 30, and the base time plus 3 x
        // 86400 seconds (three days on).
        TestRecord r;
        r.SetText(0, ("ROW" + std::to_string(i)).c_str());
        r.Set<LONG>(1, i * 10);
        r.Set<TIME32>(2, 1706655600 + i * 86400);  // 2024-01-31 + i days, local midnight
        return r;
    }

    // A golden-layout table of nRows rows, written by the engine.
    void MakeTable(const std::string& path, int nRows) {
        // The schema is created with new and handed to the file; these tests never delete a schema
        // themselves.
        ZDbfFile file(path.c_str(), new TestSchema(GoldenColumns()));
        // The write buffer holds all nRows rows, so no append meets a full buffer before the
        // single flush. The capacity is at least 1 even for an empty table.
        ASSERT_TRUE(file.CreateTable(0, nRows > 0 ? nRows : 1, kCreateFlags, nullptr, nullptr));
        for (int i = 0; i < nRows; ++i) {
            TestRecord r = Row(i);
            ASSERT_TRUE(file.AppendRecord(&r));
        }
        // Flushes only when rows are pending, because a flush with nothing pending returns FALSE,
        // as FlushWithNothingPendingOpensNothing shows.
        if (nRows > 0) {
            ASSERT_TRUE(file.FlushWriteBuffer(ZDbfFile::kOpenReadWrite));
        }
    }

    // Converts row n of the read buffer (which must hold it) through the file's schema.
    static TestRecord Convert(ZDbfFile& file, LONG n) {
        // The read buffer holds a window of rows [GetFirst, GetFirst + GetCount). A row outside
        // that window is reported as a failure rather than read from stale bytes.
        ZDbfRecordBuffer* buf = file.GetReadBuffer();
        TestRecord r;
        EXPECT_NE(buf, nullptr);
        if (buf == nullptr || n < buf->GetFirst() || n >= buf->GetFirst() + buf->GetCount()) {
            ADD_FAILURE() << "row " << n << " is not in the read buffer";
            return r;
        }
        // The slot index is relative to the window. For example, with first 4 and count 1, row 4
        // is slot 0. A non-negative index only addresses a slot and leaves the count alone (see
        // NextSlotCountsAsItGoes).
        unsigned char* cursor = buf->GetRecordPtr(n - buf->GetFirst());
        file.GetSchema()->ReadFromBuffer(cursor, &r);
        return r;
    }

    // Compares all three columns of a converted row with what Row(i) put in.
    static void ExpectRow(const TestRecord& r, int i) {
        const TestRecord want = Row(i);
        EXPECT_EQ(r.Text(0), want.Text(0));
        EXPECT_EQ(r.Get<LONG>(1), want.Get<LONG>(1));
        EXPECT_EQ(r.Get<TIME32>(2), want.Get<TIME32>(2));
    }

    ScopedTimeZone m_tz{kTestTimeZone};
    TempDir m_dir{"qvdbf"};
};

// ---- reading ---------------------------------------------------------------------------------

TEST_F(TableFileTest, ReadsBlocksAndStopsAtTheLastRow) {
    // Five rows of 24 bytes after a 129-byte header (32 bytes plus three 32-byte descriptors plus
    // the terminator).
    MakeTable(Path(), 5);
    ZDbfFile file(Path().c_str(), new TestSchema);
    // A read buffer of 2 rows and a write capacity of 0. With capacity 0 no write buffer exists,
    // as the check below confirms.
    ASSERT_TRUE(file.OpenTable(2, 0, ZDbfFile::kOpenRead, nullptr, nullptr));
    EXPECT_EQ(file.GetNumOfRecords(), 5);
    EXPECT_EQ(file.GetSchema()->GetNumOfFields(), 3);
    ZDbfRecordBuffer* buf = file.GetReadBuffer();
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(file.GetWriteBuffer(), nullptr);

    // LoadReadBuffer opens the file, fills from row 0 and closes it again; the read buffer holds
    // rows 0 and 1.
    ASSERT_TRUE(file.LoadReadBuffer(0, ZDbfFile::kOpenRead));
    EXPECT_EQ(buf->GetCount(), 2);
    ExpectRow(Convert(file, 1), 1);
    // A block starting at row 4 of a 5-row table holds only 1 of its 2 slots.
    ASSERT_TRUE(file.LoadReadBuffer(4, ZDbfFile::kOpenRead));
    EXPECT_EQ(buf->GetCount(), 1);
    EXPECT_EQ(buf->GetFirst(), 4);
    ExpectRow(Convert(file, 4), 4);
    // Each LoadReadBuffer closes what it opened, so the table is not left open between loads.
    EXPECT_FALSE(file.IsOpen());

    // At or past the last row, or before the first (a negative row would land in the header):
    // TRUE with nothing read.
    for (LONG n : {5, 100, -1}) {
        // For each n the fill succeeds but reads nothing. The window still moves to start at n, so
        // a count of 0 is the only sign of the end.
        ASSERT_TRUE(file.LoadReadBuffer(n, ZDbfFile::kOpenRead));
        EXPECT_EQ(buf->GetCount(), 0);
        EXPECT_EQ(buf->GetFirst(), n);
    }
}

// A table without columns has one-byte rows, so its end byte would pass for a row: it counts
// only when more bytes follow it.
TEST_F(TableFileTest, EndByteIsNoRowOfATableWithoutColumns) {
    {
        // A schema without fields gives rows of 1 byte: just the deletion flag.
        ZDbfFile writer(Path().c_str(), new ZDbfSchema);
        // Write capacity 4, so the three blank rows below stay pending until the explicit flush.
        ASSERT_TRUE(writer.CreateTable(0, 4, kCreateFlags, nullptr, nullptr));
        for (int i = 0; i < 3; ++i) {
            // With no columns there is nothing to convert, so a null record is accepted and writes
            // a blank row.
            ASSERT_TRUE(writer.AppendRecord(nullptr));
        }
        ASSERT_TRUE(writer.FlushWriteBuffer(ZDbfFile::kOpenReadWrite));
    }
    Bytes bytes = ReadFileBytes(Path());
    // 32 header bytes plus the 0x0D terminator (no descriptors) is 33. Then come three 1-byte rows
    // and the 0x1A end byte.
    ASSERT_EQ(bytes.size(), 33u + 3 + 1);
    EXPECT_EQ(std::string(bytes.begin() + 33, bytes.end()), "   \x1A");

    ZDbfFile file(Path().c_str(), new ZDbfSchema);
    // A read capacity of -1 asks for the default block, which for 1-byte rows is 65482 rows (see
    // DefaultCapacityTest).
    ASSERT_TRUE(file.OpenTable(-1, 0, ZDbfFile::kOpenRead, nullptr, nullptr));
    ASSERT_TRUE(file.LoadReadBuffer(0, ZDbfFile::kOpenRead));
    EXPECT_EQ(file.GetReadBuffer()->GetCount(), 3);
    // From row 3 the only byte left is the end byte, which is not counted as a row.
    ASSERT_TRUE(file.LoadReadBuffer(3, ZDbfFile::kOpenRead));
    EXPECT_EQ(file.GetReadBuffer()->GetCount(), 0);

    // A 0x1A that more rows follow is a row like any other.
    bytes.insert(bytes.end(), {' ', 0x1A});
    ASSERT_TRUE(WriteFileBytes(Path(), bytes));
    // The same object reloads without opening the table again: rows are counted from the file's
    // length. The old 0x1A now has bytes after it, so the rows are the old three, that byte, the
    // new blank, and then the final end byte.
    ASSERT_TRUE(file.LoadReadBuffer(0, ZDbfFile::kOpenRead));
    EXPECT_EQ(file.GetReadBuffer()->GetCount(), 5);
}

// A header written elsewhere may be longer than its descriptors: rows start at the header length.
TEST_F(TableFileTest, RowsStartAtTheHeaderLength) {
    // Two rows; the header length stored at bytes 8-9 is 129.
    MakeTable(Path(), 2);
    Bytes bytes = ReadFileBytes(Path());
    // Puts seven bytes between the terminator and the rows, one of them a second 0x0D, so a reader
    // that scanned for the terminator would start the rows in the wrong place.
    bytes.insert(bytes.begin() + 129, {'j', 'u', 'n', 'k', 0x0D, 0, 0});
    // The stored header length becomes 136, pointing past the inserted bytes to row 0.
    qv::StoreLE16(&bytes[8], 129 + 7);
    ASSERT_TRUE(WriteFileBytes(Path(), bytes));

    ZDbfFile file(Path().c_str(), new TestSchema);
    // A read capacity of 4 is more than the two rows, so one fill holds both.
    ASSERT_TRUE(file.OpenTable(4, 0, ZDbfFile::kOpenRead, nullptr, nullptr));
    ASSERT_TRUE(file.LoadReadBuffer(0, ZDbfFile::kOpenRead));
    EXPECT_EQ(file.GetReadBuffer()->GetCount(), 2);
    ExpectRow(Convert(file, 0), 0);
    ExpectRow(Convert(file, 1), 1);
}

// Whole rows only: neither a cut last row nor the end byte counts. The deletion flag is not
// looked at.
TEST_F(TableFileTest, CountsWholeRowsIgnoringDeletionFlag) {
    MakeTable(Path(), 3);
    Bytes bytes = ReadFileBytes(Path());
    // 129 header bytes, three rows of 24 bytes, and one end byte: 202.
    ASSERT_EQ(bytes.size(), 129u + 3 * 24 + 1);
    // Rows start at 129 and are 24 bytes each, so byte 153 is row 1's deletion flag.
    bytes[129 + 24] = '*';  // row 1 marked deleted
    ASSERT_TRUE(WriteFileBytes(Path(), bytes));

    ZDbfFile file(Path().c_str(), new TestSchema);
    ASSERT_TRUE(file.OpenTable(8, 0, ZDbfFile::kOpenRead, nullptr, nullptr));
    ASSERT_TRUE(file.LoadReadBuffer(0, ZDbfFile::kOpenRead));
    EXPECT_EQ(file.GetReadBuffer()->GetCount(), 3);
    ExpectRow(Convert(file, 1), 1);

    // Row 2 keeps 19 of its 24 bytes. Only rows 0 and 1 are whole, so a fill from 2 finds nothing.
    bytes.resize(bytes.size() - 6);  // the end byte and 5 bytes of row 2
    ASSERT_TRUE(WriteFileBytes(Path(), bytes));
    ASSERT_TRUE(file.LoadReadBuffer(0, ZDbfFile::kOpenRead));
    EXPECT_EQ(file.GetReadBuffer()->GetCount(), 2);
    ASSERT_TRUE(file.LoadReadBuffer(2, ZDbfFile::kOpenRead));
    EXPECT_EQ(file.GetReadBuffer()->GetCount(), 0);
}

// One layout case: a name for the output, the columns, the record length CreateTable must derive,
// and the default read capacity expected for that length.
struct ShortRowCase {
    const char* pszLayout;
    std::vector<ColumnSpec> columns;
    WORD nRecordLength;
    LONG nCapacity;
};

// Prints only the layout name when gtest shows a failing parameter.
void PrintTo(const ShortRowCase& c, std::ostream* os) {
    *os << c.pszLayout;
}

// Uses the fixture's temporary directory together with a ShortRowCase parameter.
class ShortRowTest : public TableFileTest, public ::testing::WithParamInterface<ShortRowCase> {};

// With rows of 1 byte a default block holds more than 32767 rows; the count of a fill must not be
// cut to 16 bits. Rows of 2 bytes fill a block of 32741.
TEST_P(ShortRowTest, DefaultBlockCountsEveryRow) {
    const ShortRowCase& c = GetParam();
    {
        ZDbfFile maker(Path().c_str(), new TestSchema(c.columns));
        // Only the header is written: zero rows and write capacity 0.
        ASSERT_TRUE(maker.CreateTable(0, 0, kCreateFlags, nullptr, nullptr));
        // The record length is the deletion byte plus the column widths: 1 with no columns, 2 with
        // one 1-byte logical.
        ASSERT_EQ(maker.GetRecordLength(), c.nRecordLength);
    }
    // 40000 is above 32767. With 1-byte rows it fits in one default block of 65482. With 2-byte
    // rows it takes a block of 32741 and then 7259.
    const LONG nRows = 40000;
    Bytes bytes = ReadFileBytes(Path());
    // Rows are added as raw bytes with no end byte, and the header count is left at 0. Reads go by
    // the file length, so all 40000 count.
    for (LONG i = 0; i < nRows; ++i) {
        bytes.push_back(' ');
        if (c.nRecordLength == 2) {
            // Even rows hold 'T' and odd rows hold 'F', so the last two rows can be told apart
            // below.
            bytes.push_back(i % 2 == 0 ? 'T' : 'F');
        }
    }
    ASSERT_TRUE(WriteFileBytes(Path(), bytes));

    // This schema is given no columns; it takes the table's columns when the table is opened (see
    // SecondOpenOfNarrowerTableKeepsOnlyItsColumns).
    ZDbfFile file(Path().c_str(), new TestSchema);
    ASSERT_TRUE(file.OpenTable(-1, 0, ZDbfFile::kOpenRead, nullptr, nullptr));
    ZDbfRecordBuffer* buf = file.GetReadBuffer();
    ASSERT_NE(buf, nullptr);
    ASSERT_EQ(buf->GetCapacity(), c.nCapacity);
    // 40000 for 1-byte rows, 32741 for 2-byte rows.
    const LONG nFirstBlock = std::min(nRows, c.nCapacity);
    ASSERT_TRUE(file.LoadReadBuffer(0, ZDbfFile::kOpenRead));
    EXPECT_EQ(buf->GetCount(), nFirstBlock) << c.pszLayout;
    // The second block starts right after the first. For 1-byte rows it starts at 40000, the end,
    // and reads 0 rows. For 2-byte rows it reads the remaining 7259.
    ASSERT_TRUE(file.LoadReadBuffer(nFirstBlock, ZDbfFile::kOpenRead));
    EXPECT_EQ(buf->GetCount(), nRows - nFirstBlock) << c.pszLayout;
    if (c.nRecordLength == 2) {
        // Row 39999 is odd ('F', read as 0) and row 39998 is even ('T', read as 1); both lie in
        // the second block of 2-byte rows.
        EXPECT_EQ(Convert(file, nRows - 1).Get<int32_t>(0), 0);
        EXPECT_EQ(Convert(file, nRows - 2).Get<int32_t>(0), 1);
    }
}

// The capacities are 65482 / 1 and 65482 / 2, the same figures DefaultCapacityTest checks.
INSTANTIATE_TEST_SUITE_P(Cases, ShortRowTest,
                         ::testing::Values(ShortRowCase{"no columns", {}, 1, 65482},
                                           ShortRowCase{
                                               "one logical", {{"F", 'L', 1, 0}}, 2, 32741}));

// Row positions are 64-bit: in a (sparse) file, a row more than 4 GiB in is read and appended
// at its place.
TEST_F(TableFileTest, RowsBeyondFourGigabytes) {
    const LONG nRow = 200000000;  // 129 + 200000000 x 24 = 4800000129
    // An empty golden table whose write buffer holds 1 row.
    MakeTable(Path(), 0);
    {
        unsigned char count[4];
        // The header count becomes nRow + 1, so the far row is the last counted one.
        qv::StoreLE32(count, static_cast<uint32_t>(nRow + 1));
        ASSERT_TRUE(qvtest::WriteAt(Path(), 4, count, 4));
        // 1 flag byte, "FAR" padded to 10, the number 77 right-aligned in 5, and an 8-digit date:
        // 24 bytes.
        const std::string row = " FAR" + std::string(7, ' ') + "   77" + "20240131";
        // Computed in 64 bits, since 200000000 x 24 does not fit in 32. The bytes skipped over
        // remain a hole of zeros.
        ASSERT_TRUE(qvtest::WriteAt(Path(), 129 + static_cast<long long>(nRow) * 24, row.data(),
                                    row.size()));
    }

    ZDbfFile file(Path().c_str(), new TestSchema);
    // Read capacity 4 and write capacity 2.
    ASSERT_TRUE(file.OpenTable(4, 2, ZDbfFile::kOpenRead, nullptr, nullptr));
    ASSERT_EQ(file.GetNumOfRecords(), nRow + 1);
    // The file is held open across the fills below, which read without opening and closing it each
    // time.
    ASSERT_TRUE(file.Open(Path().c_str(), ZDbfFile::kOpenRead, nullptr));
    // From nRow - 1 the fill reads the zero-filled row and the far row. The file ends after those,
    // so the count is 2 and not 4.
    ASSERT_TRUE(file.FillReadBuffer(nRow - 1));
    EXPECT_EQ(file.GetReadBuffer()->GetCount(), 2);  // a hole of zeros, then the row
    ASSERT_TRUE(file.FillReadBuffer(nRow));
    EXPECT_EQ(file.GetReadBuffer()->GetCount(), 1);
    const TestRecord far = Convert(file, nRow);
    EXPECT_EQ(far.Text(0), "FAR");
    EXPECT_EQ(far.Get<LONG>(1), 77);
    // Closes the file opened above before the append path opens the table on its own.
    file.Close();

    TestRecord r = Row(9);
    // The append goes into the write buffer and lands at row nRow + 1, after the count in the
    // header image.
    ASSERT_TRUE(file.AppendRecord(&r));
    ASSERT_TRUE(file.FlushWriteBuffer(ZDbfFile::kOpenReadWrite));
    // 129 + (200000000 + 2) x 24 + 1 end byte = 4800000178 bytes.
    EXPECT_EQ(std::filesystem::file_size(Path()),
              static_cast<uintmax_t>(129 + (static_cast<long long>(nRow) + 2) * 24 + 1));
    // Reloading from nRow + 1 reads back just the appended row.
    ASSERT_TRUE(file.LoadReadBuffer(nRow + 1, ZDbfFile::kOpenRead));
    ExpectRow(Convert(file, nRow + 1), 9);
}

// ---- tables that are refused -----------------------------------------------------------------

struct DamageCase {
    // A name for the output and a change that spoils a good 2-row golden table.
    const char* pszWhat;
    std::function<void(Bytes&)> damage;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.pszWhat;
}

class RefusedTableTest : public TableFileTest, public ::testing::WithParamInterface<DamageCase> {};

// A refused table yields FALSE rather than an exception. It leaves neither buffer and no open
// file.
TEST_P(RefusedTableTest, OpenRefusesWithoutBuffers) {
    MakeTable(Path(), 2);
    Bytes bytes = ReadFileBytes(Path());
    GetParam().damage(bytes);
    ASSERT_TRUE(WriteFileBytes(Path(), bytes));

    ZDbfFile file(Path().c_str(), new TestSchema);
    // Read and write capacities of 4 would both make buffers, had the table been accepted.
    EXPECT_FALSE(file.OpenTable(4, 4, ZDbfFile::kOpenRead, nullptr, nullptr)) << GetParam().pszWhat;
    EXPECT_EQ(file.GetReadBuffer(), nullptr);
    EXPECT_EQ(file.GetWriteBuffer(), nullptr);
    EXPECT_FALSE(file.IsOpen());
}

// In the header, bytes 4-7 hold the row count, bytes 8-9 the header length and bytes 10-11 the
// record length. Descriptors are 32 bytes from byte 32 with the type at offset 11, and the
// terminator is byte 128. So 23 is one byte short of the 24 the columns need, byte 100 lies in the
// third descriptor, byte 107 is the third column's type, and a header length of 128 would start
// rows on the terminator.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTableTest,
    ::testing::Values(DamageCase{"empty file", [](Bytes& b) { b.clear(); }},
                      DamageCase{"header shorter than 32 bytes", [](Bytes& b) { b.resize(31); }},
                      DamageCase{"record length 0", [](Bytes& b) { qv::StoreLE16(&b[10], 0); }},
                      DamageCase{"record length below the columns",
                                 [](Bytes& b) { qv::StoreLE16(&b[10], 23); }},
                      DamageCase{"end before the terminator", [](Bytes& b) { b.resize(128); }},
                      DamageCase{"end inside a descriptor", [](Bytes& b) { b.resize(100); }},
                      DamageCase{"memo column", [](Bytes& b) { b[32 + 2 * 32 + 11] = 'M'; }},
                      DamageCase{"header length inside the descriptors",
                                 [](Bytes& b) { qv::StoreLE16(&b[8], 128); }}));

// A record length longer than the columns is accepted; the trailing bytes of a row are ignored.
TEST_F(TableFileTest, LongerRecordLengthIsAccepted) {
    // Only the header of an empty golden table is kept; rows are added by hand below.
    MakeTable(Path(), 0);
    Bytes bytes = ReadFileBytes(Path());
    // Rows of 30 bytes: the 24 the columns need plus 6 more per row.
    qv::StoreLE16(&bytes[10], 30);
    qv::StoreLE32(&bytes[4], 2);
    for (int i = 0; i < 2; ++i) {
        // Each row is a 24-byte golden row followed by six '#' bytes. No end byte is written.
        AppendText(bytes, GoldenRowText(i));
        AppendText(bytes, "######");
    }
    ASSERT_TRUE(WriteFileBytes(Path(), bytes));

    ZDbfFile file(Path().c_str(), new TestSchema);
    ASSERT_TRUE(file.OpenTable(4, 0, ZDbfFile::kOpenRead, nullptr, nullptr));
    EXPECT_EQ(file.GetReadBuffer()->GetRecordLength(), 30);
    ASSERT_TRUE(file.LoadReadBuffer(0, ZDbfFile::kOpenRead));
    ASSERT_EQ(file.GetReadBuffer()->GetCount(), 2);
    // Row 1 starts at byte 30 of the data, so its values come out whole even though each row has
    // trailing bytes.
    const TestRecord r = Convert(file, 1);
    EXPECT_EQ(r.Text(0), "LONGER NAM");
    EXPECT_EQ(r.Get<LONG>(1), -7);
    EXPECT_EQ(r.Get<TIME32>(2), 1720994400);

    // An appended row fills its whole slot: the bytes past the schema's columns are blanks.
    ZDbfFile writer(Path().c_str(), new TestSchema);
    // Read capacity 0 and write capacity 1; the write slot takes the table's 30-byte record
    // length.
    ASSERT_TRUE(writer.OpenTable(0, 1, ZDbfFile::kOpenRead, nullptr, nullptr));
    // Fills the slot with '#' first, so the check below shows the append overwrote all 30 bytes.
    std::memset(writer.GetWriteBuffer()->GetData(), '#', 30);
    TestRecord w = GoldenRecord(0);
    ASSERT_TRUE(writer.AppendRecord(&w));
    // The row is written at the header count 2, that is at byte 129 + 60, and an end byte follows
    // it.
    ASSERT_TRUE(writer.FlushWriteBuffer(ZDbfFile::kOpenReadWrite));
    const Bytes after = ReadFileBytes(Path());
    // 129 header bytes, three rows of 30 bytes, and the end byte the flush adds: 220.
    ASSERT_EQ(after.size(), 129u + 3 * 30 + 1);
    EXPECT_EQ(std::string(after.begin() + 129 + 60, after.begin() + 129 + 90),
              GoldenRowText(0) + "      ");
}

// After a refusal the schema describes the refused table: the rows held for the table opened
// before are dropped with the read buffer. The header image stays the one those rows and any
// pending appends belong to.
TEST_F(TableFileTest, RefusalAfterSuccessDropsTheReadBuffer) {
    MakeTable(Path(), 2);
    ZDbfFile file(Path().c_str(), new TestSchema);
    ASSERT_TRUE(file.OpenTable(4, 0, ZDbfFile::kOpenRead, nullptr, nullptr));
    ASSERT_NE(file.GetReadBuffer(), nullptr);
    // A copy of the header image taken from the accepted open.
    const DbfHeader before = file.GetHeader();

    Bytes bytes = ReadFileBytes(Path());
    // The first column becomes a memo column, which is refused, and the stored count becomes 77.
    bytes[32 + 11] = 'M';
    qv::StoreLE32(&bytes[4], 77);
    ASSERT_TRUE(WriteFileBytes(Path(), bytes));
    EXPECT_FALSE(file.OpenTable(4, 0, ZDbfFile::kOpenRead, nullptr, nullptr));
    EXPECT_EQ(file.GetReadBuffer(), nullptr);
    // With no read buffer there is nothing to fill.
    EXPECT_FALSE(file.FillReadBuffer(0));
    EXPECT_EQ(std::memcmp(file.GetHeader().m_bytes, before.m_bytes, DbfHeader::kSize), 0);
    // The count still comes from the kept image (2), not from the refused file (77).
    EXPECT_EQ(file.GetNumOfRecords(), 2);
}

TEST_F(TableFileTest, SecondOpenOfNarrowerTableKeepsOnlyItsColumns) {
    // wide.dbf has the three golden columns and 24-byte rows.
    MakeTable(Path("wide.dbf"), 1);
    {
        // narrow.dbf has one 4-wide numeric column, so its rows are 1 + 4 = 5 bytes.
        ZDbfFile maker(Path("narrow.dbf").c_str(), new TestSchema({{"ONLY", 'N', 4, 0}}));
        ASSERT_TRUE(maker.CreateTable(0, 0, kCreateFlags, nullptr, nullptr));
    }
    // The object always opens table.dbf; the renames below change which table is at that path.
    ZDbfFile file(Path().c_str(), new TestSchema);
    std::filesystem::rename(Path("wide.dbf"), Path());  // over an existing file on Windows too
    ASSERT_TRUE(file.OpenTable(1, 0, ZDbfFile::kOpenRead, nullptr, nullptr));
    ASSERT_EQ(file.GetSchema()->GetNumOfFields(), 3);
    std::filesystem::rename(Path("narrow.dbf"), Path());
    ASSERT_TRUE(file.OpenTable(1, 0, ZDbfFile::kOpenRead, nullptr, nullptr));
    // The schema keeps none of the three columns from the first open.
    EXPECT_EQ(file.GetSchema()->GetSize(), 1);
    EXPECT_EQ(file.GetSchema()->GetNumOfFields(), 1);
    EXPECT_EQ(file.GetRecordLength(), 5);
    // The read buffer is rebuilt for the new 5-byte record length.
    EXPECT_EQ(file.GetReadBuffer()->GetRecordLength(), 5);
}

TEST_F(TableFileTest, LoadHeaderReadsTheImageOnly) {
    MakeTable(Path(), 2);
    ZDbfFile file(Path().c_str(), new TestSchema);
    // Reads the header image only: counts and lengths are known, but the schema gets no columns
    // and the file is not left open.
    ASSERT_TRUE(file.LoadHeader(ZDbfFile::kOpenRead));
    EXPECT_EQ(file.GetNumOfRecords(), 2);
    // 32 + 3 x 32 + 1 terminator = 129.
    EXPECT_EQ(file.GetHeaderLength(), 129);
    EXPECT_EQ(file.GetRecordLength(), 24);
    EXPECT_EQ(file.GetSchema()->GetSize(), 0);
    EXPECT_FALSE(file.IsOpen());

    // 20 bytes cannot hold the 32-byte header. LoadHeader returns FALSE instead of raising an
    // exception.
    ASSERT_TRUE(WriteFileBytes(Path(), Bytes(20, 3)));
    EXPECT_FALSE(file.LoadHeader(ZDbfFile::kOpenRead));
}

// ---- missing schema or buffers ---------------------------------------------------------------

TEST_F(TableFileTest, MissingSchemaOrBuffersGiveFalse) {
    MakeTable(Path(), 1);
    {
        // FaultyDbfFile counts its Open calls in m_nOpens. With no schema, CreateTable fails
        // before opening, so no file appears.
        FaultyDbfFile noSchema(Path("new.dbf").c_str(), nullptr);
        EXPECT_FALSE(noSchema.CreateTable(1, 1, kCreateFlags, nullptr, nullptr));
        EXPECT_FALSE(FileExists(Path("new.dbf")));
        FaultyDbfFile other(Path().c_str(), nullptr);
        EXPECT_FALSE(other.OpenTable(1, 1, ZDbfFile::kOpenRead, nullptr, nullptr));
        EXPECT_EQ(other.GetReadBuffer(), nullptr);
        // A write buffer but no schema: nothing to convert a record with.
        other.SetWriteBuffer(new ZDbfRecordBuffer(24, 2, nullptr));
        TestRecord r = Row(0);
        EXPECT_FALSE(other.AppendRecord(&r));
        EXPECT_EQ(other.GetWriteBuffer()->GetCount(), 0);
        // None of the refusals above got as far as opening a file.
        EXPECT_EQ(noSchema.m_nOpens + other.m_nOpens, 0);
    }
    // A schema but no CreateTable or OpenTable call, so neither buffer exists.
    FaultyDbfFile noBuffers(Path().c_str(), new TestSchema);
    TestRecord r = Row(0);
    EXPECT_FALSE(noBuffers.AppendRecord(&r));
    // Having no write buffer counts as not full.
    EXPECT_FALSE(noBuffers.IsWriteBufferFull());
    EXPECT_FALSE(noBuffers.FlushWriteBuffer(ZDbfFile::kOpenReadWrite));
    EXPECT_FALSE(noBuffers.FillReadBuffer(0));
    EXPECT_FALSE(noBuffers.LoadReadBuffer(0, ZDbfFile::kOpenRead));
    // With no write buffer to copy, SetWriteBuffer(nullptr) returns null.
    EXPECT_EQ(noBuffers.SetWriteBuffer(nullptr), nullptr);
    // With neither a header count nor pending rows, the total is 0.
    EXPECT_EQ(noBuffers.GetTotalRecords(), 0);
    EXPECT_EQ(noBuffers.m_nOpens, 0) << "nothing to do, nothing opened";
}

// ---- the write buffer ------------------------------------------------------------------------

TEST_F(TableFileTest, FullWriteBufferRefusesAndKeepsItsRows) {
    ZDbfFile file(Path().c_str(), new TestSchema(GoldenColumns()));
    // Write capacity 2, so the third append below meets a full buffer.
    ASSERT_TRUE(file.CreateTable(0, 2, kCreateFlags, nullptr, nullptr));
    ZDbfRecordBuffer* buf = file.GetWriteBuffer();
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->GetCapacity(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(file.IsWriteBufferFull());
        TestRecord r = GoldenRecord(i);
        ASSERT_TRUE(file.AppendRecord(&r));
    }
    EXPECT_TRUE(file.IsWriteBufferFull());
    // Rows wait in the buffer already converted to their file form, 24 bytes each with no gaps.
    const std::string rows(reinterpret_cast<const char*>(buf->GetData()), 48);
    EXPECT_EQ(rows, GoldenRowText(0) + GoldenRowText(1));
    // The total is the header count (0) plus the pending rows (2).
    EXPECT_EQ(file.GetTotalRecords(), 2);

    TestRecord extra = Row(5);
    // The refused row leaves the buffer's count and bytes as they were.
    EXPECT_FALSE(file.AppendRecord(&extra));
    EXPECT_EQ(buf->GetCount(), 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf->GetData()), 48), rows);

    // The flush moves the two pending rows into the header count: the buffer empties and the total
    // stays 2.
    ASSERT_TRUE(file.FlushWriteBuffer(ZDbfFile::kOpenReadWrite));
    EXPECT_EQ(buf->GetCount(), 0);
    EXPECT_EQ(file.GetNumOfRecords(), 2);
    EXPECT_EQ(file.GetTotalRecords(), 2);
    EXPECT_FALSE(file.IsWriteBufferFull());
}

// The schema converts its own widths: a slot shorter than that is refused, not overrun.
TEST_F(TableFileTest, AppendRefusesSlotsShorterThanTheRow) {
    ZDbfFile file(Path().c_str(), new TestSchema(GoldenColumns()));
    ASSERT_TRUE(file.CreateTable(0, 0, kCreateFlags, nullptr, nullptr));
    // 23-byte slots, one byte short of the 24 the golden columns convert to.
    ZDbfRecordBuffer* narrow = new ZDbfRecordBuffer(23, 4, nullptr);
    // Handing in a buffer returns that same buffer; this test never deletes it.
    EXPECT_EQ(file.SetWriteBuffer(narrow), narrow);
    TestRecord r = GoldenRecord(0);
    EXPECT_FALSE(file.AppendRecord(&r));
    EXPECT_EQ(narrow->GetCount(), 0);
}

TEST_F(TableFileTest, FlushWithNothingPendingOpensNothing) {
    FaultyDbfFile file(Path().c_str(), new TestSchema(GoldenColumns()));
    // Write capacity 3, with no row appended.
    ASSERT_TRUE(file.CreateTable(0, 3, kCreateFlags, nullptr, nullptr));
    // Removing the table would show any Open that created it again.
    ASSERT_EQ(std::remove(Path().c_str()), 0);
    const int nOpens = file.m_nOpens;
    // Nothing is pending, so the flush returns FALSE without calling Open, and no file reappears.
    EXPECT_FALSE(file.FlushWriteBuffer(ZDbfFile::kOpenReadWrite));
    EXPECT_EQ(file.m_nOpens, nOpens);
    EXPECT_FALSE(FileExists(Path()));
}

TEST_F(TableFileTest, SetWriteBufferNullReturnsACopy) {
    ZDbfFile file(Path().c_str(), new TestSchema(GoldenColumns()));
    ASSERT_TRUE(file.CreateTable(0, 3, kCreateFlags, nullptr, nullptr));
    TestRecord r = GoldenRecord(0);
    ASSERT_TRUE(file.AppendRecord(&r));
    ZDbfRecordBuffer* own = file.GetWriteBuffer();

    // A null argument asks for a heap copy of the current buffer. The caller deletes the copy, and
    // the file keeps its own buffer.
    ZDbfRecordBuffer* copy = file.SetWriteBuffer(nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, own);
    EXPECT_EQ(file.GetWriteBuffer(), own);
    EXPECT_EQ(copy->GetCount(), 1);
    // The copy has the pending row's 24 bytes.
    EXPECT_EQ(std::memcmp(copy->GetData(), own->GetData(), 24), 0);
    delete copy;

    // Handing in the buffer already held keeps it.
    EXPECT_EQ(file.SetWriteBuffer(own), own);
    EXPECT_EQ(own->GetCount(), 1);
    // After this the file has no write buffer at all.
    file.DeleteWriteBuffer();
    EXPECT_EQ(file.GetWriteBuffer(), nullptr);
}

// ---- record buffers --------------------------------------------------------------------------

struct CapacityCase {
    // A record length and the default capacity expected for it.
    WORD nRecLen;
    LONG nCapacity;
};

void PrintTo(const CapacityCase& c, std::ostream* os) {
    *os << "record length " << c.nRecLen;
}

// Uses no fixture: record buffers need no file.
class DefaultCapacityTest : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(DefaultCapacityTest, FillsABlockOfAtLeastOneRow) {
    // Capacity -1 asks for the default block, and null storage makes the buffer allocate its own.
    ZDbfRecordBuffer buf(GetParam().nRecLen, -1, nullptr);
    EXPECT_EQ(buf.GetCapacity(), GetParam().nCapacity);
    EXPECT_TRUE(buf.OwnsData());
}

// Every case matches 65482 / length, rounded down, with at least one row. For example, 24 gives
// 2728, 65483 gives 0 and so 1, and length 0 also gets 1.
INSTANTIATE_TEST_SUITE_P(Cases, DefaultCapacityTest,
                         ::testing::Values(CapacityCase{24, 2728}, CapacityCase{1, 65482},
                                           CapacityCase{2, 32741}, CapacityCase{65482, 1},
                                           CapacityCase{65483, 1}, CapacityCase{65535, 1},
                                           CapacityCase{0, 1}));

TEST(RecordBufferTest, NextSlotCountsAsItGoes) {
    // Three 24-byte slots in storage the buffer owns.
    ZDbfRecordBuffer buf(24, 3, nullptr);
    EXPECT_EQ(buf.GetCount(), 0);
    // Index -1 hands out the next free slot and raises the count by one.
    EXPECT_EQ(buf.GetRecordPtr(-1), buf.GetData());
    EXPECT_EQ(buf.GetCount(), 1);
    EXPECT_EQ(buf.GetRecordPtr(-1), buf.GetData() + 24);
    EXPECT_EQ(buf.GetCount(), 2);
    // An explicit index only addresses slot 2 (byte 48); the count stays at 2.
    EXPECT_EQ(buf.GetRecordPtr(2), buf.GetData() + 48);
    EXPECT_EQ(buf.GetCount(), 2);
}

TEST(RecordBufferTest, CopyOfCallerStorageOwnsItsOwn) {
    // Storage for 3 x 24 = 72 bytes, each byte holding its own index so the copy can be compared.
    unsigned char storage[3 * 24];
    for (size_t i = 0; i < sizeof storage; ++i) {
        storage[i] = static_cast<unsigned char>(i);
    }
    // The buffer uses the caller's storage and does not own it.
    ZDbfRecordBuffer buf(24, 3, storage);
    EXPECT_FALSE(buf.OwnsData());
    EXPECT_EQ(buf.GetData(), storage);
    // The count and first row are set directly, with no rows appended.
    buf.SetCount(2);
    buf.SetFirst(7);

    // Clone gets its own storage, copies all 72 bytes, and keeps the length, capacity, count and
    // first row.
    ZDbfRecordBuffer* copy = buf.Clone();
    EXPECT_TRUE(copy->OwnsData());
    EXPECT_NE(copy->GetData(), storage);
    EXPECT_EQ(std::memcmp(copy->GetData(), storage, sizeof storage), 0);
    EXPECT_EQ(copy->GetRecordLength(), 24);
    EXPECT_EQ(copy->GetCapacity(), 3);
    EXPECT_EQ(copy->GetCount(), 2);
    EXPECT_EQ(copy->GetFirst(), 7);
    // Deleting the copy frees only its own storage.
    delete copy;
    EXPECT_EQ(storage[71], 71) << "the caller's storage outlives the copy untouched";
}

struct SizeCase {
    WORD nRecLen;
    LONG nCapacity;
    bool bAccepted;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.nRecLen << " x " << c.nCapacity;
}

class BufferSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Sizes are checked before any storage is taken (caller storage is handed in, so an accepted
// size allocates nothing).
TEST_P(BufferSizeTest, ImpossibleSizesRaiseMemoryException) {
    const SizeCase& c = GetParam();
    // Accepted sizes never touch this storage, so one byte is enough for every case.
    unsigned char storage[1];
    bool bRaised = false;
    try {
        ZDbfRecordBuffer buf(c.nRecLen, c.nCapacity, storage);
        EXPECT_EQ(buf.GetCapacity(), c.nCapacity);
    } catch (CMemoryException* e) {
        bRaised = true;
        e->Delete();
    }
    EXPECT_EQ(bRaised, !c.bAccepted);
}

// 32768 x 65535 = 2147450880 and 1 x INT32_MAX both stay within 2^31 - 1. 65535 x 32769 =
// 2147516415 and 2 x INT32_MAX do not. Capacities below -1 are refused, and 0 is accepted.
INSTANTIATE_TEST_SUITE_P(Cases, BufferSizeTest,
                         ::testing::Values(SizeCase{32768, 65535, true},  // 2147450880 bytes
                                           SizeCase{1, INT32_MAX, true},
                                           SizeCase{65535, 32769, false},  // past 2^31 - 1
                                           SizeCase{2, INT32_MAX, false},
                                           SizeCase{65535, INT32_MAX, false},
                                           SizeCase{24, -2, false}, SizeCase{24, INT32_MIN, false},
                                           SizeCase{24, 0, true}));

// ---- count limits ----------------------------------------------------------------------------

// The header counts rows in a signed 32-bit number: a flush that would pass INT32_MAX is refused
// as a full table, before anything is opened, and the rows stay pending. The destructor's flush
// meets the same refusal and swallows it.
TEST_F(TableFileTest, FlushPastInt32MaxIsRefusedAsDiskFull) {
    // An empty golden table; the file bytes are kept below to prove nothing is written.
    MakeTable(Path(), 0);
    const Bytes before = ReadFileBytes(Path());
    FaultyDbfFile file(Path().c_str(), new TestSchema);
    // Read capacity 0 and write capacity 4.
    ASSERT_TRUE(file.OpenTable(0, 4, ZDbfFile::kOpenRead, nullptr, nullptr));
    // Changes only the header image in memory; the file still says 0.
    file.SetHeaderRecordCount(INT32_MAX - 1);
    for (int i = 0; i < 2; ++i) {
        TestRecord r = Row(i);
        ASSERT_TRUE(file.AppendRecord(&r));
    }
    // INT32_MAX - 1 + 2 would be INT32_MAX + 1.
    EXPECT_EQ(file.GetTotalRecords(), INT32_MAX);  // saturated
    const int nOpens = file.m_nOpens;
    // CatchFileError hands back the details of any CFileException thrown by the call.
    const auto err = CatchFileError([&] { file.FlushWriteBuffer(ZDbfFile::kOpenReadWrite); });
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->m_cause, CFileException::diskFull);
    // No system call failed, so there is no OS error code, only -1.
    EXPECT_EQ(err->m_lOsError, -1);
    EXPECT_EQ(file.m_nOpens, nOpens);
    EXPECT_EQ(file.GetWriteBuffer()->GetCount(), 2);
    EXPECT_EQ(file.GetNumOfRecords(), INT32_MAX - 1);
    EXPECT_EQ(ReadFileBytes(Path()), before);
}

// A negative count (a damaged header) names no place to append at: rows written there would
// land on the descriptors.
TEST_F(TableFileTest, FlushWithNegativeCountIsRefused) {
    MakeTable(Path(), 0);
    Bytes bytes = ReadFileBytes(Path());
    // Count -1 stored as its 32-bit two's complement.
    qv::StoreLE32(&bytes[4], static_cast<uint32_t>(-1));
    ASSERT_TRUE(WriteFileBytes(Path(), bytes));
    {
        ZDbfFile file(Path().c_str(), new TestSchema);
        ASSERT_TRUE(file.OpenTable(0, 4, ZDbfFile::kOpenRead, nullptr, nullptr));
        EXPECT_EQ(file.GetNumOfRecords(), -1);
        TestRecord r = Row(0);
        // Appending only buffers the row; the bad count matters only when the flush picks a place
        // to write.
        ASSERT_TRUE(file.AppendRecord(&r));
        const auto err = CatchFileError([&] { file.FlushWriteBuffer(ZDbfFile::kOpenReadWrite); });
        ASSERT_TRUE(err.has_value());
        // Unlike the count overflow, this refusal is reported as an invalid file, not a full disk.
        EXPECT_EQ(err->m_cause, CFileException::invalidFile);
        EXPECT_EQ(err->m_lOsError, -1);
        EXPECT_EQ(file.GetWriteBuffer()->GetCount(), 1);
    }
    EXPECT_EQ(ReadFileBytes(Path()), bytes) << "neither the flush nor the destructor wrote";
}

// A name, the number of string columns, their width, and whether CreateTable should succeed.
struct LayoutLimitCase {
    const char* pszWhat;
    int nFields;
    unsigned char nWidth;
    bool bCreated;
};

void PrintTo(const LayoutLimitCase& c, std::ostream* os) {
    *os << c.pszWhat;
}

class LayoutLimitTest : public TableFileTest,
                        public ::testing::WithParamInterface<LayoutLimitCase> {};

// A header stores the header length and the record length in 16 bits each.
TEST_P(LayoutLimitTest, CreateRefusesLayoutsAHeaderCannotHold) {
    const LayoutLimitCase& c = GetParam();
    // Every column is a string named "S" of the case's width.
    ZDbfSchema* schema = new ZDbfSchema;
    for (int i = 0; i < c.nFields; ++i) {
        schema->SetField(i, new DbfStringField("S", c.nWidth, 1));
    }
    FaultyDbfFile file(Path().c_str(), schema);
    EXPECT_EQ(file.CreateTable(1, 1, kCreateFlags, nullptr, nullptr), c.bCreated ? TRUE : FALSE)
        << c.pszWhat;
    EXPECT_EQ(FileExists(Path()), c.bCreated);
    if (c.bCreated) {
        // 32 bytes of header, 32 per descriptor, and the 1-byte terminator.
        EXPECT_EQ(file.GetHeaderLength(), 32 * c.nFields + 33);
        // The deletion flag plus the column widths.
        EXPECT_EQ(file.GetRecordLength(), 1 + c.nFields * c.nWidth);
    } else {
        // A refused layout is caught before the file is opened, so nothing is created.
        EXPECT_EQ(file.m_nOpens, 0);
        EXPECT_EQ(file.GetWriteBuffer(), nullptr);
    }
}

// With 2046 fields the header is 32 x 2046 + 33 = 65505; with 2047 it would be 65537. 434 x 151 +
// 1 = 65535, while 257 x 255 + 1 = 65536, one byte past a 16-bit length.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutLimitTest,
    ::testing::Values(LayoutLimitCase{"2046 columns", ZDbfSchema::kMaxFields, 1, true},
                      LayoutLimitCase{"2047 columns", ZDbfSchema::kMaxFields + 1, 1, false},
                      LayoutLimitCase{"rows of 65535 bytes", 434, 151, true},
                      LayoutLimitCase{"rows of 65536 bytes", 257, 255, false}));

// ---- fault paths -----------------------------------------------------------------------------

struct CreateFaultCase {
    const char* pszWhat;
    int nFailWrite;  // 1: the header, 2: the descriptor block
    int nCause;
    bool bExistingBytes;  // a file with bytes was there (opened without truncation)
    bool bFileRemains;
};

void PrintTo(const CreateFaultCase& c, std::ostream* os) {
    *os << c.pszWhat;
}

class CreateFaultTest : public TableFileTest,
                        public ::testing::WithParamInterface<CreateFaultCase> {};

// Only a file that a full disk left empty is removed: any other file may be somebody's table.
TEST_P(CreateFaultTest, FailedCreateRemovesOnlyAnEmptyFile) {
    const CreateFaultCase& c = GetParam();
    WORD flags = kCreateFlags;
    if (c.bExistingBytes) {
        // 200 bytes of 'x' that the create, with modeNoTruncate, must not remove when it fails.
        ASSERT_TRUE(WriteFileBytes(Path(), Bytes(200, 'x')));
        flags |= CFile::modeNoTruncate;
    }
    FaultyDbfFile file(Path().c_str(), new TestSchema(GoldenColumns()));
    // Makes the chosen write fail with the chosen cause.
    file.m_nFailWrite = c.nFailWrite;
    file.m_nWriteCause = c.nCause;
    const auto err = CatchFileError([&] { file.CreateTable(1, 1, flags, nullptr, nullptr); });
    ASSERT_TRUE(err.has_value()) << c.pszWhat;
    EXPECT_EQ(err->m_cause, c.nCause);
    EXPECT_EQ(err->m_lOsError, -1);
    // The raised exception carries no file name.
    EXPECT_EQ(err->m_strFileName, "");
    EXPECT_EQ(FileExists(Path()), c.bFileRemains) << c.pszWhat;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetReadBuffer(), nullptr);
    EXPECT_EQ(file.GetWriteBuffer(), nullptr);
}

// Only the first case removes the file: a full disk, a failure on the first write, and a file that
// had no bytes before.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateFaultTest,
    ::testing::Values(
        CreateFaultCase{"disk full, nothing written", 1, CFileException::diskFull, false, false},
        CreateFaultCase{"hard I/O, nothing written", 1, CFileException::hardIO, false, true},
        CreateFaultCase{"disk full after the header", 2, CFileException::diskFull, false, true},
        CreateFaultCase{"disk full, file held bytes", 1, CFileException::diskFull, true, true}));

// A flush whose row write fails leaves the rows pending and the count unchanged; the next flush
// writes them at the same place, and the table ends up as if nothing had failed.
TEST_F(TableFileTest, FailedFlushKeepsRowsForTheNext) {
    FaultyDbfFile file(Path().c_str(), new TestSchema(GoldenColumns()));
    // Write capacity 2, so both golden rows stay pending.
    ASSERT_TRUE(file.CreateTable(0, 2, kCreateFlags, nullptr, nullptr));
    // The file as created: the 129-byte header with count 0.
    const Bytes created = ReadFileBytes(Path());
    for (int i = 0; i < 2; ++i) {
        TestRecord r = GoldenRecord(i);
        ASSERT_TRUE(file.AppendRecord(&r));
    }
    file.m_nFailWrite = file.m_nWrites + 1;  // the rows, the first write of the flush
    const auto err = CatchFileError([&] { file.FlushWriteBuffer(ZDbfFile::kOpenReadWrite); });
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->m_cause, CFileException::diskFull);
    EXPECT_EQ(err->m_lOsError, -1);
    EXPECT_EQ(file.GetWriteBuffer()->GetCount(), 2);
    // The header image still counts 0, so the next flush writes at the same place.
    EXPECT_EQ(file.GetNumOfRecords(), 0);
    EXPECT_FALSE(file.IsOpen());
    // The failed flush changed no byte of the file.
    EXPECT_EQ(ReadFileBytes(Path()), created);

    file.m_nFailWrite = 0;
    // The header date is taken before the flush, for building the expected bytes.
    const HeaderDate before = TodayForHeader();
    ASSERT_TRUE(file.FlushWriteBuffer(ZDbfFile::kOpenReadWrite));
    // Expected file: the created header with count 2 in byte 4, both rows, and the end byte, 129 +
    // 48 + 1 = 178 bytes.
    Bytes expected = GoldenCreated(before);
    expected[4] = 2;
    AppendText(expected, GoldenRowText(0) + GoldenRowText(1));
    expected.push_back(0x1A);
    const Bytes actual = ReadFileBytes(Path());
    ASSERT_EQ(actual.size(), 178u);
    // Bytes 1-3 hold the date written by the flush, copied so a run across midnight still compares
    // equal.
    std::copy(actual.begin() + 1, actual.begin() + 4, expected.begin() + 1);  // today's date
    EXPECT_EQ(actual, expected);
}

// No file exception leaves FillReadBuffer; the buffer keeps what the last good fill gave it.
TEST_F(TableFileTest, FillReadBufferSwallowsFileErrors) {
    MakeTable(Path(), 3);
    FaultyDbfFile file(Path().c_str(), new TestSchema);
    // Read capacity 2; the file is opened by hand so that FillReadBuffer can read.
    ASSERT_TRUE(file.OpenTable(2, 0, ZDbfFile::kOpenRead, nullptr, nullptr));
    ZDbfRecordBuffer* buf = file.GetReadBuffer();
    ASSERT_TRUE(file.Open(Path().c_str(), ZDbfFile::kOpenRead, nullptr));
    // Rows 1 and 2 of the three.
    ASSERT_TRUE(file.FillReadBuffer(1));
    ASSERT_EQ(buf->GetCount(), 2);

    // Makes the next read fail.
    file.m_nFailRead = file.m_nReads + 1;
    EXPECT_FALSE(file.FillReadBuffer(0));
    EXPECT_EQ(buf->GetCount(), 2);
    EXPECT_EQ(buf->GetFirst(), 1);
    // The window still holds the rows of the last good fill, so row 2 still converts.
    ExpectRow(Convert(file, 2), 2);
    file.Close();

    // FillReadBuffer reads only through a file already open; after Close it returns FALSE and the
    // window is unchanged.
    EXPECT_FALSE(file.FillReadBuffer(0)) << "no file open";
    EXPECT_EQ(buf->GetCount(), 2);
    EXPECT_EQ(buf->GetFirst(), 1);
}

struct OpenFaultCase {
    // A name for the output and the operation to run.
    const char* pszOperation;
    std::function<void(FaultyDbfFile&)> run;
};

void PrintTo(const OpenFaultCase& c, std::ostream* os) {
    *os << c.pszOperation;
}

class OpenFaultTest : public TableFileTest, public ::testing::WithParamInterface<OpenFaultCase> {};

// Every operation that opens the table raises a new exception carrying Open's cause only.
TEST_P(OpenFaultTest, RaisesOpensCauseOnly) {
    MakeTable(Path(), 1);
    // The golden schema gives CreateTable columns to write as well.
    FaultyDbfFile file(Path().c_str(), new TestSchema(GoldenColumns()));
    // Read capacity 1 and write capacity 1.
    ASSERT_TRUE(file.OpenTable(1, 1, ZDbfFile::kOpenRead, nullptr, nullptr));
    TestRecord r = Row(1);
    // One pending row, so FlushWriteBuffer has something to write and gets as far as Open.
    ASSERT_TRUE(file.AppendRecord(&r));
    // Makes every later Open fail with this cause.
    file.m_nOpenCause = CFileException::sharingViolation;

    const auto err = CatchFileError([&] { GetParam().run(file); });
    ASSERT_TRUE(err.has_value()) << GetParam().pszOperation;
    EXPECT_EQ(err->m_cause, CFileException::sharingViolation);
    EXPECT_EQ(err->m_lOsError, -1);
    EXPECT_EQ(err->m_strFileName, "");
    EXPECT_EQ(file.GetWriteBuffer()->GetCount(), 1) << "the pending row stays";
    file.m_nOpenCause = CFileException::none;  // the destructor flushes it
}

// The five operations that open the table themselves.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFaultTest,
    ::testing::Values(
        OpenFaultCase{
            "CreateTable",
            [](FaultyDbfFile& f) { f.CreateTable(1, 0, kCreateFlags, nullptr, nullptr); }},
        OpenFaultCase{
            "OpenTable",
            [](FaultyDbfFile& f) { f.OpenTable(1, 0, ZDbfFile::kOpenRead, nullptr, nullptr); }},
        OpenFaultCase{"FlushWriteBuffer",
                      [](FaultyDbfFile& f) { f.FlushWriteBuffer(ZDbfFile::kOpenReadWrite); }},
        OpenFaultCase{"LoadReadBuffer",
                      [](FaultyDbfFile& f) { f.LoadReadBuffer(0, ZDbfFile::kOpenRead); }},
        OpenFaultCase{"LoadHeader", [](FaultyDbfFile& f) { f.LoadHeader(ZDbfFile::kOpenRead); }}));

TEST_F(TableFileTest, MissingTableRaisesFileNotFound) {
    // No file exists at this path.
    ZDbfFile file(Path("absent.dbf").c_str(), new TestSchema);
    // A missing file raises an exception, unlike the damaged tables, which only give FALSE.
    const auto err =
        CatchFileError([&] { file.OpenTable(1, 1, ZDbfFile::kOpenRead, nullptr, nullptr); });
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->m_cause, CFileException::fileNotFound);
    EXPECT_EQ(err->m_lOsError, -1);
    EXPECT_EQ(err->m_strFileName, "");
}

// ---- destruction -----------------------------------------------------------------------------

TEST_F(TableFileTest, DestructorFlushesPendingRows) {
    {
        ZDbfFile file(Path().c_str(), new TestSchema(GoldenColumns()));
        // Write capacity 4, so the two appends stay pending until the object goes out of scope.
        ASSERT_TRUE(file.CreateTable(0, 4, kCreateFlags, nullptr, nullptr));
        for (int i = 0; i < 2; ++i) {
            TestRecord r = GoldenRecord(i);
            ASSERT_TRUE(file.AppendRecord(&r));
        }
        // Nothing has been flushed yet: only the header is on disk.
        EXPECT_EQ(ReadFileBytes(Path()).size(), 129u);
    }
    const Bytes bytes = ReadFileBytes(Path());
    // 129 + 2 x 24 + 1 end byte = 178.
    ASSERT_EQ(bytes.size(), 178u);
    EXPECT_EQ(bytes[4], 2);
    EXPECT_EQ(std::string(bytes.begin() + 129, bytes.begin() + 177),
              GoldenRowText(0) + GoldenRowText(1));
    EXPECT_EQ(bytes.back(), 0x1A);
}

// The destructor's flush opens the existing table (no create flag): with the table gone it
// fails, and the failure is swallowed with the rows.
TEST_F(TableFileTest, DestructorSwallowsAFailingFlush) {
    {
        // Write capacity 4, so the row appended below stays pending.
        ZDbfFile file(Path().c_str(), new TestSchema(GoldenColumns()));
        ASSERT_TRUE(file.CreateTable(0, 4, kCreateFlags, nullptr, nullptr));
        TestRecord r = GoldenRecord(0);
        ASSERT_TRUE(file.AppendRecord(&r));
        // The table is gone before the destructor flushes the pending row.
        ASSERT_EQ(std::remove(Path().c_str()), 0);
    }
    // The failed flush did not create the file again.
    EXPECT_FALSE(FileExists(Path()));
}

// ---- sharing ---------------------------------------------------------------------------------

// A reader that opened the table reads the rows another object appended afterwards: reads are
// bounded by the file's length, not by the count in the reader's header image.
TEST_F(TableFileTest, ReaderSeesRowsAppendedAfterItOpened) {
    // One row on disk when the reader opens the table.
    MakeTable(Path(), 1);
    ZDbfFile reader(Path().c_str(), new TestSchema);
    // The flags the log readers open with: binary, share deny none, read.
    ASSERT_TRUE(reader.OpenTable(8, 0, 0x8040, nullptr, nullptr));
    // The reader's header image counts 1 row.
    ASSERT_EQ(reader.GetNumOfRecords(), 1);
    {
        ZDbfFile writer(Path().c_str(), new TestSchema);
        // Read capacity 0 and write capacity 8; the three rows go in after the reader's row 0.
        ASSERT_TRUE(writer.OpenTable(0, 8, ZDbfFile::kOpenRead, nullptr, nullptr));
        for (int i = 1; i < 4; ++i) {
            TestRecord r = Row(i);
            ASSERT_TRUE(writer.AppendRecord(&r));
        }
        ASSERT_TRUE(writer.FlushWriteBuffer(ZDbfFile::kOpenReadWrite));
    }
    // A read capacity of 8 lets one fill take in all four rows.
    ASSERT_TRUE(reader.Open(Path().c_str(), ZDbfFile::kOpenRead, nullptr));
    ASSERT_TRUE(reader.FillReadBuffer(0));
    reader.Close();
    // The count in the image stays 1, although the buffer below holds 4 rows.
    EXPECT_EQ(reader.GetNumOfRecords(), 1) << "the header image is not read again";
    ASSERT_EQ(reader.GetReadBuffer()->GetCount(), 4);
    for (int i = 0; i < 4; ++i) {
        ExpectRow(Convert(reader, i), i);
    }
}

// ---- attributes ------------------------------------------------------------------------------

TEST_F(TableFileTest, ReadOnlyAttributeIsTheWritePermission) {
    MakeTable(Path(), 0);
    // The object only names the file: attributes are changed by path, with no table opened.
    ZDbfFile file(Path().c_str(), new TestSchema);
    namespace fs = std::filesystem;
    const fs::perms writable = fs::perms::owner_write | fs::perms::group_write |
                               fs::perms::others_write;  // on Windows: not read-only
    // Setting readOnly clears every write permission.
    ASSERT_TRUE(file.AddAttributes(CFile::readOnly));
    EXPECT_EQ(fs::status(Path()).permissions() & writable, fs::perms::none);
    ASSERT_TRUE(file.RemoveAttributes(CFile::readOnly));
    // Removing readOnly gives the owner write permission back.
    EXPECT_NE(fs::status(Path()).permissions() & fs::perms::owner_write, fs::perms::none);

    ZDbfFile absent(Path("absent.dbf").c_str(), new TestSchema);
    // With no file at the path, both calls return FALSE.
    EXPECT_FALSE(absent.AddAttributes(CFile::readOnly));
    EXPECT_FALSE(absent.RemoveAttributes(CFile::readOnly));
}

}  // namespace
