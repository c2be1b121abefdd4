// What a command-line program built on the library (the quorvel tool) needs from the platform,
// without including a system header of its own: the command line as UTF-8, whether a stream is
// a terminal, a stop request (Ctrl-C), a pause that such a request ends, and a file's identity.
#ifndef QUORVEL_FRAME_PROGRAMSERVICES_H
#define QUORVEL_FRAME_PROGRAMSERVICES_H

#include <cstdio>

#include "QvPlatform.h"

namespace qv {

// Called first in main. On Windows: replaces argc and argv by the command line in UTF-8 (read
// from the wide command line; the vectors live as long as the process), puts standard output
// and error in binary mode (bytes go out as written: "\n" stays one byte, as on POSIX) and lets
// a console show the terminal's cursor sequences. On POSIX nothing changes.
QV_API void PrepareCommandLineProgram(int& argc, char**& argv);

// TRUE when stream is a terminal: a tty on POSIX, a console on Windows (not the NUL device).
QV_API BOOL IsTerminal(FILE* stream);

// From this call on, Ctrl-C and SIGTERM (on Windows Ctrl-C, Ctrl-Break and closing the console)
// no longer end the process: they are recorded for StopRequested and end a PauseUnlessStopped.
QV_API void CatchStopRequests();
// TRUE once a stop was requested after CatchStopRequests.
QV_API BOOL StopRequested();
// Waits dSeconds (nothing for 0 or less), or less when a stop is requested meanwhile.
QV_API void PauseUnlessStopped(double dSeconds);

// Which file a name or an open file is, and how long: two stamps are of the same file exactly when
// SameFile says so (POSIX: device and inode; Windows: volume serial number and file index); size
// is its length in bytes.
struct FileStamp {
    uint64_t volume = 0;
    uint64_t index = 0;
    uint64_t size = 0;
    bool SameFile(const FileStamp& other) const {
        return volume == other.volume && index == other.index;
    }
};

// The stamp of the file at path, following symbolic links. FALSE when there is none.
QV_API BOOL StampOfFile(LPCSTR path, FileStamp& id);
// The stamp of an open file, by CFile's m_hFile. FALSE when it cannot be read.
QV_API BOOL StampOfOpenFile(int hFile, FileStamp& id);

}  // namespace qv

#endif  // QUORVEL_FRAME_PROGRAMSERVICES_H
