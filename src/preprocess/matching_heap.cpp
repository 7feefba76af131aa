// The exported heap operations mc64Dd, mc64Ed and mc64Fd (thin names over matching_heap.h).
#include <luprep/pivoting.h>

#include "preprocess/matching_heap.h"

using namespace luprep::detail;

// The climb starts at save_tmp[col], so the caller sets that slot first, even for a newly appended
// column; queue need not hold col there yet.
extern "C" void mc64Dd(int64_t col, int64_t n, int64_t *queue, const double *row_scale_value,
                       int64_t *save_tmp) {
    const ColumnKeyedHeap<int64_t> h{queue, row_scale_value, save_tmp};
    heap_move_up(col, save_tmp[col], row_scale_value[col], n, h);
}

// The removed root's save_tmp entry is not reset, so it still reads 0 afterwards.
extern "C" void mc64Ed(int64_t *queue_length, int64_t n, int64_t *queue,
                       const double *row_scale_value, int64_t *save_tmp) {
    heap_pop_root(queue_length, n, ColumnKeyedHeap<int64_t>{queue, row_scale_value, save_tmp});
}

// loc_origin is a slot, not a column: with *queue_length 5, removing slot 4 only lowers the length
// to 4.
extern "C" void mc64Fd(int64_t loc_origin, int64_t *queue_length, int64_t n, int64_t *queue,
                       const double *row_scale_value, int64_t *save_tmp) {
    heap_remove_at(loc_origin, queue_length, n,
                   ColumnKeyedHeap<int64_t>{queue, row_scale_value, save_tmp});
}
