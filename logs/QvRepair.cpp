#include "QvRepair.h"

#include <algorithm>
#include <memory>

#include "CFileStatus.h"
#include "DbfHeader.h"
#include "FileReplace.h"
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

// Copies bytes [nFrom, nFrom + nBytes) of src to the end of dst.
void CopyBytes(CFile& src, CFile& dst, uint64_t nFrom, uint64_t nBytes) {
    std::unique_ptr<BYTE[]> block(new BYTE[kCopyBlock]);
    src.Seek(static_cast<LONGLONG>(nFrom), CFile::begin);
    while (nBytes > 0) {
        const UINT n = static_cast<UINT>(std::min<uint64_t>(nBytes, kCopyBlock));
        if (src.Read(block.get(), n) != n) {
            AfxThrowFileException(CFileException::endOfFile, -1, nullptr);
        }
        dst.Write(block.get(), n);
        nBytes -= n;
    }
}

bool Exists(const std::string& path) {
    CFileStatus status;
    return CFile::GetStatus(path.c_str(), status) != FALSE;
}

void RemoveQuietly(const std::string& path) {
    try {
        CFile::Remove(path.c_str());
    } catch (CException* e) {
        e->Delete();
    }
}

}  // namespace

bool PlanRepair(const char* pszPath, const TableInfo& info, RepairPlan& plan, std::string& reason) {
    plan = RepairPlan();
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

bool ApplyRepair(const char* pszPath, const RepairPlan& plan, const char* pszBackupSuffix,
                 RepairResult& result, std::string& reason) {
    result = RepairResult();
    const std::string path(pszPath);
    const std::string backup = pszBackupSuffix != nullptr ? path + pszBackupSuffix : std::string();
    if (!backup.empty() && Exists(backup)) {
        reason = "the backup " + backup + " exists already: not repaired";
        return false;
    }
    if (CountOtherWriters(pszPath) > 0) {
        reason = "another process has the table open for writing: not repaired";
        return false;
    }
    const std::string temp = path + ".repair-" + std::to_string(CurrentProcessId());
    std::string partial;
    try {
        CFile src;
        CFileException error(CFileException::none, -1, nullptr);
        if (!src.Open(pszPath, ZDbfFile::kOpenRead, &error)) {
            reason = DescribeOpenFailure(error.m_cause);
            return false;
        }
        // The moved bytes first: nothing leaves the table before they are safe.
        if (plan.nMovedBytes > 0) {
            partial = path + ".partial";
            for (int n = 1; Exists(partial); ++n) {
                partial = path + ".partial." + std::to_string(n);
            }
            CFile out;
            if (!out.Open(partial.c_str(), CFile::modeCreate | CFile::modeWrite)) {
                reason = "cannot write " + partial;
                partial.clear();
                return false;
            }
            CopyBytes(src, out, plan.nKeepBytes, plan.nMovedBytes);
            out.Flush();
            out.Close();
        }
        CFile out;
        if (!out.Open(temp.c_str(), CFile::modeCreate | CFile::modeWrite)) {
            reason = "cannot write beside the table";
            if (!partial.empty()) {
                RemoveQuietly(partial);
            }
            return false;
        }
        CopyBytes(src, out, 0, plan.nKeepBytes);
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
        src.Close();
    } catch (CException* e) {
        e->Delete();
        RemoveQuietly(temp);
        if (!partial.empty()) {
            RemoveQuietly(partial);
        }
        reason = "the repaired copy could not be written";
        return false;
    }
    if (!backup.empty() && !LinkFile(pszPath, backup.c_str())) {
        RemoveQuietly(temp);
        if (!partial.empty()) {
            RemoveQuietly(partial);
        }
        reason = "cannot keep the original as " + backup + ": not repaired";
        return false;
    }
    if (!RenameFile(temp.c_str(), pszPath)) {
        RemoveQuietly(temp);
        if (!backup.empty()) {
            RemoveQuietly(backup);
        }
        if (!partial.empty()) {
            RemoveQuietly(partial);
        }
        reason = "cannot put the repaired copy in place: not repaired";
        return false;
    }
    SyncDirectoryOf(pszPath);
    result.backupPath = backup;
    result.partialPath = partial;
    return true;
}

}  // namespace qv
