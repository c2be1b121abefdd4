// A read of rows [start, stop) of a planned table into numpy arrays: the rows cut into ranges,
// each converted by a RangeReader on its own thread without the GIL; the number, date and
// logical columns copied into their arrays by the thread that read the range; the texts made
// into str objects on the calling thread (which holds the GIL for that only), range by range
// in order while the other threads convert.
//
// Returns a dict: "columns" (one tuple per choice, in order: ("int", values, mask),
// ("float", values, None), ("date", int64 nanoseconds, None), ("bool", values, mask),
// ("text", object array, None), ("category", int32 codes, categories)), "deleted" (bool per
// row), "timestamp" (int64 nanoseconds, or None), "problems" (tuples of row, column, offset,
// message; at most RangeReader::kMaxProblems per range) and "problem_count". Raises TableError
// when a range cannot be read (a table replaced or changed meanwhile, a file that shrank).
#ifndef QUORVEL_PYTHON_READTHREADS_H
#define QUORVEL_PYTHON_READTHREADS_H

#include <pybind11/pybind11.h>

#include "RangeReader.h"

namespace qvpy {

pybind11::dict ReadRows(const qv::OpenedTable& plan, const std::vector<ColumnChoice>& choices,
                        const StampColumns& stamp, bool bStamp, uint64_t start, uint64_t stop,
                        int threads);

}  // namespace qvpy

#endif  // QUORVEL_PYTHON_READTHREADS_H
