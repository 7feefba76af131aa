// Binary min-heap of columns keyed by distance, inline for the augmenting-path search (internal).
//
// queue[0 .. L-1] is the heap (children of p at 2p+1 and 2p+2) and pos(c) the slot of column c,
// so that queue[pos(c)] == c for every column in the heap. Each move climbs or descends at most
// `levels` steps. A column only passes a strictly larger key going up and only sinks below a
// strictly smaller key going down; of two equal children the left one rises. These tie rules fix
// which of several equal-distance columns the search finishes first.
//
// The functions are generic over the index type (64-bit for the exported mc64Dd/Ed/Fd and large
// inputs, 32-bit for the packed search state) and over where the keys live, given as a heap
// object h: h.col_at(p) and h.key_at(p) are the column in slot p and its key, h.place(c, key, p)
// puts column c with that key in slot p and records the slot, h.move(from, to) does the same
// for the column in slot `from`. ColumnKeyedHeap reads the key of a slot through its column, in
// an array indexed by column (the exported functions: row_scale_value and save_tmp).
// SlotKeyedHeap keeps the keys beside the heap, in an array indexed by slot (the search), so
// that a sift compares contiguous keys and touches a column's own state only to record the new
// slot of a column it moves.
#ifndef LUPREP_PREPROCESS_MATCHING_HEAP_H
#define LUPREP_PREPROCESS_MATCHING_HEAP_H

#include <cstdint>

namespace luprep::detail {

// Keys and slots in two column-indexed arrays.
template <typename Index>
struct ColumnKeyedHeap {
    Index *queue;
    const double *keys;
    Index *slot;
    Index col_at(Index p) const { return queue[p]; }
    double key_at(Index p) const { return keys[queue[p]]; }
    void place(Index c, double, Index p) const {
        queue[p] = c;
        slot[c] = p;
    }
    void move(Index from, Index to) const { place(queue[from], 0.0, to); }
};

// Keys in a slot-indexed array beside the heap: key[p] is the key of queue[p]. The slot of a
// column is recorded by a Slots object (slots.set_pos(c, p)).
template <typename Index, typename Slots>
struct SlotKeyedHeap {
    Index *queue;
    double *key;
    Slots slots;
    Index col_at(Index p) const { return queue[p]; }
    double key_at(Index p) const { return key[p]; }
    void place(Index c, double k, Index p) const {
        queue[p] = c;
        key[p] = k;
        slots.set_pos(c, p);
    }
    void move(Index from, Index to) const {
        const Index c = queue[from];
        queue[to] = c;
        key[to] = key[from];
        slots.set_pos(c, to);
    }
};

// The bound on the steps of one move: a count (the exported functions' n), or none. The search
// bounds its moves by n, which no move reaches (a heap of at most n columns has fewer than n
// levels), so it passes NoLevelBound and its sifts count no steps.
struct NoLevelBound {};
template <typename Index>
inline bool below_bound(Index step, Index levels) {
    return step < levels;
}
template <typename Index>
inline bool below_bound(Index, NoLevelBound) {
    return true;
}

// Slot where a column with key `key` settles when moved up from slot loc; the parents it passes
// move down. Slot loc itself is not read.
template <typename Index, typename Levels, typename Heap>
inline Index heap_climb(Index loc, double key, Levels levels, const Heap &h) {
    for (Index step = 0; below_bound(step, levels) && loc > 0; ++step) {
        const Index parent_loc = (loc - 1) / 2;
        if (key >= h.key_at(parent_loc)) break;  // an equal parent stops the climb
        h.move(parent_loc, loc);
        loc = parent_loc;
    }
    return loc;
}

// Slot where `key` settles when moved down from slot loc inside slots 0 .. length-1.
//
// Slot `length`, just past the heap, must hold the column being moved (with `key`): it is the
// one that was last and now fills the hole. Then a right child is read without a bound check:
// where slot 2p+2 is that past-the-end column, it rises only when the left child's key is
// greater than `key`, and then no smaller child exists and the column stops where it is, as it
// would with no right child at all.
template <typename Index, typename Levels, typename Heap>
inline Index heap_sink(Index loc, double key, Index length, Levels levels, const Heap &h) {
    for (Index step = 0; below_bound(step, levels); ++step) {
        const int64_t left = 2 * (int64_t)loc + 1;  // in 64 bits: 2 * loc + 1 may not fit Index
        if (left >= length) break;
        const double left_key = h.key_at((Index)left);
        const double right_key = h.key_at((Index)(left + 1));
        const bool right = left_key > right_key;  // equal children: the left one rises
        const double child_key = right ? right_key : left_key;
        if (key <= child_key) break;  // stays above an equal child
        const Index child_loc = (Index)left + (Index)right;
        h.move(child_loc, loc);
        loc = child_loc;
    }
    return loc;
}

// Moves column col with key `key` up from slot loc: after an append at loc = the old length, or
// after its key was lowered to `key` in slot loc.
template <typename Index, typename Levels, typename Heap>
inline void heap_move_up(Index col, Index loc, double key, Levels levels, const Heap &h) {
    h.place(col, key, heap_climb(loc, key, levels, h));
}

// Removes the root (the caller reads slot 0 first); --*length.
template <typename Index, typename Levels, typename Heap>
inline void heap_pop_root(Index *length, Levels levels, const Heap &h) {
    const Index new_length = --*length;
    const Index last = h.col_at(new_length);
    const double key = h.key_at(new_length);
    h.place(last, key, heap_sink(Index(0), key, new_length, levels, h));
}

// Removes the column at slot loc < *length; --*length. The last column fills the hole, first
// moving up, then (with a fresh level bound) down.
template <typename Index, typename Levels, typename Heap>
inline void heap_remove_at(Index loc, Index *length, Levels levels, const Heap &h) {
    const Index new_length = --*length;
    if (loc == new_length) return;
    const Index last = h.col_at(new_length);
    const double key = h.key_at(new_length);
    loc = heap_climb(loc, key, levels, h);
    h.place(last, key, heap_sink(loc, key, new_length, levels, h));
}

}  // namespace luprep::detail

#endif  // LUPREP_PREPROCESS_MATCHING_HEAP_H
