// The error every failure of a table becomes in Python (quorvel.Error, a ValueError): thrown by
// the reading and writing code as a C++ exception, translated by pybind11 at the binding.
#ifndef QUORVEL_PYTHON_TABLEERROR_H
#define QUORVEL_PYTHON_TABLEERROR_H

#include <stdexcept>

namespace qvpy {

struct TableError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace qvpy

#endif  // QUORVEL_PYTHON_TABLEERROR_H
