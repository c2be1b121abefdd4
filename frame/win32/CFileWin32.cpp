// CFile on Windows: a file HANDLE from CreateFileW, kept in m_hFile as the 32-bit value
// HandleToLong gives (handles are 32-bit values on 64-bit Windows too).
#include <windows.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <string>

#include "CFile.h"
#include "Utf16.h"

IMPLEMENT_DYNAMIC(CFile, CObject)

namespace {

HANDLE HandleOf(int hFile) {
    return LongToHandle(hFile);
}

// The Windows share mode of a CFile share flag. Readers that share everything (shareDenyNone)
// also let others delete and rename the file: a repair or a rotation may put a new table in
// place under a reader, as it may on POSIX. The deny modes keep that out too: replacing the
// file is writing to it. shareCompat is exclusive, as the class library maps it.
DWORD ShareModeOf(UINT nOpenFlags) {
    switch (nOpenFlags & 0x70) {
        case CFile::shareDenyNone:
            return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        case CFile::shareDenyWrite:
            return FILE_SHARE_READ;
        case CFile::shareDenyRead:
            return FILE_SHARE_WRITE;
        default:  // shareExclusive, shareCompat
            return 0;
    }
}

// Seconds since 1970 of a FILETIME (100-nanosecond steps since 1601).
time_t TimeOf(const FILETIME& ft) {
    const ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    constexpr ULONGLONG kTicksTo1970 = 116444736000000000ULL;
    constexpr ULONGLONG kTicksPerSecond = 10000000ULL;
    if (ticks < kTicksTo1970) {
        return -static_cast<time_t>((kTicksTo1970 - ticks) / kTicksPerSecond);
    }
    return static_cast<time_t>((ticks - kTicksTo1970) / kTicksPerSecond);
}

const DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// CFile::Attribute bits of Windows file attributes (the values are the same bits).
BYTE AttributesOf(DWORD dwAttributes) {
    BYTE attr = static_cast<BYTE>(dwAttributes & kKeptAttributes);
    if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        attr |= CFile::directory;
    }
    return attr;
}

void FillStatus(const WIN32_FILE_ATTRIBUTE_DATA& data, CFileStatus& rStatus) {
    rStatus.m_ctime = CTime(TimeOf(data.ftCreationTime));
    rStatus.m_mtime = CTime(TimeOf(data.ftLastWriteTime));
    rStatus.m_atime = CTime(TimeOf(data.ftLastAccessTime));
    rStatus.m_size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    rStatus.m_attribute = AttributesOf(data.dwFileAttributes);
}

// The absolute path of wide as UTF-8 into full (cut to its size); the given path when
// GetFullPathNameW fails.
void FullName(const std::wstring& wide, LPCSTR pszGiven, char (&full)[4096]) {
    wchar_t buf[4096];
    const DWORD n = GetFullPathNameW(wide.c_str(), 4096, buf, nullptr);
    const std::string name =
        n > 0 && n < 4096 ? qv::win32::Utf8Of(buf, n) : std::string(pszGiven ? pszGiven : "");
    std::snprintf(full, sizeof full, "%s", name.c_str());
}

// An operation on the open file failed: raises with GetLastError's code.
[[noreturn]] void ThrowLastError(const CString& strFileName) {
    CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), strFileName);
}

}  // namespace

CFile::CFile() : m_hFile(hFileNull), m_nPosition(0) {}

CFile::~CFile() {
    if (m_hFile != hFileNull) {
        Abort();
    }
}

BOOL CFile::Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
    if (m_hFile != hFileNull) {
        Abort();
    }
    DWORD dwAccess = 0;
    switch (nOpenFlags & 3) {
        case modeRead:
            dwAccess = GENERIC_READ;
            break;
        case modeWrite:
            dwAccess = GENERIC_WRITE;
            break;
        default:
            dwAccess = GENERIC_READ | GENERIC_WRITE;
            break;
    }
    DWORD dwCreation = OPEN_EXISTING;
    if (nOpenFlags & modeCreate) {
        dwCreation = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    }
    DWORD err = ERROR_SUCCESS;
    HANDLE h = INVALID_HANDLE_VALUE;
    std::wstring wide;
    if (lpszFileName == nullptr || lpszFileName[0] == '\0') {
        err = ERROR_FILE_NOT_FOUND;
    } else if (!qv::win32::WidePath(lpszFileName, wide)) {
        err = ERROR_INVALID_NAME;
    } else {
        // Handles are not inherited by child processes (no SECURITY_ATTRIBUTES), as O_CLOEXEC
        // keeps descriptors on POSIX. A directory is refused by CreateFileW itself
        // (ERROR_ACCESS_DENIED without FILE_FLAG_BACKUP_SEMANTICS).
        h = CreateFileW(wide.c_str(), dwAccess, ShareModeOf(nOpenFlags), nullptr, dwCreation,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            err = GetLastError();
        }
    }
    if (h == INVALID_HANDLE_VALUE) {
        if (pError != nullptr) {
            pError->m_cause = CFileException::OsErrorToException(static_cast<LONG>(err));
            pError->m_lOsError = static_cast<LONG>(err);
            pError->m_strFileName = lpszFileName;
        }
        return FALSE;
    }
    m_hFile = static_cast<int>(HandleToLong(h));
    m_nPosition = 0;
    m_strFileName = lpszFileName;
    return TRUE;
}

void CFile::Close() {
    if (m_hFile == hFileNull) {
        return;
    }
    const HANDLE h = HandleOf(m_hFile);
    m_hFile = hFileNull;
    m_nPosition = 0;
    if (!CloseHandle(h)) {
        ThrowLastError(m_strFileName);
    }
}

void CFile::Abort() {
    if (m_hFile != hFileNull) {
        CloseHandle(HandleOf(m_hFile));
        m_hFile = hFileNull;
        m_nPosition = 0;
    }
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom) {
    if (m_hFile == hFileNull) {
        CFileException::ThrowOsError(ERROR_INVALID_HANDLE, m_strFileName);
    }
    LONGLONG base = 0;
    if (nFrom == current) {
        base = static_cast<LONGLONG>(m_nPosition);
    } else if (nFrom == end) {
        base = static_cast<LONGLONG>(GetLength());
    }
    LONGLONG pos = 0;
    if (__builtin_add_overflow(base, lOff, &pos) || pos < 0) {
        AfxThrowFileException(CFileException::badSeek, ERROR_NEGATIVE_SEEK, m_strFileName);
    }
    m_nPosition = static_cast<ULONGLONG>(pos);
    return m_nPosition;
}

ULONGLONG CFile::GetPosition() const {
    if (m_hFile == hFileNull) {
        CFileException::ThrowOsError(ERROR_INVALID_HANDLE, m_strFileName);
    }
    return m_nPosition;
}

ULONGLONG CFile::GetLength() const {
    LARGE_INTEGER size;
    if (m_hFile == hFileNull) {
        CFileException::ThrowOsError(ERROR_INVALID_HANDLE, m_strFileName);
    }
    if (!GetFileSizeEx(HandleOf(m_hFile), &size)) {
        ThrowLastError(m_strFileName);
    }
    return static_cast<ULONGLONG>(size.QuadPart);
}

UINT CFile::Read(void* lpBuf, UINT nCount) {
    if (m_hFile == hFileNull) {
        CFileException::ThrowOsError(ERROR_INVALID_HANDLE, m_strFileName);
    }
    BYTE* p = static_cast<BYTE*>(lpBuf);
    UINT done = 0;
    while (done < nCount) {
        // A read at an offset: the OVERLAPPED of a handle opened without
        // FILE_FLAG_OVERLAPPED names the position and the call completes before it returns.
        const ULONGLONG at = m_nPosition + done;
        OVERLAPPED ov = {};
        ov.Offset = static_cast<DWORD>(at);
        ov.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!ReadFile(HandleOf(m_hFile), p + done, nCount - done, &got, &ov)) {
            if (GetLastError() == ERROR_HANDLE_EOF) {
                break;
            }
            ThrowLastError(m_strFileName);
        }
        if (got == 0) {
            break;  // end of file
        }
        done += got;
    }
    m_nPosition += done;
    return done;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
    if (m_hFile == hFileNull) {
        CFileException::ThrowOsError(ERROR_INVALID_HANDLE, m_strFileName);
    }
    const BYTE* p = static_cast<const BYTE*>(lpBuf);
    UINT done = 0;
    while (done < nCount) {
        const ULONGLONG at = m_nPosition + done;
        OVERLAPPED ov = {};
        ov.Offset = static_cast<DWORD>(at);
        ov.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD put = 0;
        if (!WriteFile(HandleOf(m_hFile), p + done, nCount - done, &put, &ov)) {
            ThrowLastError(m_strFileName);
        }
        if (put == 0) {
            CFileException::ThrowOsError(ERROR_DISK_FULL, m_strFileName);
        }
        done += put;
    }
    m_nPosition += done;
}

void CFile::Flush() {
    if (m_hFile == hFileNull) {
        return;
    }
    // Nothing to flush on a handle opened for reading only (ERROR_ACCESS_DENIED) or on a
    // device that keeps no buffers (ERROR_INVALID_FUNCTION), as fsync's EINVAL on POSIX.
    if (!FlushFileBuffers(HandleOf(m_hFile))) {
        const DWORD err = GetLastError();
        if (err != ERROR_INVALID_FUNCTION && err != ERROR_ACCESS_DENIED &&
            err != ERROR_INVALID_HANDLE) {
            CFileException::ThrowOsError(static_cast<LONG>(err), m_strFileName);
        }
    }
}

BOOL CFile::GetStatus(CFileStatus& rStatus) const {
    BY_HANDLE_FILE_INFORMATION info;
    if (m_hFile == hFileNull || !GetFileInformationByHandle(HandleOf(m_hFile), &info)) {
        return FALSE;
    }
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    data.dwFileAttributes = info.dwFileAttributes;
    data.ftCreationTime = info.ftCreationTime;
    data.ftLastAccessTime = info.ftLastAccessTime;
    data.ftLastWriteTime = info.ftLastWriteTime;
    data.nFileSizeHigh = info.nFileSizeHigh;
    data.nFileSizeLow = info.nFileSizeLow;
    FillStatus(data, rStatus);
    rStatus.m_nDevice = info.dwVolumeSerialNumber;
    rStatus.m_nFileId = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    std::wstring wide;
    if (qv::win32::WidePath(m_strFileName, wide)) {
        FullName(wide, m_strFileName, rStatus.m_szFullName);
    } else {
        std::snprintf(rStatus.m_szFullName, sizeof rStatus.m_szFullName, "%s",
                      static_cast<LPCSTR>(m_strFileName));
    }
    return TRUE;
}

BOOL CFile::GetStatus(LPCSTR lpszFileName, CFileStatus& rStatus) {
    std::wstring wide;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!qv::win32::WidePath(lpszFileName, wide) ||
        !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        return FALSE;
    }
    FillStatus(data, rStatus);
    // The identity through a handle that asks for the attributes only (no share mode stands in
    // its way); 0 when the name cannot be opened so.
    rStatus.m_nDevice = 0;
    rStatus.m_nFileId = 0;
    const HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (h != INVALID_HANDLE_VALUE) {
        if (GetFileInformationByHandle(h, &info)) {
            rStatus.m_nDevice = info.dwVolumeSerialNumber;
            rStatus.m_nFileId =
                (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        }
        CloseHandle(h);
    }
    FullName(wide, lpszFileName, rStatus.m_szFullName);
    return TRUE;
}

void CFile::SetStatus(LPCSTR lpszFileName, const CFileStatus& status) {
    std::wstring wide;
    if (!qv::win32::WidePath(lpszFileName, wide)) {
        CFileException::ThrowOsError(lpszFileName == nullptr || lpszFileName[0] == '\0'
                                         ? ERROR_FILE_NOT_FOUND
                                         : ERROR_INVALID_NAME,
                                     lpszFileName);
    }
    const DWORD dwNow = GetFileAttributesW(wide.c_str());
    if (dwNow == INVALID_FILE_ATTRIBUTES) {
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), lpszFileName);
    }
    DWORD dwWanted = (dwNow & ~kKeptAttributes) | (status.m_attribute & kKeptAttributes);
    // Only the settable bits: FILE_ATTRIBUTE_NORMAL stands alone, directory is the file's kind.
    dwWanted &= ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL);
    if (dwWanted == 0) {
        dwWanted = FILE_ATTRIBUTE_NORMAL;
    }
    if (dwWanted != dwNow && !SetFileAttributesW(wide.c_str(), dwWanted)) {
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), lpszFileName);
    }
}

void CFile::Remove(LPCSTR lpszFileName) {
    std::wstring wide;
    if (!qv::win32::WidePath(lpszFileName, wide)) {
        CFileException::ThrowOsError(lpszFileName == nullptr || lpszFileName[0] == '\0'
                                         ? ERROR_FILE_NOT_FOUND
                                         : ERROR_INVALID_NAME,
                                     lpszFileName);
    }
    if (!DeleteFileW(wide.c_str())) {
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), lpszFileName);
    }
}
