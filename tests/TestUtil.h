// Helpers shared by the test suites: a per-test temporary directory, whole-file reads and
// writes, a guard that restores an environment variable, and child processes (the tool, the
// peers). Header-only; nothing here knows about the library.
#ifndef QUORVEL_TESTS_TESTUTIL_H
#define QUORVEL_TESTS_TESTUTIL_H

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
// The POSIX environment calls the suites use, over msvcrt's (tests/support/TestUtilWin32.cpp).
int setenv(const char* pszName, const char* pszValue, int bOverwrite);
int unsetenv(const char* pszName);
#else
extern char** environ;
#endif

// An operating system's error code where the platforms name it differently: errno's on POSIX,
// GetLastError's on Windows (<winerror.h>).
#if defined(_WIN32)
#define QV_OS_CODE(posix, windows) (windows)
#else
#define QV_OS_CODE(posix, windows) (posix)
#endif

namespace qvtest {

using Bytes = std::vector<unsigned char>;

#if defined(_WIN32)
// A new directory of the name prefix.XXXXXX under the user's temporary folder, its path with
// forward slashes; empty when none could be made (tests/support/TestUtilWin32.cpp).
std::string MakeTempDirectory(const char* pszPrefix);
// The text the bytes are in the ANSI code page, as UTF-8 (what Windows makes of a narrow name).
std::string AnsiToUtf8(const std::string& bytes);
#endif

// A fresh directory under /tmp (on Windows the user's temporary folder), removed with its
// contents when the object goes. Path() is empty when it could not be made.
class TempDir {
  public:
    explicit TempDir(const char* pszPrefix = "qvtest") {
#if defined(_WIN32)
        m_strPath = MakeTempDirectory(pszPrefix);
#else
        std::string pattern = std::string("/tmp/") + pszPrefix + ".XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            m_strPath = pattern;
        }
#endif
    }
    ~TempDir() {
        if (!m_strPath.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_strPath, ec);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool Ok() const {
        return !m_strPath.empty();
    }
    const std::string& Path() const {
        return m_strPath;
    }
    std::string PathOf(const std::string& name) const {
        return m_strPath + "/" + name;
    }
    std::string Of(const std::string& name) const {
        return PathOf(name);
    }

  private:
    std::string m_strPath;
};

// The whole file, or an empty vector when it cannot be read.
inline Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's contents with bytes; false when the file cannot be written.
inline bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

#if defined(_WIN32)
// Writes n bytes at offset into the existing file at path (a sparse hole before them where the
// file system makes one); false when not all were written (tests/support/TestUtilWin32.cpp).
bool WriteAt(const std::string& path, long long offset, const void* p, size_t n);
// Reads up to n bytes at offset; the count read, or -1 when the file cannot be read.
long long ReadAt(const std::string& path, long long offset, void* p, size_t n);
#else
inline bool WriteAt(const std::string& path, long long offset, const void* p, size_t n) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::pwrite(fd, p, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
    return ::close(fd) == 0 && ok;
}
inline long long ReadAt(const std::string& path, long long offset, void* p, size_t n) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
    ::close(fd);
    return got;
}
#endif

inline bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Sets (or, with null, unsets) an environment variable for the guard's lifetime and puts the
// previous value back afterwards.
class ScopedEnv {
  public:
    ScopedEnv(const char* pszName, const char* pszValue) : m_strName(pszName) {
        if (const char* old = getenv(pszName)) {
            m_old = std::string(old);
        }
        if (pszValue != nullptr) {
            setenv(pszName, pszValue, 1);
        } else {
            unsetenv(pszName);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            setenv(m_strName.c_str(), m_old->c_str(), 1);
        } else {
            unsetenv(m_strName.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string m_strName;
    std::optional<std::string> m_old;
};

// A column of a table made byte by byte.
struct TableColumn {
    std::string name;  // up to 10 characters are stored
    char type;
    unsigned width;
    unsigned decimals;
};

// The bytes of a dBASE III table, laid out without the library: header (version 3, last update
// year (since 1900), month and day as given, record count = the rows, header length
// 32 x columns + 33, record length 1 + the widths), one descriptor per column (name, type, offset
// in the row, width, decimals), 0x0D, the rows as given (each its full length, deletion flag
// included), and the 0x1A end byte when bEndByte. Callers change any byte afterwards to make a
// table lie.
inline Bytes TableFileBytes(const std::vector<TableColumn>& cols, const std::vector<Bytes>& rows,
                            const unsigned char (&date)[3], bool bEndByte = true) {
    auto put = [](Bytes& b, size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
        }
    };
    uint32_t recordLength = 1;
    for (const TableColumn& c : cols) {
        recordLength += c.width;
    }
    const size_t headerLength = 32 * cols.size() + 33;
    Bytes b(headerLength, 0);
    b[0] = 3;
    b[1] = date[0];
    b[2] = date[1];
    b[3] = date[2];
    put(b, 4, static_cast<uint32_t>(rows.size()), 4);
    put(b, 8, static_cast<uint32_t>(headerLength), 2);
    put(b, 10, recordLength, 2);
    uint32_t offset = 1;
    for (size_t i = 0; i < cols.size(); ++i) {
        const size_t d = 32 + 32 * i;
        for (size_t k = 0; k < cols[i].name.size() && k < 10; ++k) {
            b[d + k] = static_cast<unsigned char>(cols[i].name[k]);
        }
        b[d + 11] = static_cast<unsigned char>(cols[i].type);
        put(b, d + 12, offset, 4);
        b[d + 16] = static_cast<unsigned char>(cols[i].width);
        b[d + 17] = static_cast<unsigned char>(cols[i].decimals);
        offset += cols[i].width;
    }
    b[headerLength - 1] = 0x0D;
    for (const Bytes& row : rows) {
        b.insert(b.end(), row.begin(), row.end());
    }
    if (bEndByte) {
        b.push_back(0x1A);
    }
    return b;
}

inline std::string ReadFile(const std::string& path) {
    const Bytes b = ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

#if defined(_WIN32)
// The tool (or any program) as a child: standard output through a pipe the test reads,
// standard error into a file, standard input from NUL (tests/support/TestUtilWin32.cpp).
class Child {
  public:
    // argv[0] is the program's path. Standard error goes to errPath (empty: discarded).
    Child(const std::vector<std::string>& argv, const std::string& errPath);
    ~Child();  // ends the child if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const;
    unsigned long Pid() const;
    // The next line of standard output without its newline; false at its end or when no line
    // came within the timeout.
    bool ReadLine(std::string& line, std::chrono::milliseconds timeout);
    // Everything left on standard output, up to its end.
    std::string ReadAll();
    // The exit status.
    int Wait();

  private:
    struct Impl;
    Impl* m_p;
};
#else
// The tool (or any program) as a child: standard output through a pipe the test reads,
// standard error into a file, standard input from /dev/null.
class Child {
  public:
    // argv[0] is searched on PATH when it has no '/'. Standard error goes to errPath (empty:
    // discarded).
    Child(const std::vector<std::string>& argv, const std::string& errPath) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2,
                                         errPath.empty() ? "/dev/null" : errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_fd = fds[0];
    }
    ~Child() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            Wait();
        }
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // The next line of standard output without its newline; false at its end or when no line
    // came within the timeout.
    bool ReadLine(std::string& line, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const size_t nl = m_pending.find('\n');
            if (nl != std::string::npos) {
                line = m_pending.substr(0, nl);
                m_pending.erase(0, nl + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_fd < 0) {
                return false;
            }
            struct pollfd p = {m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char buf[4096];
            const ssize_t n = read(m_fd, buf, sizeof buf);
            if (n <= 0) {
                return false;
            }
            m_pending.append(buf, static_cast<size_t>(n));
        }
    }

    // Everything left on standard output, up to its end.
    std::string ReadAll() {
        std::string out = m_pending;
        m_pending.clear();
        char buf[65536];
        ssize_t n;
        while (m_fd >= 0 && (n = read(m_fd, buf, sizeof buf)) > 0) {
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    // The exit status, or 128 + the signal that ended the child.
    int Wait() {
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_pending;
};
#endif

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program with its arguments to the end; status -1 when it could not be started.
inline RunResult RunProgram(const std::vector<std::string>& argv,
                            const std::string& errPath = std::string()) {
    RunResult result;
    Child child(argv, errPath);
    if (!child.Started()) {
        return result;
    }
    result.out = child.ReadAll();
    result.status = child.Wait();
    if (!errPath.empty()) {
        result.err = ReadFile(errPath);
    }
    return result;
}

}  // namespace qvtest

#endif  // QUORVEL_TESTS_TESTUTIL_H
