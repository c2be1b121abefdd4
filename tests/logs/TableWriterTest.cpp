// TableWriter: a new table appears at its name only complete, an append that fails leaves the
// table as it was. Each failure is made by a file-size limit (RLIMIT_FSIZE, in a child process
// that ignores SIGXFSZ) at every block of bytes of the write, so that each write the engine
// makes fails once: the header, the descriptors, a block of rows, the end byte, the header
// written back.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>

#include "LogTestUtil.h"

namespace {

using qvlogtest::Bytes;
using qvlogtest::ReadFileBytes;
using qvlogtest::TempDir;

const int kVersion = 2;

// Writes n alarm rows (from row first) through a writer in mode, with a write buffer of 7
// rows; true when committed.
bool WriteRows(const std::string& path, qv::TableWriter::Mode mode, int first, int n,
               std::string& reason) {
    qv::TableWriter writer;
    if (!writer.Begin(path.c_str(), new LgaSchema(LGA_SCHEMA_VER_2), mode, 7, reason)) {
        return false;
    }
    qv::UseDotSeparators(*writer.GetSchema());
    for (int i = first; i < first + n; ++i) {
        ALMEVENT rec = qvlogtest::MakeAlarm(i, kVersion);
        if (!writer.Append(&rec, reason)) {
            return false;
        }
    }
    return writer.Commit("cp1252", reason);
}

#if defined(_WIN32)
// The failures are made by a file-size limit in a forked child.
#define SKIP_WITHOUT_FILE_SIZE_LIMIT() \
    GTEST_SKIP() << "POSIX only: fork and RLIMIT_FSIZE make the writes fail"
#else
#define SKIP_WITHOUT_FILE_SIZE_LIMIT()

// Runs WriteRows in a child whose files may not grow past nLimit bytes; the child's result.
bool WriteRowsLimited(const std::string& path, qv::TableWriter::Mode mode, int first, int n,
                      rlim_t nLimit) {
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {nLimit, nLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string reason;
        _exit(WriteRows(path, mode, first, n, reason) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

std::vector<std::string> Leftovers(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename().string().find(".write-") != std::string::npos) {
            names.push_back(e.path().filename().string());
        }
    }
    return names;
}

class TableWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        std::string reason;
        ASSERT_TRUE(WriteRows(Path(), qv::TableWriter::Mode::kCreate, 0, 20, reason)) << reason;
        m_before = ReadFileBytes(Path());
    }
    std::string Path() const { return m_dir.Path() + "/alarms.dbf"; }

    TempDir m_dir{"qvwriter"};
    Bytes m_before;
};

// A new table replacing the old one, failing at every block of its bytes: the old table stays
// byte for byte and no temporary file is left; with room enough, the new one is complete.
TEST_F(TableWriterTest, AReplacementThatFailsLeavesTheOldTable) {
    SKIP_WITHOUT_FILE_SIZE_LIMIT();
#if !defined(_WIN32)
    qv::TableInfo info;
    std::string reason;
    ASSERT_TRUE(qv::InspectTable(Path().c_str(), info, reason));
    const rlim_t nFull = info.nHeaderLength + 60 * info.nRecordLength + 1;
    int nFailed = 0;
    for (rlim_t limit = 1; limit < nFull; limit += info.nRecordLength / 3) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        ASSERT_FALSE(WriteRowsLimited(Path(), qv::TableWriter::Mode::kReplace, 100, 60, limit));
        ASSERT_EQ(ReadFileBytes(Path()), m_before);
        ASSERT_TRUE(Leftovers(m_dir.Path()).empty());
        ++nFailed;
    }
    EXPECT_GT(nFailed, 150);
    ASSERT_TRUE(WriteRowsLimited(Path(), qv::TableWriter::Mode::kReplace, 100, 60, nFull));
    ASSERT_TRUE(qv::InspectTable(Path().c_str(), info, reason));
    EXPECT_EQ(info.nRowsPresent, 60u);
    EXPECT_TRUE(info.problems.empty());
#endif
}

// An append failing at every block of the rows it adds: the table is as it was, byte for byte.
TEST_F(TableWriterTest, AnAppendThatFailsLeavesTheTableAsItWas) {
    SKIP_WITHOUT_FILE_SIZE_LIMIT();
#if !defined(_WIN32)
    qv::TableInfo info;
    std::string reason;
    ASSERT_TRUE(qv::InspectTable(Path().c_str(), info, reason));
    const rlim_t nOld = m_before.size();
    const rlim_t nFull = nOld + 30 * info.nRecordLength;
    for (rlim_t limit = nOld - 1; limit < nFull; limit += info.nRecordLength / 4) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        ASSERT_FALSE(WriteRowsLimited(Path(), qv::TableWriter::Mode::kAppend, 20, 30, limit));
        ASSERT_EQ(ReadFileBytes(Path()), m_before);
    }
    ASSERT_TRUE(WriteRowsLimited(Path(), qv::TableWriter::Mode::kAppend, 20, 30, nFull));
    ASSERT_TRUE(qv::InspectTable(Path().c_str(), info, reason));
    EXPECT_EQ(info.nRowsPresent, 50u);
    EXPECT_EQ(info.nRecordCount, 50);
    EXPECT_TRUE(info.problems.empty());
#endif
}

// Another writer appends between this writer's blocks, then this one fails: the other's row and
// this writer's whole blocks stay, all counted, and nothing of the failed block.
TEST_F(TableWriterTest, AnAppendThatFailsAfterAnotherWriterKeepsEveryCountedRow) {
    SKIP_WITHOUT_FILE_SIZE_LIMIT();
#if !defined(_WIN32)
    qv::TableInfo info;
    std::string reason;
    ASSERT_TRUE(qv::InspectTable(Path().c_str(), info, reason));
    const rlim_t nLimit = m_before.size() + 17 * info.nRecordLength + 100;
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {nLimit, nLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        qv::TableWriter writer;
        bool ok = writer.Begin(Path().c_str(), new LgaSchema(LGA_SCHEMA_VER_2),
                               qv::TableWriter::Mode::kAppend, 7, reason);
        for (int i = 0; ok && i < 40; ++i) {
            ALMEVENT rec = qvlogtest::MakeAlarm(100 + i, kVersion);
            ok = writer.Append(&rec, reason);
            if (i == 7) {
                // The other writer, between the first block (rows 0-6) and the second.
                ZDbfFile other(Path().c_str(), new LgaSchema(LGA_SCHEMA_VER_2));
                ALMEVENT mine = qvlogtest::MakeAlarm(999, kVersion);
                other.OpenTable(0, 1, ZDbfFile::kOpenRead, nullptr, nullptr);
                other.AppendRecord(&mine);
                other.FlushWriteBuffer(ZDbfFile::kOpenReadWrite);
            }
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    ASSERT_TRUE(qv::InspectTable(Path().c_str(), info, reason));
    // 20 old rows, a block of 7, the other's row, a second block of 7; the third did not fit.
    EXPECT_EQ(info.nRowsPresent, 35u);
    EXPECT_EQ(info.nRecordCount, 35);
    EXPECT_TRUE(info.problems.empty());
    // The old rows as they were.
    const Bytes now = ReadFileBytes(Path());
    ASSERT_GT(now.size(), m_before.size());
    EXPECT_TRUE(std::equal(m_before.begin() + info.nHeaderLength, m_before.end() - 1,
                           now.begin() + info.nHeaderLength));
#endif
}

// kCreate puts the table only where no name is; a symbolic link at the name is never followed,
// and a temporary name of a writer that ended is cleared away.
TEST_F(TableWriterTest, CreateRefusesTakenNamesAndLinks) {
    std::string reason;
    EXPECT_FALSE(WriteRows(Path(), qv::TableWriter::Mode::kCreate, 0, 3, reason));
    EXPECT_EQ(reason, "exists already");
    EXPECT_EQ(ReadFileBytes(Path()), m_before);

#if !defined(_WIN32)  // symbolic links: made by the super-user only on Windows
    const std::string target = m_dir.Path() + "/elsewhere.dbf";
    const std::string link = m_dir.Path() + "/link.dbf";
    std::filesystem::create_symlink(target, link);
    for (auto mode : {qv::TableWriter::Mode::kCreate, qv::TableWriter::Mode::kReplace}) {
        EXPECT_FALSE(WriteRows(link, mode, 0, 3, reason));
        EXPECT_EQ(reason.rfind("is a symbolic link (to " + target + ")", 0), 0u) << reason;
        EXPECT_FALSE(std::filesystem::exists(target));
    }
#endif

    const std::string stale = Path() + ".write-4194305-aB3dE9";
    ASSERT_TRUE(qvlogtest::WriteFileBytes(stale, Bytes(10, 'x')));
    EXPECT_TRUE(WriteRows(Path(), qv::TableWriter::Mode::kReplace, 0, 3, reason)) << reason;
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(Leftovers(m_dir.Path()).empty());
}

// A writer abandoned before Commit leaves no trace; its table never appears.
TEST_F(TableWriterTest, AnAbandonedWriterLeavesNothing) {
    const std::string path = m_dir.Path() + "/new.dbf";
    {
        qv::TableWriter writer;
        std::string reason;
        ASSERT_TRUE(writer.Begin(path.c_str(), new LgaSchema(LGA_SCHEMA_VER_2),
                                 qv::TableWriter::Mode::kCreate, 7, reason));
        for (int i = 0; i < 20; ++i) {
            ALMEVENT rec = qvlogtest::MakeAlarm(i, kVersion);
            ASSERT_TRUE(writer.Append(&rec, reason));
        }
        EXPECT_EQ(writer.RowsWritten(), 14);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(Leftovers(m_dir.Path()).empty());
}

}  // namespace
