// What the extension modules luprep._core and luprep._mpi share (internal, header only): the
// library's malloc'ed arrays copied into NumPy arrays, the structured error and the reader's
// account of a file as dicts.
#ifndef LUPREP_PYTHON_BINDING_COMMON_H
#define LUPREP_PYTHON_BINDING_COMMON_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <luprep/api.h>
#include <luprep/matrix_market.h>

namespace luprep_python {

namespace py = pybind11;

// ---- outputs: malloc'ed arrays of the library, copied into NumPy arrays of their own ----

// adopt(data, length): the array `data` copied into a NumPy array that owns its memory, then
// freed; `data` is set to null, so that a result's free function, called afterwards in any case,
// frees only the arrays not yet adopted (when building the Python result fails half way). A
// NumPy array over the library's block would not own its memory, and NumPy refuses to make a
// view of such an array writeable (SciPy's fancy indexing asks for that). The copy is one pass
// over one array at a time, with the GIL released.
template <class T>
inline py::array_t<T> adopt(T *&data, int64_t length) {
    py::array_t<T> out(length);
    if (data == nullptr) return out;  // n = 0: nothing was allocated
    T *const to = out.mutable_data();
    T *const from = data;
    data = nullptr;
    {
        py::gil_scoped_release release;
        if (length > 0) std::memcpy(to, from, (size_t)length * sizeof(T));
        std::free(from);
    }
    return out;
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

// What the reader found in a file, as a dict (names as in luprep_mm_info).
inline py::dict info_dict(const luprep_mm_info &info) {
    py::dict d;
    d["field"] = std::string(info.field ? info.field : "");
    d["symmetry"] = std::string(info.symmetry ? info.symmetry : "");
    d["declared_entries"] = info.declared_entries;
    d["expanded_entries"] = info.expanded_entries;
    d["repeats_summed"] = info.repeats_summed;
    d["explicit_zeros"] = info.explicit_zeros;
    d["complex_magnitudes"] = info.complex_magnitudes != 0;
    d["compressed"] = info.compressed != 0;
    d["lines"] = info.lines;
    d["bytes_read"] = info.bytes_read;
    return d;
}

}  // namespace luprep_python

#endif  // LUPREP_PYTHON_BINDING_COMMON_H
