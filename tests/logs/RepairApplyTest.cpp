// ApplyRepair at the moment of the rename: a writer that opens the old table for writing while
// the repaired copy is being put in place (here through the backup name, which is the old
// table) makes the repair put the original back; the writer then writes to the table the name
// leads to, and nothing of the repair remains.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <thread>

#include "LogTestUtil.h"
#include "OtherWriters.h"

namespace {

using qvlogtest::Bytes;
using qvlogtest::ReadFileBytes;

TEST(RepairApplyTest, AWriterAtTheRenameGetsTheOriginalBack) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX only: the writer waits on the lease; on Windows the deny-write handle "
                    "refuses it (LeaseTest.AWriterIsRefusedWhileHeld)";
#else
    qvlogtest::TempDir dir("qvrepair");
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.Path() + "/alarms.dbf";
    std::string reason;
    ASSERT_TRUE(qv::WriteSampleLog(path.c_str(), qv::LogKind::kAlarm, 2, qv::BuildLayout(), 50, 1,
                                   -1, reason))
        << reason;
    Bytes damaged = ReadFileBytes(path);
    damaged.resize(damaged.size() - 40);  // the last row cut short
    ASSERT_TRUE(qvlogtest::WriteFileBytes(path, damaged));
    struct stat before = {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    {
        CFile probe;
        ASSERT_TRUE(probe.Open(path.c_str(), CFile::modeRead));
        if (qv::TakeReadLease(probe) != qv::LeaseOutcome::kHeld) {
            GTEST_SKIP() << "no lease on this file system";
        }
        qv::ReleaseLease(probe);
    }

    qv::TableInfo info;
    qv::RepairPlan plan;
    ASSERT_TRUE(qv::InspectTable(path.c_str(), info, reason));
    ASSERT_TRUE(qv::PlanRepair(path.c_str(), info, plan, reason));
    ASSERT_TRUE(plan.bNeeded);
    qv::RepairOptions options;
    options.nSettleMilliseconds = 1500;
    qv::RepairResult result;
    bool bRepaired = true;
    std::string why;
    std::thread repair(
        [&] { bRepaired = qv::ApplyRepair(path.c_str(), plan, options, result, why); });

    // Once the copy is in place, a writer opens the old table by its other name.
    struct stat now = before;
    for (int i = 0; i < 1000 && now.st_ino == before.st_ino; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::stat(path.c_str(), &now);
    }
    ASSERT_NE(now.st_ino, before.st_ino);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open((path + ".bak").c_str(), O_RDWR);  // waits for the lease
        _exit(fd >= 0 ? 0 : 1);
    }
    repair.join();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_FALSE(bRepaired);
    EXPECT_NE(why.find("the original is back"), std::string::npos) << why;
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before.st_ino);
    EXPECT_EQ(ReadFileBytes(path), damaged);
    EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
    EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
    size_t nFiles = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        (void)e;
        ++nFiles;
    }
    EXPECT_EQ(nFiles, 1u);
#endif
}

}  // namespace
