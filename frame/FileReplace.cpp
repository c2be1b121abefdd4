#include "FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "TemporaryNames.h"

namespace qv {

namespace {

const int kNameTries = 100;

void SetError(CFileException* pError, int err, LPCSTR path) {
    if (pError != nullptr) {
        pError->m_cause = CFileException::OsErrorToException(err);
        pError->m_lOsError = err;
        pError->m_strFileName = path;
    }
}

FileKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) {
        return FileKind::kRegular;
    }
    if (S_ISDIR(mode)) {
        return FileKind::kDirectory;
    }
    if (S_ISLNK(mode)) {
        return FileKind::kSymlink;
    }
    if (S_ISFIFO(mode)) {
        return FileKind::kFifo;
    }
    if (S_ISSOCK(mode)) {
        return FileKind::kSocket;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return FileKind::kDevice;
    }
    return FileKind::kOther;
}

void FillState(const struct stat& st, FileState& state) {
    state.id.nVolume = static_cast<uint64_t>(st.st_dev);
    state.id.nIndex = static_cast<uint64_t>(st.st_ino);
    state.nSize = static_cast<uint64_t>(st.st_size);
    state.nModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    state.nChangedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    state.nLinks = static_cast<uint64_t>(st.st_nlink);
}

std::string NewName(LPCSTR target, LPCSTR tag) {
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t seed =
        (static_cast<uint64_t>(now.tv_sec) << 32) ^ static_cast<uint64_t>(now.tv_nsec);
    return qv::NewTemporaryName(target, tag, static_cast<unsigned long>(::getpid()), seed);
}

bool ProcessRuns(unsigned long pid) {
    return pid == static_cast<unsigned long>(::getpid()) ||
           ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

FileKind KindOfPath(LPCSTR path, bool bFollowLink) {
    struct stat st;
    if (path == nullptr) {
        return FileKind::kMissing;
    }
    if ((bFollowLink ? ::stat(path, &st) : ::lstat(path, &st)) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? FileKind::kMissing : FileKind::kOther;
    }
    return KindOfMode(st.st_mode);
}

std::string LinkText(LPCSTR path) {
    char buf[4096];
    const ssize_t n = path != nullptr ? ::readlink(path, buf, sizeof buf) : -1;
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

BOOL StateOfFile(const CFile& file, FileState& state) {
    struct stat st;
    if (!file.IsOpen() || ::fstat(file.m_hFile, &st) != 0) {
        return FALSE;
    }
    FillState(st, state);
    return TRUE;
}

BOOL StateOfPath(LPCSTR path, bool bFollowLink, FileState& state) {
    struct stat st;
    if (path == nullptr || (bFollowLink ? ::stat(path, &st) : ::lstat(path, &st)) != 0) {
        return FALSE;
    }
    FillState(st, state);
    return TRUE;
}

BOOL CreateTemporaryFile(LPCSTR target, LPCSTR tag, unsigned nMode, CFile& file,
                         CFileException* pError) {
    int err = EINVAL;
    std::string name;
    for (int i = 0; target != nullptr && tag != nullptr && i < kNameTries; ++i) {
        name = NewName(target, tag);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              static_cast<mode_t>(nMode & 07777));
        if (fd >= 0) {
            // Opened again through the class, which keeps the name, and held to be the file
            // just made: someone who may change the folder could have put another at the name.
            struct stat made = {};
            FileState opened;
            const bool bOpen =
                ::fstat(fd, &made) == 0 &&
                file.Open(name.c_str(), CFile::modeReadWrite | CFile::typeBinary, pError);
            const bool ok = bOpen && StateOfFile(file, opened) &&
                            opened.id.nVolume == static_cast<uint64_t>(made.st_dev) &&
                            opened.id.nIndex == static_cast<uint64_t>(made.st_ino);
            if (!ok) {
                file.Abort();
                FileIdentity id;
                id.nVolume = static_cast<uint64_t>(made.st_dev);
                id.nIndex = static_cast<uint64_t>(made.st_ino);
                RemoveIfSame(name.c_str(), id);
                ::close(fd);
                if (bOpen) {
                    SetError(pError, EEXIST, name.c_str());
                }
                return FALSE;
            }
            ::close(fd);
            return TRUE;
        }
        err = errno;
        if (err != EEXIST) {
            break;
        }
    }
    SetError(pError, err, name.c_str());
    return FALSE;
}

BOOL LinkToTemporaryName(LPCSTR from, LPCSTR target, LPCSTR tag, std::string& name,
                         CFileException* pError) {
    int err = EINVAL;
    for (int i = 0; from != nullptr && target != nullptr && tag != nullptr && i < kNameTries; ++i) {
        name = NewName(target, tag);
        if (::link(from, name.c_str()) == 0) {
            return TRUE;
        }
        err = errno;
        if (err != EEXIST) {
            break;
        }
    }
    SetError(pError, err, name.c_str());
    name.clear();
    return FALSE;
}

void RemoveStaleTemporaries(LPCSTR target, LPCSTR tag, std::vector<std::string>& removed) {
    if (target == nullptr || tag == nullptr) {
        return;
    }
    const std::string dir = DirectoryOf(target);
    const std::string base = BaseNameOf(target);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    std::vector<std::string> stale;
    while (const struct dirent* e = ::readdir(d)) {
        const unsigned long pid = ProcessOfTemporaryName(e->d_name, base, tag);
        if (pid > 0 && !ProcessRuns(pid)) {
            stale.push_back(e->d_name);
        }
    }
    ::closedir(d);
    for (const std::string& name : stale) {
        const std::string path = JoinedPath(target, name);
        if (KindOfPath(path.c_str(), false) != FileKind::kDirectory &&
            ::unlink(path.c_str()) == 0) {
            removed.push_back(path);
        }
    }
}

BOOL CopyAccess(const CFile& from, CFile& to, bool bOwner, CFileException* pError) {
    struct stat src;
    struct stat dst;
    if (!from.IsOpen() || !to.IsOpen() || ::fstat(from.m_hFile, &src) != 0 ||
        ::fstat(to.m_hFile, &dst) != 0) {
        SetError(pError, EBADF, to.GetFilePath());
        return FALSE;
    }
    // Extended attributes first: an ACL set through them changes the permission bits, which
    // are set last.
    const ssize_t nList = ::flistxattr(from.m_hFile, nullptr, 0);
    if (nList > 0) {
        std::unique_ptr<char[]> names(new char[static_cast<size_t>(nList)]);
        const ssize_t got = ::flistxattr(from.m_hFile, names.get(), static_cast<size_t>(nList));
        for (ssize_t at = 0; at < got;) {
            const char* name = names.get() + at;
            at += static_cast<ssize_t>(std::strlen(name)) + 1;
            const ssize_t nValue = ::fgetxattr(from.m_hFile, name, nullptr, 0);
            if (nValue < 0) {
                continue;
            }
            std::unique_ptr<char[]> value(new char[static_cast<size_t>(nValue) + 1]);
            const ssize_t nGot =
                ::fgetxattr(from.m_hFile, name, value.get(), static_cast<size_t>(nValue));
            if (nGot >= 0) {
                // Refused by the file system or the caller's rights (trusted.*, security.*):
                // passed over.
                ::fsetxattr(to.m_hFile, name, value.get(), static_cast<size_t>(nGot), 0);
            }
        }
    }
    if ((src.st_uid != dst.st_uid || src.st_gid != dst.st_gid) &&
        ::fchown(to.m_hFile, src.st_uid, src.st_gid) != 0 && bOwner) {
        SetError(pError, errno, to.GetFilePath());
        return FALSE;
    }
    // After the owner: a change of owner clears the set-user-ID and set-group-ID bits.
    if (::fchmod(to.m_hFile, src.st_mode & 07777) != 0) {
        SetError(pError, errno, to.GetFilePath());
        return FALSE;
    }
    return TRUE;
}

BOOL TruncateFile(CFile& file, ULONGLONG nLength, CFileException* pError) {
    if (!file.IsOpen()) {
        SetError(pError, EBADF, file.GetFilePath());
        return FALSE;
    }
    int rc;
    do {
        rc = ::ftruncate(file.m_hFile, static_cast<off_t>(nLength));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        SetError(pError, errno, file.GetFilePath());
        return FALSE;
    }
    return TRUE;
}

unsigned long CurrentProcessId() {
    return static_cast<unsigned long>(::getpid());
}

BOOL LinkFile(LPCSTR from, LPCSTR to, CFileException* pError) {
    if (from == nullptr || to == nullptr || ::link(from, to) != 0) {
        SetError(pError, from == nullptr || to == nullptr ? EINVAL : errno, to);
        return FALSE;
    }
    return TRUE;
}

BOOL RenameFile(LPCSTR from, LPCSTR to, CFileException* pError) {
    if (from == nullptr || to == nullptr || ::rename(from, to) != 0) {
        SetError(pError, from == nullptr || to == nullptr ? EINVAL : errno, to);
        return FALSE;
    }
    return TRUE;
}

BOOL PublishFile(LPCSTR from, LPCSTR to, bool bReplace, CFileException* pError) {
    if (bReplace) {
        return RenameFile(from, to, pError);
    }
    if (from == nullptr || to == nullptr) {
        SetError(pError, EINVAL, to);
        return FALSE;
    }
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return TRUE;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        SetError(pError, errno, to);
        return FALSE;
    }
    // A file system without an exclusive rename: a hard link is made only where no name exists.
    if (::link(from, to) != 0) {
        SetError(pError, errno, to);
        return FALSE;
    }
    ::unlink(from);
    return TRUE;
}

BOOL RemoveIfSame(LPCSTR path, const FileIdentity& id) {
    FileState state;
    if (!StateOfPath(path, false, state) || state.id != id) {
        return FALSE;
    }
    return ::unlink(path) == 0 ? TRUE : FALSE;
}

bool NameTaken(const CFileException& error) {
    return error.m_lOsError == EEXIST;
}

std::string DescribeOsError(LONG lOsError) {
    return lOsError > 0 ? std::string(std::strerror(static_cast<int>(lOsError))) : std::string();
}

BOOL SyncDirectoryOf(LPCSTR path) {
    if (path == nullptr) {
        return FALSE;
    }
    const int fd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return FALSE;
    }
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok ? TRUE : FALSE;
}

}  // namespace qv
