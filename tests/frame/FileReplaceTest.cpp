// The platform's part in making and replacing files: opens that never wait on a FIFO, new files
// made only where no name is, leftovers recognised by their process, exclusive publication, and
// the read lease that tells a repair of writers.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "CFile.h"
#include "FileReplace.h"
#include "OtherWriters.h"
#include "TestUtil.h"

namespace {

using qvtest::ReadFile;
using qvtest::TempDir;

bool WriteText(const std::string& path, const std::string& text) {
    return qvtest::WriteFileBytes(path, qvtest::Bytes(text.begin(), text.end()));
}

// A FIFO, for reading or for writing, with or without a process at its other end: refused at
// once, never waited on.
TEST(SpecialFileOpenTest, AFifoIsRefusedWithoutWaiting) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX only: Windows has no FIFOs in folders";
#else
    TempDir dir;
    const std::string fifo = dir.Of("f.dbf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    for (UINT flags : {UINT{CFile::modeRead}, UINT{CFile::modeReadWrite},
                       UINT{CFile::modeCreate | CFile::modeWrite}}) {
        CFile file;
        CFileException error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(file.Open(fifo.c_str(), flags, &error));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(error.m_cause, CFileException::accessDenied);
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(qv::KindOfPath(fifo.c_str(), false), qv::FileKind::kFifo);
    EXPECT_STREQ(qv::DescribeFileKind(qv::FileKind::kFifo), "a FIFO");
    CFile device;
    EXPECT_FALSE(device.Open("/dev/null", CFile::modeRead));
#endif
}

TEST(TemporaryFileTest, MadeOnlyWhereNoNameIsAndRecognisedByItsProcess) {
    TempDir dir;
    const std::string target = dir.Of("t.dbf");
    CFile a;
    CFile b;
    CFileException error;
    ASSERT_TRUE(qv::CreateTemporaryFile(target.c_str(), "write", 0600, a, &error));
    ASSERT_TRUE(qv::CreateTemporaryFile(target.c_str(), "write", 0600, b, &error));
    const std::string nameA = a.GetFilePath().GetString();
    const std::string nameB = b.GetFilePath().GetString();
    EXPECT_NE(nameA, nameB);
    const std::string prefix = target + ".write-" + std::to_string(qv::CurrentProcessId()) + "-";
    EXPECT_EQ(nameA.rfind(prefix, 0), 0u) << nameA;
    EXPECT_EQ(nameA.size(), prefix.size() + 6);
    EXPECT_TRUE(qv::IsTemporaryNameOf(std::filesystem::path(nameA).filename().string(),
                                      target.c_str(), "write"));
    EXPECT_FALSE(qv::IsTemporaryNameOf("t.dbf.write-12", target.c_str(), "write"));
#if !defined(_WIN32)
    EXPECT_EQ(std::filesystem::status(nameA).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    // The same file through the name and the open file; a second name of it is not another.
    qv::FileState open;
    qv::FileState named;
    ASSERT_TRUE(qv::StateOfFile(a, open));
    ASSERT_TRUE(qv::StateOfPath(nameA.c_str(), false, named));
    EXPECT_EQ(open.id, named.id);
    EXPECT_TRUE(qv::PathLeadsTo(nameA.c_str(), a));
    EXPECT_FALSE(qv::PathLeadsTo(nameB.c_str(), a));

    // A name of a process that has ended is removed; this process's and other names stay.
    const std::string stale = target + ".write-4194305-Ab3dE9";
    ASSERT_TRUE(WriteText(stale, "left"));
    ASSERT_TRUE(WriteText(target + ".write-4194305-Ab3dE9x", "not ours"));
    std::filesystem::create_directory(target + ".write-4194307-Dir000");
#if !defined(_WIN32)
    const std::string staleLink = target + ".write-4194306-Zz9yX8";
    std::filesystem::create_symlink("/etc/passwd", staleLink);
    const size_t nStale = 2;
#else
    const size_t nStale = 1;
#endif
    std::vector<std::string> removed;
    qv::RemoveStaleTemporaries(target.c_str(), "write", removed);
    EXPECT_EQ(removed.size(), nStale);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::is_directory(target + ".write-4194307-Dir000"));
#if !defined(_WIN32)
    EXPECT_FALSE(std::filesystem::is_symlink(staleLink));
    EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));
#endif
    EXPECT_TRUE(std::filesystem::exists(nameA));
    EXPECT_TRUE(std::filesystem::exists(target + ".write-4194305-Ab3dE9x"));
}

TEST(PublishTest, WithoutReplacingOnlyWhereNoNameIs) {
    TempDir dir;
    const std::string from = dir.Of("new");
    const std::string to = dir.Of("t.dbf");
    ASSERT_TRUE(WriteText(from, "new"));
    ASSERT_TRUE(WriteText(to, "old"));
    CFileException error;
    EXPECT_FALSE(qv::PublishFile(from.c_str(), to.c_str(), false, &error));
    EXPECT_TRUE(qv::NameTaken(error)) << error.m_lOsError;
    EXPECT_EQ(ReadFile(to), "old");
    // Replacing puts the new file there in one step.
    EXPECT_TRUE(qv::PublishFile(from.c_str(), to.c_str(), true, &error));
    EXPECT_EQ(ReadFile(to), "new");
#if !defined(_WIN32)
    ASSERT_TRUE(WriteText(from, "new"));
    // A link at the name counts as taken: it is neither followed nor replaced.
    std::filesystem::remove(to);
    std::filesystem::create_symlink(dir.Of("elsewhere"), to);
    EXPECT_FALSE(qv::PublishFile(from.c_str(), to.c_str(), false, &error));
    EXPECT_FALSE(std::filesystem::exists(dir.Of("elsewhere")));
    // Replacing renames over the link itself.
    EXPECT_TRUE(qv::PublishFile(from.c_str(), to.c_str(), true, &error));
    EXPECT_FALSE(std::filesystem::is_symlink(to));
    EXPECT_EQ(ReadFile(to), "new");
#endif
}

// The read lease: held while nobody writes; another process's open for writing shows, waits
// while the lease is held (the class's open tries again) and goes on when it is released.
TEST(LeaseTest, AWriterWaitsAndIsSeen) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX only: Windows has no leases (LeaseTest.AWriterIsRefusedWhileHeld)";
#else
    TempDir dir;
    const std::string path = dir.Of("t.dbf");
    ASSERT_TRUE(WriteText(path, "table"));
    CFile held;
    ASSERT_TRUE(held.Open(path.c_str(), CFile::modeRead));
    if (qv::TakeReadLease(held) != qv::LeaseOutcome::kHeld) {
        GTEST_SKIP() << "no lease on this file system";
    }
    EXPECT_FALSE(qv::WritersWaiting(held));
    // None, or -1 where some process may not be looked at (in a container, process 1 often).
    EXPECT_LE(qv::CountOtherWriters(path.c_str()), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        CFile writer;
        _exit(writer.Open(path.c_str(), CFile::modeReadWrite) ? 0 : 1);
    }
    bool bSeen = false;
    for (int i = 0; i < 500 && !bSeen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        bSeen = qv::WritersWaiting(held);
    }
    EXPECT_TRUE(bSeen);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);  // still waiting
    qv::ReleaseLease(held);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A process that has the file open for writing: no lease, and the descriptors show it.
    const int fd = ::open(path.c_str(), O_RDWR);
    const pid_t holder = fork();
    if (holder == 0) {
        ::pause();
        _exit(0);
    }
    ::close(fd);
    CFile again;
    ASSERT_TRUE(again.Open(path.c_str(), CFile::modeRead));
    EXPECT_EQ(qv::TakeReadLease(again), qv::LeaseOutcome::kWriters);
    if (::geteuid() == 0) {
        EXPECT_EQ(qv::CountOtherWriters(path.c_str()), 1);
    }
    kill(holder, SIGKILL);
    waitpid(holder, &status, 0);
#endif
}

#if defined(_WIN32)
// Windows' stand-in for the lease: a deny-write handle on the file. While it is held, every
// open for writing is refused (a sharing violation), no writer is ever "waiting", and the file
// can still be renamed over (a repair puts its copy in place); a writer already there keeps the
// lease from being taken.
TEST(LeaseTest, AWriterIsRefusedWhileHeld) {
    TempDir dir;
    const std::string path = dir.Of("t.dbf");
    const std::string copy = dir.Of("copy");
    ASSERT_TRUE(WriteText(path, "table"));
    ASSERT_TRUE(WriteText(copy, "repaired"));
    CFile held;
    ASSERT_TRUE(held.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone));
    ASSERT_EQ(qv::TakeReadLease(held), qv::LeaseOutcome::kHeld);
    EXPECT_FALSE(qv::WritersWaiting(held));
    EXPECT_EQ(qv::CountOtherWriters(path.c_str()), 0);
    CFile writer;
    CFileException error;
    EXPECT_FALSE(writer.Open(path.c_str(), CFile::modeReadWrite | CFile::shareDenyNone, &error));
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    CFile reader;
    EXPECT_TRUE(reader.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone));
    reader.Close();
    // The name can be given to another file all the same; the held file stays readable.
    EXPECT_TRUE(qv::RenameFile(copy.c_str(), path.c_str(), &error)) << error.m_lOsError;
    EXPECT_EQ(ReadFile(path), "repaired");
    char buf[5] = {};
    held.Seek(0, CFile::begin);
    EXPECT_EQ(held.Read(buf, 5), 5u);
    EXPECT_EQ(std::string(buf, 5), "table");
    qv::ReleaseLease(held);
    EXPECT_TRUE(qv::WritersWaiting(held)) << "no lease held any more";
    held.Close();

    // A writer first: no lease, and the share modes show one.
    ASSERT_TRUE(writer.Open(path.c_str(), CFile::modeReadWrite | CFile::shareDenyNone));
    CFile again;
    ASSERT_TRUE(again.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone));
    EXPECT_EQ(qv::TakeReadLease(again), qv::LeaseOutcome::kWriters);
    EXPECT_EQ(qv::CountOtherWriters(path.c_str()), 1);
}

// Removing by identity: the name goes only while it names the file looked at.
TEST(RemoveIfSameTest, OnlyTheFileLookedAt) {
    TempDir dir;
    const std::string path = dir.Of("t.dbf");
    const std::string other = dir.Of("other");
    ASSERT_TRUE(WriteText(path, "first"));
    ASSERT_TRUE(WriteText(other, "second"));
    qv::FileState first;
    ASSERT_TRUE(qv::StateOfPath(path.c_str(), false, first));
    EXPECT_EQ(first.nSize, 5u);
    EXPECT_EQ(first.nLinks, 1u);
    ASSERT_TRUE(qv::RenameFile(other.c_str(), path.c_str()));
    EXPECT_FALSE(qv::RemoveIfSame(path.c_str(), first.id));
    EXPECT_EQ(ReadFile(path), "second");
    qv::FileState second;
    ASSERT_TRUE(qv::StateOfPath(path.c_str(), false, second));
    EXPECT_NE(second.id, first.id);
    // A hard link is the same file: two names.
    ASSERT_TRUE(qv::LinkFile(path.c_str(), other.c_str()));
    ASSERT_TRUE(qv::StateOfPath(path.c_str(), false, second));
    EXPECT_EQ(second.nLinks, 2u);
    CFileException error;
    EXPECT_FALSE(qv::LinkFile(path.c_str(), other.c_str(), &error));
    EXPECT_TRUE(qv::NameTaken(error));
    EXPECT_FALSE(qv::DescribeOsError(error.m_lOsError).empty());
    EXPECT_TRUE(qv::RemoveIfSame(other.c_str(), second.id));
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_EQ(ReadFile(path), "second");
}
#endif

}  // namespace
