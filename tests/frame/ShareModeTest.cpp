// CFile's share modes between processes. On Windows they are the system's share modes: a table
// a reader holds denying writes refuses a writer process (sharing violation), a table a writer
// holds refuses a reader process that would deny writes, and a reader that denies writes keeps a
// repair from renaming a new table over the one it reads. POSIX has no share modes: there every
// open succeeds.
#include <Quorvel32.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "FileReplace.h"
#include "OtherWriters.h"
#include "TestUtil.h"

namespace {

constexpr UINT kReader = CFile::modeRead | CFile::typeBinary;
constexpr UINT kWriter = CFile::modeReadWrite | CFile::typeBinary;

#if defined(_WIN32)
constexpr bool kShareModes = true;
#else
constexpr bool kShareModes = false;
#endif

struct ShareCase {
    const char* name;
    UINT nHolder;              // how this process holds the table
    UINT nOther;               // how the other process opens it
    bool bRefusedWhereShared;  // refused where the platform has share modes
};

void PrintTo(const ShareCase& c, std::ostream* os) {
    *os << c.name;
}

const ShareCase kCases[] = {
    {"ReaderDenyingWritesRefusesAWriter", kReader | CFile::shareDenyWrite,
     kWriter | CFile::shareDenyNone, true},
    {"WriterRefusesAReaderDenyingWrites", kWriter | CFile::shareDenyNone,
     kReader | CFile::shareDenyWrite, true},
    {"ReaderDenyingWritesLetsReadersIn", kReader | CFile::shareDenyWrite,
     kReader | CFile::shareDenyNone, false},
    {"ReaderSharingAllLetsAWriterIn", kReader | CFile::shareDenyNone,
     kWriter | CFile::shareDenyNone, false},
    {"WriterSharingAllLetsAWriterIn", kWriter | CFile::shareDenyNone,
     kWriter | CFile::shareDenyNone, false},
    {"WriterDenyingWritesRefusesAWriter", kWriter | CFile::shareDenyWrite,
     kWriter | CFile::shareDenyNone, true},
    {"ExclusiveRefusesAReader", kWriter | CFile::shareExclusive, kReader | CFile::shareDenyNone,
     true},
    {"ReaderDenyingReadsRefusesAReader", kReader | CFile::shareDenyRead,
     kReader | CFile::shareDenyNone, true},
};

class ShareModeTest : public ::testing::TestWithParam<ShareCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.Ok());
        m_path = m_dir.PathOf("alarms.dbf");
        ASSERT_TRUE(qvtest::WriteFileBytes(m_path, qvtest::Bytes(64, 'x')));
    }

    // The other process's open: 0 when it opened, else its CFileException cause.
    int OpenInAnotherProcess(UINT nFlags) {
        char flags[16];
        std::snprintf(flags, sizeof flags, "%x", nFlags);
        return qvtest::RunProgram({QUORVEL_SHARE_PROBE_PATH, m_path, flags}).status;
    }

    qvtest::TempDir m_dir{"qvshare"};
    std::string m_path;
};

TEST_P(ShareModeTest, OtherProcessIsRefusedOnlyWhereTheModesConflict) {
    const ShareCase& c = GetParam();
    CFile holder;
    ASSERT_TRUE(holder.Open(m_path.c_str(), c.nHolder));
    const int nOther = OpenInAnotherProcess(c.nOther);
    const bool bRefused = kShareModes && c.bRefusedWhereShared;
    EXPECT_EQ(nOther, bRefused ? CFileException::sharingViolation : 0);
    std::printf("[share] %s: holder 0x%04x, other 0x%04x: %s\n", c.name, c.nHolder, c.nOther,
                nOther == 0                                  ? "opened"
                : nOther == CFileException::sharingViolation ? "refused (sharing violation)"
                                                             : "failed");
    holder.Close();
    EXPECT_EQ(OpenInAnotherProcess(c.nOther), 0) << "once the holder closed the table";
}

INSTANTIATE_TEST_SUITE_P(Modes, ShareModeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A repair puts the new table in place with a rename over the old one. On POSIX nothing stands
// in its way. On Windows a reader that denies writes does (it does not share deleting either);
// one that shares everything (the log readers' mode) does not: the rename goes over it with
// POSIX semantics where the system has them, else the old table is renamed aside first (wine).
// A refused rename changes nothing, and the reader keeps the table it opened either way.
TEST(ShareModeRenameTest, RenameOverAnOpenTable) {
    enum class Outcome { kRenamed, kRefused };
    struct Case {
        const char* what;
        UINT nReader;
        Outcome expected;
    };
    const Case cases[] = {
        {"reader sharing everything", kReader | CFile::shareDenyNone, Outcome::kRenamed},
        {"reader denying writes", kReader | CFile::shareDenyWrite,
         kShareModes ? Outcome::kRefused : Outcome::kRenamed},
    };
    qvtest::TempDir dir("qvshare");
    ASSERT_TRUE(dir.Ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string table = dir.PathOf("alarms.dbf");
        const std::string repaired = dir.PathOf("alarms.dbf.repair");
        ASSERT_TRUE(qvtest::WriteFileBytes(table, qvtest::Bytes(8, 'o')));
        ASSERT_TRUE(qvtest::WriteFileBytes(repaired, qvtest::Bytes(4, 'n')));
        CFile reader;
        ASSERT_TRUE(reader.Open(table.c_str(), c.nReader));
        const bool bRenamed = qv::RenameFile(repaired.c_str(), table.c_str()) != FALSE;
        EXPECT_EQ(bRenamed, c.expected == Outcome::kRenamed);
        char buf[8] = {};
        EXPECT_EQ(reader.Read(buf, sizeof buf), 8u) << "the reader keeps the table it opened";
        EXPECT_EQ(std::string(buf, 8), "oooooooo");
        reader.Close();
        EXPECT_EQ(qvtest::ReadFileBytes(table),
                  qvtest::Bytes(bRenamed ? 4 : 8, bRenamed ? 'n' : 'o'));
        std::printf("[share] rename over a table held by a %s: %s\n", c.what,
                    bRenamed ? "renamed" : "refused");
        if (!bRenamed) {
            EXPECT_TRUE(qv::RenameFile(repaired.c_str(), table.c_str()))
                << "once the reader closed the table";
        }
    }
}

// Whether another process holds the table open for writing, as repair asks it before it
// replaces a table: on Windows the share modes answer, on Linux /proc does.
TEST(ShareModeRenameTest, WritersElsewhereAreSeen) {
    qvtest::TempDir dir("qvshare");
    ASSERT_TRUE(dir.Ok());
    const std::string table = dir.PathOf("alarms.dbf");
    ASSERT_TRUE(qvtest::WriteFileBytes(table, qvtest::Bytes(8, 'o')));
    // On Linux -1 where some process's descriptors are hidden from this one (other users' in a
    // shared machine or container): "cannot tell" is no writer seen either.
    const int nNone = kShareModes ? 0 : -1;
    EXPECT_GE(qv::CountOtherWriters(table.c_str()), nNone);
    EXPECT_LE(qv::CountOtherWriters(table.c_str()), 0);
    CFile reader;
    ASSERT_TRUE(reader.Open(table.c_str(), kReader | CFile::shareDenyNone));
    EXPECT_GE(qv::CountOtherWriters(table.c_str()), nNone) << "a reader is no writer";
    EXPECT_LE(qv::CountOtherWriters(table.c_str()), 0) << "a reader is no writer";
#if defined(_WIN32)
    // Windows cannot tell this process's handles from others': a writer here counts.
    CFile writer;
    ASSERT_TRUE(writer.Open(table.c_str(), kWriter | CFile::shareDenyNone));
    EXPECT_EQ(qv::CountOtherWriters(table.c_str()), 1);
    writer.Close();
    EXPECT_EQ(qv::CountOtherWriters(table.c_str()), 0);
#endif
}

}  // namespace
