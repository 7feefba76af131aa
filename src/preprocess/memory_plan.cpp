// The memory plan of a static pivoting call and its views (see memory_plan.h).
#include "preprocess/memory_plan.h"

#include <algorithm>
#include <cstdlib>

#include "base/huge_pages.h"
#include "preprocess/factor_range.h"

namespace luprep::detail {
namespace {

constexpr ByteCount kCacheLine = 64;

// bytes rounded up to whole cache lines.
ByteCount whole_lines(ByteCount bytes) {
    return (bytes + kCacheLine - 1) / kCacheLine * kCacheLine;
}

// malloc of `bytes` with the library's huge-page advice; null on failure or when the count does
// not fit size_t (a zero-byte request never fails).
void *allocate_bytes(ByteCount bytes) {
    if (bytes > (ByteCount)SIZE_MAX) return nullptr;
    void *p = std::malloc(bytes > 0 ? (size_t)bytes : 1);
    if (p != nullptr) advise_huge_pages(p, (size_t)bytes);
    return p;
}

// The part of the block at `offset` (bytes from its first line boundary) as T.
template <typename T>
T *part(const Workspace &w, ByteCount offset) {
    return reinterpret_cast<T *>(w.block_start + (size_t)offset);
}

}  // namespace

bool packed_search_fits(int64_t n, int64_t nnz) {
    return n < ((int64_t)1 << 31) && nnz < ((int64_t)1 << 31);
}

MemoryPlan plan_memory(const Workspace &w) {
    const ByteCount n = (ByteCount)w.n, nnz = (ByteCount)std::max(w.nnz, (int64_t)0);
    MemoryPlan p;
    const bool force_wide = w.control && w.control->index_width() == 64;
    p.wide_search = force_wide || !packed_search_fits(w.n, w.nnz);
    p.column_copy = !p.wide_search && w.nnz > kCopyColumnsAbove;
    // fabs_value also takes the n shifted column factors of factor_range.cpp: it holds at least
    // n elements (nnz >= n unless empty rows are accepted, and it is never shorter than n).
    p.costs = 0;
    ByteCount at = whole_lines(8 * std::max(nnz, n));
    p.row_maxima = at;
    at += whole_lines(8 * n);
    // The search's part comes last, so that a call without a search leaves it untouched.
    p.spare = at;  // queue, ans_queue, rowptr_tmp, save_tmp: 8 n bytes each
    at += whole_lines(4 * 8 * n);
    if (p.wide_search) {
        const ByteCount records = whole_lines(n * sizeof(ColumnState<int64_t>));
        at = p.spare + std::max(records, at - p.spare);
        p.ranges = at;
        at += whole_lines(n * sizeof(MatchedRange<int64_t>));
    } else {
        static_assert(sizeof(ColumnState<int32_t>) == 4 * 8, "32-bit records fill spare");
        p.search_queue = at;
        at += whole_lines(n * sizeof(int32_t));
        p.columns = at;
        if (p.column_copy) at += whole_lines(nnz * sizeof(int32_t));
    }
    // The final phase's shift per component reuses the block. Its 16 n bytes of links fit in
    // costs and row maxima (8 n bytes or more each); its states lie in the 32-bit search queue
    // (4 n bytes) or, with 64-bit records (48 n bytes from spare on), past the 32 n of its
    // extents. So the max below never grows the block: it keeps that true should parts change.
    p.component_links = p.costs;
    p.component_extents = p.spare;
    p.component_states = p.spare + whole_lines(n * sizeof(ComponentExtents));
    at = std::max(at, p.component_states + whole_lines(n));
    p.block_bytes = at + kCacheLine;  // room to start on a line boundary
    return p;
}

const char *take_memory(Workspace &w, const MemoryPlan &plan, ByteCount *failed_bytes) {
    const ByteCount array_bytes = (ByteCount)w.n * 8;
    struct Take {
        void **into;
        ByteCount bytes;
        const char *name;
    };
    void *outputs[4] = {}, *block = nullptr;
    const Take takes[] = {
        {&outputs[0], array_bytes, "working array col_perm"},
        {&outputs[1], array_bytes, "working array row_perm"},
        {&outputs[2], array_bytes, "working array col_scale_value"},
        {&outputs[3], array_bytes, "working array row_scale_value"},
        {&block, plan.block_bytes,
         "working arrays queue, ans_queue, rowptr_tmp, save_tmp, fabs_value, max_value and the "
         "search's records"}};
    for (const Take &t : takes) {
        *t.into = allocate_bytes(t.bytes);
        if (*t.into != nullptr) continue;
        for (void *taken : outputs) std::free(taken);
        *failed_bytes = t.bytes;
        return t.name;
    }
    w.plan = &plan;
    w.col_perm = static_cast<int64_t *>(outputs[0]);
    w.row_perm = static_cast<int64_t *>(outputs[1]);
    w.col_scale_value = static_cast<double *>(outputs[2]);
    w.row_scale_value = static_cast<double *>(outputs[3]);
    w.block = block;
    w.block_start = reinterpret_cast<unsigned char *>(
        ((uintptr_t)block + (uintptr_t)kCacheLine - 1) & ~(uintptr_t)(kCacheLine - 1));
    const int64_t n = w.n;
    w.queue = part<int64_t>(w, plan.spare);
    w.ans_queue = w.queue + n;  // the second half of queue when it holds the minima's records
    w.rowptr_tmp = w.queue + 2 * n;
    w.save_tmp = w.queue + 3 * n;
    w.fabs_value = part<double>(w, plan.costs);
    w.max_value = part<double>(w, plan.row_maxima);
    return nullptr;
}

void release_memory(Workspace &w) {
    std::free(w.block);
    std::free(w.col_perm);
    std::free(w.row_perm);
    std::free(w.col_scale_value);
    std::free(w.row_scale_value);
    w.block = nullptr;
    w.block_start = nullptr;
    w.col_perm = w.row_perm = nullptr;
    w.col_scale_value = w.row_scale_value = nullptr;
    w.rowptr_tmp = w.queue = w.save_tmp = w.ans_queue = nullptr;
    w.fabs_value = w.max_value = nullptr;
}

MinimaArrays transform_minima_arrays(const Workspace &w, int t) {
    switch (t) {
        case 0:
            return {w.col_scale_value, reinterpret_cast<uint64_t *>(w.queue)};
        case 1:
            return {w.row_scale_value, reinterpret_cast<uint64_t *>(w.col_perm)};
        case 2:
            return {reinterpret_cast<double *>(w.rowptr_tmp),
                    reinterpret_cast<uint64_t *>(w.ans_queue)};
        default:
            return {reinterpret_cast<double *>(w.save_tmp),
                    reinterpret_cast<uint64_t *>(w.row_perm)};
    }
}

MinimumRecord *minimum_records(const Workspace &w) {
    return reinterpret_cast<MinimumRecord *>(w.queue);
}

void give_back_search_memory(const Workspace &w) {
    const ByteCount end = w.plan->block_bytes - kCacheLine;
    give_back_pages(w.block_start + (size_t)w.plan->spare, (size_t)(end - w.plan->spare));
}

ComponentShiftViews component_shift_views(const Workspace &w) {
    static_assert(sizeof(ComponentExtents) == 32, "n extents fill the 32 n bytes of spare");
    ComponentShiftViews v;
    v.link = part<int64_t>(w, w.plan->component_links);
    v.extents = part<ComponentExtents>(w, w.plan->component_extents);
    v.state = part<unsigned char>(w, w.plan->component_states);
    return v;
}

SearchViews<int32_t> narrow_search_views(const Workspace &w) {
    SearchViews<int32_t> v;
    v.column_states = part<ColumnState<int32_t>>(w, w.plan->spare);
    v.matched_cost = w.col_scale_value;
    v.matched_range = reinterpret_cast<MatchedRange<int32_t> *>(w.row_scale_value);
    v.queue = part<int32_t>(w, w.plan->search_queue);
    v.heap_key = reinterpret_cast<double *>(w.col_perm);
    v.columns = w.plan->column_copy ? part<int32_t>(w, w.plan->columns) : nullptr;
    return v;
}

SearchViews<int64_t> wide_search_views(const Workspace &w) {
    SearchViews<int64_t> v;
    v.column_states = part<ColumnState<int64_t>>(w, w.plan->spare);
    v.matched_cost = w.col_scale_value;
    v.matched_range = part<MatchedRange<int64_t>>(w, w.plan->ranges);
    v.queue = reinterpret_cast<int64_t *>(w.row_scale_value);
    v.heap_key = reinterpret_cast<double *>(w.col_perm);
    v.columns = nullptr;
    return v;
}

}  // namespace luprep::detail
