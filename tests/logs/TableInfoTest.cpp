// Table inspection: header values, columns, kind, revision and widths of log tables of both
// layouts, and the damage a logging process leaves at the end of a table, each with its place
// and severity. (Which tables are fatal is held to OpenTable in the hardening suite.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "LogTestUtil.h"

namespace {

using qvlogtest::AlarmColumns;
using qvlogtest::Bytes;
using qvlogtest::EventColumns;
using qvlogtest::RowSpec;

#if defined(QUORVEL32_LEGACY_LAYOUT) && QUORVEL32_LEGACY_LAYOUT
const bool kLegacyBuild = true;
#else
const bool kLegacyBuild = false;
#endif

class InspectTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(m_dir.Path().empty()); }

    // Each call overwrites the same t.dbf. EXPECT rather than ASSERT lets the info be returned
    // either way for the caller to check.
    qv::TableInfo Inspect(const Bytes& bytes) {
        const std::string path = m_dir.PathOf("t.dbf");
        EXPECT_TRUE(qvtest::WriteFileBytes(path, bytes));
        qv::TableInfo info;
        std::string reason;
        EXPECT_TRUE(qv::InspectTable(path.c_str(), info, reason)) << reason;
        return info;
    }

    qvtest::TempDir m_dir;
};

// The seconds come from the index as a single digit, so times stay well formed only for n up to
// 10.
std::vector<RowSpec> Rows(int n) {
    std::vector<RowSpec> rows;
    for (int i = 0; i < n; ++i) {
        rows.push_back({{"20240309", "12:00:0" + std::to_string(i)}, ' '});
    }
    return rows;
}

TEST_F(InspectTest, LogTablesOfBothLayoutsAndVersions) {
    struct Case {
        qvlogtest::Columns (*columns)(bool, int);
        qv::TableKind kind;
    };
    const Case cases[] = {{&AlarmColumns, qv::TableKind::kAlarm},
                          {&EventColumns, qv::TableKind::kEvent}};
    for (const Case& c : cases) {
        for (bool legacy : {false, true}) {
            for (int version : {1, 2}) {
                SCOPED_TRACE(std::string(qv::TableKindName(c.kind)) + (legacy ? " legacy" : "") +
                             " version " + std::to_string(version));
                const qvlogtest::Columns cols = c.columns(legacy, version);
                const qv::TableInfo info = Inspect(qvlogtest::BuildTable(cols, Rows(3)));
                // The message after << is built only on failure, which is when problems is
                // non-empty, so front() is valid there.
                EXPECT_TRUE(info.problems.empty()) << info.problems.front().message;
                EXPECT_EQ(info.kind, c.kind);
                EXPECT_EQ(info.nVersion, version);
                EXPECT_EQ(info.widths, legacy ? qv::Widths::kLegacy : qv::Widths::kCurrent);
                EXPECT_EQ(info.nRowsPresent, 3u);
                EXPECT_EQ(info.nRecordCount, 3);
                EXPECT_EQ(info.tail, qv::Tail::kEndByte);
                // The length is a 32-byte header, 32 bytes per descriptor and one 0x0D terminator.
                // For example, 12 columns give 417, and the terminator sits one byte earlier at
                // 416.
                EXPECT_EQ(info.nHeaderLength, 32 * cols.size() + 33);
                EXPECT_EQ(info.nTerminatorOffset, static_cast<int64_t>(32 * cols.size() + 32));
                ASSERT_EQ(info.columns.size(), cols.size());
                for (size_t i = 0; i < cols.size(); ++i) {
                    EXPECT_EQ(info.columns[i].name, cols[i].name);
                    EXPECT_EQ(info.columns[i].chType, cols[i].type);
                    EXPECT_EQ(info.columns[i].nWidth, static_cast<unsigned>(cols[i].width));
                    EXPECT_EQ(info.columns[i].nRowOffset, qvlogtest::ColumnOffset(cols, i));
                }
            }
        }
    }
}

TEST_F(InspectTest, ThroughAReadersOpenFile) {
    const std::string path = m_dir.PathOf("t.dbf");
    ASSERT_TRUE(qvtest::WriteFileBytes(
        path, qvlogtest::BuildTable(EventColumns(kLegacyBuild, 1), Rows(2))));
    // The schema starts at its default version, and CheckSchemaVer settles it from the table
    // before the file is opened.
    LgeDbfFile reader(path.c_str(), new LgeSchema);
    reader.CheckSchemaVer();
    ASSERT_TRUE(reader.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone));
    qv::TableInfo info;
    std::string reason;
    // This overload inspects the reader's open file. The ReadRecord after it checks that the
    // reader still reads once the inspection has used that file.
    ASSERT_TRUE(qv::InspectTable(reader, info, reason)) << reason;
    EXPECT_EQ(info.kind, qv::TableKind::kEvent);
    EXPECT_EQ(info.nVersion, 1);
    EXPECT_EQ(info.nRowsPresent, 2u);
    LOGEVENT2 rec;
    EXPECT_EQ(reader.ReadRecord(1, &rec), 1);
}

TEST_F(InspectTest, HeaderValuesAsStored) {
    Bytes b = qvlogtest::BuildTable(AlarmColumns(kLegacyBuild, 2), Rows(1));
    b[0] = 0x83;  // another writer's version byte: the engine does not look at it
    // Byte 29 is the dBase language driver byte; it must be reported as stored.
    b[29] = 0x57;
    const qv::TableInfo info = Inspect(b);
    EXPECT_FALSE(info.Fatal());
    EXPECT_EQ(info.nVersionByte, 0x83u);
    EXPECT_EQ(info.nLanguageDriver, 0x57u);
    EXPECT_EQ(info.nYear, 2004);
    EXPECT_EQ(info.nMonth, 3);
    EXPECT_EQ(info.nDay, 9);
    EXPECT_EQ(info.kind, qv::TableKind::kAlarm);
}

// The states a writer that died leaves, and the others of the end of a table.
TEST_F(InspectTest, DamageAtTheEnd) {
    const qvlogtest::Columns cols = EventColumns(kLegacyBuild, 2);
    const Bytes intact = qvlogtest::BuildTable(cols, Rows(3));
    const size_t hdr = 32 * cols.size() + 33;
    const size_t rec = qvlogtest::RecordLength(cols);
    // Writes n little-endian into bytes 4 to 7, the row count. For example, 0xFFFFFFFF taken as
    // signed is -1, which the negative case expects. Each lambda takes Bytes by value, so intact
    // stays unchanged and calls can nest.
    auto count = [](Bytes b, uint32_t n) {
        for (int i = 0; i < 4; ++i) {
            b[4 + i] = static_cast<unsigned char>(n >> (8 * i));
        }
        return b;
    };
    auto cut = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    auto plus = [](Bytes b, const std::string& more) {
        b.insert(b.end(), more.begin(), more.end());
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        qv::Tail tail;
        std::vector<std::pair<uint64_t, std::string>> problems;  // offset, part of the message
    };
    const Case cases[] = {
        {"intact", intact, qv::Tail::kEndByte, {}},
        {"count below rows", count(intact, 2), qv::Tail::kEndByte, {{4, "counts 2 rows, but 3"}}},
        {"count above rows", count(intact, 9), qv::Tail::kEndByte, {{4, "counts 9 rows, but 3"}}},
        {"count negative", count(intact, 0xFFFFFFFF), qv::Tail::kEndByte, {{4, "negative (-1)"}}},
        {"no end byte",
         cut(intact, hdr + 3 * rec),
         qv::Tail::kNothing,
         {{hdr + 3 * rec, "0x1A is missing"}}},
        {"cut row, no end byte",
         count(cut(intact, hdr + 2 * rec + 5), 2),
         qv::Tail::kCutRow,
         {{hdr + 2 * rec, "cut short: 5 of"}}},
        {"cut row, end byte",
         plus(count(cut(intact, hdr + 2 * rec + 5), 2), "\x1A"),
         qv::Tail::kCutRow,
         {{hdr + 2 * rec, "then the end byte"}}},
        {"end byte doubled",
         plus(intact, "\x1A"),
         qv::Tail::kEndBytes,
         {{hdr + 3 * rec, "2 times"}}},
        {"stray bytes",
         plus(intact, "xy"),
         qv::Tail::kStrayBytes,
         {{hdr + 3 * rec + 1, "2 stray bytes"}}},
        {"new table", cut(count(intact, 0), hdr), qv::Tail::kNothing, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qv::TableInfo info = Inspect(c.bytes);
        // None of these ends of a table is fatal; each only gives kDamage problems.
        EXPECT_FALSE(info.Fatal());
        EXPECT_EQ(info.tail, c.tail);
        ASSERT_EQ(info.problems.size(), c.problems.size());
        for (size_t i = 0; i < c.problems.size(); ++i) {
            EXPECT_EQ(info.problems[i].severity, qv::Severity::kDamage);
            EXPECT_EQ(info.problems[i].nOffset, c.problems[i].first);
            EXPECT_NE(info.problems[i].message.find(c.problems[i].second), std::string::npos)
                << info.problems[i].message;
        }
        EXPECT_EQ(info.kind, qv::TableKind::kEvent);
    }
}

// A table without columns has one-byte rows, and the end byte that ends the file is no row:
// the inspection counts what the engine reads, whatever the body.
TEST_F(InspectTest, ATableWithoutColumnsHasTheEnginesRows) {
    struct Case {
        std::string body;
        uint32_t nCount;
        uint64_t nRows;
        qv::Tail tail;
        size_t nProblems;
    };
    // With no descriptors, each row is a single byte. In "  \x1A" the count of 3 meets only 2
    // rows. In " \x1A\x1A" the first 0x1A is a row, since only the byte that ends the file is the
    // end byte.
    const Case cases[] = {
        {"", 0, 0, qv::Tail::kNothing, 0},
        {"\x1A", 0, 0, qv::Tail::kEndByte, 0},
        {"  *\x1A", 3, 3, qv::Tail::kEndByte, 0},
        {"  *", 3, 3, qv::Tail::kNothing, 1},     // the end byte missing
        {"  \x1A", 3, 2, qv::Tail::kEndByte, 1},  // the count lies
        {" \x1A\x1A", 1, 2, qv::Tail::kEndByte, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("body \"" + c.body + "\"");
        Bytes bytes = qvlogtest::BuildTable({}, {});
        // Keeps the 32-byte header and its terminator, dropping whatever BuildTable put after
        // them.
        bytes.resize(33);
        // Only the low byte of the count is written, which is enough for counts below 256.
        bytes[4] = static_cast<unsigned char>(c.nCount);
        bytes.insert(bytes.end(), c.body.begin(), c.body.end());
        const qv::TableInfo info = Inspect(bytes);
        ASSERT_FALSE(info.Fatal());
        EXPECT_EQ(info.nRecordLength, 1u);
        EXPECT_EQ(info.nRowsPresent, c.nRows);
        EXPECT_EQ(info.tail, c.tail);
        EXPECT_EQ(info.problems.size(), c.nProblems);
        // The engine opens the same file, and its read buffer must hold as many rows as the
        // inspection counted.
        ZDbfFile table(m_dir.PathOf("t.dbf").c_str(), new ZDbfSchema);
        ASSERT_TRUE(table.OpenTable(-1, 0, ZDbfFile::kOpenRead, nullptr, nullptr));
        ASSERT_TRUE(table.LoadReadBuffer(0, ZDbfFile::kOpenRead));
        EXPECT_EQ(static_cast<uint64_t>(table.GetReadBuffer()->GetCount()), info.nRowsPresent);
    }
}

TEST_F(InspectTest, FilesThatCannotBeOpened) {
    qv::TableInfo info;
    std::string reason;
    EXPECT_FALSE(qv::InspectTable(m_dir.PathOf("missing.dbf").c_str(), info, reason));
    // The reason is the system's error text, compared exactly.
    EXPECT_EQ(reason, "No such file or directory");
    EXPECT_FALSE(qv::InspectTable(m_dir.Path().c_str(), info, reason));
    EXPECT_NE(reason.find("directory"), std::string::npos) << reason;
    // A CFile that was never opened must also be refused.
    CFile closed;
    EXPECT_FALSE(qv::InspectTable(closed, info, reason));
#if !defined(_WIN32)  // no FIFOs in Windows' folders
    // Nothing waits for a FIFO's writer, as the table or as its sidecar.
    const std::string fifo = m_dir.PathOf("f.dbf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(qv::InspectTable(fifo.c_str(), info, reason));
    EXPECT_EQ(reason, "is a FIFO, not a table file");
    // A valid t.dbf is written first, so the only thing wrong in the next call is the t.cpg
    // sidecar.
    Inspect(qvlogtest::BuildTable(EventColumns(kLegacyBuild, 2), Rows(1)));
    ASSERT_EQ(::mkfifo(m_dir.PathOf("t.cpg").c_str(), 0644), 0);
    EXPECT_FALSE(qv::InspectTable(m_dir.PathOf("t.dbf").c_str(), info, reason));
    EXPECT_EQ(reason, "the sidecar " + m_dir.PathOf("t.cpg") + " is a FIFO, not a file");
#endif
    // An empty file is a file: no table, and the engine refuses it.
    const qv::TableInfo empty = Inspect(Bytes());
    // Inspect still expects success for an empty file; the refusal shows only through Fatal() and
    // its reason.
    EXPECT_TRUE(empty.Fatal());
    EXPECT_EQ(empty.FatalReason(), "is empty, not a table file");
}

}  // namespace
