// luprep._mpi: the extension module behind luprep.mpi. It takes a process's row block as NumPy
// arrays (borrowed, never written), the communicator as its Fortran handle (mpi4py's
// Comm.py2f(), turned back by MPI_Comm_f2c, so that no mpi4py header is needed), runs the
// collective call with the GIL released and returns the library's arrays as NumPy arrays that
// own them. Checking inputs and raising exceptions is luprep/mpi.py's job.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <luprep/mpi.h>

#include "binding_common.h"

namespace py = pybind11;

namespace {

using Int64Array = py::array_t<int64_t, py::array::c_style>;
using DoubleArray = py::array_t<double, py::array::c_style>;
using luprep_python::adopt;
using luprep_python::error_dict;
using luprep_python::info_dict;

luprep_options options_with(int num_threads) {
    luprep_options options{};
    options.size = sizeof options;
    options.num_threads = num_threads;
    return options;
}

// The row block held by the caller's three arrays (borrowed, never written); ValueError when
// their lengths do not fit together.
luprep_mpi_block block_of(int64_t n, int64_t first_row, const Int64Array &indptr,
                          const Int64Array &indices, const DoubleArray &data) {
    if (indices.size() != data.size())
        throw py::value_error("indices and data must have the same length");
    if (indptr.size() < 1) throw py::value_error("indptr must hold at least one entry");
    luprep_mpi_block block{n,
                           first_row,
                           (int64_t)indptr.size() - 1,
                           const_cast<int64_t *>(indptr.data()),
                           const_cast<int64_t *>(indices.data()),
                           const_cast<double *>(data.data())};
    return block;
}

// (0, (perm, iperm, row_scale, col_scale, first, matched)) or (status, error dict).
py::tuple pivot_block(int64_t comm, int64_t n, int64_t first_row, const Int64Array &indptr,
                      const Int64Array &indices, const DoubleArray &data, int root, bool whole,
                      int num_threads) {
    const luprep_mpi_block block = block_of(n, first_row, indptr, indices, data);
    const luprep_options options = options_with(num_threads);
    luprep_mpi_pivot_result r{};
    luprep_error e{};
    int status;
    {
        py::gil_scoped_release release;
        status = luprep_mpi_pivot(&block, root, whole ? LUPREP_MPI_WHOLE : 0, &options,
                                  MPI_Comm_f2c((MPI_Fint)comm), &r, &e);
    }
    if (status != LUPREP_OK) return py::make_tuple(status, error_dict(e));
    struct Release {
        luprep_mpi_pivot_result *r;
        ~Release() { luprep_mpi_free_pivot_result(r); }
    } release{&r};
    const int64_t count = r.count;
    return py::make_tuple(0, py::make_tuple(adopt(r.perm, count), adopt(r.iperm, count),
                                            adopt(r.row_scale, count), adopt(r.col_scale, count),
                                            r.first, r.matched));
}

// (status, (row_scale, col_scale, first, steps, converged, deviation, empty_rows, empty_cols,
// shift, message)) for LUPREP_OK and LUPREP_NOT_CONVERGED, or (status, error dict).
py::tuple equilibrate_block(int64_t comm, int64_t n, int64_t first_row, const Int64Array &indptr,
                            const Int64Array &indices, const DoubleArray &data, int norm,
                            int max_steps, double tol, int num_threads) {
    const luprep_mpi_block block = block_of(n, first_row, indptr, indices, data);
    luprep_scaling_params params{};
    params.size = sizeof params;
    params.norm = norm;
    params.max_steps = max_steps;
    params.tol = tol;
    const luprep_options options = options_with(num_threads);
    luprep_mpi_scaling_result r{};
    luprep_error e{};
    int status;
    {
        py::gil_scoped_release release;
        status = luprep_mpi_equilibrate(&block, &params, &options, MPI_Comm_f2c((MPI_Fint)comm),
                                        &r, &e);
    }
    if (status != LUPREP_OK && status != LUPREP_NOT_CONVERGED)
        return py::make_tuple(status, error_dict(e));
    struct Release {
        luprep_mpi_scaling_result *r;
        ~Release() { luprep_mpi_free_scaling_result(r); }
    } release{&r};
    const int64_t count = r.count;
    return py::make_tuple(status, py::make_tuple(adopt(r.row_scale, count),
                                                 adopt(r.col_scale, count), r.first, r.steps,
                                                 r.converged != 0, r.deviation, r.empty_rows,
                                                 r.empty_cols, r.shift, std::string(e.message)));
}

// (0, (n, first_row, indptr, indices, data, info dict)) or (status, error dict).
py::tuple read_block(int64_t comm, const std::string &path, int64_t num_rows, int num_threads) {
    const luprep_options options = options_with(num_threads);
    luprep_mpi_block b{};
    luprep_mm_info info{};
    luprep_error e{};
    int status;
    {
        py::gil_scoped_release release;
        status = luprep_mpi_read(path.c_str(), num_rows, &options, MPI_Comm_f2c((MPI_Fint)comm),
                                 &b, &info, &e);
    }
    if (status != LUPREP_OK) return py::make_tuple(status, error_dict(e));
    struct Release {
        luprep_mpi_block *b;
        ~Release() { luprep_mpi_free_block(b); }
    } release{&b};
    const py::dict d = info_dict(info);
    const int64_t nnz = b.row_pointers[b.num_rows];
    return py::make_tuple(0, py::make_tuple(b.n, b.first_row, adopt(b.row_pointers, b.num_rows + 1),
                                            adopt(b.col_indices, nnz), adopt(b.values, nnz), d));
}

}  // namespace

PYBIND11_MODULE(_mpi, m) {
    m.doc() = "luprep's MPI extension module: the C API of <luprep/mpi.h> (use luprep.mpi).";
    m.def("pivot_block", &pivot_block, py::arg("comm"), py::arg("n"), py::arg("first_row"),
          py::arg("indptr").noconvert(), py::arg("indices").noconvert(),
          py::arg("data").noconvert(), py::arg("root"), py::arg("whole"), py::arg("num_threads"));
    m.def("read_block", &read_block, py::arg("comm"), py::arg("path"), py::arg("num_rows"),
          py::arg("num_threads"));
    m.def("equilibrate_block", &equilibrate_block, py::arg("comm"), py::arg("n"),
          py::arg("first_row"), py::arg("indptr").noconvert(), py::arg("indices").noconvert(),
          py::arg("data").noconvert(), py::arg("norm"), py::arg("max_steps"), py::arg("tol"),
          py::arg("num_threads"));
    m.def("even_rows", &luprep_mpi_even_rows, py::arg("n"), py::arg("part"), py::arg("parts"));
}
