#include "FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qv {

namespace {

std::string DirectoryOf(const char* path) {
    const std::string p(path);
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : p.substr(0, slash);
}

// The access mode of descriptor fd of process pid, from /proc/PID/fdinfo/FD ("flags: 0100002"
// in octal); -1 when it cannot be read.
int AccessModeOf(const std::string& pid, const char* fd) {
    const std::string info = "/proc/" + pid + "/fdinfo/" + fd;
    FILE* f = fopen(info.c_str(), "re");
    if (f == nullptr) {
        return -1;
    }
    char line[128];
    int mode = -1;
    while (fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "flags:", 6) == 0) {
            mode = static_cast<int>(std::strtol(line + 6, nullptr, 8) & O_ACCMODE);
            break;
        }
    }
    fclose(f);
    return mode;
}

}  // namespace

unsigned long CurrentProcessId() {
    return static_cast<unsigned long>(::getpid());
}

BOOL LinkFile(LPCSTR from, LPCSTR to) {
    return from != nullptr && to != nullptr && ::link(from, to) == 0 ? TRUE : FALSE;
}

BOOL RenameFile(LPCSTR from, LPCSTR to) {
    return from != nullptr && to != nullptr && ::rename(from, to) == 0 ? TRUE : FALSE;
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

int CountOtherWriters(LPCSTR path) {
    struct stat target;
    if (path == nullptr || ::stat(path, &target) != 0) {
        return -1;
    }
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return -1;
    }
    const std::string self = std::to_string(::getpid());
    int writers = 0;
    while (const struct dirent* p = ::readdir(proc)) {
        if (p->d_name[0] < '1' || p->d_name[0] > '9' || self == p->d_name) {
            continue;
        }
        const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (fds == nullptr) {
            continue;  // gone, or not ours to look at
        }
        while (const struct dirent* e = ::readdir(fds)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            struct stat st;
            if (::stat((fdDir + "/" + e->d_name).c_str(), &st) != 0 || st.st_dev != target.st_dev ||
                st.st_ino != target.st_ino) {
                continue;
            }
            const int mode = AccessModeOf(p->d_name, e->d_name);
            if (mode == O_WRONLY || mode == O_RDWR) {
                ++writers;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return writers;
}

}  // namespace qv
