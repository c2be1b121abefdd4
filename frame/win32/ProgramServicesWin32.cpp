// ProgramServices on Windows: the wide command line, consoles, console control events.
// <windows.h> first: <shellapi.h> builds on it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <string>
#include <vector>

#include "ProgramServices.h"
#include "Utf16.h"

namespace qv {

namespace {

std::atomic<bool> g_bStopRequested(false);
// Set when a stop is requested; a pause waits on it. Made by CatchStopRequests.
HANDLE g_hStopEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD dwType) {
    switch (dwType) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            g_bStopRequested = true;
            if (g_hStopEvent != nullptr) {
                SetEvent(g_hStopEvent);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

HANDLE HandleOfStream(FILE* stream) {
    if (stream == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    const int fd = _fileno(stream);
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

BOOL Identify(HANDLE h, FileStamp& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        return FALSE;
    }
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return TRUE;
}

}  // namespace

void PrepareCommandLineProgram(int& argc, char**& argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The cursor sequences of the progress line ("\r\033[K"): Windows 10 consoles follow them
    // when asked to; elsewhere the request fails and nothing changes.
    const HANDLE hErr = GetStdHandle(STD_ERROR_HANDLE);
    DWORD dwMode = 0;
    if (hErr != INVALID_HANDLE_VALUE && GetConsoleMode(hErr, &dwMode)) {
        SetConsoleMode(hErr, dwMode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */);
    }

    static std::vector<std::string> s_args;
    static std::vector<char*> s_argv;
    int nWide = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &nWide);
    if (wide == nullptr) {
        return;  // keep the C runtime's arguments
    }
    s_args.clear();
    for (int i = 0; i < nWide; ++i) {
        s_args.push_back(win32::Utf8Of(wide[i], wcslen(wide[i])));
    }
    LocalFree(wide);
    s_argv.clear();
    for (std::string& a : s_args) {
        s_argv.push_back(&a[0]);
    }
    s_argv.push_back(nullptr);
    argc = nWide;
    argv = s_argv.data();
}

BOOL IsTerminal(FILE* stream) {
    DWORD dwMode = 0;
    const HANDLE h = HandleOfStream(stream);
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &dwMode) ? TRUE : FALSE;
}

void CatchStopRequests() {
    if (g_hStopEvent == nullptr) {
        g_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

BOOL StopRequested() {
    return g_bStopRequested ? TRUE : FALSE;
}

void PauseUnlessStopped(double dSeconds) {
    if (dSeconds <= 0 || g_bStopRequested) {
        return;
    }
    const double dMillis = dSeconds * 1000.0;
    const DWORD dwMillis = dMillis >= 4294967294.0 ? 4294967294u : static_cast<DWORD>(dMillis);
    if (g_hStopEvent != nullptr) {
        WaitForSingleObject(g_hStopEvent, dwMillis);
    } else {
        Sleep(dwMillis);
    }
}

BOOL StampOfFile(LPCSTR path, FileStamp& id) {
    std::wstring wide;
    if (!win32::WidePath(path, wide)) {
        return FALSE;
    }
    // No access asked: the identity is read even while others deny sharing. A directory opens
    // only with backup semantics.
    const HANDLE h =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    const BOOL ok = Identify(h, id);
    CloseHandle(h);
    return ok;
}

BOOL StampOfOpenFile(int hFile, FileStamp& id) {
    return hFile != -1 && Identify(LongToHandle(hFile), id);
}

}  // namespace qv
