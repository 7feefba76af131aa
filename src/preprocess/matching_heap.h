// Binary min-heap of columns keyed by distance, inline for the augmenting-path search (internal).
//
// queue[0 .. L-1] is the heap (children of p at 2p+1 and 2p+2); the key of column c and its slot
// are kept by a Slots object (slots.key(c), slots.pos(c), slots.set_pos(c, p)) so that
// queue[pos(c)] == c for every column in the heap. Each move climbs or descends at most `levels`
// steps. A column only passes a strictly larger key going up and only sinks below a strictly
// smaller key going down; of two equal children the left one rises. These tie rules fix which of
// several equal-distance columns the search finishes first.
//
// The functions are generic over the index type (64-bit for the exported mc64Dd/Ed/Fd and large
// inputs, 32-bit for the packed search state) and over where keys and slots live: ArraySlots
// keeps them in two arrays indexed by column (row_scale_value and save_tmp), the search's
// packed column records keep them side by side with the rest of a column's state.
#ifndef LUPREP_PREPROCESS_MATCHING_HEAP_H
#define LUPREP_PREPROCESS_MATCHING_HEAP_H

#include <cstdint>

namespace luprep::detail {

// Keys and slots in two column-indexed arrays.
template <typename Index>
struct ArraySlots {
    const double *keys;
    Index *slot;
    double key(Index c) const { return keys[c]; }
    Index pos(Index c) const { return slot[c]; }
    void set_pos(Index c, Index p) const { slot[c] = p; }
};

// Slot where column-key `key` settles when moved up from slot loc; parents passed move down.
template <typename Index, typename Slots>
inline Index heap_climb(Index loc, double key, Index levels, Index *queue, const Slots &s) {
    for (Index step = 0; step < levels && loc > 0; ++step) {
        const Index parent_loc = (loc - 1) / 2;
        const Index parent = queue[parent_loc];
        if (key >= s.key(parent)) break;  // an equal parent stops the climb
        queue[loc] = parent;
        s.set_pos(parent, loc);
        loc = parent_loc;
    }
    return loc;
}

// Slot where `key` settles when moved down from slot loc inside queue[0 .. length-1].
template <typename Index, typename Slots>
inline Index heap_sink(Index loc, double key, Index length, Index levels, Index *queue,
                       const Slots &s) {
    for (Index step = 0; step < levels; ++step) {
        const int64_t left = 2 * (int64_t)loc + 1;  // in 64 bits: 2 * loc + 1 may not fit Index
        if (left >= length) break;
        Index child_loc = (Index)left;
        double child_key = s.key(queue[child_loc]);
        if (child_loc + 1 < length) {
            const double right_key = s.key(queue[child_loc + 1]);
            if (child_key > right_key) {  // equal children: the left one rises
                ++child_loc;
                child_key = right_key;
            }
        }
        if (key <= child_key) break;  // stays above an equal child
        const Index child = queue[child_loc];
        queue[loc] = child;
        s.set_pos(child, loc);
        loc = child_loc;
    }
    return loc;
}

template <typename Index, typename Slots>
inline void heap_place(Index col, Index loc, Index *queue, const Slots &s) {
    queue[loc] = col;
    s.set_pos(col, loc);
}

// Moves col up from pos(col), after an append or after its key was lowered.
template <typename Index, typename Slots>
inline void heap_move_up(Index col, Index levels, Index *queue, const Slots &s) {
    heap_place(col, heap_climb(s.pos(col), s.key(col), levels, queue, s), queue, s);
}

// Removes the root (the caller reads queue[0] first); --*length.
template <typename Index, typename Slots>
inline void heap_pop_root(Index *length, Index levels, Index *queue, const Slots &s) {
    const Index new_length = --*length;
    const Index last = queue[new_length];
    heap_place(last, heap_sink(Index(0), s.key(last), new_length, levels, queue, s), queue, s);
}

// Removes the column at slot loc < *length; --*length. The last column fills the hole, first
// moving up, then (with a fresh level bound) down.
template <typename Index, typename Slots>
inline void heap_remove_at(Index loc, Index *length, Index levels, Index *queue, const Slots &s) {
    const Index new_length = --*length;
    if (loc == new_length) return;
    const Index last = queue[new_length];
    const double key = s.key(last);
    loc = heap_climb(loc, key, levels, queue, s);
    heap_place(last, loc, queue, s);
    loc = heap_sink(loc, key, new_length, levels, queue, s);
    heap_place(last, loc, queue, s);
}

}  // namespace luprep::detail

#endif  // LUPREP_PREPROCESS_MATCHING_HEAP_H
