#include "TextObjects.h"

#include <cstring>

namespace py = pybind11;

namespace qvpy {

py::object MakeAsciiText(const char* p, size_t n) {
    PyObject* o = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
    if (o == nullptr) {
        throw py::error_already_set();
    }
    std::memcpy(PyUnicode_1BYTE_DATA(o), p, n);
    return py::reinterpret_steal<py::object>(o);
}

py::object MakeText(const char* p, size_t n, bool bBytes) {
    PyObject* o = bBytes ? PyBytes_FromStringAndSize(p, static_cast<Py_ssize_t>(n))
                         : PyUnicode_DecodeUTF8(p, static_cast<Py_ssize_t>(n), "replace");
    if (o == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(o);
}

void FillTexts(PyObject** slots, const std::string& arena, const std::vector<uint64_t>& ends,
               bool bAscii, bool bBytes) {
    // numpy makes a large object array from fresh pages it leaves unwritten: each slot is stored
    // without being read first (a read maps the shared zero page, and the store after it copies
    // the page and flushes every core's TLB).
    const char* base = arena.data();
    const bool bPlain = bAscii && !bBytes;
    for (size_t r = 0; r < ends.size(); ++r) {
        const uint64_t b = r == 0 ? 0 : ends[r - 1];
        const size_t n = static_cast<size_t>(ends[r] - b);
        slots[r] =
            (bPlain ? MakeAsciiText(base + b, n) : MakeText(base + b, n, bBytes)).release().ptr();
    }
}

void FillCategoryTexts(PyObject** slots, const std::vector<std::string>& categories,
                       const std::vector<int32_t>& codes, bool bBytes) {
    std::vector<py::object> objects;
    objects.reserve(categories.size());
    for (const std::string& c : categories) {
        objects.push_back(MakeText(c.data(), c.size(), bBytes));
    }
    for (size_t r = 0; r < codes.size(); ++r) {
        slots[r] = objects[static_cast<size_t>(codes[r])].inc_ref().ptr();
    }
}

py::list CategoryList(const std::vector<std::string>& categories, bool bBytes) {
    py::list out;
    for (const std::string& c : categories) {
        out.append(MakeText(c.data(), c.size(), bBytes));
    }
    return out;
}

}  // namespace qvpy
