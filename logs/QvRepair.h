// Repairing the damage a logging process leaves at the end of a table when it dies: a record
// count below (or above) the whole rows present, a last row cut short, the 0x1A end byte
// missing or doubled, bytes or stale rows after the end byte. Every whole row of the table stays
// in it byte for byte; bytes that are no whole row are moved into FILE.partial, never dropped.
// The repaired table is written as a copy beside the original and renamed over it in one step.
#ifndef QUORVEL_LOGS_QVREPAIR_H
#define QUORVEL_LOGS_QVREPAIR_H

#include <cstdint>
#include <string>
#include <vector>

#include "QvTableInfo.h"

namespace qv {

struct RepairPlan {
    bool bNeeded = false;              // anything to do at all
    int32_t nNewCount = 0;             // the record count of the repaired header
    uint64_t nKeepBytes = 0;           // header, descriptors and the whole rows kept, from offset 0
    uint64_t nMovedBytes = 0;          // bytes after them that go to the .partial file
    std::vector<std::string> actions;  // what the repair does, one line each
};

// Plans the repair of an inspected table. False, with a one-line reason, for a table that must
// not be repaired: one the engine refuses (fatal), or one that ends before its rows begin.
QV_API bool PlanRepair(const char* pszPath, const TableInfo& info, RepairPlan& plan,
                       std::string& reason);

struct RepairResult {
    std::string backupPath;   // the original, kept under this name (empty: not kept)
    std::string partialPath;  // the bytes moved out of the table (empty: none)
};

// Carries out a plan: writes the repaired copy beside the table (same directory), the moved
// bytes into FILE.partial (FILE.partial.1 and on when that exists), keeps the original as
// FILE<pszBackupSuffix> (a hard link; null: not kept), renames the copy over the table and makes
// the directory durable. Refuses, before writing anything, when another process has the table
// open for writing or the backup name is taken. False with a one-line reason; the table is then
// as it was. Raises nothing.
QV_API bool ApplyRepair(const char* pszPath, const RepairPlan& plan, const char* pszBackupSuffix,
                        RepairResult& result, std::string& reason);

}  // namespace qv

#endif  // QUORVEL_LOGS_QVREPAIR_H
