// Log rows given as columns written as a new table or appended to an existing one, through the
// library's schemas and its qv::TableWriter (all or nothing: a new table is written beside its
// name and renamed over it when complete; a failed append is cut off again). Every value is checked
// against its member and its column (width and decimals) before anything is created or opened for
// writing: a value that would be cut, rounded away, written as '*' or as "nan", a text with a NUL,
// a one-character member whose encoded form is longer than a byte, and an encoding that is neither
// UTF-8 nor a single-byte code page that keeps ASCII are refused with TableError naming the column,
// the row and the value.
#ifndef QUORVEL_PYTHON_FRAMEWRITER_H
#define QUORVEL_PYTHON_FRAMEWRITER_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace qvpy {

// Whether texts can be written in the encoding (see above); false with the reason.
bool IsWritableEncoding(const std::string& name, std::string& reason);

// columns: member name -> numpy array (dates as int64 nanoseconds, integers as int64, doubles)
// or list of bytes (texts, already encoded in encoding). Returns the rows written.
int64_t WriteRows(const std::string& path, const std::string& kindName, int nVersion,
                  const std::string& layoutName, bool bAppend, const pybind11::dict& columns,
                  int64_t n, const std::string& encoding);

}  // namespace qvpy

#endif  // QUORVEL_PYTHON_FRAMEWRITER_H
