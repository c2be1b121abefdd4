// The Windows side of TestUtil.h: temporary directories, the environment calls, child processes.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "TestUtil.h"

// Follows POSIX setenv on top of _putenv_s. A null or empty name, a name holding '=', or a null
// value fails with EINVAL and -1. With bOverwrite zero, a variable that already exists is left
// untouched and the call still returns 0.
int setenv(const char* pszName, const char* pszValue, int bOverwrite) {
    if (pszName == nullptr || pszName[0] == '\0' || std::strchr(pszName, '=') != nullptr ||
        pszValue == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (!bOverwrite && std::getenv(pszName) != nullptr) {
        return 0;
    }
    // msvcrt removes a variable set to the empty text: "NAME= " keeps one, as close as it gets.
    return _putenv_s(pszName, pszValue[0] != '\0' ? pszValue : " ") == 0 ? 0 : -1;
}

// Follows POSIX unsetenv. It checks names the same way setenv does, then removes the variable by
// giving _putenv_s an empty value, which is the same msvcrt behaviour that setenv works around.
int unsetenv(const char* pszName) {
    if (pszName == nullptr || pszName[0] == '\0' || std::strchr(pszName, '=') != nullptr) {
        errno = EINVAL;
        return -1;
    }
    return _putenv_s(pszName, "") == 0 ? 0 : -1;
}

namespace qvtest {

namespace {

// Converts UTF-8 to UTF-16 in two calls: the first, with no buffer, returns the length needed, and
// the second fills a string of exactly that length. Empty input returns at once instead of asking
// for a zero-length conversion.
std::wstring Wide(const std::string& s) {
    if (s.empty()) {
        return std::wstring();
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

// One argument as the C runtime's command-line parser reads it back.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    // An argument is written bare only when it is non-empty and holds no space, tab, newline,
    // vertical tab or quote. An empty argument has to be quoted, or the child's parser would drop
    // it from argv.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    // Backslashes are only counted here, because their meaning depends on the next character.
    // Before a quote each one doubles and one more escapes the quote, so a\"b becomes "a\\\"b",
    // which the parser reads back as a\"b. Before any other character they stay literal.
    size_t nBackslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++nBackslashes;
            continue;
        }
        if (c == L'"') {
            line.append(nBackslashes * 2 + 1, L'\\');
        } else {
            line.append(nBackslashes, L'\\');
        }
        nBackslashes = 0;
        line += c;
    }
    line.append(nBackslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

// Converts text in the ANSI code page to UTF-8 by way of UTF-16, sizing each step before filling
// it. The explicit lengths keep the conversions from adding a terminator.
std::string AnsiToUtf8(const std::string& bytes) {
    if (bytes.empty()) {
        return std::string();
    }
    const int nWide =
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(nWide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &wide[0], nWide);
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), nWide, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), nWide, &utf8[0], n, nullptr, nullptr);
    return utf8;
}

// Tries up to 100 names under the system temp directory, each the prefix, a dot and six characters
// from a-z and 0-9. create_directory reports false for a name that already exists, so an existing
// directory is never taken over. Returns an empty string if the temp directory is unknown or every
// attempt fails.
std::string MakeTempDirectory(const char* pszPrefix) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        return std::string();
    }
    std::random_device seed;
    // XORing in the process id makes two test processes started at the same moment less likely to
    // draw the same names.
    std::mt19937 random(seed() ^ GetCurrentProcessId());
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = std::string(pszPrefix) + ".";
        for (int i = 0; i < 6; ++i) {
            // The -1 leaves out the terminating NUL, giving 36 choices per character.
            name += kChars[random() % (sizeof kChars - 1)];
        }
        const std::filesystem::path dir = base / name;
        if (std::filesystem::create_directory(dir, ec) && !ec) {
            return dir.generic_u8string();
        }
    }
    return std::string();
}

namespace {

// A whole-file operation at an offset through a handle of its own.
template <typename Op>
bool AtOffset(const std::string& path, DWORD dwAccess, long long offset, Op op) {
    // OPEN_EXISTING means the file is never created here. Sharing all three modes keeps other
    // handles the test holds from blocking the open. On this synchronous handle the OVERLAPPED
    // only supplies the position for the single read or write.
    const HANDLE h = CreateFileW(Wide(path).c_str(), dwAccess,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    OVERLAPPED ov = {};
    // Splits the 64-bit offset into two halves, e.g. 0x100000010 gives Offset 0x10 and OffsetHigh
    // 1.
    ov.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset));
    ov.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    const bool ok = op(h, ov);
    return CloseHandle(h) && ok;
}

}  // namespace

// Succeeds only when all n bytes were written at the offset into an existing file.
bool WriteAt(const std::string& path, long long offset, const void* p, size_t n) {
    return AtOffset(path, GENERIC_WRITE, offset, [&](HANDLE h, OVERLAPPED& ov) {
        DWORD put = 0;
        return ::WriteFile(h, p, static_cast<DWORD>(n), &put, &ov) && put == n;
    });
}

// Returns the count read, which may be short, or 0 at the end of the file. ERROR_HANDLE_EOF,
// reported for a read past the end, counts as success. Returns -1 when the open or the read fails.
long long ReadAt(const std::string& path, long long offset, void* p, size_t n) {
    DWORD got = 0;
    const bool ok = AtOffset(path, GENERIC_READ, offset, [&](HANDLE h, OVERLAPPED& ov) {
        return ::ReadFile(h, p, static_cast<DWORD>(n), &got, &ov) ||
               GetLastError() == ERROR_HANDLE_EOF;
    });
    return ok ? static_cast<long long>(got) : -1;
}

// The process handles are valid only while bStarted is true. nStatus holds the exit code once
// bWaited is set. pending keeps bytes taken from the pipe that have not yet been handed out.
struct Child::Impl {
    PROCESS_INFORMATION process = {};
    HANDLE hOut = INVALID_HANDLE_VALUE;  // read end of the child's standard output
    bool bStarted = false;
    bool bWaited = false;
    int nStatus = -1;
    std::string pending;

    // Reads what the pipe holds, waiting up to nMillis for something; false at its end (the
    // child closed it) or when nothing came in time.
    bool ReadSome(DWORD nMillis) {
        // PeekNamedPipe does not block, so this polls every 5 ms. With INFINITE as nMillis the
        // deadline lies about 49 days ahead, so it waits for data or for the end of the pipe. Each
        // success appends at most 64 KiB.
        const ULONGLONG deadline = GetTickCount64() + nMillis;
        for (;;) {
            DWORD nAvailable = 0;
            if (!PeekNamedPipe(hOut, nullptr, 0, nullptr, &nAvailable, nullptr)) {
                return false;  // broken: the writer is gone and everything was read
            }
            if (nAvailable > 0) {
                char buf[65536];
                DWORD nRead = 0;
                const DWORD nAsk = nAvailable < sizeof buf ? nAvailable : sizeof buf;
                if (!::ReadFile(hOut, buf, nAsk, &nRead, nullptr) || nRead == 0) {
                    return false;
                }
                pending.append(buf, nRead);
                return true;
            }
            if (GetTickCount64() >= deadline) {
                return false;
            }
            Sleep(5);
        }
    }
};

// On any failure the Child is left with bStarted false and no output handle. The child's standard
// input is NUL, its output goes to the pipe, and its errors go to errPath (created or truncated)
// or to NUL.
Child::Child(const std::vector<std::string>& argv, const std::string& errPath) : m_p(new Impl) {
    if (argv.empty()) {
        return;
    }
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE hRead = INVALID_HANDLE_VALUE;
    HANDLE hWrite = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&hRead, &hWrite, &inherit, 1 << 16)) {
        return;
    }
    // Only the write end may be inherited: a child holding the read end would keep the pipe open
    // after the child itself exits.
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    const HANDLE hIn = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
    const std::wstring errName = errPath.empty() ? std::wstring(L"NUL") : Wide(errPath);
    const HANDLE hErr = CreateFileW(errName.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::wstring line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) {
            line += L' ';
        }
        AppendQuoted(line, Wide(argv[i]));
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = hIn;
    startup.hStdOutput = hWrite;
    startup.hStdError = hErr;
    // Passed as the application name, so argv[0] is not searched for along PATH and must name the
    // executable with its extension.
    const std::wstring program = Wide(argv[0]);
    m_p->bStarted = CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                   nullptr, &startup, &m_p->process) != FALSE;
    // The parent's copy of the write end is closed at once, so the pipe breaks when the child
    // exits and ReadSome then sees its end.
    CloseHandle(hWrite);
    if (hIn != INVALID_HANDLE_VALUE) {
        CloseHandle(hIn);
    }
    if (hErr != INVALID_HANDLE_VALUE) {
        CloseHandle(hErr);
    }
    if (m_p->bStarted) {
        m_p->hOut = hRead;
    } else {
        CloseHandle(hRead);
    }
}

// A child that was never waited for is killed with exit code 137, then reaped through Wait before
// its handles are closed.
Child::~Child() {
    if (m_p->bStarted && !m_p->bWaited) {
        TerminateProcess(m_p->process.hProcess, 137);
        Wait();
    }
    if (m_p->bStarted) {
        CloseHandle(m_p->process.hProcess);
        CloseHandle(m_p->process.hThread);
    }
    if (m_p->hOut != INVALID_HANDLE_VALUE) {
        CloseHandle(m_p->hOut);
    }
    delete m_p;
}

bool Child::Started() const {
    return m_p->bStarted;
}

unsigned long Child::Pid() const {
    return m_p->bStarted ? m_p->process.dwProcessId : 0;
}

// Hands out the next line without its '\n'; a '\r' before it stays. The pipe is read only while no
// newline is buffered. On a timeout or at the pipe's end it returns false, and any partial text
// stays in pending for ReadAll.
bool Child::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const size_t nl = m_p->pending.find('\n');
        if (nl != std::string::npos) {
            line = m_p->pending.substr(0, nl);
            m_p->pending.erase(0, nl + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_p->hOut == INVALID_HANDLE_VALUE ||
            !m_p->ReadSome(static_cast<DWORD>(left.count()))) {
            return false;
        }
    }
}

// Blocks until the pipe ends, then returns everything buffered, including a last line with no
// newline, and empties the buffer.
std::string Child::ReadAll() {
    if (m_p->hOut != INVALID_HANDLE_VALUE) {
        while (m_p->ReadSome(INFINITE)) {
        }
    }
    std::string out = m_p->pending;
    m_p->pending.clear();
    return out;
}

// Blocks until the child exits and remembers the code, so later calls return the same value.
// Returns -1 if the child never started.
int Child::Wait() {
    if (!m_p->bStarted) {
        return -1;
    }
    if (!m_p->bWaited) {
        WaitForSingleObject(m_p->process.hProcess, INFINITE);
        DWORD dwCode = 0;
        GetExitCodeProcess(m_p->process.hProcess, &dwCode);
        m_p->nStatus = static_cast<int>(dwCode);
        m_p->bWaited = true;
    }
    return m_p->nStatus;
}

}  // namespace qvtest
