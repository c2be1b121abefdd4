// The names FileReplace gives its temporary files, the same on every platform:
// TARGET.TAG-PID-XXXXXX, beside TARGET (PID: the process that made it, in decimal; X: six
// letters and digits). Internal to frame/: the platform sides make the files, this reads and
// makes the names.
#ifndef QUORVEL_FRAME_TEMPORARYNAMES_H
#define QUORVEL_FRAME_TEMPORARYNAMES_H

#include <cstdint>
#include <string>

namespace qv {

// The folder of path ("." when it names none, "/" for a name in the root); on Windows '\\'
// separates too, and a drive's root keeps its separator ("C:\").
std::string DirectoryOf(const std::string& path);
// The last component of path.
std::string BaseNameOf(const std::string& path);
// folder and name joined with the platform's separator; name alone when folder is "." and
// path named no folder.
std::string JoinedPath(const std::string& path, const std::string& name);

// A new temporary name of target and tag for process pid, its six letters drawn from seed
// (mixed with a counter of this process: two calls never draw the same letters in a row).
std::string NewTemporaryName(const char* target, const char* tag, unsigned long pid, uint64_t seed);
// The process id in name (a file name without folder) when it is a temporary name of base
// (a target's file name) and tag; 0 when it is none.
unsigned long ProcessOfTemporaryName(const std::string& name, const std::string& base,
                                     const char* tag);

}  // namespace qv

#endif  // QUORVEL_FRAME_TEMPORARYNAMES_H
