// What the extension modules luprep._core and luprep._mpi share (internal, header only): the
// library's malloc'ed arrays adopted by NumPy arrays, and the structured error as a dict.
#ifndef LUPREP_PYTHON_BINDING_COMMON_H
#define LUPREP_PYTHON_BINDING_COMMON_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <luprep/api.h>

namespace luprep_python {

namespace py = pybind11;

// ---- outputs: malloc'ed arrays of the library, owned by the NumPy array that shows them ----

// adopt(data, length): the array `data` as a NumPy array that frees it; `data` is set to null,
// so that a result's free function, called afterwards in any case, frees only the arrays not
// yet adopted (when building the Python result fails half way).
template <class T>
inline py::array_t<T> adopt(T *&data, int64_t length) {
    if (data == nullptr) return py::array_t<T>(length);  // n = 0: nothing was allocated
    py::capsule owner(data, [](void *p) { std::free(p); });
    T *const p = data;
    data = nullptr;
    return py::array_t<T>({length}, {(py::ssize_t)sizeof(T)}, p, owner);
}

// The structured error as a dict (indices 0-based, -1 where none), for the Python layer.
inline py::dict error_dict(const luprep_error &error) {
    py::dict d;
    d["status"] = error.status;
    d["status_string"] = luprep_status_string(error.status);
    d["row"] = error.row;
    d["col"] = error.col;
    d["position"] = error.position;
    d["line"] = error.line;
    d["count"] = error.count;
    d["values"] = py::make_tuple(error.values[0], error.values[1]);
    d["message"] = std::string(error.message);
    d["reason"] = std::string(error.reason);
    d["cancelled_by_callback"] = false;
    return d;
}

}  // namespace luprep_python

#endif  // LUPREP_PYTHON_BINDING_COMMON_H
