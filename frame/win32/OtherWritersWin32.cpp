// Whether other processes write to a file, on Windows: its share modes answer.
//
// Windows keeps no lease, and tells no process which others hold a file; but an open that
// shares reading and deleting only (deny-write) fails with a sharing violation exactly while
// some handle has the file open for writing, and while it is held, every open for writing fails
// the same way. The "lease" here is such a handle: taken, it keeps every writer out (they are
// refused, not kept waiting as on Linux) until it is released; renames over the file stay
// possible (FILE_SHARE_DELETE), so a repair still puts its copy in place.
#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "OtherWriters.h"
#include "Utf16.h"

namespace qv {

namespace {

const DWORD kDenyWrite = FILE_SHARE_READ | FILE_SHARE_DELETE;

// The deny-write handle of each leased CFile.
std::mutex& LeaseMutex() {
    static std::mutex* s_mutex = new std::mutex;  // never destroyed: used until the end
    return *s_mutex;
}

std::map<const CFile*, HANDLE>& Leases() {
    static auto* s_leases = new std::map<const CFile*, HANDLE>;
    return *s_leases;
}

}  // namespace

LeaseOutcome TakeReadLease(CFile& file) {
    if (!file.IsOpen()) {
        return LeaseOutcome::kUnavailable;
    }
    // The same file as the one open, whatever its name leads to now.
    const HANDLE h = ReOpenFile(LongToHandle(file.m_hFile), GENERIC_READ, kDenyWrite, 0);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION ? LeaseOutcome::kWriters
                                                         : LeaseOutcome::kUnavailable;
    }
    std::lock_guard<std::mutex> lock(LeaseMutex());
    HANDLE& held = Leases()[&file];
    if (held != nullptr) {
        CloseHandle(held);
    }
    held = h;
    return LeaseOutcome::kHeld;
}

// No writer waits: while the deny-write handle is held, none can open the file at all.
bool WritersWaiting(const CFile& file) {
    std::lock_guard<std::mutex> lock(LeaseMutex());
    return !file.IsOpen() || Leases().count(&file) == 0;
}

void ReleaseLease(CFile& file) {
    std::lock_guard<std::mutex> lock(LeaseMutex());
    const auto it = Leases().find(&file);
    if (it != Leases().end()) {
        CloseHandle(it->second);
        Leases().erase(it);
    }
}

// 1, "at least one", while some handle has the file open for writing: the share modes cannot
// tell how many, nor this process's own handles from others'.
int CountOtherWriters(LPCSTR path) {
    std::wstring wide;
    if (!win32::WidePath(path, wide)) {
        return -1;
    }
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, kDenyWrite, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return 0;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : -1;
}

}  // namespace qv
