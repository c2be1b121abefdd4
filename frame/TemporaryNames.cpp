#include "TemporaryNames.h"

#include <atomic>
#include <cstring>

#include "FileReplace.h"

namespace qv {

namespace {

const char kNameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const size_t kRandomLetters = 6;
const size_t kMaxPidDigits = 10;

bool IsSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

size_t LastSeparator(const std::string& p) {
#ifdef _WIN32
    return p.find_last_of("/\\");
#else
    return p.find_last_of('/');
#endif
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
    const size_t slash = LastSeparator(path);
    if (slash == std::string::npos) {
#ifdef _WIN32
        // "C:name" is relative to drive C's current folder.
        if (path.size() >= 2 && path[1] == ':') {
            return path.substr(0, 2);
        }
#endif
        return ".";
    }
    if (slash == 0) {
        return path.substr(0, 1);
    }
#ifdef _WIN32
    if (slash == 2 && path[1] == ':') {
        return path.substr(0, 3);
    }
#endif
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = LastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinedPath(const std::string& path, const std::string& name) {
    const std::string dir = DirectoryOf(path);
    if (dir == "." && LastSeparator(path) == std::string::npos) {
        return name;
    }
    if (!dir.empty() && (IsSeparator(dir.back()) || dir.back() == ':')) {
        return dir + name;
    }
    return dir + "/" + name;
}

std::string NewTemporaryName(const char* target, const char* tag, unsigned long pid,
                             uint64_t seed) {
    // splitmix64 over the seed and a counter of this process.
    static std::atomic<uint64_t> s_counter{0};
    uint64_t x = seed ^ (static_cast<uint64_t>(pid) << 16) ^
                 (s_counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    std::string s = std::string(target) + "." + tag + "-" + std::to_string(pid) + "-";
    for (size_t i = 0; i < kRandomLetters; ++i) {
        s += kNameLetters[x % (sizeof kNameLetters - 1)];
        x /= sizeof kNameLetters - 1;
    }
    return s;
}

unsigned long ProcessOfTemporaryName(const std::string& name, const std::string& base,
                                     const char* tag) {
    const std::string prefix = base + "." + tag + "-";
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return 0;
    }
    size_t i = prefix.size();
    unsigned long pid = 0;
    const size_t digits = i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i - digits < kMaxPidDigits) {
        pid = pid * 10 + static_cast<unsigned long>(name[i++] - '0');
    }
    if (i == digits || i >= name.size() || name[i] != '-' ||
        name.size() - i - 1 != kRandomLetters) {
        return 0;
    }
    for (size_t k = i + 1; k < name.size(); ++k) {
        if (name[k] == '\0' || std::strchr(kNameLetters, name[k]) == nullptr) {
            return 0;
        }
    }
    return pid;
}

// The platform-neutral part of FileReplace.h.

const char* DescribeFileKind(FileKind kind) {
    switch (kind) {
        case FileKind::kMissing:
            return "no file";
        case FileKind::kRegular:
            return "a regular file";
        case FileKind::kDirectory:
            return "a directory";
        case FileKind::kSymlink:
            return "a symbolic link";
        case FileKind::kFifo:
            return "a FIFO";
        case FileKind::kSocket:
            return "a socket";
        case FileKind::kDevice:
            return "a device";
        case FileKind::kOther:
            break;
    }
    return "not a file that can be looked at";
}

bool PathLeadsTo(LPCSTR path, const CFile& file) {
    FileState named;
    FileState open;
    return StateOfPath(path, true, named) && StateOfFile(file, open) && named.id == open.id;
}

bool IsTemporaryNameOf(const std::string& name, LPCSTR target, LPCSTR tag) {
    return target != nullptr && tag != nullptr &&
           ProcessOfTemporaryName(name, BaseNameOf(target), tag) > 0;
}

}  // namespace qv
