// luprep._core: the extension module under the luprep package. It hands NumPy arrays to the C
// API without copying them, runs each call with the GIL released, and returns the library's
// arrays copied into NumPy arrays that own their memory. Checking and converting inputs, and turning a status
// into a Python exception, are the pure-Python layer's job (luprep/_pivoting.py, _reader.py).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <luprep/luprep.h>

#include "binding_common.h"

namespace py = pybind11;

namespace {

using luprep_python::adopt;
using luprep_python::error_dict;
using luprep_python::info_dict;
using Clock = std::chrono::steady_clock;
using Int64Array = py::array_t<int64_t, py::array::c_style>;
using DoubleArray = py::array_t<double, py::array::c_style>;

// Calls release() when the scope ends, however it ends.
template <class Release>
struct ReleaseAtExit {
    Release release;
    ~ReleaseAtExit() { release(); }
};
template <class Release>
ReleaseAtExit<Release> release_at_exit(Release release) {
    return ReleaseAtExit<Release>{release};
}

// ---- progress: Ctrl-C and the caller's callback, polled from inside a call ----

// What a call shares with its progress trampoline. `callback` is None or a Python callable;
// `failure` holds the exception that stopped the call (KeyboardInterrupt, or one the callback
// raised), rethrown once the GIL is held again.
struct CallState {
    explicit CallState(py::object progress) : callback(std::move(progress)) {}
    py::object callback;
    std::exception_ptr failure;
    bool cancelled_by_callback = false;
};

// Runs on the calling thread about every 100 ms, with the GIL released around it: takes the GIL,
// lets pending signals raise (Ctrl-C cancels the call), then asks the callback. Nonzero stops.
int on_progress(const luprep_progress *progress, void *data) {
    auto *state = static_cast<CallState *>(data);
    py::gil_scoped_acquire gil;
    try {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (!state->callback.is_none()) {
            py::object stop = state->callback(progress->phase, progress->done, progress->total,
                                              progress->elapsed_ms);
            if (PyObject_IsTrue(stop.ptr()) == 1) {
                state->cancelled_by_callback = true;
                return 1;
            }
        }
    } catch (...) {
        state->failure = std::current_exception();
        return 1;
    }
    return 0;
}

luprep_options make_options(int num_threads, CallState &state) {
    luprep_options options{};
    options.size = sizeof options;
    options.num_threads = num_threads;
    options.progress = on_progress;
    options.progress_data = &state;
    return options;
}

// After a call that failed: rethrow what stopped it from Python, else describe the error.
py::tuple failure(int status, const luprep_error &error, const CallState &state) {
    if (state.failure) std::rethrow_exception(state.failure);
    py::dict d = error_dict(error);
    d["cancelled_by_callback"] = state.cancelled_by_callback;
    return py::make_tuple(status, d);
}

// The phase statistics, and the wall-clock time of the library call itself.
py::dict stats_dict(const luprep_pivot_stats &s, double elapsed_ms) {
    py::dict d;
    d["matched_first_assignment"] = s.matched_first_assignment;
    d["matched_second_pass"] = s.matched_second_pass;
    d["matched_by_search"] = s.matched_by_search;
    d["searches"] = s.searches;
    d["failed_searches"] = s.failed_searches;
    d["finished_columns"] = s.finished_columns;
    d["cost_transform_ms"] = s.cost_transform_ms;
    d["initial_matching_ms"] = s.initial_matching_ms;
    d["augmenting_paths_ms"] = s.augmenting_paths_ms;
    d["final_phase_ms"] = s.final_phase_ms;
    d["elapsed_ms"] = elapsed_ms;
    return d;
}

// Runs call() with the GIL released (other Python threads run meanwhile) and times it.
template <class Call>
int run_released(double &elapsed_ms, Call call) {
    py::gil_scoped_release release;
    const Clock::time_point start = Clock::now();
    const int status = call();
    elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return status;
}

// One call of a pivoting entry point, luprep_pivot or luprep_symmetric_pivot, on the three
// arrays of an n x n CSR matrix (borrowed, never written), with the GIL released.
class CsrCall {
   public:
    CsrCall(const Int64Array &indptr, const Int64Array &indices, const DoubleArray &data, int64_t n,
            int num_threads, bool accept_empty_rows, py::object progress)
        : state_(std::move(progress)) {
        if (indptr.size() != n + 1) throw py::value_error("indptr must hold n + 1 entries");
        if (data.size() != indices.size())
            throw py::value_error("indices and data must have the same length");
        S_.num_row = S_.num_col = n;
        S_.nnz = (int64_t)indices.size();
        S_.row_pointers = const_cast<int64_t *>(indptr.data());
        S_.col_indices = const_cast<int64_t *>(indices.data());
        S_.csr_values = const_cast<double *>(data.data());
        options_ = make_options(num_threads, state_);
        options_.accept_empty_rows = accept_empty_rows ? 1 : 0;
    }
    CsrCall(const CsrCall &) = delete;  // options_ points at state_
    CsrCall &operator=(const CsrCall &) = delete;

    // Runs entry(S, options, result, error); returns its status.
    template <class Result>
    int run(int (*entry)(const CSRMatrix *, const luprep_options *, Result *, luprep_error *),
            Result *result) {
        return run_released(elapsed_ms_, [&] { return entry(&S_, &options_, result, &error_); });
    }
    py::tuple failure(int status) const { return ::failure(status, error_, state_); }
    py::dict stats(const luprep_pivot_stats &s) const { return stats_dict(s, elapsed_ms_); }

   private:
    CSRMatrix S_{};
    CallState state_;
    luprep_options options_{};
    luprep_error error_{};
    double elapsed_ms_ = 0;
};

// Static pivoting's result as (perm, iperm, row_scale, col_scale, matched, stats,
// structural_rank, empty_rows, nonnormal_factors); the arrays are adopted.
py::tuple pivot_tuple(luprep_pivot_result &r, const CsrCall &call) {
    return py::make_tuple(adopt(r.perm, r.n), adopt(r.iperm, r.n), adopt(r.row_scale, r.n),
                          adopt(r.col_scale, r.n), r.matched, call.stats(r.stats),
                          r.structural_rank, r.empty_rows, r.nonnormal_factors);
}

// (0, pivot_tuple) or (status, error dict).
py::tuple pivot_csr(const Int64Array &indptr, const Int64Array &indices, const DoubleArray &data,
                    int64_t n, int num_threads, bool accept_empty_rows, py::object progress) {
    CsrCall call(indptr, indices, data, n, num_threads, accept_empty_rows, std::move(progress));
    luprep_pivot_result r{};
    if (const int status = call.run(luprep_pivot, &r)) return call.failure(status);
    const auto leftovers = release_at_exit([&r] { luprep_free_pivot_result(&r); });
    return py::make_tuple(0, pivot_tuple(r, call));
}

// (0, (scale, pivots, num_1x1, num_2x2, num_1x1_zero_diagonal, static pivoting's tuple as
// pivot_csr's)) or
// (status, error dict).
py::tuple symmetric_csr(const Int64Array &indptr, const Int64Array &indices,
                        const DoubleArray &data, int64_t n, int num_threads,
                        bool accept_empty_rows, py::object progress) {
    CsrCall call(indptr, indices, data, n, num_threads, accept_empty_rows, std::move(progress));
    luprep_symmetric_result r{};
    if (const int status = call.run(luprep_symmetric_pivot, &r)) return call.failure(status);
    const auto leftovers = release_at_exit([&r] { luprep_free_symmetric_result(&r); });
    const int64_t length = r.pivot.n;
    return py::make_tuple(0, py::make_tuple(adopt(r.scale, length), adopt(r.pivots, length),
                                            r.num_1x1, r.num_2x2, r.num_1x1_zero_diagonal,
                                            pivot_tuple(r.pivot, call)));
}

// The scalings on the three arrays of an m x n CSR matrix (borrowed, never written), with the GIL
// released: (status, (row_scale, col_scale, scale or None, perm or None, iperm or None, matched,
// steps, converged, deviation, empty_rows, empty_cols, shift, message)) for LUPREP_OK and
// LUPREP_NOT_CONVERGED, else (status, error dict).
py::tuple equilibrate_csr(const Int64Array &indptr, const Int64Array &indices,
                          const DoubleArray &data, int64_t m, int64_t n, int method, int norm,
                          bool symmetric, int start, bool power_of_two, bool measure,
                          int max_steps, double tol, int num_threads, py::object progress) {
    if (indptr.size() != m + 1) throw py::value_error("indptr must hold m + 1 entries");
    if (data.size() != indices.size())
        throw py::value_error("indices and data must have the same length");
    CSRMatrix A{m, n, (int64_t)indices.size(), const_cast<int64_t *>(indptr.data()),
                const_cast<int64_t *>(indices.data()), const_cast<double *>(data.data())};
    luprep_scaling_params params{};
    params.size = sizeof params;
    params.method = method;
    params.norm = norm;
    params.symmetric = symmetric;
    params.start = start;
    params.power_of_two = power_of_two;
    params.measure = measure;
    params.max_steps = max_steps;
    params.tol = tol;
    CallState state(std::move(progress));
    const luprep_options options = make_options(num_threads, state);
    luprep_scaling_result r{};
    luprep_error error{};
    double elapsed_ms;
    const int status = run_released(
        elapsed_ms, [&] { return luprep_equilibrate(&A, &params, &options, &r, &error); });
    if (status != LUPREP_OK && status != LUPREP_NOT_CONVERGED) return failure(status, error, state);
    const auto leftovers = release_at_exit([&r] { luprep_free_scaling_result(&r); });
    const py::object scale = r.scale ? py::object(adopt(r.scale, r.num_row)) : py::none();
    const py::object perm = r.perm ? py::object(adopt(r.perm, r.num_row)) : py::none();
    const py::object iperm = r.iperm ? py::object(adopt(r.iperm, r.num_row)) : py::none();
    return py::make_tuple(
        status, py::make_tuple(adopt(r.row_scale, r.num_row), adopt(r.col_scale, r.num_col),
                               scale, perm, iperm, r.matched, r.steps, r.converged != 0,
                               r.deviation, r.empty_rows, r.empty_cols, r.shift,
                               std::string(error.message)));
}

// (0, (n, indptr, indices, data, info)) or (status, error dict).
py::tuple read_mm(const std::string &path, int num_threads, py::object progress) {
    // The C API ends the name at its first NUL: a longer name would read another file.
    if (path.find('\0') != std::string::npos)
        throw py::value_error("the path holds a NUL character, which no file name can");
    CallState state(std::move(progress));
    CSRMatrix A{};
    luprep_mm_info info{};
    luprep_error error;
    const luprep_options options = make_options(num_threads, state);
    double elapsed_ms;
    const int status = run_released(
        elapsed_ms, [&] { return luprep_mm_read(path.c_str(), &options, &A, &info, &error); });
    if (status != LUPREP_OK) return failure(status, error, state);
    const auto leftovers = release_at_exit([&A] { luprep_free_csr_matrix(&A); });
    // The record's three arrays move into NumPy arrays; the record itself is left empty.
    py::dict details = info_dict(info);
    details["columns"] = A.num_col;
    py::tuple out =
        py::make_tuple(A.num_row, adopt(A.row_pointers, A.num_row + 1), adopt(A.col_indices, A.nnz),
                       adopt(A.csr_values, A.nnz), details);
    return py::make_tuple(0, out);
}

// An index array of a structure call: int64 (borrowed as it is) or int32, which the C API's
// 64-bit record cannot borrow: widen() copies it, with the GIL released, into an array of its
// own (allocated here, with the GIL held, so that a failure is Python's MemoryError; the pages
// are first written by the copy).
class IndexArray {
   public:
    IndexArray(const py::array &a, const char *what) : array_(a) {
        if (!(a.flags() & py::array::c_style) || a.ndim() != 1)
            throw py::type_error(std::string(what) + " must be a contiguous 1-D array");
        if (py::isinstance<py::array_t<int32_t>>(a)) {
            narrow_ = static_cast<const int32_t *>(a.data());
            wide_.reset(new int64_t[a.size() > 0 ? (size_t)a.size() : 1]);
        } else if (!py::isinstance<py::array_t<int64_t>>(a)) {
            throw py::type_error(std::string(what) + " must hold int32 or int64 indices");
        }
    }
    int64_t size() const { return (int64_t)array_.size(); }
    // Widens an int32 array (call with the GIL released); the 64-bit indices are then data().
    void widen() {
        if (narrow_ == nullptr) return;
        for (int64_t k = 0, count = size(); k < count; ++k) wide_[(size_t)k] = narrow_[k];
    }
    int64_t *data() const {
        return narrow_ ? wide_.get() : static_cast<int64_t *>(const_cast<void *>(array_.data()));
    }

   private:
    py::array array_;  // holds the caller's array while it is borrowed
    const int32_t *narrow_ = nullptr;
    std::unique_ptr<int64_t[]> wide_;
};

// The structure of an m x n pattern: what = 0 the maximum matching (row_match, col_match,
// size), 1 the structural rank, 2 the block triangular form (p, q, r, s, cc, rr, rank,
// square_blocks). (0, result) or (status, error dict). The index arrays are int32 or int64;
// data may be empty when ignore_zeros is 0.
py::tuple structure_csr(const py::array &indptr_array, const py::array &indices_array,
                        const DoubleArray &data, int64_t m, int64_t n, bool ignore_zeros,
                        int what, int num_threads, py::object progress) {
    IndexArray indptr(indptr_array, "indptr"), indices(indices_array, "indices");
    if (indptr.size() != m + 1) throw py::value_error("indptr must hold m + 1 entries");
    if (ignore_zeros && data.size() != indices.size())
        throw py::value_error("indices and data must have the same length");
    CSRMatrix A{m, n, indices.size(), indptr.data(), indices.data(),
                const_cast<double *>(data.data())};
    CallState state(std::move(progress));
    luprep_options options = make_options(num_threads, state);
    options.ignore_zeros = ignore_zeros ? 1 : 0;
    luprep_error error{};
    double elapsed_ms;
    // Runs entry() with the GIL released, the int32 arrays widened first.
    const auto released = [&](auto entry) {
        return run_released(elapsed_ms, [&] {
            indptr.widen();
            indices.widen();
            return entry();
        });
    };
    if (what == 0) {
        luprep_matching r{};
        const int status =
            released([&] { return luprep_maximum_matching(&A, &options, &r, &error); });
        if (status != LUPREP_OK) return failure(status, error, state);
        const auto leftovers = release_at_exit([&r] { luprep_free_matching(&r); });
        return py::make_tuple(0, py::make_tuple(adopt(r.row_match, r.num_row),
                                                adopt(r.col_match, r.num_col), r.size));
    }
    if (what == 1) {
        int64_t rank = 0;
        const int status =
            released([&] { return luprep_structural_rank(&A, &options, &rank, &error); });
        if (status != LUPREP_OK) return failure(status, error, state);
        return py::make_tuple(0, rank);
    }
    luprep_block_triangular r{};
    const int status =
        released([&] { return luprep_block_triangular_form(&A, &options, &r, &error); });
    if (status != LUPREP_OK) return failure(status, error, state);
    const auto leftovers = release_at_exit([&r] { luprep_free_block_triangular(&r); });
    Int64Array cc(5), rr(5);
    for (int k = 0; k < 5; ++k) {
        cc.mutable_data()[k] = r.cc[k];
        rr.mutable_data()[k] = r.rr[k];
    }
    return py::make_tuple(
        0, py::make_tuple(adopt(r.p, r.num_row), adopt(r.q, r.num_col),
                          adopt(r.r, r.num_blocks + 1), adopt(r.s, r.num_blocks + 1), cc, rr,
                          r.structural_rank, r.square_blocks));
}

// Repeated coordinates of the CSR rows p, ci, x summed into their first occurrence, in the order
// the row holds them (((a1 + a2) + a3), as the Matrix Market reader sums a file's repeats), and
// the later ones removed; the rows are compacted in place. at_column[c] (n entries, -1 at the
// start) is the position of column c in the row being summed. A column outside 0 .. n-1 is
// kept as it is, for static pivoting to report. Returns the entries left.
int64_t sum_repeats(int64_t n, int64_t *p, int64_t *ci, double *x, int64_t *at_column) {
    int64_t out = 0;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t begin = p[i], end = p[i + 1], row_start = out;
        p[i] = row_start;
        for (int64_t k = begin; k < end; ++k) {
            const int64_t c = ci[k];
            const bool in_range = c >= 0 && c < n;
            if (in_range && at_column[c] >= row_start) {  // seen before in this row
                x[at_column[c]] += x[k];
                continue;
            }
            if (in_range) at_column[c] = out;
            ci[out] = c;
            x[out] = x[k];
            ++out;
        }
    }
    p[n] = out;
    return out;
}

// COO triplets (any order) to CSR arrays by a stable counting sort on the row: each row keeps
// its entries in the order of the triplet arrays, repeated coordinates summed into the first
// (sum_repeats). Returns (indptr, indices, data, stored): the entries are the first `stored` of
// indices and data. Rows outside 0 .. n-1 raise ValueError.
py::tuple coo_to_csr(const Int64Array &row, const Int64Array &col, const DoubleArray &val,
                     int64_t n) {
    const int64_t nnz = (int64_t)row.size();
    if ((int64_t)col.size() != nnz || (int64_t)val.size() != nnz)
        throw py::value_error("row, col and data must have the same length");
    Int64Array indptr(n + 1), indices(nnz);
    DoubleArray data(nnz);
    const int64_t *r = row.data(), *c = col.data();
    const double *v = val.data();
    int64_t *p = indptr.mutable_data(), *ci = indices.mutable_data();
    double *x = data.mutable_data();
    int64_t bad = -1, stored = nnz;
    std::vector<int64_t> at_column((size_t)n, -1);
    {
        py::gil_scoped_release release;
        for (int64_t i = 0; i <= n; ++i) p[i] = 0;
        for (int64_t k = 0; k < nnz && bad < 0; ++k) {
            if (r[k] < 0 || r[k] >= n)
                bad = k;
            else
                ++p[r[k] + 1];
        }
        if (bad < 0) {
            for (int64_t i = 0; i < n; ++i) p[i + 1] += p[i];
            // p[i] is the next free position of row i while scattering, then restored.
            for (int64_t k = 0; k < nnz; ++k) {
                const int64_t at = p[r[k]]++;
                ci[at] = c[k];
                x[at] = v[k];
            }
            for (int64_t i = n; i > 0; --i) p[i] = p[i - 1];
            p[0] = 0;
            stored = sum_repeats(n, p, ci, x, at_column.data());
        }
    }
    if (bad >= 0)
        throw py::value_error("row index " + std::to_string(r[bad]) + " of entry " +
                              std::to_string(bad) + " is outside 0 .. " + std::to_string(n - 1));
    return py::make_tuple(indptr, indices, data, stored);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "luprep's extension module: the C API over NumPy arrays (use the luprep package).";
    m.def("pivot_csr", &pivot_csr, py::arg("indptr").noconvert(), py::arg("indices").noconvert(),
          py::arg("data").noconvert(), py::arg("n"), py::arg("num_threads"),
          py::arg("accept_empty_rows"), py::arg("progress"));
    m.def("symmetric_csr", &symmetric_csr, py::arg("indptr").noconvert(),
          py::arg("indices").noconvert(), py::arg("data").noconvert(), py::arg("n"),
          py::arg("num_threads"), py::arg("accept_empty_rows"), py::arg("progress"));
    m.def("structure_csr", &structure_csr, py::arg("indptr").noconvert(),
          py::arg("indices").noconvert(), py::arg("data").noconvert(), py::arg("m"), py::arg("n"),
          py::arg("ignore_zeros"), py::arg("what"), py::arg("num_threads"), py::arg("progress"));
    m.def("equilibrate_csr", &equilibrate_csr, py::arg("indptr").noconvert(),
          py::arg("indices").noconvert(), py::arg("data").noconvert(), py::arg("m"),
          py::arg("n"), py::arg("method"), py::arg("norm"), py::arg("symmetric"),
          py::arg("start"), py::arg("power_of_two"), py::arg("measure"), py::arg("max_steps"),
          py::arg("tol"), py::arg("num_threads"), py::arg("progress"));
    m.def("read_mm", &read_mm, py::arg("path"), py::arg("num_threads"), py::arg("progress"));
    m.def("coo_to_csr", &coo_to_csr, py::arg("row").noconvert(), py::arg("col").noconvert(),
          py::arg("data").noconvert(), py::arg("n"));
    m.def("status_string", &luprep_status_string, py::arg("code"));
    m.def("library_version",
          []() { return std::string(luprep_version(nullptr, nullptr, nullptr)); });

    // Every status code of the library's table, by name without "LUPREP_"; the Python layer
    // maps some of them to exception types.
    py::dict status;
#define LUPREP_STATUS_ENTRY_(name, value, token, message) \
    status[py::str(std::string(#name).substr(std::strlen("LUPREP_")))] = value;
    LUPREP_STATUS_TABLE(LUPREP_STATUS_ENTRY_)
#undef LUPREP_STATUS_ENTRY_
    m.attr("STATUS") = status;
}
