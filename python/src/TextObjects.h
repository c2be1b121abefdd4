// Python str (or bytes) objects of decoded texts. REQUIRES: the GIL is held.
#ifndef QUORVEL_PYTHON_TEXTOBJECTS_H
#define QUORVEL_PYTHON_TEXTOBJECTS_H

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <vector>

namespace qvpy {

// A str of n ASCII bytes, made and filled directly, without the UTF-8 decoder's checks.
pybind11::object MakeAsciiText(const char* p, size_t n);
// A str of n bytes of UTF-8 (an invalid sequence becomes U+FFFD), or bytes where bBytes.
pybind11::object MakeText(const char* p, size_t n, bool bBytes);
// Stores one object per text of the arena (ends: each text's end) at slots, which must hold
// null; bAscii: every byte of the arena is ASCII.
void FillTexts(PyObject** slots, const std::string& arena, const std::vector<uint64_t>& ends,
               bool bAscii, bool bBytes);
// Stores at slots[r] the object of categories[codes[r]], one object per category.
void FillCategoryTexts(PyObject** slots, const std::vector<std::string>& categories,
                       const std::vector<int32_t>& codes, bool bBytes);
// The categories as a list of objects.
pybind11::list CategoryList(const std::vector<std::string>& categories, bool bBytes);

}  // namespace qvpy

#endif  // QUORVEL_PYTHON_TEXTOBJECTS_H
