// The search's heap, whose keys sit in an array indexed by slot, against the exported heap's
// layout, whose keys are read through the column in each slot: under the same operations (many
// ties, every kind of move) the two must hold the same columns in the same slots after every
// step, for 32- and 64-bit indices and with the level bound left out as the search does.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "preprocess/matching_heap.h"

namespace {

using luprep::detail::ColumnKeyedHeap;
using luprep::detail::heap_move_up;
using luprep::detail::heap_pop_root;
using luprep::detail::heap_remove_at;
using luprep::detail::NoLevelBound;
using luprep::detail::SlotKeyedHeap;

template <typename Index>
struct ArraySlot {
    Index *slot;
    void set_pos(Index c, Index p) const { slot[c] = p; }
};

// The same columns, keys and operations, in both layouts.
template <typename Index>
struct TwoHeaps {
    explicit TwoHeaps(int64_t columns)
        : keys(columns, 0.0),
          column_queue(columns, -7),
          column_slot(columns, -1),
          slot_queue(columns, -7),
          slot_keys(columns, -1.0),
          slot_slot(columns, -1) {}

    ColumnKeyedHeap<Index> by_column() {
        return {column_queue.data(), keys.data(), column_slot.data()};
    }
    SlotKeyedHeap<Index, ArraySlot<Index>> by_slot() {
        return {slot_queue.data(), slot_keys.data(), {slot_slot.data()}};
    }
    Index levels() const { return (Index)keys.size(); }

    void push(Index c) {
        const Index loc = length_by_column++;
        column_slot[c] = loc;
        heap_move_up(c, loc, keys[c], levels(), by_column());
        heap_move_up(c, length_by_slot++, keys[c], NoLevelBound{}, by_slot());
    }
    void lower(Index c, double key) {
        keys[c] = key;
        heap_move_up(c, column_slot[c], key, levels(), by_column());
        heap_move_up(c, slot_slot[c], key, NoLevelBound{}, by_slot());
    }
    void pop() {
        heap_pop_root(&length_by_column, levels(), by_column());
        heap_pop_root(&length_by_slot, NoLevelBound{}, by_slot());
    }
    void remove(Index c) {
        heap_remove_at(column_slot[c], &length_by_column, levels(), by_column());
        heap_remove_at(slot_slot[c], &length_by_slot, NoLevelBound{}, by_slot());
    }

    // Same columns in the same slots, every slot recorded, every key beside its column.
    void expect_same(int step) const {
        ASSERT_EQ(length_by_column, length_by_slot) << "step " << step;
        for (Index p = 0; p < length_by_column; ++p) {
            const Index c = column_queue[p];
            ASSERT_EQ(slot_queue[p], c) << "slot " << p << " at step " << step;
            ASSERT_EQ(column_slot[c], p) << "column " << c << " at step " << step;
            ASSERT_EQ(slot_slot[c], p) << "column " << c << " at step " << step;
            ASSERT_EQ(slot_keys[p], keys[c]) << "slot " << p << " at step " << step;
            if (p > 0) {
                ASSERT_LE(keys[column_queue[(p - 1) / 2]], keys[c]) << "slot " << p;
            }
        }
    }

    std::vector<double> keys;
    std::vector<Index> column_queue, column_slot;
    std::vector<Index> slot_queue;
    std::vector<double> slot_keys;
    std::vector<Index> slot_slot;
    Index length_by_column = 0, length_by_slot = 0;
};

template <typename Index>
void run_random_use(uint64_t seed, int64_t columns, int key_values) {
    std::mt19937_64 rng(seed);
    TwoHeaps<Index> h(columns);
    std::vector<char> in_heap(columns, 0);
    for (int step = 0; step < 20000; ++step) {
        const Index c = (Index)(rng() % (uint64_t)columns);
        const int action = (int)(rng() % 4);
        if (!in_heap[c]) {
            h.keys[c] = (double)(rng() % (uint64_t)key_values);
            h.push(c);
            in_heap[c] = 1;
        } else if (action == 0) {
            h.lower(c, h.keys[c] - (double)(rng() % 3));
        } else if (action == 1) {
            in_heap[h.column_queue[0]] = 0;
            h.pop();
        } else if (action == 2) {
            h.remove(c);
            in_heap[c] = 0;
        } else {  // drain: the refill pops every column at the least key
            const double least = h.keys[h.column_queue[0]];
            while (h.length_by_column > 0 && h.keys[h.column_queue[0]] <= least) {
                in_heap[h.column_queue[0]] = 0;
                h.pop();
            }
        }
        h.expect_same(step);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(HeapLayouts, SameSlotsUnderRandomUse) {
    // Few distinct keys: ties at every level, where the tie rules decide every move.
    run_random_use<int32_t>(11, 300, 4);
    run_random_use<int64_t>(12, 300, 4);
    // Many distinct keys and a larger heap: long climbs and sinks.
    run_random_use<int32_t>(13, 5000, 1 << 20);
    run_random_use<int64_t>(14, 5000, 1 << 20);
}

TEST(HeapLayouts, LastColumnFillingTheHoleStaysAboveItsEqualChild) {
    // Slots 0..4 hold keys 0, 2, 2, 2, 2. Popping the root puts the last column (key 2) at
    // the root over two equal children; removing slot 1 puts it over one equal child, whose
    // right sibling would be the slot just past the heap (where that column itself still is).
    // It must stay where it is in both cases.
    for (int remove_first = 0; remove_first < 2; ++remove_first) {
        TwoHeaps<int32_t> h(5);
        const double keys[] = {0, 2, 2, 2, 2};
        for (int32_t c = 0; c < 5; ++c) {
            h.keys[c] = keys[c];
            h.push(c);
        }
        if (remove_first) {
            h.remove(1);
            EXPECT_EQ(h.column_queue[1], 4);
        } else {
            h.pop();
            EXPECT_EQ(h.column_queue[0], 4);
        }
        h.expect_same(0);
    }
}

}  // namespace
