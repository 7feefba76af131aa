// Scaling factors kept inside the range of normal doubles by one shift of the duals, when the
// unshifted factors would overflow to infinity or fall to zero or into the subnormals.
//
// The common case costs one pass over the 2n arguments at memory speed: exp(x) is surely normal
// for |x| <= 708 (ln DBL_MIN = -708.39..., ln DBL_MAX = 709.78...), a test on the bits of x that
// vectorises, so only arguments outside that range need an exponential to be classified.
// Nothing is stored until the decision is made, so the arguments stay available for every step
// of the rule.
#include "preprocess/factor_range.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "base/run_control.h"
#include "preprocess/phase_parallel.h"

namespace luprep::detail {
namespace {

// Bits of 708.0: |x| <= 708 exactly when the magnitude bits of x are at most these (NaN and
// the infinities have larger ones).
constexpr uint64_t kSurelyNormalBits = 0x4086200000000000;
constexpr uint64_t kMagnitudeMask = 0x7FFFFFFFFFFFFFFF;

bool normal(double factor) {
    return std::fpclassify(factor) == FP_NORMAL;
}

uint64_t bits_of(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// exp(x) is normal without being computed (false for NaN too).
bool surely_normal_exp(double x) {
    return (bits_of(x) & kMagnitudeMask) <= kSurelyNormalBits;
}

// The same for a[begin .. end-1] at once: the difference kSurelyNormalBits - magnitude has its
// top bit set exactly for a magnitude above the bound, and OR keeps that bit (no branch).
bool all_surely_normal_exp(const double *a, int64_t begin, int64_t end) {
    uint64_t above = 0;
    for (int64_t i = begin; i < end; ++i) {
        above |= kSurelyNormalBits - (bits_of(a[i]) & kMagnitudeMask);
    }
    return (above >> 63) == 0;
}

// True when exp of every a[i] is a normal double.
bool all_normal_exp(const double *a, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        if (!surely_normal_exp(a[i]) && !normal(std::exp(a[i]))) return false;
    }
    return true;
}

bool row_matched(const Workspace &w, int64_t r) {
    return w.row_perm[r] != kNone;
}
// col_perm is complete by now; a column's row points back to it only when the pair is matched.
bool col_matched(const Workspace &w, int64_t c) {
    return w.row_perm[w.col_perm[c]] == c;
}

// Smallest and largest of the arguments of the rows (or columns) that are matched; a NaN is
// skipped here and caught when its shifted factor is classified.
struct Extent {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    void add(double x) {
        if (x < min) min = x;
        if (x > max) max = x;
    }
};

// The shift s that centres the row arguments x and the column arguments y on one value.
double centring_shift(const Extent &x, const Extent &y) {
    return ((y.min + y.max) - (x.min + x.max)) / 4;
}

// The connected components of the bipartite graph of rows (nodes 0 .. n-1), columns (nodes
// n .. 2n-1) and stored entries, by union of the two ends of every entry with path halving
// (no recursion); find() gives a component's representative node.
class Components {
   public:
    explicit Components(const Workspace &w) : parent_((size_t)(2 * w.n)) {
        for (size_t i = 0; i < parent_.size(); ++i) parent_[i] = (int64_t)i;
        for (int64_t r = 0; r < w.n; ++r) {
            for (int64_t k = w.Ap[r]; k < w.Ap[r + 1]; ++k) unite(r, w.n + w.Ai[k]);
        }
    }
    int64_t find(int64_t node) {
        while (parent_[(size_t)node] != node) {
            parent_[(size_t)node] = parent_[(size_t)parent_[(size_t)node]];
            node = parent_[(size_t)node];
        }
        return node;
    }

   private:
    void unite(int64_t a, int64_t b) {
        a = find(a);
        b = find(b);
        // The smaller node becomes the representative: the result is the same in any case,
        // and this keeps it independent of the order of the unions.
        if (a < b) {
            parent_[(size_t)b] = a;
        } else if (b < a) {
            parent_[(size_t)a] = b;
        }
    }
    std::vector<int64_t> parent_;
};

// What one component needs: the extents of its matched rows' and columns' arguments, whether
// one of its unshifted factors is not normal, and whether its own shift makes them all normal.
struct ComponentShift {
    Extent x, y;
    bool needed = false;
    bool fits = true;
    double s = 0;
};

// The rule applied when the one shift of all matched rows and columns leaves a factor that is
// not normal: each connected component that holds such a factor takes a shift of its own, its
// centring shift, when that makes all of its factors normal; every other component keeps its
// unshifted factors, bit for bit those the caller would take. Rows and columns of different
// components share no entry, so every product a * row_scale[r] * col_scale[c] is unchanged.
// Returns false, with the arrays untouched, when no component can be brought in (the caller then
// takes the unshifted factors) or when the memory for the components cannot be had.
bool write_factors_shifted_per_component(Workspace &w) {
    const int64_t n = w.n;
    double *row_log = w.row_scale_value, *col_log = w.col_scale_value;
    try {
        Components components(w);
        std::vector<ComponentShift> shift((size_t)(2 * n));
        for (int64_t r = 0; r < n; ++r) {
            if (!row_matched(w, r)) continue;
            ComponentShift &c = shift[(size_t)components.find(r)];
            c.x.add(row_log[r]);
            if (!surely_normal_exp(row_log[r]) && !normal(std::exp(row_log[r]))) c.needed = true;
        }
        for (int64_t q = 0; q < n; ++q) {
            if (!col_matched(w, q)) continue;
            ComponentShift &c = shift[(size_t)components.find(n + q)];
            c.y.add(col_log[q]);
            if (!surely_normal_exp(col_log[q]) && !normal(std::exp(col_log[q]))) c.needed = true;
        }
        for (ComponentShift &c : shift) {
            if (c.needed) c.s = centring_shift(c.x, c.y);
        }
        // Which components' own shifts make all of their factors normal.
        for (int64_t r = 0; r < n; ++r) {
            ComponentShift &c = shift[(size_t)components.find(r)];
            if (c.needed && row_matched(w, r) && !normal(std::exp(row_log[r] + c.s)))
                c.fits = false;
        }
        for (int64_t q = 0; q < n; ++q) {
            ComponentShift &c = shift[(size_t)components.find(n + q)];
            if (c.needed && col_matched(w, q) && !normal(std::exp(col_log[q] - c.s)))
                c.fits = false;
        }
        bool any = false;
        for (const ComponentShift &c : shift) any = any || (c.needed && c.fits);
        if (!any) return false;

        for (int64_t r = 0; r < n; ++r) {
            const ComponentShift &c = shift[(size_t)components.find(r)];
            const bool moved = c.needed && c.fits && row_matched(w, r);
            row_log[r] = std::exp(moved ? row_log[r] + c.s : row_log[r]);
        }
        for (int64_t q = 0; q < n; ++q) {
            const ComponentShift &c = shift[(size_t)components.find(n + q)];
            const bool moved = c.needed && c.fits && col_matched(w, q);
            col_log[q] = std::exp(moved ? col_log[q] - c.s : col_log[q]);
        }
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace

bool write_shifted_factors(Workspace &w) {
    const int64_t n = w.n;
    double *row_log = w.row_scale_value, *col_log = w.col_scale_value;

    // ---- common case: every factor is normal as it stands ----
    // The pass takes about 0.3 ns an argument: threads pay only for millions of them.
    const int threads = w.control != nullptr ? w.control->threads_for(2 * n / 20) : 1;
    std::atomic<bool> inside{true};
    for_parts(threads, n, [&](int64_t begin, int64_t end, int) {
        if (!all_surely_normal_exp(row_log, begin, end) ||
            !all_surely_normal_exp(col_log, begin, end)) {
            inside.store(false, std::memory_order_relaxed);
        }
    });
    if (inside.load(std::memory_order_relaxed)) return false;
    if (all_normal_exp(row_log, n) && all_normal_exp(col_log, n)) return false;

    // ---- the shift ----
    Extent x, y;
    for (int64_t r = 0; r < n; ++r) {
        if (row_matched(w, r)) x.add(row_log[r]);
    }
    for (int64_t c = 0; c < n; ++c) {
        if (col_matched(w, c)) y.add(col_log[c]);
    }
    const double s = centring_shift(x, y);

    // Each shifted factor is taken once, into max_value and fabs_value (which holds at least n
    // elements), which the final phase has read for the last time; the arguments stay
    // untouched until every factor is known to be normal.
    double *row_factor = w.max_value, *col_factor = w.fabs_value;
    for (int64_t r = 0; r < n; ++r) {
        const double f = row_matched(w, r) ? std::exp(row_log[r] + s) : 1.0;
        if (!normal(f)) return write_factors_shifted_per_component(w);
        row_factor[r] = f;
    }
    for (int64_t c = 0; c < n; ++c) {
        const double f = col_matched(w, c) ? std::exp(col_log[c] - s) : 1.0;
        if (!normal(f)) return write_factors_shifted_per_component(w);
        col_factor[c] = f;
    }
    std::memcpy(row_log, row_factor, (size_t)n * sizeof *row_log);
    std::memcpy(col_log, col_factor, (size_t)n * sizeof *col_log);
    return true;
}

}  // namespace luprep::detail
