// FileReplace on Windows.
//
// Identity: the volume's serial number and the file index (GetFileInformationByHandle), the
// pair Windows documents as naming one file while it is open. Names are looked at through a
// handle that asks for the attributes only: such an open takes part in no share mode, so it
// never fails because another process holds the file, and never keeps one out.
//
// New files: CreateFileW with CREATE_NEW and FILE_FLAG_OPEN_REPARSE_POINT, which fails on any
// existing name, a symbolic link or a junction too (without the flag, a link that leads nowhere
// would be followed and its target made). Permission bits do not exist: a new file gets the
// access control list its folder hands down, as every file made there does.
//
// Replacing: a rename that replaces its target (POSIX semantics where the system has them,
// MoveFileExW with write-through otherwise); a file open elsewhere can be renamed over only when
// every handle on it lets others delete it (FILE_SHARE_DELETE), which CFile's shareDenyNone
// does and its deny modes do not.
#include <windows.h>

#include <aclapi.h>
#include <winioctl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FileReplace.h"
#include "TemporaryNames.h"
#include "Utf16.h"

namespace qv {

namespace {

const int kNameTries = 100;

// Closes a handle on every way out.
class Handle {
  public:
    explicit Handle(HANDLE h) : m_h(h) {}
    ~Handle() {
        if (Valid()) {
            CloseHandle(m_h);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool Valid() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
    HANDLE Get() const { return m_h; }

  private:
    HANDLE m_h;
};

// Frees what the security functions allocate (LocalFree is __stdcall on x86: no plain function
// pointer of unique_ptr's deleter).
struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

HANDLE HandleOf(const CFile& file) {
    return LongToHandle(file.m_hFile);
}

void SetError(CFileException* pError, DWORD err, LPCSTR path) {
    if (pError != nullptr) {
        pError->m_cause = CFileException::OsErrorToException(static_cast<LONG>(err));
        pError->m_lOsError = static_cast<LONG>(err);
        pError->m_strFileName = path;
    }
}

// The wide path of path, or FALSE with ERROR_INVALID_NAME in *pError.
bool Wide(LPCSTR path, std::wstring& wide, CFileException* pError) {
    if (win32::WidePath(path, wide)) {
        return true;
    }
    SetError(pError, path == nullptr || path[0] == '\0' ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME,
             path);
    return false;
}

// Opens the name path for looking at it (and, with dwAccess, for more): folders too, and with
// bFollowLink false the link itself.
HANDLE OpenName(const std::wstring& wide, bool bFollowLink, DWORD dwAccess) {
    DWORD dwFlags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!bFollowLink) {
        dwFlags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    return CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES | dwAccess,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, dwFlags, nullptr);
}

// Nanoseconds since 1970 of a FILETIME-like count (100 ns steps since 1601).
int64_t NanosecondsOf(ULONGLONG ticks) {
    constexpr ULONGLONG kTicksTo1970 = 116444736000000000ULL;
    return (static_cast<int64_t>(ticks) - static_cast<int64_t>(kTicksTo1970)) * 100;
}

ULONGLONG TicksOf(const FILETIME& ft) {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

bool FillState(HANDLE h, FileState& state) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        return false;
    }
    state.id.nVolume = info.dwVolumeSerialNumber;
    state.id.nIndex = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    state.nSize = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    state.nModifiedNs = NanosecondsOf(TicksOf(info.ftLastWriteTime));
    // The change time (of the contents or the metadata, renames and links included) where the
    // file system keeps one; the last write otherwise.
    FILE_BASIC_INFO basic;
    state.nChangedNs = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
                               basic.ChangeTime.QuadPart != 0
                           ? NanosecondsOf(static_cast<ULONGLONG>(basic.ChangeTime.QuadPart))
                           : state.nModifiedNs;
    state.nLinks = info.nNumberOfLinks;
    return true;
}

bool IsLinkTag(DWORD tag) {
    return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

FileKind KindOfHandle(HANDLE h, bool bFollowLink) {
    switch (GetFileType(h)) {
        case FILE_TYPE_CHAR:
            return FileKind::kDevice;
        case FILE_TYPE_PIPE:
            return FileKind::kFifo;
        case FILE_TYPE_DISK:
            break;
        default:
            return FileKind::kOther;
    }
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(h, &info)) {
            return FileKind::kOther;
        }
        tag.FileAttributes = info.dwFileAttributes;
        tag.ReparseTag = 0;
    }
    if (!bFollowLink && (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        IsLinkTag(tag.ReparseTag)) {
        return FileKind::kSymlink;
    }
    return (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kDirectory
                                                           : FileKind::kRegular;
}

bool NotFound(DWORD err) {
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ||
           err == ERROR_INVALID_NAME || err == ERROR_BAD_NETPATH;
}

uint16_t Get16(const BYTE* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);  // Windows runs little-endian
    return v;
}

std::string NewName(LPCSTR target, LPCSTR tag) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return NewTemporaryName(target, tag, GetCurrentProcessId(),
                            TicksOf(now) ^ (static_cast<uint64_t>(counter.QuadPart) << 20));
}

// Whether process pid runs: a process that cannot be opened for lack of rights runs, one whose
// id names no process does not.
bool ProcessRuns(unsigned long pid) {
    if (pid == GetCurrentProcessId()) {
        return true;
    }
    const HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) {
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    DWORD code = 0;
    const bool bRuns = !GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
    CloseHandle(h);
    return bRuns;
}

// FILE_RENAME_INFO as SetFileInformationByHandle takes it for FileRenameInfoEx (Windows 10 1607
// and later): Flags in place of ReplaceIfExists.
struct RenameInfoEx {
    DWORD Flags;
    HANDLE RootDirectory;
    DWORD FileNameLength;  // in bytes
    WCHAR FileName[1];
};
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
constexpr int kFileRenameInfoEx = 22;

// The rename with POSIX semantics: the target may be open (with FILE_SHARE_DELETE) in other
// processes, whose handles keep the old file, as on POSIX. False when the system does not offer
// it (older Windows, wine, FAT): the caller then falls back to MoveFileExW.
bool RenamePosix(const std::wstring& from, const std::wstring& to) {
    Handle h(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.Valid()) {
        return false;
    }
    const size_t nBytes = to.size() * sizeof(WCHAR);
    std::vector<unsigned char> buf(sizeof(RenameInfoEx) + nBytes, 0);
    RenameInfoEx* info = reinterpret_cast<RenameInfoEx*>(buf.data());
    info->Flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nBytes);
    std::memcpy(info->FileName, to.c_str(), nBytes);
    return SetFileInformationByHandle(h.Get(),
                                      static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRenameInfoEx),
                                      info, static_cast<DWORD>(buf.size())) != FALSE;
}

}  // namespace

FileKind KindOfPath(LPCSTR path, bool bFollowLink) {
    std::wstring wide;
    if (!win32::WidePath(path, wide)) {
        return FileKind::kMissing;
    }
    Handle h(OpenName(wide, bFollowLink, 0));
    if (!h.Valid()) {
        return NotFound(GetLastError()) ? FileKind::kMissing : FileKind::kOther;
    }
    return KindOfHandle(h.Get(), bFollowLink);
}

std::string LinkText(LPCSTR path) {
    std::wstring wide;
    if (!win32::WidePath(path, wide)) {
        return std::string();
    }
    Handle h(OpenName(wide, false, 0));
    if (!h.Valid() || KindOfHandle(h.Get(), false) != FileKind::kSymlink) {
        return std::string();
    }
    // REPARSE_DATA_BUFFER: tag (4 bytes), data length (2), reserved (2), then the substitute
    // name's offset and length and the print name's (2 bytes each, in bytes into the path
    // buffer), a symbolic link's flags (4 bytes; a junction has none), the path buffer.
    std::vector<BYTE> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!DeviceIoControl(h.Get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(),
                         static_cast<DWORD>(buf.size()), &got, nullptr) ||
        got < 20) {
        return std::string();
    }
    DWORD tag;
    std::memcpy(&tag, buf.data(), sizeof tag);
    const size_t nPathAt = tag == IO_REPARSE_TAG_SYMLINK ? 20 : 16;
    size_t at = Get16(&buf[12]);  // the print name, as the user wrote it
    size_t n = Get16(&buf[14]);
    if (n == 0) {
        at = Get16(&buf[8]);  // no print name: the substitute name
        n = Get16(&buf[10]);
    }
    if (nPathAt + at + n > got || n % sizeof(wchar_t) != 0) {
        return std::string();
    }
    std::wstring text(n / sizeof(wchar_t), L'\0');
    std::memcpy(&text[0], &buf[nPathAt + at], n);
    return win32::Utf8Of(text.c_str(), text.size());
}

BOOL StateOfFile(const CFile& file, FileState& state) {
    return file.IsOpen() && FillState(HandleOf(file), state) ? TRUE : FALSE;
}

BOOL StateOfPath(LPCSTR path, bool bFollowLink, FileState& state) {
    std::wstring wide;
    if (!win32::WidePath(path, wide)) {
        return FALSE;
    }
    Handle h(OpenName(wide, bFollowLink, 0));
    return h.Valid() && FillState(h.Get(), state) ? TRUE : FALSE;
}

BOOL CreateTemporaryFile(LPCSTR target, LPCSTR tag, unsigned nMode, CFile& file,
                         CFileException* pError) {
    (void)nMode;  // no permission bits: the folder's inherited access control list applies
    DWORD err = ERROR_INVALID_PARAMETER;
    std::string name;
    for (int i = 0; target != nullptr && tag != nullptr && i < kNameTries; ++i) {
        name = NewName(target, tag);
        std::wstring wide;
        if (!win32::WidePath(name.c_str(), wide)) {
            err = ERROR_INVALID_NAME;
            break;
        }
        // Made with no access to its data, so that the class's own open below is the only one
        // that reads and writes; it only holds the file until the class's open is known to be
        // of this file.
        Handle made(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
        if (made.Valid()) {
            FileState madeState;
            FileState opened;
            // Shared for deleting and renaming: the new file is put in place while it is open.
            const bool bOpen =
                FillState(made.Get(), madeState) &&
                file.Open(name.c_str(),
                          CFile::modeReadWrite | CFile::typeBinary | CFile::shareDenyNone, pError);
            if (!bOpen || !StateOfFile(file, opened) || opened.id != madeState.id) {
                file.Abort();
                RemoveIfSame(name.c_str(), madeState.id);
                if (bOpen) {
                    SetError(pError, ERROR_FILE_EXISTS, name.c_str());
                }
                return FALSE;
            }
            return TRUE;
        }
        err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    SetError(pError, err, name.c_str());
    return FALSE;
}

BOOL LinkToTemporaryName(LPCSTR from, LPCSTR target, LPCSTR tag, std::string& name,
                         CFileException* pError) {
    DWORD err = ERROR_INVALID_PARAMETER;
    std::wstring wideFrom;
    if (from == nullptr || !win32::WidePath(from, wideFrom)) {
        target = nullptr;
    }
    for (int i = 0; target != nullptr && tag != nullptr && i < kNameTries; ++i) {
        name = NewName(target, tag);
        std::wstring wide;
        if (!win32::WidePath(name.c_str(), wide)) {
            err = ERROR_INVALID_NAME;
            break;
        }
        if (CreateHardLinkW(wide.c_str(), wideFrom.c_str(), nullptr)) {
            return TRUE;
        }
        err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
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
    const std::string base = BaseNameOf(target);
    std::wstring pattern;
    if (!win32::WidePath(JoinedPath(target, base + "." + tag + "-*").c_str(), pattern)) {
        return;
    }
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        return;
    }
    std::vector<std::string> stale;
    do {
        const std::string name = win32::Utf8Of(found.cFileName, wcslen(found.cFileName));
        const unsigned long pid = ProcessOfTemporaryName(name, base, tag);
        if (pid > 0 && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !ProcessRuns(pid)) {
            stale.push_back(name);
        }
    } while (FindNextFileW(h, &found));
    FindClose(h);
    for (const std::string& name : stale) {
        const std::string path = JoinedPath(target, name);
        FileState state;
        if (StateOfPath(path.c_str(), false, state) && RemoveIfSame(path.c_str(), state.id)) {
            removed.push_back(path);
        }
    }
}

// The access control list and the attributes hidden, system and archive; the owner and group
// when bOwner and they differ (which needs the restore privilege). A list inherited from the
// folder is not copied: the copy, made in the same folder, inherits the same. The read-only
// attribute is not copied: a read-only file cannot be put in place of another.
BOOL CopyAccess(const CFile& from, CFile& to, bool bOwner, CFileException* pError) {
    if (!from.IsOpen() || !to.IsOpen()) {
        SetError(pError, ERROR_INVALID_HANDLE, to.GetFilePath());
        return FALSE;
    }
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const SECURITY_INFORMATION wanted =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (GetSecurityInfo(HandleOf(from), SE_FILE_OBJECT, wanted, &owner, &group, &dacl, nullptr,
                        &sd) == ERROR_SUCCESS) {
        LocalMemory keep(sd);
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(sd, &control, &revision);
        std::wstring wideTo;
        win32::WidePath(to.GetFilePath(), wideTo);
        if ((control & SE_DACL_PROTECTED) && dacl != nullptr) {
            const DWORD err = SetNamedSecurityInfoW(
                &wideTo[0], SE_FILE_OBJECT,
                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                dacl, nullptr);
            if (err != ERROR_SUCCESS) {
                SetError(pError, err, to.GetFilePath());
                return FALSE;
            }
        }
        PSID toOwner = nullptr;
        PSID toGroup = nullptr;
        PSECURITY_DESCRIPTOR toSd = nullptr;
        if (GetSecurityInfo(HandleOf(to), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, &toOwner,
                            &toGroup, nullptr, nullptr, &toSd) == ERROR_SUCCESS) {
            LocalMemory keepTo(toSd);
            const bool bSame = owner == nullptr || toOwner == nullptr || EqualSid(owner, toOwner);
            const bool bSameGroup =
                group == nullptr || toGroup == nullptr || EqualSid(group, toGroup);
            if (!bSame || !bSameGroup) {
                const DWORD err =
                    SetNamedSecurityInfoW(&wideTo[0], SE_FILE_OBJECT,
                                          OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                                          owner, group, nullptr, nullptr);
                if (err != ERROR_SUCCESS && bOwner) {
                    SetError(pError, err, to.GetFilePath());
                    return FALSE;
                }
            }
        }
    }
    FILE_BASIC_INFO src;
    FILE_BASIC_INFO dst;
    const DWORD kCopied = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    if (GetFileInformationByHandleEx(HandleOf(from), FileBasicInfo, &src, sizeof src) &&
        GetFileInformationByHandleEx(HandleOf(to), FileBasicInfo, &dst, sizeof dst) &&
        (src.FileAttributes & kCopied) != (dst.FileAttributes & kCopied)) {
        FILE_BASIC_INFO set = {};  // times of 0: unchanged
        set.FileAttributes = (dst.FileAttributes & ~kCopied) | (src.FileAttributes & kCopied);
        if (set.FileAttributes == 0) {
            set.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        }
        if (!SetFileInformationByHandle(HandleOf(to), FileBasicInfo, &set, sizeof set)) {
            SetError(pError, GetLastError(), to.GetFilePath());
            return FALSE;
        }
    }
    return TRUE;
}

BOOL TruncateFile(CFile& file, ULONGLONG nLength, CFileException* pError) {
    if (!file.IsOpen()) {
        SetError(pError, ERROR_INVALID_HANDLE, file.GetFilePath());
        return FALSE;
    }
    FILE_END_OF_FILE_INFO eof;
    eof.EndOfFile.QuadPart = static_cast<LONGLONG>(nLength);
    if (!SetFileInformationByHandle(HandleOf(file), FileEndOfFileInfo, &eof, sizeof eof)) {
        SetError(pError, GetLastError(), file.GetFilePath());
        return FALSE;
    }
    return TRUE;
}

unsigned long CurrentProcessId() {
    return static_cast<unsigned long>(GetCurrentProcessId());
}

BOOL LinkFile(LPCSTR from, LPCSTR to, CFileException* pError) {
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!Wide(from, wideFrom, pError) || !Wide(to, wideTo, pError)) {
        return FALSE;
    }
    if (!CreateHardLinkW(wideTo.c_str(), wideFrom.c_str(), nullptr)) {
        SetError(pError, GetLastError(), to);
        return FALSE;
    }
    return TRUE;
}

BOOL RenameFile(LPCSTR from, LPCSTR to, CFileException* pError) {
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!Wide(from, wideFrom, pError) || !Wide(to, wideTo, pError)) {
        return FALSE;
    }
    if (RenamePosix(wideFrom, wideTo)) {
        return TRUE;
    }
    // Write-through: the call returns when the rename is on the disk.
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return TRUE;
    }
    DWORD err = GetLastError();
    if (err == ERROR_ACCESS_DENIED && to != nullptr) {
        // Without renames of POSIX semantics (wine, older Windows) a file that is open cannot
        // be renamed over, but it can be renamed: it goes aside first, and its name is given
        // to from at once. Until then the name is missing (an open by name fails for that
        // moment; no reader ever sees a mix). The aside name is removed; the handles open on
        // the old file keep it until they are closed.
        // A process that ends between the two renames leaves the old file under the aside name
        // (TARGET.aside-PID-XXXXXX) and none at the target: it is left for the user, never
        // removed here, since it may be the only copy of the table.
        FileState old;
        // Only a file goes aside: a folder at the name stays, and the rename fails.
        for (int i = 0; i < kNameTries && KindOfPath(to, false) == FileKind::kRegular &&
                        StateOfPath(to, false, old);
             ++i) {
            const std::string aside = NewName(to, "aside");
            std::wstring wideAside;
            if (!win32::WidePath(aside.c_str(), wideAside)) {
                break;
            }
            if (!MoveFileExW(wideTo.c_str(), wideAside.c_str(), MOVEFILE_WRITE_THROUGH)) {
                if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS) {
                    continue;
                }
                break;
            }
            if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_WRITE_THROUGH)) {
                RemoveIfSame(aside.c_str(), old.id);
                return TRUE;
            }
            err = GetLastError();
            MoveFileExW(wideAside.c_str(), wideTo.c_str(), MOVEFILE_WRITE_THROUGH);
            break;
        }
    }
    SetError(pError, err, to);
    return FALSE;
}

BOOL PublishFile(LPCSTR from, LPCSTR to, bool bReplace, CFileException* pError) {
    if (bReplace) {
        return RenameFile(from, to, pError);
    }
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!Wide(from, wideFrom, pError) || !Wide(to, wideTo, pError)) {
        return FALSE;
    }
    // Without MOVEFILE_REPLACE_EXISTING the rename fails on any name that exists.
    if (!MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_WRITE_THROUGH)) {
        SetError(pError, GetLastError(), to);
        return FALSE;
    }
    return TRUE;
}

// The name is opened for deleting and the identity read on that handle, so the file removed is
// the one looked at, even when someone renames another to the name meanwhile. A file that is
// open elsewhere is removed only when the last handle on it closes, and keeps its name until
// then: the name is first renamed (through the same handle) to a temporary name beside it, so
// that path is free at once.
BOOL RemoveIfSame(LPCSTR path, const FileIdentity& id) {
    std::wstring wide;
    if (!win32::WidePath(path, wide)) {
        return FALSE;
    }
    Handle h(OpenName(wide, false, DELETE));
    FileState state;
    if (!h.Valid() || !FillState(h.Get(), state) || state.id != id) {
        return FALSE;
    }
    for (int i = 0; i < kNameTries; ++i) {
        std::wstring aside;
        if (!win32::WidePath(NewName(path, "gone").c_str(), aside)) {
            break;
        }
        const size_t nBytes = aside.size() * sizeof(WCHAR);
        std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + nBytes, 0);
        FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
        info->ReplaceIfExists = FALSE;
        info->RootDirectory = nullptr;
        info->FileNameLength = static_cast<DWORD>(nBytes);
        std::memcpy(info->FileName, aside.c_str(), nBytes);
        if (SetFileInformationByHandle(h.Get(), FileRenameInfo, info,
                                       static_cast<DWORD>(buf.size()))) {
            break;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) {
            break;  // removed under its own name, then
        }
    }
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(h.Get(), FileDispositionInfo, &disposition,
                                      sizeof disposition)
               ? TRUE
               : FALSE;
}

bool NameTaken(const CFileException& error) {
    return error.m_lOsError == ERROR_FILE_EXISTS || error.m_lOsError == ERROR_ALREADY_EXISTS;
}

std::string DescribeOsError(LONG lOsError) {
    if (lOsError <= 0) {
        return std::string();
    }
    wchar_t buf[512];
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(lOsError), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf,
                       sizeof buf / sizeof buf[0], nullptr);
    // One line, without the final period: as strerror's texts read.
    while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ' ||
                     buf[n - 1] == L'.')) {
        --n;
    }
    if (n == 0) {
        return "Windows error " + std::to_string(lOsError);
    }
    return win32::Utf8Of(buf, n);
}

// NTFS journals its directory entries and RenameFile writes through: nothing is left to make
// durable. TRUE when the directory that holds path exists.
BOOL SyncDirectoryOf(LPCSTR path) {
    std::wstring wide;
    if (path == nullptr || !win32::WidePath(DirectoryOf(path).c_str(), wide)) {
        return FALSE;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? TRUE
                                                                                            : FALSE;
}

}  // namespace qv
