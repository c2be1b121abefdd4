// FileReplace on Windows: CreateHardLinkW, a rename that replaces the target, and the "open for
// writing elsewhere" question answered by the share modes.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "FileReplace.h"
#include "Utf16.h"

namespace qv {

namespace {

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
    const HANDLE h = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    const size_t nBytes = to.size() * sizeof(WCHAR);
    std::vector<unsigned char> buf(sizeof(RenameInfoEx) + nBytes, 0);
    RenameInfoEx* info = reinterpret_cast<RenameInfoEx*>(buf.data());
    info->Flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nBytes);
    std::memcpy(info->FileName, to.c_str(), nBytes);
    const BOOL ok =
        SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRenameInfoEx),
                                   info, static_cast<DWORD>(buf.size()));
    CloseHandle(h);
    return ok != FALSE;
}

}  // namespace

unsigned long CurrentProcessId() {
    return static_cast<unsigned long>(GetCurrentProcessId());
}

BOOL LinkFile(LPCSTR from, LPCSTR to) {
    std::wstring wideFrom;
    std::wstring wideTo;
    return win32::WidePath(from, wideFrom) && win32::WidePath(to, wideTo) &&
                   CreateHardLinkW(wideTo.c_str(), wideFrom.c_str(), nullptr)
               ? TRUE
               : FALSE;
}

BOOL RenameFile(LPCSTR from, LPCSTR to) {
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!win32::WidePath(from, wideFrom) || !win32::WidePath(to, wideTo)) {
        return FALSE;
    }
    if (RenamePosix(wideFrom, wideTo)) {
        return TRUE;
    }
    // Write-through: the call returns when the rename is on the disk.
    return MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? TRUE
               : FALSE;
}

// NTFS journals its directory entries and RenameFile writes through: nothing is left to make
// durable. TRUE when the directory that holds path exists.
BOOL SyncDirectoryOf(LPCSTR path) {
    std::wstring wide;
    if (!win32::WidePath(path, wide)) {
        return FALSE;
    }
    const size_t slash = wide.find_last_of(L"/\\");
    std::wstring dir = slash == std::wstring::npos ? std::wstring(L".") : wide.substr(0, slash + 1);
    const DWORD attributes = GetFileAttributesW(dir.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? TRUE
                                                                                            : FALSE;
}

// Windows tells no process which others hold a file, but its share modes answer the question:
// an open that denies writing (shares reading and deleting only) fails with a sharing violation
// exactly while some handle has the file open for writing (or denies reading). The answer is then
// 1, "at least one"; it cannot tell this process's own handles from others'.
int CountOtherWriters(LPCSTR path) {
    std::wstring wide;
    if (!win32::WidePath(path, wide)) {
        return -1;
    }
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return 0;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : -1;
}

}  // namespace qv
