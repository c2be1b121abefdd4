// Making new files and putting them in place, as the platform offers it: what a name leads to,
// the identity of a file, new files made only where no name exists yet (never through a link)
// under temporary names that the next run recognises when a crash leaves them behind, a file's
// owner, group, permissions and extended attributes given to another, hard links, atomic
// renames, and the directory's entries made durable.
//
// Failures are results (FALSE, with the cause and OS error in *pError when given, through
// CFileException's one mapping); nothing here raises.
#ifndef QUORVEL_FRAME_FILEREPLACE_H
#define QUORVEL_FRAME_FILEREPLACE_H

#include <cstdint>
#include <string>
#include <vector>

#include "CFile.h"
#include "QvPlatform.h"

namespace qv {

// What a name in the file system is.
enum class FileKind : int {
    kMissing,  // no such name (or a link that leads nowhere, when links are followed)
    kRegular,
    kDirectory,
    kSymlink,  // only when links are not followed
    kFifo,
    kSocket,
    kDevice,
    kOther,  // cannot be looked at (a folder on the way without search permission), or unknown
};

// The kind of path; with bFollowLink false a symbolic link is kSymlink, else what it leads to.
// Opens nothing, so it never waits.
QV_API FileKind KindOfPath(LPCSTR path, bool bFollowLink);
// "a regular file", "a directory", "a symbolic link", "a FIFO", "a socket", "a device", ...
QV_API const char* DescribeFileKind(FileKind kind);
// The text of the symbolic link at path, as stored; empty when path is no link.
QV_API std::string LinkText(LPCSTR path);

// The identity of a file: the same for every name and descriptor of one file, different for
// two files that exist at the same time.
struct FileIdentity {
    uint64_t nVolume = 0;
    uint64_t nIndex = 0;
    bool operator==(const FileIdentity& o) const {
        return nVolume == o.nVolume && nIndex == o.nIndex;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// A look at a file: what changes when anybody writes to it, renames it or links it.
struct FileState {
    FileIdentity id;
    uint64_t nSize = 0;
    int64_t nModifiedNs = 0;  // last change of the contents, ns since 1970
    int64_t nChangedNs = 0;   // last change of the contents or the status (names, permissions)
    uint64_t nLinks = 0;      // names the file has
    bool operator==(const FileState& o) const {
        return id == o.id && nSize == o.nSize && nModifiedNs == o.nModifiedNs &&
               nChangedNs == o.nChangedNs && nLinks == o.nLinks;
    }
    bool operator!=(const FileState& o) const { return !(*this == o); }
};

// The state of the file open on file; FALSE when none is open.
QV_API BOOL StateOfFile(const CFile& file, FileState& state);
// The state of the file at path (with bFollowLink false, of the name itself); FALSE when there
// is none.
QV_API BOOL StateOfPath(LPCSTR path, bool bFollowLink, FileState& state);
// Whether path (links followed) leads to the file open on file now.
QV_API bool PathLeadsTo(LPCSTR path, const CFile& file);

// Creates a new file beside target, named target.TAG-PID-XXXXXX (PID: this process, X: six
// random letters and digits), only where no name exists (O_CREAT | O_EXCL | O_NOFOLLOW: never
// an existing file, never through a link), with the permission bits nMode less the process's
// umask, and opens it for reading and writing on file. FALSE, with the cause of the last try
// in *pError, when no such file can be made.
QV_API BOOL CreateTemporaryFile(LPCSTR target, LPCSTR tag, unsigned nMode, CFile& file,
                                CFileException* pError);
// Gives the file at from a second name target.TAG-PID-XXXXXX (a hard link, made only where no
// name exists), in name. FALSE, with the cause in *pError, when it cannot be made.
QV_API BOOL LinkToTemporaryName(LPCSTR from, LPCSTR target, LPCSTR tag, std::string& name,
                                CFileException* pError);
// Whether name (a file name without folder) is one of the temporary names of target and tag.
QV_API bool IsTemporaryNameOf(const std::string& name, LPCSTR target, LPCSTR tag);
// Temporary names of target and tag (as CreateTemporaryFile makes them) whose process is no
// longer running are leftovers of a run that ended before it removed them: removes each (a
// directory of such a name stays) and appends the names removed to removed. A name whose
// process runs is another run's, and stays.
QV_API void RemoveStaleTemporaries(LPCSTR target, LPCSTR tag, std::vector<std::string>& removed);

// Gives the file open on to the extended attributes, owner, group and permission bits of the
// file open on from. FALSE, with the cause in *pError, when the permissions cannot be set, or
// the owner or group cannot be given (only the super-user may give a file away) and bOwner
// says they must be (else the file keeps its own and gets the permissions all the same).
// Extended attributes the file system or the caller's rights refuse are passed over.
QV_API BOOL CopyAccess(const CFile& from, CFile& to, bool bOwner, CFileException* pError);
// Cuts (or extends with zeros) the file open on file to nLength bytes.
QV_API BOOL TruncateFile(CFile& file, ULONGLONG nLength, CFileException* pError);

// A second name to for the file at from (a hard link): the original bytes stay reachable after
// a rename replaces from. FALSE when to exists (also as a link that leads nowhere) or the link
// cannot be made (another file system).
QV_API BOOL LinkFile(LPCSTR from, LPCSTR to, CFileException* pError = nullptr);
// Moves from over to in one step: a reader sees the old file or the new one, never a mix. A
// symbolic link at to is replaced, not followed.
QV_API BOOL RenameFile(LPCSTR from, LPCSTR to, CFileException* pError = nullptr);
// Puts the file named from at to in one step: over whatever is there when bReplace (as
// RenameFile), else only when no name to exists (FALSE, OS error EEXIST, when one does).
QV_API BOOL PublishFile(LPCSTR from, LPCSTR to, bool bReplace, CFileException* pError);
// Removes the name path when it names the file of identity id, and only then (a file someone
// else has put at the name stays). FALSE when nothing was removed.
QV_API BOOL RemoveIfSame(LPCSTR path, const FileIdentity& id);
// Makes the entries of the directory that holds path durable (after a rename or a link).
QV_API BOOL SyncDirectoryOf(LPCSTR path);
// The calling process's id.
QV_API unsigned long CurrentProcessId();

// Whether a failure reported above was that the name exists already (EEXIST; on Windows
// ERROR_FILE_EXISTS or ERROR_ALREADY_EXISTS).
QV_API bool NameTaken(const CFileException& error);
// The system's text for an OS error of CFileException (strerror; on Windows FormatMessage, in
// UTF-8); empty for none (0 or -1).
QV_API std::string DescribeOsError(LONG lOsError);

}  // namespace qv

#endif  // QUORVEL_FRAME_FILEREPLACE_H
