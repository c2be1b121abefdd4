// The tables the benchmarks read: alarm and event logs of the library's sample rows
// (qv::SampleRows, as quorvel sample writes them), written through the library itself and kept
// in a temporary directory between runs, so that a run measures reading and not the making of
// its input.
#ifndef QUORVEL_BENCH_BENCHTABLES_H
#define QUORVEL_BENCH_BENCHTABLES_H

#include <Quorvel32.h>

#include <cstdint>
#include <string>

namespace qvbench {

// Rows of every full-scan benchmark: a busy plant's alarm log over about a month.
constexpr LONG kTableRows = 200000;

enum class TableKind { kAlarm, kEvent };

// Path of the cached version-2 table of the kind with nRows rows, made first when it is missing
// (or not of the expected size). Exits the process with a message when it cannot be made.
std::string CachedTable(TableKind kind, LONG nRows);

// Path of the cached version-2 table of the kind with nRows rows written by shapelib with random
// realistic values (peers_shapelib_write), made first when missing; empty when this build has
// no shapelib writer.
std::string CachedShapelibTable(TableKind kind, LONG nRows);

// Writes a new version-2 table of nRows rows at path through a write buffer of nWriteRecs rows
// (-1: the default block), flushing whenever it is full. False when the engine refuses.
bool WriteTable(const std::string& path, TableKind kind, LONG nRows, LONG nWriteRecs,
                uint64_t seed = 1);

}  // namespace qvbench

#endif  // QUORVEL_BENCH_BENCHTABLES_H
