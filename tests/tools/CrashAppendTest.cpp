// Appends that survive a crash. A writer process appends alarm rows through the library (write
// buffers of 1, 7 and 64 rows, flushing whenever the buffer is full) and is killed with SIGKILL
// at a random moment; the next writer goes on from what the file's header counts. After each
// kill:
//   - every row whose FlushWriteBuffer had returned is read back intact by the reader;
//   - no byte of the rows counted before is changed;
//   - the header never counts a row the file lacks; the only damage is at the end: a cut last
//     row, a missing 0x1A, a record count below the rows present;
//   - quorvel check names that damage (and calls a table without it clean).
// quorvel repair then mends a copy of each damaged table. The states seen are printed with how
// often each came up.
#include <Quorvel32.h>
#include <gtest/gtest.h>
// The writers are forked and killed: POSIX only (on Windows the test is skipped).
#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "ToolTestUtil.h"

namespace {

using qvtool_test::ReadFile;
using qvtool_test::RunTool;
using qvtool_test::ScratchDir;

#if !defined(_WIN32)
const int kKillsPerBuffer = 70;
const int kKillsPerTable = 6;
const LONG kBufferRows[] = {1, 7, 64};

// The alarm the writers append as row i: its values name the row.
ALMEVENT AlarmRow(LONG i) {
    ALMEVENT rec;
    std::memset(&rec, 0, sizeof rec);
    rec.date = 1700000000;
    const unsigned long n = static_cast<unsigned long>(i);
    std::snprintf(rec.time, sizeof rec.time, "%02lu:%02lu:%02lu", n / 3600 % 24, n / 60 % 60,
                  n % 60);
    rec.militime = static_cast<WORD>(i % 60000);
    std::snprintf(rec.transType, sizeof rec.transType, "ALM");
    std::snprintf(rec.tagName, sizeof rec.tagName, "Plant.Area%ld.Tank.Level",
                  static_cast<long>(i));
    rec.tagValue = 0.25 * static_cast<double>(i);
    rec.severity = static_cast<WORD>(i % 10);
    std::snprintf(rec.description, sizeof rec.description, "Level high, row %ld",
                  static_cast<long>(i));
    std::snprintf(rec.userStn, sizeof rec.userStn, "STN-%ld", static_cast<long>(i % 97));
    return rec;
}

// The writer: appends from the header's count on, and after each flush that returned writes the
// count it reached to fd. Runs until it is killed.
[[noreturn]] void Writer(const std::string& path, LONG nBufferRows, int fd) {
    try {
        ZDbfFile table(path.c_str(), new LgaSchema(LGA_SCHEMA_VER_2));
        if (!table.OpenTable(0, nBufferRows, ZDbfFile::kOpenRead, nullptr, nullptr)) {
            _exit(3);
        }
        for (LONG i = table.GetNumOfRecords();; ++i) {
            ALMEVENT rec = AlarmRow(i);
            table.AppendRecord(&rec);
            if (table.IsWriteBufferFull()) {
                table.FlushWriteBuffer(ZDbfFile::kOpenReadWrite);
                const LONG flushed = table.GetNumOfRecords();
                if (write(fd, &flushed, sizeof flushed) != sizeof flushed) {
                    _exit(4);
                }
            }
        }
    } catch (CException* e) {
        e->Delete();
    }
    _exit(5);
}

struct TableState {
    long long hdrLen = 0;
    long long recLen = 0;
    long long count = 0;
    long long size = 0;
    long long rowsPresent = 0;    // whole rows after the header
    bool bCutRow = false;         // bytes of a row that is not whole follow them
    bool bEndByte = false;        // the 0x1A stands right after the whole rows
    bool bEndByteInRows = false;  // an uncounted row begins with 0x1A: a later writer's end
                                  // byte before rows an earlier one left

    std::string Name() const {
        std::string s;
        if (count < rowsPresent) {
            s += "count below rows present, ";
        }
        if (bCutRow) {
            s += "cut last row, ";
        }
        // A new table has no rows and no end byte: the engine writes one after rows only.
        if (!bEndByte && rowsPresent > 0) {
            s += "no end byte, ";
        }
        if (bEndByteInRows) {
            s += "end byte inside the uncounted rows, ";
        }
        return s.empty() ? "clean" : s.substr(0, s.size() - 2);
    }
};

TableState StateOf(const std::string& bytes) {
    TableState t;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    t.size = static_cast<long long>(bytes.size());
    t.count = static_cast<int32_t>(b[4] | (b[5] << 8) | (b[6] << 16) | (uint32_t{b[7]} << 24));
    t.hdrLen = b[8] | (b[9] << 8);
    t.recLen = b[10] | (b[11] << 8);
    t.rowsPresent = (t.size - t.hdrLen) / t.recLen;
    const long long rest = t.size - t.hdrLen - t.rowsPresent * t.recLen;
    const unsigned char after = rest > 0 ? b[t.hdrLen + t.rowsPresent * t.recLen] : 0;
    t.bEndByte = rest > 0 && after == 0x1A;
    t.bCutRow = rest > (t.bEndByte ? 1 : 0);
    for (long long r = t.count; r < t.rowsPresent; ++r) {
        t.bEndByteInRows = t.bEndByteInRows || b[t.hdrLen + r * t.recLen] == 0x1A;
    }
    return t;
}

// Reads rows [nFrom, nTo) through the alarm reader and compares them with what was appended.
void ExpectRowsIntact(const std::string& path, LONG nFrom, LONG nTo) {
    LgaDbfFile reader(path.c_str(), new LgaSchema);
    reader.CheckSchemaVer();
    ASSERT_EQ(reader.GetSchemaVer(), LGA_SCHEMA_VER_2);
    ASSERT_TRUE(reader.OpenTable(-1, 0, ZDbfFile::kOpenRead, nullptr, nullptr));
    ASSERT_TRUE(reader.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone));
    for (LONG i = nFrom; i < nTo; ++i) {
        ALMEVENT got;
        ASSERT_EQ(reader.ReadRecord(i, &got), 1) << "row " << i;
        const ALMEVENT want = AlarmRow(i);
        ASSERT_STREQ(got.tagName, want.tagName) << "row " << i;
        ASSERT_STREQ(got.description, want.description) << "row " << i;
        ASSERT_STREQ(got.time, want.time) << "row " << i;
        ASSERT_EQ(+got.militime, +want.militime) << "row " << i;
        ASSERT_EQ(+got.tagValue, +want.tagValue) << "row " << i;
        ASSERT_EQ(+got.severity, +want.severity) << "row " << i;
        ASSERT_STREQ(got.userStn, want.userStn) << "row " << i;
    }
    reader.Close();
}

#endif

TEST(CrashAppendTest, KilledWritersLoseNothingFlushedAndDamageOnlyTheEnd) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX only: the writers are forked children killed with SIGKILL";
#else
    ScratchDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.Of("alarms.dbf");
    std::mt19937 rng(20261212);
    std::map<std::string, int> seen;
    long long nFlushedTotal = 0;
    int nTables = 0;
    LONG nVerified = 0;   // rows 0..nVerified-1 were read back intact
    std::string counted;  // the bytes of those rows, as they were read
    int nKills = 0;
    int nRepaired = 0;

    for (int k = 0; k < kKillsPerBuffer * 3; ++k) {
        // A new table now and then keeps each small: every check reads it whole.
        if (k % kKillsPerTable == 0) {
            ZDbfFile table(path.c_str(), new LgaSchema(LGA_SCHEMA_VER_2));
            ASSERT_TRUE(table.CreateTable(0, 0, CFile::modeCreate | CFile::modeReadWrite, nullptr,
                                          nullptr));
            nVerified = 0;
            counted.clear();
            ++nTables;
        }
        const LONG nBufferRows = kBufferRows[k % 3];
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            Writer(path, nBufferRows, fds[1]);
        }
        close(fds[1]);
        // Between 0 and 6 ms: before the first flush, among flushes, and during one.
        const long delayUs = std::uniform_int_distribution<long>(0, 6000)(rng);
        const struct timespec pause = {0, delayUs * 1000};
        nanosleep(&pause, nullptr);
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself, status " << status;
        ++nKills;
        LONG promised = 0;  // the count the last flush that returned had reached
        LONG value;
        while (read(fds[0], &value, sizeof value) == sizeof value) {
            promised = value;
        }
        close(fds[0]);

        const std::string bytes = ReadFile(path);
        const TableState t = StateOf(bytes);
        SCOPED_TRACE("kill " + std::to_string(k) + ": " + t.Name());
        ASSERT_GT(t.recLen, 0);
        // The header never counts a row that is not in the file, and counts every flushed one.
        ASSERT_LE(t.count, t.rowsPresent);
        ASSERT_GE(t.count, promised);
        ASSERT_GE(t.count, nVerified);
        // Rows counted before are unchanged, and the new ones read back intact.
        ASSERT_EQ(bytes.compare(static_cast<size_t>(t.hdrLen), counted.size(), counted), 0);
        ExpectRowsIntact(path, nVerified, static_cast<LONG>(t.count));
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        nFlushedTotal += t.count - nVerified;
        nVerified = static_cast<LONG>(t.count);
        counted =
            bytes.substr(static_cast<size_t>(t.hdrLen), static_cast<size_t>(t.count * t.recLen));
        ++seen[t.Name()];

        // quorvel check names the damage at the end, and only that.
        const qvtool_test::RunResult check = RunTool(dir, {"check", path});
        if (t.Name() == "clean") {
            EXPECT_EQ(check.status, 0) << check.out << check.err;
            EXPECT_NE(check.out.find("clean"), std::string::npos) << check.out;
            continue;
        }
        EXPECT_EQ(check.status, 1) << check.out << check.err;
        if (t.count < t.rowsPresent) {
            EXPECT_NE(check.out.find("the header counts"), std::string::npos) << check.out;
        }
        if (t.bCutRow) {
            EXPECT_NE(check.out.find("cut short"), std::string::npos) << check.out;
        } else if (!t.bEndByte && t.rowsPresent > 0) {
            EXPECT_NE(check.out.find("end byte 0x1A is missing"), std::string::npos) << check.out;
        }
        // quorvel repair mends a copy: check calls it clean, and it holds at least every row the
        // header counted, byte for byte
        const std::string copy = dir.Of("repaired.dbf");
        qvtool_test::WriteFile(copy, bytes);
        std::filesystem::remove(copy + ".partial");
        EXPECT_EQ(RunTool(dir, {"repair", copy, "--no-backup"}).status, 0);
        EXPECT_EQ(RunTool(dir, {"check", copy}).status, 0);
        const std::string repaired = ReadFile(copy);
        // (bytes 4 to 7, the count, are what the repair changes)
        const size_t counted = static_cast<size_t>(t.hdrLen + t.count * t.recLen);
        EXPECT_EQ(repaired.compare(8, counted - 8, bytes, 8, counted - 8), 0);
        ++nRepaired;
    }
    EXPECT_GE(nKills, 200);
    std::printf(
        "%d kills on %d tables, %lld rows flushed and read back intact, %d damaged tables "
        "repaired\n",
        nKills, nTables, nFlushedTotal, nRepaired);
    for (const auto& [state, n] : seen) {
        std::printf("  %4d  %s\n", n, state.c_str());
    }
#endif
}

}  // namespace
