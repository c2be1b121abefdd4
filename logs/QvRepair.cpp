#include "QvRepair.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "CFileStatus.h"
#include "DbfHeader.h"
#include "FileReplace.h"
#include "OtherWriters.h"
#include "ZDbfFile.h"

namespace qv {

namespace {

const size_t kCopyBlock = 1 << 20;

// The first row at or after nFrom (and before nRows) that begins with the end byte: rows from
// there on were left by a writer that another one's end byte cut off. nRows when there is none.
uint64_t FirstRowAfterAnEndByte(CFile& file, const TableInfo& info, uint64_t nFrom,
                                uint64_t nRows) {
    for (uint64_t r = nFrom; r < nRows; ++r) {
        BYTE flag = 0;
        file.Seek(static_cast<LONGLONG>(info.nHeaderLength + r * info.nRecordLength), CFile::begin);
        if (file.Read(&flag, 1) == 1 && flag == ZDbfFile::kEofMarker) {
            return r;
        }
    }
    return nRows;
}

std::string Plural(uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Copies bytes [nFrom, nFrom + nBytes) of src to the end of dst, asking keepGoing before each
// block; false when it said no.
bool CopyBytes(CFile& src, CFile& dst, uint64_t nFrom, uint64_t nBytes,
               const std::function<bool()>& keepGoing) {
    std::unique_ptr<BYTE[]> block(new BYTE[kCopyBlock]);
    src.Seek(static_cast<LONGLONG>(nFrom), CFile::begin);
    while (nBytes > 0) {
        if (!keepGoing()) {
            return false;
        }
        const UINT n = static_cast<UINT>(std::min<uint64_t>(nBytes, kCopyBlock));
        if (src.Read(block.get(), n) != n) {
            AfxThrowFileException(CFileException::endOfFile, -1, nullptr);
        }
        dst.Write(block.get(), n);
        nBytes -= n;
    }
    return true;
}

std::string Describe(const CFileException& error) {
    if (error.m_lOsError > 0) {
        return DescribeOsError(error.m_lOsError);
    }
    return DescribeOpenFailure(error.m_cause);
}

// A file the repair made: its name is removed on every way out unless it is kept.
struct MadeFile {
    std::string name;
    FileIdentity id;
    bool bKeep = false;

    MadeFile() = default;
    MadeFile(const MadeFile&) = delete;
    MadeFile& operator=(const MadeFile&) = delete;
    ~MadeFile() {
        if (!bKeep && !name.empty()) {
            RemoveIfSame(name.c_str(), id);
        }
    }
    void Take(const std::string& n, const FileIdentity& i) {
        name = n;
        id = i;
    }
};

// Leases given up on every way out.
struct LeaseHolder {
    CFile* pFile = nullptr;
    LeaseHolder() = default;
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;
    ~LeaseHolder() {
        if (pFile != nullptr) {
            ReleaseLease(*pFile);
        }
    }
};

enum class Outcome { kDone, kNothing, kRefused, kChanged };

const char kWriterCame[] =
    "a process asked to open the table for writing during the repair: not repaired";

const int kAttempts = 3;

bool SamePlan(const RepairPlan& a, const RepairPlan& b) {
    return a.bNeeded == b.bNeeded && a.nNewCount == b.nNewCount && a.nKeepBytes == b.nKeepBytes &&
           a.nMovedBytes == b.nMovedBytes && a.nFileSize == b.nFileSize;
}

// The kind of the name a repair is asked for, as a refusal; empty for a regular file.
std::string RefusalForKind(const char* pszPath) {
    const FileKind kind = KindOfPath(pszPath, false);
    switch (kind) {
        case FileKind::kRegular:
            return std::string();
        case FileKind::kSymlink:
            // Repairing through the link would replace files in another folder, one an
            // attacker who can plant links here may name; the link itself would be replaced by
            // a regular file. The table it leads to is repaired by its own name.
            return "is a symbolic link (to " + LinkText(pszPath) +
                   "): not repaired; repair the table it leads to by that name";
        case FileKind::kMissing:
            return DescribeOpenFailure(CFileException::fileNotFound);
        case FileKind::kOther:
            return DescribeOpenFailure(CFileException::accessDenied);
        default:
            return std::string("is ") + DescribeFileKind(kind) + ", not a table file";
    }
}

// Removes what interrupted repairs left beside the table: temporary copies whose process has
// ended, and a backup name that is another name of the table itself (a repair that stopped
// after it linked the original and before the rename). False, with the reason, when the backup
// name is taken by another file.
bool RemoveLeftovers(const std::string& path, const std::string& backup, const CFile& table,
                     RepairResult& result, std::string& reason) {
    std::vector<std::string> removed;
    RemoveStaleTemporaries(path.c_str(), "repair", removed);
    for (const std::string& name : removed) {
        result.notes.push_back("removed " + name + ", left by an interrupted repair");
    }
    if (backup.empty() || KindOfPath(backup.c_str(), false) == FileKind::kMissing) {
        return true;
    }
    FileState mine;
    FileState there;
    if (StateOfFile(table, mine) && StateOfPath(backup.c_str(), false, there) &&
        there.id == mine.id && RemoveIfSame(backup.c_str(), mine.id)) {
        result.notes.push_back("removed " + backup +
                               ", another name of the table itself that an interrupted repair "
                               "left");
        return true;
    }
    reason = "the backup " + backup +
             " exists already: not repaired; move it away, or keep the original under "
             "another name (or not at all)";
    return false;
}

Outcome Attempt(const char* pszPath, const RepairPlan* pExpected, const RepairOptions& options,
                RepairResult& result, std::string& reason) {
    result = RepairResult();
    const std::string path(pszPath);
    const std::string backup =
        options.pszBackupSuffix != nullptr ? path + options.pszBackupSuffix : std::string();

    // Planned first without a lease: a table that needs nothing is not held up.
    TableInfo info;
    RepairPlan plan;
    if (!InspectTable(pszPath, info, reason) || !PlanRepair(pszPath, info, plan, reason)) {
        return Outcome::kRefused;
    }
    if (pExpected == nullptr && !plan.bNeeded) {
        result.plan = plan;
        return Outcome::kNothing;
    }
    reason = RefusalForKind(pszPath);
    if (!reason.empty()) {
        return Outcome::kRefused;
    }
    CFile src;
    CFileException error(CFileException::none, -1, nullptr);
    if (!src.Open(pszPath, ZDbfFile::kOpenRead, &error)) {
        reason = DescribeOpenFailure(error.m_cause);
        return Outcome::kRefused;
    }
    FileState original;
    StateOfFile(src, original);
    if (!RemoveLeftovers(path, backup, src, result, reason)) {
        return Outcome::kRefused;
    }
    if (!result.notes.empty()) {
        // Opened again: on Windows a name removed while the file is open is gone only when
        // the file is closed, and would still count among its names.
        src.Abort();
        if (!src.Open(pszPath, ZDbfFile::kOpenRead, &error)) {
            reason = DescribeOpenFailure(error.m_cause);
            return Outcome::kRefused;
        }
    }
    StateOfFile(src, original);
    if (original.nLinks > 1) {
        // A rename would leave the other names with the damaged table, and a writer using them
        // would write to it.
        reason = "has " + std::to_string(original.nLinks) +
                 " names (hard links): not repaired; the others would keep the damaged table";
        return Outcome::kRefused;
    }

    // No writer, for the whole repair.
    LeaseHolder lease;
    const LeaseOutcome leased = TakeReadLease(src);
    if (leased == LeaseOutcome::kWriters) {
        // Perhaps a logger in the middle of appending a row: tried again.
        reason = "another process has the table open for writing: not repaired";
        return Outcome::kChanged;
    }
    const bool bLease = leased == LeaseOutcome::kHeld;
    if (bLease) {
        lease.pFile = &src;
    } else {
        const int writers = CountOtherWriters(pszPath);
        if (writers > 0) {
            reason = "another process has the table open for writing: not repaired";
            return Outcome::kRefused;
        }
        if (writers < 0 && !options.bForce) {
            reason =
                "cannot tell whether another process has the table open for writing (no lease "
                "on this file, and other processes' descriptors are hidden from this user): not "
                "repaired; stop the programs that write to it and repair with --force";
            return Outcome::kRefused;
        }
    }
    auto unchanged = [&]() { return !bLease || !WritersWaiting(src); };

    // The plan again, now that no writer can change the table unseen.
    FileState planned;
    if (!InspectTable(pszPath, info, reason) || !PlanRepair(pszPath, info, plan, reason)) {
        return Outcome::kRefused;
    }
    if (!StateOfFile(src, planned) || planned.nSize != info.nFileSize ||
        !PathLeadsTo(pszPath, src) || !unchanged()) {
        reason = unchanged() ? "the table changed while it was planned: not repaired" : kWriterCame;
        return Outcome::kChanged;
    }
    if (pExpected != nullptr && !SamePlan(plan, *pExpected)) {
        reason = "the table changed since the plan was made: not repaired";
        return Outcome::kChanged;
    }
    result.plan = plan;
    if (!plan.bNeeded) {
        return Outcome::kNothing;
    }

    MadeFile partial;
    MadeFile copy;
    MadeFile original2;  // the original's second name: the backup, or a temporary one
    bool bCopied = false;
    std::string access;
    try {
        // The moved bytes first: nothing leaves the table before they are safe.
        if (plan.nMovedBytes > 0) {
            CFile out;
            FileState made;
            if (!CreateTemporaryFile(pszPath, "repair", 0600, out, &error) ||
                !StateOfFile(out, made)) {
                reason = "cannot write beside the table (" + Describe(error) + ")";
                return Outcome::kRefused;
            }
            partial.Take(out.GetFilePath().GetString(), made.id);
            if (!CopyBytes(src, out, plan.nKeepBytes, plan.nMovedBytes, unchanged)) {
                reason = kWriterCame;
                return Outcome::kChanged;
            }
            if (!CopyAccess(src, out, true, &error)) {
                access = Describe(error);
            }
            out.Flush();
            out.Close();
        }
        CFile out;
        FileState made;
        if (access.empty()) {
            if (!CreateTemporaryFile(pszPath, "repair", 0600, out, &error) ||
                !StateOfFile(out, made)) {
                reason = "cannot write beside the table (" + Describe(error) + ")";
                return Outcome::kRefused;
            }
            copy.Take(out.GetFilePath().GetString(), made.id);
            if (!CopyAccess(src, out, true, &error)) {
                access = Describe(error);
            }
        }
        if (access.empty()) {
            if (!CopyBytes(src, out, 0, plan.nKeepBytes, unchanged)) {
                reason = kWriterCame;
                return Outcome::kChanged;
            }
            const BYTE end = ZDbfFile::kEofMarker;
            out.Write(&end, 1);
            // The header's record count, bytes 4 to 7.
            DbfHeader header;
            src.Seek(0, CFile::begin);
            src.Read(header.m_bytes, DbfHeader::kSize);
            header.SetNumRecords(plan.nNewCount);
            out.Seek(0, CFile::begin);
            out.Write(header.m_bytes, DbfHeader::kSize);
            out.Flush();
            out.Close();
            bCopied = true;
        }
    } catch (CException* e) {
        e->Delete();
    } catch (const std::bad_alloc&) {
    }
    if (!access.empty()) {
        reason = "cannot give the repaired copy the table's owner, group and permissions (" +
                 access + "): not repaired";
        return Outcome::kRefused;
    }
    if (!bCopied) {
        reason = "the repaired copy could not be written";
        return Outcome::kRefused;
    }

    // The copy leased too, once it is closed: a writer that opens it between the rename and a
    // rename back is held off as well.
    CFile copyRead;
    LeaseHolder copyLease;
    FileState copyState;
    if (copyRead.Open(copy.name.c_str(), ZDbfFile::kOpenRead) && StateOfFile(copyRead, copyState) &&
        copyState.id == copy.id && TakeReadLease(copyRead) == LeaseOutcome::kHeld) {
        copyLease.pFile = &copyRead;
    }

    // The last look before anything is put in place.
    FileState now;
    FileState named;
    if (!unchanged()) {
        reason = kWriterCame;
        return Outcome::kChanged;
    }
    if (!StateOfFile(src, now) || now != planned || !StateOfPath(pszPath, false, named) ||
        named.id != original.id || (!bLease && CountOtherWriters(pszPath) > 0)) {
        reason = "the table changed during the repair: not repaired";
        return Outcome::kChanged;
    }
    if (!partial.name.empty()) {
        std::string name = path + ".partial";
        for (int n = 1;; ++n) {
            if (LinkFile(partial.name.c_str(), name.c_str(), &error)) {
                break;
            }
            if (!NameTaken(error) || n > 9999) {
                reason = "cannot keep the moved bytes as " + name + " (" + Describe(error) +
                         "): not repaired";
                return Outcome::kRefused;
            }
            name = path + ".partial." + std::to_string(n);
        }
        result.partialPath = name;
        // The temporary name goes; the .partial name stays unless the repair is undone.
        RemoveIfSame(partial.name.c_str(), partial.id);
        partial.name = name;
    }
    std::string second = backup;
    if (!backup.empty()) {
        if (!LinkFile(pszPath, backup.c_str(), &error)) {
            reason = NameTaken(error) ? "the backup " + backup + " exists already: not repaired"
                                      : "cannot keep the original as " + backup + " (" +
                                            Describe(error) + "): not repaired";
            return Outcome::kRefused;
        }
    } else if (!LinkToTemporaryName(pszPath, pszPath, "repair", second, &error)) {
        reason =
            "cannot keep the original under a second name (" + Describe(error) + "): not repaired";
        return Outcome::kRefused;
    }
    FileState kept;
    if (!StateOfPath(second.c_str(), false, kept) || kept.id != original.id) {
        // The name was swapped between the last look and the link.
        if (StateOfPath(second.c_str(), false, kept)) {
            RemoveIfSame(second.c_str(), kept.id);
        }
        reason = "the table changed during the repair: not repaired";
        return Outcome::kChanged;
    }
    original2.Take(second, original.id);
    if (!RenameFile(copy.name.c_str(), pszPath, &error)) {
        reason = "cannot put the repaired copy in place (" + Describe(error) + "): not repaired";
        return Outcome::kRefused;
    }
    copy.bKeep = true;  // it is the table now

    // A writer whose open looked the name up just before the rename reaches the old file's
    // lease now: the original goes back in place, and it writes there.
    std::this_thread::sleep_for(std::chrono::milliseconds(options.nSettleMilliseconds));
    if (!unchanged() || (!bLease && (!StateOfFile(src, now) || now.nSize != planned.nSize ||
                                     now.nModifiedNs != planned.nModifiedNs))) {
        if (RenameFile(second.c_str(), pszPath, &error)) {
            original2.name.clear();  // the table again
            reason =
                "a process asked to open the table for writing as the repaired copy was put "
                "in place: the original is back, not repaired";
            return Outcome::kChanged;
        }
        original2.bKeep = true;
        partial.bKeep = true;
        reason =
            "a process asked to open the table for writing as the repaired copy was put in "
            "place, and the original could not be put back: it is " +
            second + ", with what that process wrote";
        result.backupPath = second;
        return Outcome::kRefused;
    }
    partial.bKeep = true;
    original2.bKeep = !backup.empty();
    if (!backup.empty()) {
        result.backupPath = backup;
    }
    SyncDirectoryOf(pszPath);
    return Outcome::kDone;
}

}  // namespace

bool PlanRepair(const char* pszPath, const TableInfo& info, RepairPlan& plan, std::string& reason) {
    plan = RepairPlan();
    plan.nFileSize = info.nFileSize;
    if (info.Fatal()) {
        reason = "the table engine refuses it (" + info.FatalReason() + "): not repaired";
        return false;
    }
    if (info.nFileSize < info.nHeaderLength) {
        reason = "the file ends before its rows begin: not repaired";
        return false;
    }
    try {
        CFile file;
        CFileException error(CFileException::none, -1, nullptr);
        if (!file.Open(pszPath, ZDbfFile::kOpenRead, &error)) {
            reason = DescribeOpenFailure(error.m_cause);
            return false;
        }
        const uint64_t nCounted =
            std::min<uint64_t>(info.nRecordCount < 0 ? 0 : info.nRecordCount, info.nRowsPresent);
        const uint64_t nRows = FirstRowAfterAnEndByte(file, info, nCounted, info.nRowsPresent);
        plan.nKeepBytes = info.nHeaderLength + nRows * info.nRecordLength;
        plan.nNewCount = static_cast<int32_t>(std::min<uint64_t>(nRows, INT32_MAX));

        // What follows the rows kept: the end byte alone is as it should be, and surplus end
        // bytes are no data; anything else is moved out.
        const uint64_t nAfter = info.nFileSize - plan.nKeepBytes;
        std::unique_ptr<BYTE[]> tail;
        uint64_t nEndBytes = 0;
        if (nAfter > 0 && nAfter <= kCopyBlock) {
            tail.reset(new BYTE[nAfter]);
            file.Seek(static_cast<LONGLONG>(plan.nKeepBytes), CFile::begin);
            const UINT got = file.Read(tail.get(), static_cast<UINT>(nAfter));
            while (nEndBytes < got && tail[nEndBytes] == ZDbfFile::kEofMarker) {
                ++nEndBytes;
            }
        }
        file.Close();

        if (info.nRecordCount != plan.nNewCount) {
            plan.actions.push_back("set the record count from " +
                                   std::to_string(info.nRecordCount) + " to " +
                                   std::to_string(plan.nNewCount));
        }
        if (nRows < info.nRowsPresent) {
            plan.actions.push_back("move " + Plural(info.nRowsPresent - nRows, "row") +
                                   " left after an end byte 0x1A by an earlier writer out of the "
                                   "table");
        }
        if (nAfter == 0) {
            if (nRows > 0 || info.nRecordCount != 0) {
                plan.actions.push_back("add the end byte 0x1A after the last row");
            }
        } else if (nEndBytes == nAfter) {
            if (nEndBytes > 1) {
                plan.actions.push_back("remove " + Plural(nEndBytes - 1, "surplus end byte"));
            }
        } else {
            plan.nMovedBytes = nAfter;
            if (nRows == info.nRowsPresent && nEndBytes == 0) {
                plan.actions.push_back("move the last row, cut short at " +
                                       Plural(info.nTailBytes, "byte") + ", out of the table");
            } else if (nRows == info.nRowsPresent) {
                plan.actions.push_back("move " + Plural(nAfter - nEndBytes, "stray byte") +
                                       " after the end byte out of the table");
            }
            plan.actions.push_back("end the table with the end byte 0x1A");
        }
        plan.bNeeded = !plan.actions.empty();
        return true;
    } catch (CException* e) {
        e->Delete();
        reason = "the table cannot be read";
        return false;
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
        return false;
    }
}

bool ApplyRepair(const char* pszPath, const RepairPlan& plan, const RepairOptions& options,
                 RepairResult& result, std::string& reason) {
    if (pszPath == nullptr) {
        reason = DescribeOpenFailure(CFileException::fileNotFound);
        return false;
    }
    const Outcome outcome = Attempt(pszPath, &plan, options, result, reason);
    return outcome == Outcome::kDone || outcome == Outcome::kNothing;
}

bool RepairTable(const char* pszPath, const RepairOptions& options, RepairResult& result,
                 std::string& reason) {
    if (pszPath == nullptr) {
        reason = DescribeOpenFailure(CFileException::fileNotFound);
        return false;
    }
    for (int attempt = 1;; ++attempt) {
        const Outcome outcome = Attempt(pszPath, nullptr, options, result, reason);
        if (outcome != Outcome::kChanged) {
            return outcome == Outcome::kDone || outcome == Outcome::kNothing;
        }
        if (attempt == kAttempts) {
            reason += " (tried " + std::to_string(kAttempts) + " times)";
            return false;
        }
        // A writer appends a row at a time: let it finish before the next try.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
    }
}

}  // namespace qv
