// Binary min-heap of columns keyed by distance, inline for the augmenting-path search (internal).
//
// queue[0 .. L-1] is the heap (children of p at 2p+1 and 2p+2), key[c] the key of column c and
// pos[c] its slot, kept so that queue[pos[c]] == c for every column in the heap. Each move
// climbs or descends at most `levels` steps. A column only passes a strictly larger key going up
// and only sinks below a strictly smaller key going down; of two equal children the left one
// rises. These tie rules fix which of several equal-distance columns the search finishes first.
#ifndef LUPREP_PREPROCESS_MATCHING_HEAP_H
#define LUPREP_PREPROCESS_MATCHING_HEAP_H

#include <cstdint>

namespace luprep::detail {

// Slot where column-key `key` settles when moved up from slot loc; parents passed move down.
inline int64_t heap_climb(int64_t loc, double key, int64_t levels, int64_t *queue,
                          const double *keys, int64_t *pos) {
    for (int64_t step = 0; step < levels && loc > 0; ++step) {
        const int64_t parent_loc = (loc - 1) / 2;
        const int64_t parent = queue[parent_loc];
        if (key >= keys[parent]) break;  // an equal parent stops the climb
        queue[loc] = parent;
        pos[parent] = loc;
        loc = parent_loc;
    }
    return loc;
}

// Slot where `key` settles when moved down from slot loc inside queue[0 .. length-1].
inline int64_t heap_sink(int64_t loc, double key, int64_t length, int64_t levels, int64_t *queue,
                         const double *keys, int64_t *pos) {
    for (int64_t step = 0; step < levels; ++step) {
        int64_t child_loc = 2 * loc + 1;
        if (child_loc >= length) break;
        double child_key = keys[queue[child_loc]];
        if (child_loc + 1 < length) {
            const double right_key = keys[queue[child_loc + 1]];
            if (child_key > right_key) {  // equal children: the left one rises
                ++child_loc;
                child_key = right_key;
            }
        }
        if (key <= child_key) break;  // stays above an equal child
        queue[loc] = queue[child_loc];
        pos[queue[loc]] = loc;
        loc = child_loc;
    }
    return loc;
}

inline void heap_place(int64_t col, int64_t loc, int64_t *queue, int64_t *pos) {
    queue[loc] = col;
    pos[col] = loc;
}

// Moves col up from pos[col], after an append or after its key was lowered.
inline void heap_move_up(int64_t col, int64_t levels, int64_t *queue, const double *keys,
                         int64_t *pos) {
    heap_place(col, heap_climb(pos[col], keys[col], levels, queue, keys, pos), queue, pos);
}

// Removes the root (the caller reads queue[0] first); --*length.
inline void heap_pop_root(int64_t *length, int64_t levels, int64_t *queue, const double *keys,
                          int64_t *pos) {
    const int64_t new_length = --*length;
    const int64_t last = queue[new_length];
    heap_place(last, heap_sink(0, keys[last], new_length, levels, queue, keys, pos), queue, pos);
}

// Removes the column at slot loc < *length; --*length. The last column fills the hole, first
// moving up, then (with a fresh level bound) down.
inline void heap_remove_at(int64_t loc, int64_t *length, int64_t levels, int64_t *queue,
                           const double *keys, int64_t *pos) {
    const int64_t new_length = --*length;
    if (loc == new_length) return;
    const int64_t last = queue[new_length];
    const double key = keys[last];
    loc = heap_climb(loc, key, levels, queue, keys, pos);
    heap_place(last, loc, queue, pos);
    loc = heap_sink(loc, key, new_length, levels, queue, keys, pos);
    heap_place(last, loc, queue, pos);
}

}  // namespace luprep::detail

#endif  // LUPREP_PREPROCESS_MATCHING_HEAP_H
