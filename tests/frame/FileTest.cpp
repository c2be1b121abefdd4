// CFile and CFileException: the file contract the table engine leans on. Open reports failure
// without raising; every other operation raises CFileException* with a cause mapped from the
// system's code (errno; GetLastError's on Windows).
#include <Quorvel32.h>
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winerror.h>
#else
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "TestUtil.h"

namespace {

using qvtest::TempDir;

// The fixture gives each test its own temporary directory, named with the prefix "qvframe".
class FileTest : public ::testing::Test {
  protected:
    // Every test builds paths under m_dir, so an empty path would scatter files elsewhere.
    void SetUp() override { ASSERT_FALSE(m_dir.Path().empty()) << "mkdtemp failed"; }

    // Only builds the path; nothing is created.
    std::string PathOf(const char* pszName) const { return m_dir.Path() + "/" + pszName; }

    // Creates a file with the given bytes, independently of CFile.
    std::string MakeFile(const char* pszName, const std::string& bytes) const {
        std::string path = PathOf(pszName);
        // Binary mode, so the bytes land exactly as given. The stream flushes and closes when out
        // is destroyed at return, before the caller opens the file.
        std::ofstream out(path, std::ios::binary);
        out << bytes;
        return path;
    }

    TempDir m_dir{"qvframe"};
};

// Runs op, which must raise a CFileException; returns its cause and releases it (-1 when nothing
// or something else was raised).
template <typename Op>
int CauseRaisedBy(Op op, LONG* plOsError = nullptr) {
    // Only CFileException* and other CException* are caught. Exceptions of any other type pass
    // straight through to the test.
    try {
        op();
    } catch (CFileException* e) {
        int cause = e->m_cause;
        if (plOsError != nullptr) {
            *plOsError = e->m_lOsError;
        }
        // Pointer throws leave the object to the catcher, so every catch here calls Delete.
        e->Delete();
        return cause;
    } catch (CException* e) {
        e->Delete();
    }
    return -1;
}

TEST_F(FileTest, OpenFailureLeavesTheCauseAndRaisesNothing) {
    const std::string plain = MakeFile("plain.dbf", "x");
    struct Case {
        const char* what;
        std::string path;
        UINT nFlags;
        int cause;
        LONG lOsError;
    };
    // Every case must fail to open. A path through a plain file maps ENOTDIR to badPath, and a
    // directory maps EISDIR to accessDenied whether it is opened for reading or writing.
    const Case cases[] = {
        {"missing file", PathOf("missing.dbf"), 0x8040, CFileException::fileNotFound,
         QV_OS_CODE(ENOENT, ERROR_FILE_NOT_FOUND)},
        {"missing file for writing", PathOf("missing.dbf"), 0x8042, CFileException::fileNotFound,
         QV_OS_CODE(ENOENT, ERROR_FILE_NOT_FOUND)},
        {"path through a file", plain + "/child.dbf", 0x8040, CFileException::badPath,
         QV_OS_CODE(ENOTDIR, ERROR_PATH_NOT_FOUND)},
        {"directory for reading", m_dir.Path(), 0x8040, CFileException::accessDenied,
         QV_OS_CODE(EISDIR, ERROR_ACCESS_DENIED)},
        {"directory for writing", m_dir.Path(), 0x8042, CFileException::accessDenied,
         QV_OS_CODE(EISDIR, ERROR_ACCESS_DENIED)},
        {"empty path", "", 0x8040, CFileException::fileNotFound,
         QV_OS_CODE(ENOENT, ERROR_FILE_NOT_FOUND)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFile file;
        // error starts at none and bOpened at TRUE, so each check below proves that Open itself
        // set the value.
        CFileException error(CFileException::none);
        BOOL bOpened = TRUE;
        EXPECT_NO_THROW(bOpened = file.Open(c.path.c_str(), c.nFlags, &error));
        EXPECT_FALSE(bOpened);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(error.m_cause, c.cause);
        EXPECT_EQ(error.m_lOsError, c.lOsError);
        // The name is recorded as given, the empty path included.
        EXPECT_EQ(error.m_strFileName, CString(c.path.c_str()));
        // Without an exception object the failure is only the result.
        EXPECT_NO_THROW(bOpened = file.Open(c.path.c_str(), c.nFlags));
        EXPECT_FALSE(bOpened);
    }
}

TEST_F(FileTest, CreatedFileIsReadBackAndCanBeReopened) {
    const std::string path = PathOf("table.dbf");
    CFile file;
    ASSERT_TRUE(
        file.Open(path.c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary));
    EXPECT_EQ(file.GetFilePath(), CString(path.c_str()));
    // Seven bytes, a 0x03 byte followed by HEADER; both the position and the length follow the
    // write.
    file.Write("\x03HEADER", 7);
    EXPECT_EQ(file.GetPosition(), 7u);
    EXPECT_EQ(file.GetLength(), 7u);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    file.Close();  // a second close does nothing

    // The same object opens again after Close, this time on the existing file.
    ASSERT_TRUE(file.Open(path.c_str(), 0x8042));
    EXPECT_EQ(file.GetPosition(), 0u);
    char buf[8] = {};
    EXPECT_EQ(file.Read(buf, 7), 7u);
    EXPECT_EQ(std::string(buf, 7), std::string("\x03HEADER", 7));
    // Open on an object that is open closes the first file and starts at position 0.
    const std::string other = MakeFile("other.dbf", "OTHER");
    ASSERT_TRUE(file.Open(other.c_str(), 0x8040));
    EXPECT_EQ(file.Read(buf, 5), 5u);
    EXPECT_EQ(std::string(buf, 5), "OTHER");
}

TEST_F(FileTest, ReadReturnsFewerBytesAtEndOfFile) {
    const std::string path = MakeFile("rows.dbf", "0123456789");
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), 0x8040));
    char buf[8] = {};
    EXPECT_EQ(file.Read(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    // From 8 in a 10-byte file only 2 bytes remain, so Read returns 2 rather than raising.
    EXPECT_EQ(file.Seek(8, CFile::begin), 8u);
    EXPECT_EQ(file.Read(buf, 4), 2u);
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_EQ(file.GetPosition(), 10u);
    // At the end Read returns 0, and still raises nothing.
    EXPECT_EQ(file.Read(buf, 4), 0u);
}

TEST_F(FileTest, SeekReturnsTheNewPosition) {
    const std::string path = MakeFile("seek.dbf", "0123456789");
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), 0x8040));
    struct Case {
        LONGLONG lOff;
        UINT nFrom;
        ULONGLONG expected;
    };
    // The cases run in order on one file, so the relative ones build on the previous result: 4,
    // then +3 gives 7, then -2 gives 5. The end is the length of 10, so -1 from the end gives 9. A
    // target past the end (100) is accepted.
    const Case cases[] = {
        {4, CFile::begin, 4}, {3, CFile::current, 7}, {-2, CFile::current, 5},
        {-1, CFile::end, 9},  {0, CFile::begin, 0},   {100, CFile::begin, 100},  // past the end
        {0, CFile::end, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lOff << " from " << c.nFrom);
        EXPECT_EQ(file.Seek(c.lOff, c.nFrom), c.expected);
        EXPECT_EQ(file.GetPosition(), c.expected);
    }
    file.Seek(100, CFile::begin);
    char buf[4];
    // Reading from beyond the end gives 0 bytes, not an error.
    EXPECT_EQ(file.Read(buf, sizeof buf), 0u);
}

TEST_F(FileTest, NegativePositionRaisesBadSeekAndKeepsThePosition) {
    const std::string path = MakeFile("seek.dbf", "0123456789");
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), 0x8040));
    // Each of the three seeks lands on -1: 0-1 from the start, 6-7 from the current position, and
    // 10-11 from the end.
    file.Seek(6, CFile::begin);
    EXPECT_EQ(CauseRaisedBy([&] { file.Seek(-1, CFile::begin); }), CFileException::badSeek);
    EXPECT_EQ(CauseRaisedBy([&] { file.Seek(-7, CFile::current); }), CFileException::badSeek);
    EXPECT_EQ(CauseRaisedBy([&] { file.Seek(-11, CFile::end); }), CFileException::badSeek);
    // A refused seek leaves the position where it was.
    EXPECT_EQ(file.GetPosition(), 6u);
}

TEST_F(FileTest, OperationsOnAClosedFileRaise) {
    const std::string path = MakeFile("closed.dbf", "data");
    // Both a file never opened and one that was closed must raise invalidFile for Read, Write and
    // Seek.
    CFile neverOpened;
    CFile closed;
    ASSERT_TRUE(closed.Open(path.c_str(), 0x8040));
    closed.Close();
    for (CFile* pFile : {&neverOpened, &closed}) {
        char buf[4];
        // Caught by pointer as the engine catches it, then released.
        bool bRaised = false;
        try {
            pFile->Read(buf, sizeof buf);
        } catch (CFileException* e) {
            bRaised = true;
            // The raised object is also a CException, so a handler catching CException* would
            // receive it as well.
            EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CException)));
            EXPECT_EQ(e->m_cause, CFileException::invalidFile);
            e->Delete();
        }
        EXPECT_TRUE(bRaised);
        EXPECT_EQ(CauseRaisedBy([&] { pFile->Write("x", 1); }), CFileException::invalidFile);
        EXPECT_EQ(CauseRaisedBy([&] { pFile->Seek(0, CFile::begin); }),
                  CFileException::invalidFile);
        CFileStatus status;
        // The member GetStatus reports a closed file by returning FALSE; it does not raise.
        EXPECT_FALSE(pFile->GetStatus(status));
    }
}

// A file whose disk fills up after a given number of writes: the fault arrives through the same
// mapping as a real ENOSPC (ERROR_DISK_FULL on Windows).
constexpr LONG kDiskFullCode = QV_OS_CODE(ENOSPC, ERROR_DISK_FULL);
// Lets a set number of writes through, then raises by way of ThrowOsError with the disk-full code.
// The cause therefore comes out of the same OS-code mapping a real failure uses.
class DiskFullFile : public CFile {
  public:
    explicit DiskFullFile(int nWritesAllowed) : m_nWritesAllowed(nWritesAllowed) {}

    void Write(const void* lpBuf, UINT nCount) override {
        // The count is compared before it is decremented. With 1, the first call sees 1 and
        // writes, leaving 0; the second call sees 0 and raises.
        if (m_nWritesAllowed-- <= 0) {
            // m_strFileName is the name the open file carries, which is why the exception reports
            // the path.
            CFileException::ThrowOsError(kDiskFullCode, m_strFileName);
        }
        CFile::Write(lpBuf, nCount);
    }

  private:
    int m_nWritesAllowed;
};

TEST_F(FileTest, WriteWithoutSpaceRaisesDiskFull) {
    const std::string path = PathOf("full.dbf");
    DiskFullFile file(1);
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeReadWrite));
    CFile& base = file;  // the engine writes through its own CFile operations
    base.Write("0123", 4);
    CFileException* pCaught = nullptr;
    try {
        base.Write("4567", 4);
    } catch (CFileException* e) {
        pCaught = e;
    }
    ASSERT_NE(pCaught, nullptr);
    EXPECT_EQ(pCaught->m_cause, CFileException::diskFull);
    EXPECT_EQ(pCaught->m_lOsError, kDiskFullCode);
    EXPECT_EQ(pCaught->m_strFileName, CString(path.c_str()));
    pCaught->Delete();

    // The refused write stored nothing: both the position and the length stay at the 4 bytes of
    // the first write.
    EXPECT_EQ(file.GetPosition(), 4u);
    EXPECT_EQ(file.GetLength(), 4u);
    EXPECT_NO_THROW(file.Close());
}

TEST(FileException, OsErrorsMapToCauses) {
    struct Case {
        LONG lOsError;
        int cause;
    };
#if defined(_WIN32)
    // Several codes fold into one cause: ERROR_FILE_EXISTS counts as accessDenied, and both
    // disk-full codes give diskFull. -1 and codes missing from the table give genericException.
    const Case cases[] = {
        {ERROR_SUCCESS, CFileException::none},
        {ERROR_FILE_NOT_FOUND, CFileException::fileNotFound},
        {ERROR_PATH_NOT_FOUND, CFileException::badPath},
        {ERROR_INVALID_NAME, CFileException::badPath},
        {ERROR_ACCESS_DENIED, CFileException::accessDenied},
        {ERROR_WRITE_PROTECT, CFileException::accessDenied},
        {ERROR_FILE_EXISTS, CFileException::accessDenied},
        {ERROR_TOO_MANY_OPEN_FILES, CFileException::tooManyOpenFiles},
        {ERROR_INVALID_HANDLE, CFileException::invalidFile},
        {ERROR_NEGATIVE_SEEK, CFileException::badSeek},
        {ERROR_CRC, CFileException::hardIO},
        {ERROR_SHARING_VIOLATION, CFileException::sharingViolation},
        {ERROR_LOCK_VIOLATION, CFileException::lockViolation},
        {ERROR_DISK_FULL, CFileException::diskFull},
        {ERROR_HANDLE_DISK_FULL, CFileException::diskFull},
        {ERROR_HANDLE_EOF, CFileException::endOfFile},
        {-1, CFileException::genericException},
        {ERROR_NOT_ENOUGH_MEMORY, CFileException::genericException},
        {99999, CFileException::genericException},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Windows error " << c.lOsError);
        EXPECT_EQ(CFileException::OsErrorToException(c.lOsError), c.cause);
    }
#else
    // On POSIX, EDQUOT and EFBIG also count as diskFull. EAGAIN, -1 and unknown codes fall through
    // to genericException.
    const Case cases[] = {
        {0, CFileException::none},
        {ENOENT, CFileException::fileNotFound},
        {ENOTDIR, CFileException::badPath},
        {EACCES, CFileException::accessDenied},
        {EPERM, CFileException::accessDenied},
        {EROFS, CFileException::accessDenied},
        {EISDIR, CFileException::accessDenied},
        {ENOSPC, CFileException::diskFull},
        {EDQUOT, CFileException::diskFull},
        {EFBIG, CFileException::diskFull},
        {EMFILE, CFileException::tooManyOpenFiles},
        {EBADF, CFileException::invalidFile},
        {EIO, CFileException::hardIO},
        {-1, CFileException::genericException},
        {EAGAIN, CFileException::genericException},
        {99999, CFileException::genericException},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "errno " << c.lOsError << " ("
                                        << std::strerror(static_cast<int>(c.lOsError)) << ")");
        EXPECT_EQ(CFileException::OsErrorToException(c.lOsError), c.cause);
    }
#endif
}

TEST(FileException, ThrowsCarryCauseErrnoAndName) {
    LONG lOsError = 0;
    constexpr LONG kDenied = QV_OS_CODE(EACCES, ERROR_ACCESS_DENIED);
    EXPECT_EQ(
        CauseRaisedBy([] { CFileException::ThrowOsError(kDenied, "/logs/alarm.dbf"); }, &lOsError),
        CFileException::accessDenied);
    EXPECT_EQ(lOsError, kDenied);

    try {
        // With only a cause given, the OS code stays -1 and no file name is set.
        AfxThrowFileException(CFileException::diskFull);
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_cause, CFileException::diskFull);
        EXPECT_EQ(e->m_lOsError, -1);
        EXPECT_TRUE(e->m_strFileName.IsEmpty());
        e->Delete();
    }
}

TEST(FileException, MessageNamesFileAndCause) {
    CFileException error(CFileException::fileNotFound, ENOENT, "/logs/alarm.dbf");
    char message[128];
    UINT nHelp = 99;
    // The message is "name: cause text", and the help id comes back as 0.
    EXPECT_TRUE(error.GetErrorMessage(message, sizeof message, &nHelp));
    EXPECT_STREQ(message, "/logs/alarm.dbf: file not found");
    EXPECT_EQ(nHelp, 0u);

    char tiny[6];
    // A 6-byte buffer holds 5 characters plus the terminator, so the message is cut off to "/logs"
    // rather than refused.
    EXPECT_TRUE(error.GetErrorMessage(tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "/logs");

    CFileException unnamed(CFileException::diskFull);
    // Without a file name, only the cause text remains.
    EXPECT_TRUE(unnamed.GetErrorMessage(message, sizeof message));
    EXPECT_STREQ(message, "disk full");
}

TEST_F(FileTest, StatusReportsSizeAndFullPath) {
    const std::string path = MakeFile("status.dbf", std::string(1234, 'r'));
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), 0x8040));
    CFileStatus status;
    ASSERT_TRUE(file.GetStatus(status));
    EXPECT_EQ(status.m_size, 1234u);
    // m_size is the byte count; a plain file has no directory bit.
    EXPECT_EQ(status.m_attribute & CFile::directory, 0);

    // The static form resolves the path.
    const std::string indirect = m_dir.Path() + "/./status.dbf";
    CFileStatus byPath;
    ASSERT_TRUE(CFile::GetStatus(indirect.c_str(), byPath));
    EXPECT_EQ(byPath.m_size, 1234u);
    // m_szFullName is the canonical path, so the "." step is gone.
    EXPECT_EQ(std::string(byPath.m_szFullName), std::filesystem::canonical(path).string());

    CFileStatus ofDir;
    ASSERT_TRUE(CFile::GetStatus(m_dir.Path().c_str(), ofDir));
    EXPECT_NE(ofDir.m_attribute & CFile::directory, 0);

    CFileStatus missing;
    // A missing path gives FALSE from the static form, not an exception.
    EXPECT_FALSE(CFile::GetStatus(PathOf("missing.dbf").c_str(), missing));
}

#if defined(_WIN32)
// On Windows readOnly is the file attribute (std::filesystem shows it as the write permission).
// Checked on the attribute: the tests may run under wine as root, whom a read-only file lets
// write.
TEST_F(FileTest, ReadOnlyAttributeIsTheFileAttribute) {
    namespace fs = std::filesystem;
    const std::string path = MakeFile("ro.dbf", "x");
    CFileStatus status;
    ASSERT_TRUE(CFile::GetStatus(path.c_str(), status));
    EXPECT_EQ(status.m_attribute & CFile::readOnly, 0);

    // Setting readOnly must show both in the attribute read back and in std::filesystem's
    // owner_write permission.
    status.m_attribute |= CFile::readOnly;
    CFile::SetStatus(path.c_str(), status);
    CFileStatus reread;
    ASSERT_TRUE(CFile::GetStatus(path.c_str(), reread));
    EXPECT_NE(reread.m_attribute & CFile::readOnly, 0);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none);

    // The cast is needed because ~ promotes to int; only the readOnly bit is cleared.
    reread.m_attribute &= static_cast<BYTE>(~CFile::readOnly);
    CFile::SetStatus(path.c_str(), reread);
    ASSERT_TRUE(CFile::GetStatus(path.c_str(), reread));
    EXPECT_EQ(reread.m_attribute & CFile::readOnly, 0);
    EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(reread.m_size, 1u) << "size is not changed";
}
#else
TEST_F(FileTest, ReadOnlyAttributeIsTheWritePermission) {
    const std::string path = MakeFile("ro.dbf", "x");
    // The file starts at 0664 so the test can see which write bits come back later.
    ASSERT_EQ(chmod(path.c_str(), 0664), 0);
    CFileStatus status;
    ASSERT_TRUE(CFile::GetStatus(path.c_str(), status));
    EXPECT_EQ(status.m_attribute & CFile::readOnly, 0);

    // Checked on the mode bits: the tests may run as root, who can write regardless.
    status.m_attribute |= CFile::readOnly;
    CFile::SetStatus(path.c_str(), status);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Setting readOnly clears all three write bits: 0664 becomes 0444.
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    CFileStatus reread;
    ASSERT_TRUE(CFile::GetStatus(path.c_str(), reread));
    EXPECT_NE(reread.m_attribute & CFile::readOnly, 0);

    reread.m_attribute &= static_cast<BYTE>(~CFile::readOnly);
    CFile::SetStatus(path.c_str(), reread);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Clearing does not bring back the group write bit the file had at 0664.
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "clearing gives the owner the write bit back";
    ASSERT_TRUE(CFile::GetStatus(path.c_str(), reread));
    EXPECT_EQ(reread.m_attribute & CFile::readOnly, 0);
    EXPECT_EQ(reread.m_size, 1u) << "size is not changed";
}
#endif

// hidden, system and archive live in a user extended attribute, which not every file system has
// (on Windows: the file attributes themselves).
class FileAttributeTest : public FileTest {
  protected:
    // Runs the base SetUp first, so the directory check happens before the file is made. The probe
    // writes a user extended attribute and then removes it, so the file starts with none. ENOTSUP
    // skips the test; any other error fails it.
    void SetUp() override {
        FileTest::SetUp();
        m_strPath = MakeFile("attr.dbf", "x");
#if defined(_WIN32)
        // Windows marks a new file for archiving: start from none.
        SetAttributes(CFile::normal);
#else
        const char probe = 1;
        if (setxattr(m_strPath.c_str(), "user.quorvel.probe", &probe, 1, 0) != 0) {
            if (errno == ENOTSUP) {
                GTEST_SKIP() << "the temporary directory's file system has no user extended "
                                "attributes, so hidden/system/archive cannot be kept";
            }
            FAIL() << "setxattr: " << std::strerror(errno);
        }
        removexattr(m_strPath.c_str(), "user.quorvel.probe");
#endif
    }

    // Reads the bits back through the path every time, so each check sees what the file system
    // kept.
    BYTE Attributes() const {
        CFileStatus status;
        EXPECT_TRUE(CFile::GetStatus(m_strPath.c_str(), status));
#if defined(_WIN32)
        // The file system owns the archive bit: Windows sets it at every change, and wine reports
        // it on every file whatever was set. Only ours are compared.
        return static_cast<BYTE>(status.m_attribute & ~CFile::archive);
#else
        return status.m_attribute;
#endif
    }
    // Applies the same mask as Attributes, so both sides of a comparison drop the same bits.
    static BYTE Expected(BYTE attributes) {
#if defined(_WIN32)
        return static_cast<BYTE>(attributes & ~CFile::archive);
#else
        return attributes;
#endif
    }

    // Reads the full status first, so SetStatus gets the file's current values with only
    // m_attribute replaced.
    void SetAttributes(BYTE attributes) const {
        CFileStatus status;
        ASSERT_TRUE(CFile::GetStatus(m_strPath.c_str(), status));
        status.m_attribute = attributes;
        CFile::SetStatus(m_strPath.c_str(), status);
    }

    std::string m_strPath;
};

TEST_F(FileAttributeTest, HiddenSystemAndArchiveRoundTrip) {
    // A new file must start with no bits set.
    EXPECT_EQ(Attributes(), 0);
    // The readOnly | hidden case also touches the permissions on POSIX. The normal case that
    // follows has to clear both again before the open-file check.
    const BYTE cases[] = {
        CFile::hidden,
        CFile::archive,
        static_cast<BYTE>(CFile::hidden | CFile::archive),
        static_cast<BYTE>(CFile::hidden | CFile::system | CFile::archive),
        static_cast<BYTE>(CFile::readOnly | CFile::hidden),
        CFile::normal,
    };
    for (BYTE attributes : cases) {
        SCOPED_TRACE(testing::Message() << "attributes 0x" << std::hex << int{attributes});
        SetAttributes(attributes);
        EXPECT_EQ(Attributes(), Expected(attributes));
    }
    // The open file reports the same bits.
    SetAttributes(CFile::archive);
    CFile file;
    ASSERT_TRUE(file.Open(m_strPath.c_str(), 0x8040));
    CFileStatus status;
    ASSERT_TRUE(file.GetStatus(status));
    // The comparison is exact and unmasked here.
    EXPECT_EQ(status.m_attribute, CFile::archive);
}

#if !defined(_WIN32)
// Sets the attribute bits of path as its owner without privileges (giving the directory and the
// file to nobody and dropping root first when running as root). Meant for a child process: returns
// its exit code, 0 when SetStatus succeeded.
int SetAttributesAsOwner(const std::string& dir, const std::string& path, BYTE attributes) {
    if (geteuid() == 0) {
        const uid_t nobody = 65534;
        if (chown(dir.c_str(), nobody, nobody) != 0 || chown(path.c_str(), nobody, nobody) != 0 ||
            setgid(nobody) != 0 || setuid(nobody) != 0) {
            std::fprintf(stderr, "cannot drop privileges: %s\n", std::strerror(errno));
            return 2;
        }
    }
    CFileStatus status;
    if (!CFile::GetStatus(path.c_str(), status)) {
        return 3;
    }
    status.m_attribute = attributes;
    try {
        CFile::SetStatus(path.c_str(), status);
    } catch (CFileException* e) {
        std::fprintf(stderr, "SetStatus raised cause %d, errno %d\n", e->m_cause,
                     static_cast<int>(e->m_lOsError));
        e->Delete();
        return 1;
    }
    return 0;
}

// A user extended attribute can only be written while the file is writable, so for an owner
// without privileges the order of the two changes matters, both ways.
TEST_F(FileAttributeTest, ReadOnlyWithHiddenWorksForAnUnprivilegedOwner) {
    const BYTE readOnlyHidden = CFile::readOnly | CFile::hidden;
    // EXPECT_EXIT runs the call in a child process, so dropping privileges never touches the test
    // process. std::_Exit ends the child with that code without unwinding, so the child's copy of
    // the fixture is not torn down.
    EXPECT_EXIT(std::_Exit(SetAttributesAsOwner(m_dir.Path(), m_strPath, readOnlyHidden)),
                testing::ExitedWithCode(0), "");
    EXPECT_EQ(Attributes(), readOnlyHidden);
    struct stat st;
    ASSERT_EQ(stat(m_strPath.c_str(), &st), 0);
    // Every write bit (mask 0222) is off after the unprivileged owner sets readOnly with hidden.
    EXPECT_EQ(st.st_mode & 0222, 0u);

    EXPECT_EXIT(std::_Exit(SetAttributesAsOwner(m_dir.Path(), m_strPath, CFile::normal)),
                testing::ExitedWithCode(0), "");
    EXPECT_EQ(Attributes(), CFile::normal);
}
#endif  // Windows keeps the attributes apart from the permissions: the order does not matter.

TEST_F(FileTest, RemoveDeletesTheFile) {
    const std::string path = MakeFile("gone.dbf", "x");
    CFile::Remove(path.c_str());
    EXPECT_FALSE(std::filesystem::exists(path));
    // Removing a name that no longer exists raises fileNotFound.
    EXPECT_EQ(CauseRaisedBy([&] { CFile::Remove(path.c_str()); }), CFileException::fileNotFound);
}

}  // namespace
