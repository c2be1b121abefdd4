// quorvel repair while a logger appends. A writer process appends alarm rows through the
// library, one row per FlushWriteBuffer (the engine opens and closes the table for each), a
// fraction of a millisecond apart, and now and then leaves a cut row at the end as a writer
// killed mid-row would, and pauses as a logger restarting does (its next flush writes over the
// cut row). Meanwhile quorvel repair runs again and again
// on the table. Every row the writer's flush returned for must be in the table afterwards, in
// order and intact: rows appended = rows found, every run. The runs, rows and repairs done and
// refused are printed.
#include <Quorvel32.h>
#if !defined(_WIN32)
#include <fcntl.h>
#endif
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "ToolTestUtil.h"

#if defined(_WIN32)

TEST(ConcurrentRepairTest, RowsAppendedDuringRepairsAreAllKept) {
    GTEST_SKIP() << "POSIX only: the writer is a forked child; on Windows a writer is refused "
                    "while the repair holds the table";
}

#else

namespace {

using qvtool_test::RunResult;
using qvtool_test::RunTool;
using qvtool_test::ScratchDir;

const int kRuns = 6;
const int kRepairsPerRun = 40;
const LONG kFirstRows = 3000;  // about 1.9 MB: a repair copies for a few milliseconds

// Row i of the table names itself in the tag and the description.
ALMEVENT Row(LONG i) {
    ALMEVENT rec;
    std::memset(&rec, 0, sizeof rec);
    rec.date = 1700000000;
    std::snprintf(rec.time, sizeof rec.time, "12:00:00");
    std::snprintf(rec.transType, sizeof rec.transType, "ALM");
    std::snprintf(rec.tagName, sizeof rec.tagName, "ROW.%ld", static_cast<long>(i));
    rec.tagValue = 0.5 * static_cast<double>(i);
    rec.severity = static_cast<WORD>(1 + i % 5);
    std::snprintf(rec.description, sizeof rec.description, "appended as row %ld",
                  static_cast<long>(i));
    return rec;
}

volatile sig_atomic_t g_bStop = 0;

// The writer: appends rows named by the count the table has when they are flushed, until
// SIGTERM; writes the number of rows whose flush returned to fd and exits. A flush that fails
// (the table changed under it) is made again by a new table object, as a logger restarts.
[[noreturn]] void Writer(const std::string& path, int fd, unsigned seed) {
    signal(SIGTERM, [](int) { g_bStop = 1; });
    std::mt19937 rng(seed);
    long nAppended = 0;
    try {
        std::unique_ptr<ZDbfFile> table;
        while (!g_bStop) {
            if (!table) {
                table.reset(new ZDbfFile(path.c_str(), new LgaSchema(LGA_SCHEMA_VER_2)));
                if (!table->OpenTable(0, 1, ZDbfFile::kOpenRead, nullptr, nullptr)) {
                    _exit(3);
                }
            }
            ALMEVENT rec = Row(table->GetNumOfRecords());
            table->AppendRecord(&rec);
            try {
                table->FlushWriteBuffer(ZDbfFile::kOpenReadWrite);
                ++nAppended;
            } catch (CException* e) {
                e->Delete();
                table->DeleteWriteBuffer();
                table.reset();
                continue;
            }
            const unsigned roll = rng() % 100;
            long pauseUs = static_cast<long>(rng() % 600);
            if (roll < 15) {
                // A writer killed mid-row: part of a row after the end byte's place, and a
                // while until the logger is back.
                const int raw = ::open(path.c_str(), O_WRONLY | O_APPEND);
                if (raw >= 0) {
                    const std::string cut(100, 'Z');
                    if (::write(raw, cut.data(), cut.size()) < 0) {
                        _exit(4);
                    }
                    ::close(raw);
                }
                pauseUs = 5000 + static_cast<long>(rng() % 25000);
            }
            const struct timespec pause = {0, pauseUs * 1000};
            nanosleep(&pause, nullptr);
        }
    } catch (CException* e) {
        e->Delete();
        _exit(5);
    }
    if (write(fd, &nAppended, sizeof nAppended) != sizeof nAppended) {
        _exit(6);
    }
    _exit(0);
}

// The rows of the table through the alarm reader: each must be the row of its number.
LONG IntactRows(const std::string& path) {
    LgaDbfFile reader(path.c_str(), new LgaSchema);
    reader.CheckSchemaVer();
    if (!reader.OpenTable(-1, 0, ZDbfFile::kOpenRead, nullptr, nullptr) ||
        !reader.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone)) {
        return -1;
    }
    LONG n = 0;
    for (;; ++n) {
        ALMEVENT got;
        if (reader.ReadRecord(n, &got) != 1) {
            break;
        }
        const ALMEVENT want = Row(n);
        EXPECT_STREQ(got.tagName, want.tagName) << "row " << n;
        EXPECT_STREQ(got.description, want.description) << "row " << n;
        if (std::strcmp(got.tagName, want.tagName) != 0) {
            break;
        }
    }
    reader.Close();
    return n;
}

TEST(ConcurrentRepairTest, RowsAppendedDuringRepairsAreAllKept) {
    ScratchDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.Of("alarms.dbf");
    long nAppendedTotal = 0;
    long nFoundTotal = 0;
    int nRepaired = 0;
    int nNothing = 0;
    int nRefused = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        {
            ZDbfFile table(path.c_str(), new LgaSchema(LGA_SCHEMA_VER_2));
            ASSERT_TRUE(table.CreateTable(0, 256, CFile::modeCreate | CFile::modeReadWrite, nullptr,
                                          nullptr));
            for (LONG i = 0; i < kFirstRows; ++i) {
                ALMEVENT rec = Row(i);
                if (table.IsWriteBufferFull()) {
                    table.FlushWriteBuffer(ZDbfFile::kOpenReadWrite);
                }
                ASSERT_TRUE(table.AppendRecord(&rec));
            }
            table.FlushWriteBuffer(ZDbfFile::kOpenReadWrite);
        }
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            Writer(path, fds[1], 1234u + static_cast<unsigned>(run));
        }
        close(fds[1]);
        for (int r = 0; r < kRepairsPerRun; ++r) {
            const RunResult rr = RunTool(dir, {"repair", path, "--no-backup"});
            if (rr.status != 0) {
                ++nRefused;
                // Refused only for a writer.
                EXPECT_NE(rr.err.find("for writing"), std::string::npos) << rr.err;
            } else if (rr.out.find("nothing to repair") != std::string::npos) {
                ++nNothing;
            } else {
                ++nRepaired;
            }
        }
        kill(pid, SIGTERM);
        long nAppended = -1;
        ASSERT_EQ(read(fds[0], &nAppended, sizeof nAppended),
                  static_cast<ssize_t>(sizeof nAppended));
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        // A cut row the writer left at its end goes; then every row must be there.
        const RunResult last = RunTool(dir, {"repair", path, "--no-backup"});
        ASSERT_EQ(last.status, 0) << last.out << last.err;
        const RunResult check = RunTool(dir, {"check", path});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        const LONG nFound = IntactRows(path);
        EXPECT_EQ(nFound, kFirstRows + nAppended);
        nAppendedTotal += nAppended;
        nFoundTotal += nFound - kFirstRows;
        std::filesystem::remove(path);
        for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
            if (e.path().filename().string().rfind("alarms.dbf.partial", 0) == 0) {
                std::filesystem::remove(e.path());
            }
        }
    }
    std::printf(
        "%d runs: %ld rows appended during repairs, %ld found afterwards; %d repairs done, %d "
        "found nothing to do, %d refused (a writer came)\n",
        kRuns, nAppendedTotal, nFoundTotal, nRepaired, nNothing, nRefused);
    EXPECT_EQ(nFoundTotal, nAppendedTotal);
}

}  // namespace

#endif
