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

#include "base/run_control.h"
#include "preprocess/memory_plan.h"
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

// The shift s that centres the row arguments x and the column arguments y on one value.
double centring_shift(const ArgumentExtent &x, const ArgumentExtent &y) {
    return ((y.min + y.max) - (x.min + x.max)) / 4;
}

// The connected components of the bipartite graph of rows (nodes 0 .. n-1), columns (nodes
// n .. 2n-1) and stored entries that hold a matched row, numbered 0 .. count-1 in the order of
// their first matched row; every other node has no number (kNone). A matched column is in its
// row's component, so there are at most n numbered components.
//
// Union-find in the 2n links the memory plan gives out: union of the two ends of every entry
// with path halving (no recursion), the smaller node becoming the representative, so that a
// link never points above its node. One pass in increasing node order then points every node at
// its representative, and a representative's link becomes -2 - its number.
class Components {
   public:
    Components(const Workspace &w, int64_t *link) : link_(link) {
        const int64_t n = w.n;
        for (int64_t node = 0; node < 2 * n; ++node) link_[node] = node;
        for (int64_t r = 0; r < n; ++r) {
            for (int64_t k = w.Ap[r]; k < w.Ap[r + 1]; ++k) unite(r, n + w.Ai[k]);
        }
        // Invariant: the links of the nodes below `node` point at their representatives.
        for (int64_t node = 0; node < 2 * n; ++node) link_[node] = link_[link_[node]];
        for (int64_t r = 0; r < n; ++r) {
            const int64_t root = link_[r];
            if (row_matched(w, r) && root >= 0 && link_[root] >= 0) link_[root] = -2 - count_++;
        }
    }
    int64_t count() const { return count_; }
    // The number of node's component, or kNone when that holds no matched row.
    int64_t number(int64_t node) const {
        const int64_t l = link_[node];
        if (l < 0) return -2 - l;  // a numbered representative
        return link_[l] < 0 ? -2 - link_[l] : kNone;
    }

   private:
    int64_t find(int64_t node) {
        while (link_[node] != node) {
            link_[node] = link_[link_[node]];
            node = link_[node];
        }
        return node;
    }
    void unite(int64_t a, int64_t b) {
        a = find(a);
        b = find(b);
        if (a < b) {
            link_[b] = a;
        } else if (b < a) {
            link_[a] = b;
        }
    }
    int64_t *link_;
    int64_t count_ = 0;
};

// What the state byte of a component records.
constexpr unsigned char kShiftNeeded = 1;  // one of its unshifted factors is not normal
constexpr unsigned char kShiftFails = 2;   // its own shift leaves a factor that is not normal

// The rule applied when the one shift of all matched rows and columns leaves a factor that is
// not normal: each connected component that holds such a factor takes a shift of its own, its
// centring shift, when that makes all of its factors normal; every other component keeps its
// unshifted factors, bit for bit those the caller would take. Rows and columns of different
// components share no entry, so every product a * row_scale[r] * col_scale[c] is unchanged.
// Runs on the memory plan's views of the block, which holds nothing the call reads any more;
// returns false, with the arrays untouched, when no component can be brought in (the caller then
// takes the unshifted factors).
bool write_factors_shifted_per_component(Workspace &w) {
    const int64_t n = w.n;
    double *row_log = w.row_scale_value, *col_log = w.col_scale_value;
    retype_barrier();  // the block's memory held the costs and the one shift's factors
    const ComponentShiftViews views = component_shift_views(w);
    const Components components(w, views.link);
    ComponentExtents *extents = views.extents;
    unsigned char *state = views.state;
    for (int64_t id = 0; id < components.count(); ++id) {
        extents[id] = ComponentExtents{};
        state[id] = 0;
    }
    // ---- extents, and which components need a shift ----
    for (int64_t r = 0; r < n; ++r) {
        if (!row_matched(w, r)) continue;
        const int64_t id = components.number(r);
        extents[id].rows.add(row_log[r]);
        if (!surely_normal_exp(row_log[r]) && !normal(std::exp(row_log[r]))) {
            state[id] |= kShiftNeeded;
        }
    }
    for (int64_t q = 0; q < n; ++q) {
        if (!col_matched(w, q)) continue;
        const int64_t id = components.number(n + q);
        extents[id].columns.add(col_log[q]);
        if (!surely_normal_exp(col_log[q]) && !normal(std::exp(col_log[q]))) {
            state[id] |= kShiftNeeded;
        }
    }
    // The centring shift of component id (the same bits each time it is taken).
    const auto shift_of = [&](int64_t id) {
        return centring_shift(extents[id].rows, extents[id].columns);
    };
    // The component whose shift a row or column takes, or kNone when it is unmatched or its
    // component keeps the unshifted factors (it needs no shift, or its shift does not fit).
    const auto shifted = [&](bool matched, int64_t node) {
        if (!matched) return kNone;
        const int64_t id = components.number(node);
        return state[id] == kShiftNeeded ? id : kNone;
    };
    // ---- which components' own shifts make all of their factors normal ----
    for (int64_t r = 0; r < n; ++r) {
        const int64_t id = shifted(row_matched(w, r), r);
        if (id != kNone && !normal(std::exp(row_log[r] + shift_of(id)))) state[id] |= kShiftFails;
    }
    for (int64_t q = 0; q < n; ++q) {
        const int64_t id = shifted(col_matched(w, q), n + q);
        if (id != kNone && !normal(std::exp(col_log[q] - shift_of(id)))) state[id] |= kShiftFails;
    }
    bool any = false;
    for (int64_t id = 0; id < components.count(); ++id) any = any || state[id] == kShiftNeeded;
    if (!any) return false;

    // ---- the factors ----
    for (int64_t r = 0; r < n; ++r) {
        const int64_t id = shifted(row_matched(w, r), r);
        row_log[r] = std::exp(id != kNone ? row_log[r] + shift_of(id) : row_log[r]);
    }
    for (int64_t q = 0; q < n; ++q) {
        const int64_t id = shifted(col_matched(w, q), n + q);
        col_log[q] = std::exp(id != kNone ? col_log[q] - shift_of(id) : col_log[q]);
    }
    return true;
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
    ArgumentExtent x, y;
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
