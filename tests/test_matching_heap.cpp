// The exported heap operations mc64Dd (move up), mc64Ed (pop root), mc64Fd (remove at): tie
// rules, the level bound, and heap order under random use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <random>
#include <vector>

#include <luprep/pivoting.h>

namespace {

// A heap over columns 0 .. keys.size()-1, operated through the C API only.
struct Heap {
    std::vector<double> keys;
    std::vector<int64_t> queue, pos;
    int64_t length = 0;

    explicit Heap(std::vector<double> k)
        : keys(std::move(k)), queue(keys.size(), -7), pos(keys.size(), -1) {}

    void push(int64_t col, int64_t levels) {
        pos[col] = length++;
        mc64Dd(col, levels, queue.data(), keys.data(), pos.data());
    }
    void pop(int64_t levels) { mc64Ed(&length, levels, queue.data(), keys.data(), pos.data()); }
    void remove_at(int64_t loc, int64_t levels) {
        mc64Fd(loc, &length, levels, queue.data(), keys.data(), pos.data());
    }
    std::vector<int64_t> contents() const { return {queue.begin(), queue.begin() + length}; }

    void expect_consistent() const {
        for (int64_t p = 0; p < length; ++p) {
            EXPECT_EQ(pos[queue[p]], p) << "position of column " << queue[p];
            if (p > 0) {
                EXPECT_LE(keys[queue[(p - 1) / 2]], keys[queue[p]]) << "slot " << p;
            }
        }
    }
};

constexpr int64_t kLevels = 100;  // never limiting for these sizes

TEST(MatchingHeap, PopOfTheOnlyColumnLeavesItInSlotZero) {
    Heap h({3.0});
    h.push(0, kLevels);
    h.pop(kLevels);
    EXPECT_EQ(h.length, 0);
    EXPECT_EQ(h.queue[0], 0);
    EXPECT_EQ(h.pos[0], 0);
}

TEST(MatchingHeap, RemovingTheLastSlotOnlyShortens) {
    Heap h({1.0, 2.0, 3.0});
    for (int64_t c = 0; c < 3; ++c) h.push(c, kLevels);
    const auto queue = h.queue;
    const auto pos = h.pos;
    h.remove_at(2, kLevels);
    EXPECT_EQ(h.length, 2);
    EXPECT_EQ(h.queue, queue);
    EXPECT_EQ(h.pos, pos);
}

TEST(MatchingHeap, EqualKeysNeverPassEachOther) {
    // Inserting a key equal to its parent's keeps it below the parent.
    Heap up({5.0, 5.0});
    up.push(0, kLevels);
    up.push(1, kLevels);
    EXPECT_EQ(up.contents(), (std::vector<int64_t>{0, 1}));

    // Popping: the re-placed last column (key 2) ties with the smaller child and stays above
    // it; with two equal children the left one rises.
    Heap down({0.0, 2.0, 2.0, 2.0});
    for (int64_t c = 0; c < 4; ++c) down.push(c, kLevels);
    down.pop(kLevels);  // column 3 (key 2) re-placed at the root over children 1 and 2 (key 2)
    EXPECT_EQ(down.contents(), (std::vector<int64_t>{3, 1, 2}));

    Heap left({0.0, 4.0, 4.0, 9.0});
    for (int64_t c = 0; c < 4; ++c) left.push(c, kLevels);
    left.pop(kLevels);  // column 3 (key 9) sinks: the left child 1 rises, not 2
    EXPECT_EQ(left.contents(), (std::vector<int64_t>{1, 3, 2}));
}

TEST(MatchingHeap, SmallerAppendedKeyBecomesTheRoot) {
    Heap h({4.0, 6.0, 1.0});
    h.push(0, kLevels);
    h.push(1, kLevels);
    h.push(2, kLevels);  // appended at slot 2, smaller than the root
    EXPECT_EQ(h.contents(), (std::vector<int64_t>{2, 1, 0}));
    EXPECT_EQ(h.pos[0], 2);
}

TEST(MatchingHeap, DblMaxIsAnOrdinaryKey) {
    Heap h({DBL_MAX, 1.0, DBL_MAX, 2.0});
    for (int64_t c = 0; c < 4; ++c) h.push(c, kLevels);
    std::vector<int64_t> order;
    while (h.length > 0) {
        order.push_back(h.queue[0]);
        h.pop(kLevels);
    }
    // The two DBL_MAX columns tie: after the second pop column 2 is re-placed at the root and
    // stays above its equal child 0.
    EXPECT_EQ(order, (std::vector<int64_t>{1, 3, 2, 0}));
}

TEST(MatchingHeap, LevelBoundLimitsEveryMove) {
    // n = 0: no comparison at all; the column stays where it was put.
    Heap zero({9.0, 1.0});
    zero.push(0, 0);
    zero.push(1, 0);
    EXPECT_EQ(zero.contents(), (std::vector<int64_t>{0, 1}));
    zero.pop(0);  // the last column is put at the root
    EXPECT_EQ(zero.contents(), (std::vector<int64_t>{1}));

    Heap fd({1.0, 2.0, 3.0, 0.5});
    for (int64_t c = 0; c < 4; ++c) fd.push(c, kLevels);  // {3, 0, 2, 1}
    fd.remove_at(0, 0);  // the last column (1) fills slot 0 without moving
    EXPECT_EQ(fd.contents(), (std::vector<int64_t>{1, 0, 2}));
    EXPECT_EQ(fd.pos[1], 0);

    // n = 1: one level per move, even when the order is not restored.
    Heap one({5.0, 6.0, 7.0, 8.0, 1.0});
    for (int64_t c = 0; c < 4; ++c) one.push(c, kLevels);  // {0, 1, 2, 3}
    one.push(4, 1);  // slot 4 -> slot 1, not to the root
    EXPECT_EQ(one.contents(), (std::vector<int64_t>{0, 4, 2, 3, 1}));
}

TEST(MatchingHeap, RandomUseKeepsOrderAndPositions) {
    std::mt19937_64 rng(7);
    const int64_t columns = 200;
    for (int round = 0; round < 20; ++round) {
        std::vector<double> keys(columns);
        for (auto &k : keys) k = (double)(rng() % 8);  // many ties
        Heap h(keys);
        std::vector<char> in_heap(columns, 0);
        for (int step = 0; step < 2000; ++step) {
            const int64_t col = (int64_t)(rng() % columns);
            const int action = (int)(rng() % 3);
            if (!in_heap[col]) {
                h.push(col, columns);
                in_heap[col] = 1;
            } else if (action == 0) {  // lower its key
                h.keys[col] -= (double)(rng() % 3);
                mc64Dd(col, columns, h.queue.data(), h.keys.data(), h.pos.data());
            } else if (action == 1) {
                in_heap[h.queue[0]] = 0;
                h.pop(columns);
            } else {
                h.remove_at(h.pos[col], columns);
                in_heap[col] = 0;
            }
            if (step % 97 == 0) h.expect_consistent();
        }
        h.expect_consistent();
        std::vector<double> popped;
        while (h.length > 0) {
            popped.push_back(h.keys[h.queue[0]]);
            h.pop(columns);
        }
        EXPECT_TRUE(std::is_sorted(popped.begin(), popped.end()));
    }
}

}  // namespace
