/*
 * Makes and caches the benchmark input tables in a per-user directory under TMPDIR, or /tmp when
 * it is unset or empty. A cached file is reused when present: the library-written table must also
 * have its exact expected size, the shapelib table need only be non-empty. Otherwise the table is
 * written under a temporary name and renamed into place, so the cached path only ever holds a
 * finished file. Any failure exits the process with status 2.
 */
#include "BenchTables.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace qvbench {

namespace {

std::string CacheDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                      "/quorvel-bench-" + std::to_string(getuid());
    // The result is not checked, so a directory left by an earlier run is simply reused.
    mkdir(dir.c_str(), 0700);
    return dir;
}

}  // namespace

bool WriteTable(const std::string& path, TableKind kind, LONG nRows, LONG nWriteRecs,
                uint64_t seed) {
    std::string reason;
    // The failure text in reason is dropped; the caller only sees false.
    return qv::WriteSampleLog(path.c_str(),
                              kind == TableKind::kAlarm ? qv::LogKind::kAlarm : qv::LogKind::kEvent,
                              2, qv::RecordLayout::kCurrent, nRows, seed, nWriteRecs, reason);
}

std::string CachedTable(TableKind kind, LONG nRows) {
    const char* pszKind = kind == TableKind::kAlarm ? "alarm" : "event";
    // The size a finished table has: header, descriptors, rows and the end byte.
    std::unique_ptr<ZDbfSchema> schema(
        kind == TableKind::kAlarm ? static_cast<ZDbfSchema*>(new LgaSchema(LGA_SCHEMA_VER_2))
                                  : static_cast<ZDbfSchema*>(new LgeSchema(LGE_SCHEMA_VER_2)));
    schema->CreateFieldDesc();
    const long long rowBytes = schema->GetRecordLength();
    const long long headerBytes = ZDbfFile::DescriptorBlockEnd(schema->GetNumOfFields());
    const std::string path =
        CacheDir() + "/" + pszKind + "-v2-" + std::to_string(nRows) + "-sample1.dbf";
    struct stat st;
    // Any other size, for example a table cut short by an interrupted run, fails this test and is
    // written again. The trailing 1 counts the end byte.
    if (::stat(path.c_str(), &st) == 0 && st.st_size == headerBytes + nRows * rowBytes + 1) {
        return path;
    }
    const std::string work = path + ".tmp";
    // The seed defaults to 1, which the "sample1" in the file name records.
    if (!WriteTable(work, kind, nRows, -1) || ::rename(work.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the benchmark table %s\n", path.c_str());
        std::exit(2);
    }
    return path;
}

std::string CachedShapelibTable(TableKind kind, LONG nRows) {
#ifdef QUORVEL_SHAPELIB_WRITER
    const qv::LogLayoutTable& layout =
        qv::LayoutOf(kind == TableKind::kAlarm ? qv::LogKind::kAlarm : qv::LogKind::kEvent);
    const std::string path =
        CacheDir() + "/" + layout.pszKind + "-v2-" + std::to_string(nRows) + "-shapelib1.dbf";
    struct stat st;
    // No size is computed for this table, so any non-empty file counts as done.
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) {
        return path;
    }
    // shapelib names a table it creates with a ".dbf" ending.
    const std::string work = path.substr(0, path.size() - 4) + ".tmp.dbf";
    // The columns as the layout gives them: NAME:TYPE:WIDTH:DECIMALS.
    std::string command = std::string("'") + QUORVEL_SHAPELIB_WRITER + "' '" + work + "' " +
                          std::to_string(nRows) + " 1";
    for (int i = 0; i < layout.ColumnCount(2); ++i) {
        const qv::LayoutColumn& col = layout.pColumns[i];
        command += std::string(" ") + col.pszName + ":" + qv::TypeLetterOf(col.member) + ":" +
                   std::to_string(col.Width(qv::RecordLayout::kCurrent, 2)) + ":" +
                   std::to_string(col.nDecimals);
    }
    // A non-zero status from the writer command and a failed rename are both fatal.
    if (std::system(command.c_str()) != 0 || ::rename(work.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the benchmark table %s\n", path.c_str());
        std::exit(2);
    }
    return path;
#else
    (void)kind;
    (void)nRows;
    return std::string();
#endif
}

}  // namespace qvbench
