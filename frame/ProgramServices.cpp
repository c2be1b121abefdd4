#include "ProgramServices.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace qv {

namespace {

volatile sig_atomic_t g_nStopSignal = 0;

extern "C" void OnStopSignal(int nSignal) {
    g_nStopSignal = nSignal;
}

void Fill(const struct stat& st, FileStamp& id) {
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<uint64_t>(st.st_size);
}

}  // namespace

void PrepareCommandLineProgram(int& /*argc*/, char**& /*argv*/) {}

BOOL IsTerminal(FILE* stream) {
    return stream != nullptr && ::isatty(fileno(stream)) == 1 ? TRUE : FALSE;
}

void CatchStopRequests() {
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a signal cuts a pause short
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

BOOL StopRequested() {
    return g_nStopSignal != 0 ? TRUE : FALSE;
}

void PauseUnlessStopped(double dSeconds) {
    if (dSeconds <= 0 || g_nStopSignal != 0) {
        return;
    }
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(dSeconds);
    ts.tv_nsec = static_cast<long>((dSeconds - static_cast<double>(ts.tv_sec)) * 1e9);
    // A caught signal ends the sleep with EINTR.
    nanosleep(&ts, nullptr);
}

BOOL StampOfFile(LPCSTR path, FileStamp& id) {
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0) {
        return FALSE;
    }
    Fill(st, id);
    return TRUE;
}

BOOL StampOfOpenFile(int hFile, FileStamp& id) {
    struct stat st;
    if (hFile < 0 || ::fstat(hFile, &st) != 0) {
        return FALSE;
    }
    Fill(st, id);
    return TRUE;
}

}  // namespace qv
