// Hosts call the inherited table operations in any order. These sequences replace or move the
// reader's read buffer between two reads, rebuild the schema under it, or flush a write buffer
// into a table the object never opened: rows must come from what a fill loaded, and a flush
// that cannot append to the table it finds must leave every byte of it as it was.
#include <gtest/gtest.h>

#include <functional>

#include "HardeningUtil.h"
#include "logs/LogTestUtil.h"

namespace {

using qvhard::Bytes;
using qvhard::MakeRow;
using qvhard::Row;
using qvhard::RowSchema;

const int kAlarmRows = 12;

class ReaderSequenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.Ok());
        m_path = m_dir.PathOf("alarms.dbf");
        for (int i = 0; i < kAlarmRows; ++i) {
            m_written.push_back(qvlogtest::MakeAlarm(i, m_version));
        }
        qvlogtest::CreateLogTable<LgaSchema>(m_path, static_cast<LGA_SCHEMA_VER>(m_version),
                                             m_written);
    }

    // A reader as the calling order leaves it, with a host's window of 8 rows over rows 0-7
    // (OpenTable opens and closes the object's file: the host opens it for rows afterwards).
    std::unique_ptr<LgaDbfFile> OpenReader() {
        auto reader = std::make_unique<LgaDbfFile>(m_path.c_str(), new LgaSchema);
        reader->CheckSchemaVer();
        EXPECT_EQ(reader->GetSchemaVer(), m_version);
        EXPECT_TRUE(reader->OpenTable(8, 1, ZDbfFile::kOpenRead, nullptr, nullptr));
        EXPECT_TRUE(reader->Open(m_path.c_str(), CFile::modeRead | CFile::shareDenyNone));
        ALMEVENT rec{};
        EXPECT_EQ(reader->ReadRecord(0, &rec), 1);
        return reader;
    }

    qvhard::TempDir m_dir;
    std::string m_path;
    int m_version = 2;
    std::vector<ALMEVENT> m_written;
};

// Between two reads the host replaces or moves the read buffer; the next row is the table's row
// all the same, never bytes the new buffer was not filled with.
TEST_F(ReaderSequenceTest, RowsComeFromWhatAFillLoaded) {
    struct Case {
        const char* name;
        std::function<void(LgaDbfFile&)> intervene;
        LONG row;
    };
    const Case cases[] = {
        // The ASan finding: a one-row buffer in place of the 8-row one, the window still 0-7.
        {"OpenTable with a smaller window",
         [](LgaDbfFile& r) { r.OpenTable(1, 1, ZDbfFile::kOpenRead, nullptr, nullptr); }, 2},
        {"OpenTable with a larger window",
         [](LgaDbfFile& r) { r.OpenTable(64, 1, ZDbfFile::kOpenRead, nullptr, nullptr); }, 7},
        {"CreateBuffers", [](LgaDbfFile& r) { r.CreateBuffers(1, 0, nullptr, nullptr); }, 3},
        {"CreateBuffers with the same size",
         [](LgaDbfFile& r) { r.CreateBuffers(8, 0, nullptr, nullptr); }, 5},
        {"LoadReadBuffer of a later block",
         [](LgaDbfFile& r) { r.LoadReadBuffer(5, ZDbfFile::kOpenRead); }, 2},
        {"FillReadBuffer of a later block", [](LgaDbfFile& r) { r.FillReadBuffer(9); }, 4},
        {"SetNumOfFields", [](LgaDbfFile& r) { r.SetNumOfFields(); }, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<LgaDbfFile> reader = OpenReader();
        c.intervene(*reader);
        if (!reader->IsOpen()) {
            ASSERT_TRUE(reader->Open(m_path.c_str(), CFile::modeRead | CFile::shareDenyNone));
        }
        ALMEVENT rec;
        std::memset(&rec, 0, sizeof rec);
        ASSERT_EQ(reader->ReadRecord(c.row, &rec), 1);
        qvlogtest::ExpectAlarmRead(m_written[c.row], rec, m_version);
        // And the rows after it, through whatever window the read set.
        for (LONG n = c.row + 1; n < kAlarmRows; ++n) {
            ASSERT_EQ(reader->ReadRecord(n, &rec), 1);
            EXPECT_STREQ(rec.tagName, m_written[n].tagName);
        }
    }
}

// A CreateTable that fails after it rebuilt the schema's columns (here version 2's, wider than
// the version-1 rows held) drops the rows held: converting them with the new columns would run
// past each row. The table on disk is untouched.
TEST_F(ReaderSequenceTest, FailedCreateTableDropsTheRowsHeld) {
    m_version = 1;
    m_written.clear();
    SetUp();
    const Bytes before = qvhard::ReadBytes(m_path);
    std::unique_ptr<LgaDbfFile> reader = OpenReader();
    reader->SetSchemaVer(LGA_SCHEMA_VER_2);
    // Read-only flags: the header write fails.
    bool raised = false;
    try {
        reader->CreateTable(0, 0, ZDbfFile::kOpenRead, nullptr, nullptr);
    } catch (CFileException* e) {
        e->Delete();
        raised = true;
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(reader->GetReadBuffer(), nullptr);
    ALMEVENT rec{};
    EXPECT_EQ(reader->ReadRecord(1, &rec), 0);
    reader.reset();
    EXPECT_EQ(qvhard::ReadBytes(m_path), before);
}

// --- The table engine ------------------------------------------------------------------------

const size_t kHeaderLength = 129;
const size_t kRecLength = 24;

// WriteRecords whose seek lands elsewhere.
class SeekMisses : public ZDbfFile {
  public:
    using ZDbfFile::ZDbfFile;
    BOOL WriteRecords(const void*, LONG, LONG) override { return FALSE; }
};

class TableSequenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.Ok());
        m_path = m_dir.PathOf("t.dbf");
        ZDbfFile table(m_path.c_str(), new RowSchema);
        ASSERT_TRUE(
            table.CreateTable(0, 8, CFile::modeCreate | CFile::modeReadWrite, nullptr, nullptr));
        for (int i = 0; i < 3; ++i) {
            Row r = MakeRow(i);
            ASSERT_TRUE(table.AppendRecord(&r));
        }
        ASSERT_TRUE(table.FlushWriteBuffer(ZDbfFile::kOpenReadWrite));
    }

    qvhard::TempDir m_dir;
    std::string m_path;
};

// A write buffer holding one blank row of nRecLen bytes, for SetWriteBuffer.
ZDbfRecordBuffer* OneRowBuffer(WORD nRecLen) {
    ZDbfRecordBuffer* pBuf = new ZDbfRecordBuffer(nRecLen, 4, nullptr);
    std::memset(pBuf->GetRecordPtr(-1), ' ', nRecLen);
    return pBuf;
}

TEST_F(TableSequenceTest, RefusedFlushesWriteNothing) {
    struct Case {
        const char* name;
        std::function<ZDbfFile*()> make;  // an object with one row pending
        int cause;
        // The destructor's flush runs as ZDbfFile's, without a derived class's override.
        bool destructorRefuses = true;
    };
    const std::string path = m_path;
    auto opened = [path](ZDbfFile* f) {
        EXPECT_TRUE(f->OpenTable(0, 4, ZDbfFile::kOpenRead, nullptr, nullptr));
        Row r = MakeRow(7);
        EXPECT_TRUE(f->AppendRecord(&r));
        return f;
    };
    const Case cases[] = {
        // The header image is all zero: the flush would put a zeroed header over the table's.
        {"never opened",
         [path] {
             ZDbfFile* f = new ZDbfFile(path.c_str(), new RowSchema);
             f->SetWriteBuffer(OneRowBuffer(kRecLength));
             return f;
         },
         CFileException::invalidFile},
        {"write buffer of another row length",
         [path, opened] {
             ZDbfFile* f = opened(new ZDbfFile(path.c_str(), new RowSchema));
             f->SetWriteBuffer(OneRowBuffer(kRecLength + 6));
             return f;
         },
         CFileException::invalidFile},
        {"a host's ReadHeader of another file",
         [path, opened] {
             ZDbfFile* f = opened(new ZDbfFile(path.c_str(), new RowSchema));
             const std::string other = path + ".other";
             qvhard::TableImage img;
             img.Column("A", 'C', 40).Row({"a"});
             qvhard::WriteBytes(other, img.Build());
             EXPECT_TRUE(f->Open(other.c_str(), CFile::modeRead));
             EXPECT_TRUE(f->ReadHeader());
             f->Close();
             return f;
         },
         CFileException::invalidFile},
        {"another table put in its place",
         [path, opened] {
             ZDbfFile* f = opened(new ZDbfFile(path.c_str(), new RowSchema));
             qvhard::TableImage img;
             img.Column("A", 'C', 40).Row({"a"}).Row({"b"});
             qvhard::WriteBytes(path, img.Build());
             return f;
         },
         CFileException::invalidFile},
        {"table cut short below the count",
         [path, opened] {
             ZDbfFile* f = opened(new ZDbfFile(path.c_str(), new RowSchema));
             Bytes b = qvhard::ReadBytes(path);
             b.resize(kHeaderLength + kRecLength);
             qvhard::WriteBytes(path, b);
             return f;
         },
         CFileException::invalidFile},
        {"seek lands elsewhere",
         [path, opened] { return opened(new SeekMisses(path.c_str(), new RowSchema)); },
         CFileException::badSeek, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::unique_ptr<ZDbfFile> f(c.make());
        const Bytes before = qvhard::ReadBytes(m_path);
        const LONG countBefore = f->GetNumOfRecords();
        int cause = -1;
        try {
            f->FlushWriteBuffer(ZDbfFile::kOpenReadWrite);
        } catch (CFileException* e) {
            cause = e->m_cause;
            e->Delete();
        }
        EXPECT_EQ(cause, c.cause);
        EXPECT_FALSE(f->IsOpen());
        EXPECT_EQ(f->GetWriteBuffer()->GetCount(), 1);  // still pending
        EXPECT_EQ(f->GetNumOfRecords(), countBefore);
        EXPECT_EQ(qvhard::ReadBytes(m_path), before);
        f.reset();
        if (c.destructorRefuses) {
            EXPECT_EQ(qvhard::ReadBytes(m_path), before);
        }
    }
}

// A read buffer that an OpenTable keeps (count 0) must fit the table it opened: a wider table
// put at the path since would be read into it past its end.
TEST_F(TableSequenceTest, KeptReadBufferOfAnotherRowLengthIsDropped) {
    ZDbfFile table(m_path.c_str(), new ZDbfSchema);
    ASSERT_TRUE(table.OpenTable(8, 0, ZDbfFile::kOpenRead, nullptr, nullptr));
    ASSERT_TRUE(table.LoadReadBuffer(0, ZDbfFile::kOpenRead));
    ASSERT_EQ(table.GetReadBuffer()->GetCount(), 3);
    qvhard::TableImage wider;
    wider.Column("A", 'C', 200).Row({"a"}).Row({"b"}).Row({"c"});
    qvhard::WriteBytes(m_path, wider.Build());
    ASSERT_TRUE(table.OpenTable(0, 0, ZDbfFile::kOpenRead, nullptr, nullptr));
    EXPECT_EQ(table.GetReadBuffer(), nullptr);
    EXPECT_FALSE(table.LoadReadBuffer(0, ZDbfFile::kOpenRead));
}

// A fill into a buffer made for another row length than the header image's is refused.
TEST_F(TableSequenceTest, FillRefusesABufferOfAnotherRowLength) {
    ZDbfFile table(m_path.c_str(), new ZDbfSchema);
    ASSERT_TRUE(table.OpenTable(8, 0, ZDbfFile::kOpenRead, nullptr, nullptr));
    const std::string other = m_path + ".wide";
    qvhard::TableImage wider;
    wider.Column("A", 'C', 200).Row({"a"});
    qvhard::WriteBytes(other, wider.Build());
    ASSERT_TRUE(table.Open(other.c_str(), CFile::modeRead));
    ASSERT_TRUE(table.ReadHeader());  // the image now describes 201-byte rows
    EXPECT_FALSE(table.FillReadBuffer(0));
    EXPECT_EQ(table.GetReadBuffer()->GetCount(), 0);
    table.Close();
}

// Two objects append to one table in turn. The second flush finds rows the first object's header
// image does not count and puts its rows after them: nothing another writer appended is lost.
TEST_F(TableSequenceTest, RowsAnotherObjectAppendedAreKept) {
    ZDbfFile a(m_path.c_str(), new RowSchema);
    ZDbfFile b(m_path.c_str(), new RowSchema);
    ASSERT_TRUE(a.OpenTable(0, 4, ZDbfFile::kOpenRead, nullptr, nullptr));
    ASSERT_TRUE(b.OpenTable(0, 4, ZDbfFile::kOpenRead, nullptr, nullptr));
    for (int i : {10, 11}) {
        Row r = MakeRow(i);
        ASSERT_TRUE(b.AppendRecord(&r));
    }
    ASSERT_TRUE(b.FlushWriteBuffer(ZDbfFile::kOpenReadWrite));
    Row r = MakeRow(20);
    ASSERT_TRUE(a.AppendRecord(&r));
    ASSERT_TRUE(a.FlushWriteBuffer(ZDbfFile::kOpenReadWrite));
    EXPECT_EQ(a.GetNumOfRecords(), 6);

    const Bytes now = qvhard::ReadBytes(m_path);
    EXPECT_EQ(now.size(), kHeaderLength + 6 * kRecLength + 1);
    EXPECT_EQ(qvhard::Get32(now, 4), 6u);
    EXPECT_EQ(now.back(), 0x1A);
    ZDbfFile reader(m_path.c_str(), new RowSchema);
    ASSERT_TRUE(reader.OpenTable(8, 0, ZDbfFile::kOpenRead, nullptr, nullptr));
    ASSERT_TRUE(reader.LoadReadBuffer(0, ZDbfFile::kOpenRead));
    ASSERT_EQ(reader.GetReadBuffer()->GetCount(), 6);
    const int expected[] = {0, 1, 2, 10, 11, 20};
    for (int i = 0; i < 6; ++i) {
        Row back;
        unsigned char* cursor = reader.GetReadBuffer()->GetRecordPtr(i);
        reader.GetSchema()->ReadFromBuffer(cursor, &back);
        EXPECT_EQ(back.count, MakeRow(expected[i]).count);
    }
}

}  // namespace
