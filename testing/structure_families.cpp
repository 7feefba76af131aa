// The structure module's pattern families (see structure_families.h).
#include "testing/structure_families.h"

#include <algorithm>

#include "testing/random_stream.h"

namespace luprep_test {

void Pattern::add_row(const std::vector<int64_t> &cols) {
    add_row(cols, std::vector<double>(cols.size(), 1.0));
}

// The new end of ci becomes the row's end pointer, so cols and vals must have equal length for one
// range to index both arrays. An empty row just repeats the last pointer. n stays as the caller
// set it.
void Pattern::add_row(const std::vector<int64_t> &cols, const std::vector<double> &vals) {
    ci.insert(ci.end(), cols.begin(), cols.end());
    values.insert(values.end(), vals.begin(), vals.end());
    rp.push_back((int64_t)ci.size());
    ++m;
}

CSRMatrix Pattern::view() const {
    return CSRMatrix{m,
                     n,
                     nnz(),
                     const_cast<int64_t *>(rp.data()),  // the record is only read
                     const_cast<int64_t *>(ci.data()),
                     const_cast<double *>(values.data())};
}

Pattern ladder(int64_t depth) {
    Pattern p;
    p.n = 2 * depth;
    p.rp.reserve((size_t)p.n + 1);
    p.ci.reserve((size_t)(6 * depth));
    // Upper bound: the levels above the last store 3 entries in each of 2 rows, the last level 1
    // per row, so 6 * depth - 4 in all.
    p.values.reserve((size_t)(6 * depth));
    for (int64_t i = 0; i < p.n; ++i) {
        const int64_t level = i / 2;
        if (level + 1 < depth) {
            // With depth 3, row 0 holds {2, 3, 0} and row 4 only {4}, a column that row 2 already
            // lists first.
            p.add_row({2 * level + 2, 2 * level + 3, i});
        } else {
            p.add_row({i});
        }
    }
    return p;
}

Pattern pipeline(int64_t nodes, int64_t spacing, uint64_t seed) {
    SplitMix64 rng(seed ^ 0x5049504531ULL);
    Pattern p;
    p.n = 2 * nodes;
    const auto pressure = [](int64_t i) { return 2 * i; };
    const auto flow = [](int64_t i) { return 2 * i + 1; };
    for (int64_t i = 0; i < nodes; ++i) {
        std::vector<int64_t> continuity;
        // The test i + 2 < nodes also keeps the modulus below at least 1.
        if (spacing > 0 && i % spacing == spacing / 2 && i + 2 < nodes) {
            // With nodes = 10 and i = 5, far falls in 7 .. 9, so its flow column never repeats the
            // row's own two.
            const int64_t far = i + 2 + (int64_t)(rng.next() % (uint64_t)(nodes - i - 2));
            continuity.push_back(flow(far));  // the junction's coupling
        }
        if (i > 0) continuity.push_back(flow(i - 1));
        continuity.push_back(flow(i));
        p.add_row(continuity);
        if (i + 1 < nodes) {
            p.add_row({pressure(i), flow(i), pressure(i + 1)});
        } else {
            p.add_row({pressure(i), flow(i)});
        }
    }
    return p;
}

Pattern random_pattern(int64_t m, int64_t n, int64_t per_row, uint64_t seed) {
    SplitMix64 rng(seed ^ 0x52414E44ULL);
    Pattern p;
    p.n = n;
    // Without this cap the redraw loop would never end, as a row has only n distinct columns. It
    // also skips the modulo when n is 0.
    const int64_t k = std::min(per_row, n);
    std::vector<int64_t> row;
    for (int64_t i = 0; i < m; ++i) {
        row.clear();
        while ((int64_t)row.size() < k) {
            const int64_t c = (int64_t)(rng.next() % (uint64_t)n);
            // A repeated column is dropped and drawn again; the row keeps draw order, unsorted.
            if (std::find(row.begin(), row.end(), c) == row.end()) row.push_back(c);
        }
        p.add_row(row);
    }
    return p;
}

}  // namespace luprep_test
