// Replacing a file with a repaired copy, as the platform offers it: a hard link that keeps the
// original under another name, an atomic rename over the original, the directory's entries made
// durable, and whether another process holds the file open for writing.
#ifndef QUORVEL_FRAME_FILEREPLACE_H
#define QUORVEL_FRAME_FILEREPLACE_H

#include "QvPlatform.h"

namespace qv {

// A second name for the file at from (a hard link): the original bytes stay reachable after a
// rename replaces from. FALSE when to exists or the link cannot be made (another file system).
QV_API BOOL LinkFile(LPCSTR from, LPCSTR to);
// Moves from over to in one step: a reader sees the old file or the new one, never a mix.
QV_API BOOL RenameFile(LPCSTR from, LPCSTR to);
// Makes the entries of the directory that holds path durable (after a rename or a link).
QV_API BOOL SyncDirectoryOf(LPCSTR path);
// The calling process's id, for names of temporary files no other process picks.
QV_API unsigned long CurrentProcessId();
// How many open descriptors of other processes that this process may look at hold the file at
// path open for writing: 0 when none, -1 when it cannot be told (no /proc).
QV_API int CountOtherWriters(LPCSTR path);

}  // namespace qv

#endif  // QUORVEL_FRAME_FILEREPLACE_H
