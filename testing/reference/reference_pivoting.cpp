// Test oracle for static pivoting: the algorithm written out literally, one step after another,
// with every comparison in its stated strictness and every sum in its stated order. Speed and
// economy of memory are not goals here; being easy to check line by line against the algorithm
// is.
#include "testing/reference/reference_pivoting.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace reference {

namespace {

constexpr int64_t kNone = -1;        // unmatched row or column; column in no part of queue
constexpr int64_t kRootMarker = -5;  // rowptr_tmp of the search's root row
constexpr double kInfinite = DBL_MAX;
constexpr double kStoredZeroCost = DBL_MAX / 5;

// The matrix and the working arrays shared by all phases. `collected` holds the positions that
// the root scan of a search collects, apart from queue so that the waiting part cannot overwrite
// them.
struct Work {
    int64_t n = 0;
    const int64_t *Ap = nullptr;
    const int64_t *Ai = nullptr;
    const double *Ax = nullptr;

    std::vector<int64_t> col_perm, row_perm, rowptr_tmp, queue, save_tmp, ans_queue, collected;
    std::vector<double> fabs_value, max_value, col_scale_value, row_scale_value;
    int64_t finish_flag = 0;
    Counters *counters = nullptr;
    // Rows that take no part (accept_empty_rows): no entries, or only zeros. Never matched.
    std::vector<char> left_out;

    void count(int64_t Counters::*field) {
        if (counters != nullptr) ++(counters->*field);
    }
};

// Moves x down from slot loc inside a heap of `length` columns, at most `levels` levels; returns
// the slot where x belongs. The moving column stays above a child of equal key, and of two
// children of equal key the left one is taken.
int64_t sift_down(int64_t loc, double rsv_min, int64_t length, int64_t levels, int64_t *queue,
                  const double *key, int64_t *place) {
    for (int64_t step = 0; step < levels; ++step) {
        int64_t tmp_loc = 2 * loc + 1;
        if (tmp_loc >= length) break;
        double rsv_now = key[queue[tmp_loc]];
        if (tmp_loc + 1 < length) {
            double rsv_after = key[queue[tmp_loc + 1]];
            if (rsv_now > rsv_after) {
                tmp_loc = tmp_loc + 1;
                rsv_now = rsv_after;
            }
        }
        if (rsv_min <= rsv_now) break;
        queue[loc] = queue[tmp_loc];
        place[queue[loc]] = loc;
        loc = tmp_loc;
    }
    return loc;
}

// Moves a column of key rsv_min up from slot loc, at most `levels` levels; returns its slot.
// A parent of equal key stops it.
int64_t sift_up(int64_t loc, double rsv_min, int64_t levels, int64_t *queue, const double *key,
                int64_t *place) {
    for (int64_t step = 0; step < levels && loc > 0; ++step) {
        int64_t tmp_loc = (loc - 1) / 2;
        int64_t index_loc = queue[tmp_loc];
        if (rsv_min >= key[index_loc]) break;
        queue[loc] = index_loc;
        place[index_loc] = loc;
        loc = tmp_loc;
    }
    return loc;
}

// ---------------------------------------------------------------------------------------------
// Cost transform: cost(j) = log(rowmax(i)) - log|a_j|, DBL_MAX / 5 for a stored zero.
void transform_costs(Work &w) {
    for (int64_t i = 0; i < w.n; ++i) {
        if (w.left_out[i]) continue;
        double now_row_max = 0.0;
        for (int64_t j = w.Ap[i]; j < w.Ap[i + 1]; ++j) {
            w.fabs_value[j] = w.Ax[j] > 0 ? w.Ax[j] : -w.Ax[j];
            if (w.fabs_value[j] > now_row_max) now_row_max = w.fabs_value[j];
        }
        w.max_value[i] = now_row_max;
        double L = std::log(now_row_max);
        for (int64_t j = w.Ap[i]; j < w.Ap[i + 1]; ++j) {
            if (w.fabs_value[j] == 0) {
                w.fabs_value[j] = kStoredZeroCost;
            } else {
                w.fabs_value[j] = L - std::log(w.fabs_value[j]);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Initial matching.

// Column minima: u(c) = least cost in column c; the last of equal least entries wins.
void column_minima(Work &w) {
    for (int64_t i = 0; i < w.n; ++i) {
        if (w.left_out[i]) continue;
        for (int64_t j = w.Ap[i]; j < w.Ap[i + 1]; ++j) {
            int64_t col = w.Ai[j];
            if (w.fabs_value[j] <= w.col_scale_value[col]) {
                w.col_scale_value[col] = w.fabs_value[j];
                w.col_perm[col] = i;
                w.save_tmp[col] = j;
            }
        }
    }
}

// First assignment: each chosen row takes the lowest-numbered of its columns.
void first_assignment(Work &w) {
    w.finish_flag = 0;
    for (int64_t c = 0; c < w.n; ++c) {
        int64_t r = w.col_perm[c];
        if (r < 0) continue;
        if (w.row_perm[r] < 0) {
            w.row_perm[r] = w.save_tmp[c];
            w.finish_flag = w.finish_flag + 1;
        } else {
            w.col_perm[c] = kNone;
        }
    }
}

// One chance for unmatched row i: the cheapest entry's column directly, or by moving the row
// that holds it to a free column at no extra reduced cost.
void second_pass_row(Work &w, int64_t i) {
    double col_max = kInfinite;
    int64_t save_col = kNone;
    int64_t save_index = kNone;
    for (int64_t j = w.Ap[i]; j < w.Ap[i + 1]; ++j) {
        int64_t col = w.Ai[j];
        double now_value = w.fabs_value[j] - w.col_scale_value[col];
        bool take;
        if (now_value > col_max) {
            take = false;
        } else if (now_value < col_max) {
            take = true;
        } else {
            take = w.col_perm[col] < 0 && w.col_perm[save_col] >= 0;
        }
        if (take) {
            col_max = now_value;
            save_col = col;
            save_index = j;
        }
    }
    w.row_scale_value[i] = col_max;

    if (w.col_perm[save_col] < 0) {  // direct match
        w.row_perm[i] = save_index;
        w.col_perm[save_col] = i;
        w.rowptr_tmp[i] = save_index + 1;
        w.finish_flag = w.finish_flag + 1;
        return;
    }

    for (int64_t j = save_index; j < w.Ap[i + 1]; ++j) {
        int64_t col = w.Ai[j];
        if (w.fabs_value[j] - w.col_scale_value[col] > col_max) continue;
        int64_t now_col = w.col_perm[col];
        int64_t found = kNone;
        for (int64_t k = w.rowptr_tmp[now_col]; k < w.Ap[now_col + 1]; ++k) {
            int64_t tmp_col = w.Ai[k];
            if (w.col_perm[tmp_col] >= 0) continue;
            if (w.fabs_value[k] - w.col_scale_value[tmp_col] > w.row_scale_value[now_col]) continue;
            found = k;
            break;
        }
        if (found != kNone) {
            int64_t k = found;
            int64_t tmp_col = w.Ai[k];
            w.row_perm[now_col] = k;
            w.col_perm[tmp_col] = now_col;
            w.rowptr_tmp[now_col] = k + 1;
            w.row_perm[i] = j;
            w.col_perm[col] = i;
            w.rowptr_tmp[i] = j + 1;
            w.finish_flag = w.finish_flag + 1;
            w.count(&Counters::short_paths);
            return;
        }
        w.rowptr_tmp[now_col] = w.Ap[now_col + 1];
    }
}

void initial_matching(Work &w) {
    column_minima(w);
    first_assignment(w);
    if (w.finish_flag != w.n) {
        for (int64_t i = 0; i < w.n && w.finish_flag != w.n; ++i) {
            if (w.row_perm[i] >= 0 || w.left_out[i]) continue;
            second_pass_row(w, i);
        }
    }
    if (w.finish_flag != w.n) {  // hand-over to the search
        for (int64_t i = 0; i < w.n; ++i) {
            w.row_scale_value[i] = kInfinite;
            w.save_tmp[i] = kNone;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Shortest augmenting paths: one search from root row now_row. row_scale_value is indexed by
// column here (distance); queue = heap [0, queue_length) | waiting [low, top) | finished [top, n).
void search(Work &w, int64_t now_row) {
    const int64_t n = w.n;
    const int64_t *Ap = w.Ap;
    const int64_t *Ai = w.Ai;
    std::vector<double> &c = w.fabs_value;
    std::vector<double> &u = w.col_scale_value;
    std::vector<double> &rsv = w.row_scale_value;
    std::vector<int64_t> &queue = w.queue;
    std::vector<int64_t> &save_tmp = w.save_tmp;
    w.count(&Counters::searches);

    // 1. Start.
    w.rowptr_tmp[now_row] = kRootMarker;
    double sum_cost = kInfinite;
    int64_t save_index = kNone;
    int64_t save_row = kNone;
    double min_cost = kInfinite;
    int64_t queue_length = 0;
    int64_t low = n;
    int64_t top = n;

    // 2. Scan of the root row.
    int64_t now_queue_length = 0;
    for (int64_t j = Ap[now_row]; j < Ap[now_row + 1]; ++j) {
        int64_t col = Ai[j];
        double now_value = c[j] - u[col];
        if (!(now_value < sum_cost)) continue;
        if (w.col_perm[col] < 0) {
            save_index = j;
            save_row = now_row;
            sum_cost = now_value;
        } else {
            if (now_value < min_cost) min_cost = now_value;
            rsv[col] = now_value;
            w.collected[now_queue_length] = j;
            now_queue_length = now_queue_length + 1;
        }
    }

    // 3. Placement of the collected entries, in the order of collection.
    for (int64_t t = 0; t < now_queue_length; ++t) {
        int64_t j = w.collected[t];
        int64_t col = Ai[j];
        if (rsv[col] >= sum_cost) {
            rsv[col] = kInfinite;
            continue;
        }
        if (rsv[col] <= min_cost) {
            low = low - 1;
            queue[low] = col;
            save_tmp[col] = low;
        } else {
            save_tmp[col] = queue_length;
            queue_length = queue_length + 1;
            heap_move_up(col, n, queue.data(), rsv.data(), save_tmp.data());
            w.count(&Counters::heap_inserts);
        }
        int64_t r = w.col_perm[col];
        w.ans_queue[r] = j;
        w.rowptr_tmp[r] = now_row;
    }

    // 4. Search loop, at most one pass per row matched when the search began.
    const int64_t passes = w.finish_flag;
    for (int64_t pass = 0; pass < passes; ++pass) {
        // 4.1 Refill the waiting part from the heap.
        if (low == top) {
            if (queue_length == 0) break;
            min_cost = rsv[queue[0]];
            if (min_cost >= sum_cost) break;
            do {
                int64_t col = queue[0];
                heap_remove_root(&queue_length, n, queue.data(), rsv.data(), save_tmp.data());
                low = low - 1;
                queue[low] = col;
                save_tmp[col] = low;
            } while (queue_length > 0 && rsv[queue[0]] <= min_cost);
        }

        // 4.2 Next column: the oldest waiting one.
        int64_t col = queue[top - 1];
        if (rsv[col] >= sum_cost) break;

        // 4.3 Finish it.
        top = top - 1;
        w.count(&Counters::finished_columns);
        int64_t row = w.col_perm[col];
        double row_sum_max = (rsv[col] - c[w.row_perm[row]]) + u[col];

        // 4.4 Scan its matched row.
        for (int64_t j = Ap[row]; j < Ap[row + 1]; ++j) {
            int64_t c2 = Ai[j];
            int64_t pos = save_tmp[c2];
            if (pos >= top) continue;
            double now_value = (row_sum_max + c[j]) - u[c2];
            if (!(now_value < sum_cost)) continue;
            if (w.col_perm[c2] < 0) {
                save_index = j;
                save_row = row;
                sum_cost = now_value;
                continue;
            }
            if (!(rsv[c2] > now_value) || pos >= low) continue;
            rsv[c2] = now_value;
            if (now_value <= min_cost) {
                if (pos >= 0) {
                    heap_remove_at(pos, &queue_length, n, queue.data(), rsv.data(),
                                   save_tmp.data());
                    w.count(&Counters::heap_middle_removals);
                }
                low = low - 1;
                queue[low] = c2;
                save_tmp[c2] = low;
            } else {
                if (pos < 0) {
                    save_tmp[c2] = queue_length;
                    queue_length = queue_length + 1;
                    w.count(&Counters::heap_inserts);
                } else {
                    w.count(&Counters::heap_lowerings);
                }
                heap_move_up(c2, n, queue.data(), rsv.data(), save_tmp.data());
            }
            int64_t r = w.col_perm[c2];
            w.ans_queue[r] = j;
            w.rowptr_tmp[r] = row;
        }
    }

    // 5. Augmentation along the path found, then the dual update of the finished columns.
    if (sum_cost != kInfinite) {
        w.col_perm[Ai[save_index]] = save_row;
        w.row_perm[save_row] = save_index;
        w.finish_flag = w.finish_flag + 1;

        int64_t r = save_row;
        for (int64_t step = 0; step < w.finish_flag; ++step) {
            int64_t p = w.rowptr_tmp[r];
            if (p == kRootMarker) break;
            int64_t j = w.ans_queue[r];
            w.col_perm[Ai[j]] = p;
            w.row_perm[p] = j;
            r = p;
        }

        for (int64_t k = top; k < n; ++k) {
            int64_t col = queue[k];
            double before = u[col];
            u[col] = (u[col] + rsv[col]) - sum_cost;
            if (u[col] > before) w.count(&Counters::raised_duals);
        }
    } else {
        w.count(&Counters::failed_searches);
    }

    // 6. Reset what the search touched.
    for (int64_t k = low; k < n; ++k) {
        rsv[queue[k]] = kInfinite;
        save_tmp[queue[k]] = kNone;
    }
    for (int64_t k = 0; k < queue_length; ++k) {
        rsv[queue[k]] = kInfinite;
        save_tmp[queue[k]] = kNone;
    }
}

void augmenting_paths(Work &w) {
    for (int64_t now_row = 0; now_row < w.n && w.finish_flag != w.n; ++now_row) {
        if (w.row_perm[now_row] >= 0) continue;
        if (w.left_out[now_row]) {  // its search finds no path
            w.count(&Counters::searches);
            w.count(&Counters::failed_searches);
            continue;
        }
        search(w, now_row);
    }
}

// ---------------------------------------------------------------------------------------------
// Factors from the logarithms in row_scale_value and col_scale_value (x_r per row, y_c per
// column). First the plain exponentials. If one of them is not a normal double, every row
// logarithm is moved up by s and every column logarithm down by s, with
// s = ((min y + max y) - (min x + max x)) / 4 over the matched rows and columns; unmatched rows
// and columns keep the factor 1. The moved factors are taken only if all of them are normal;
// otherwise each connected component is looked at on its own (shift_each_component).
bool all_normal(const std::vector<double> &factors) {
    for (double f : factors) {
        if (std::fpclassify(f) != FP_NORMAL) return false;
    }
    return true;
}

// When the one shift fails: the connected components of the graph of rows, columns and the
// entries of the rows that take part, labelled by a breadth-first search from each unlabelled
// row and then each unlabelled column. A component with a plain factor that is not normal
// takes the shift above computed over its own matched rows and columns, if that makes all of
// its factors normal; the others keep their plain factors. False when no component moves.
bool shift_each_component(Work &w, const std::vector<bool> &row_is_matched,
                          const std::vector<bool> &col_is_matched,
                          const std::vector<double> &plain_row,
                          const std::vector<double> &plain_col) {
    const auto size = static_cast<size_t>(w.n);
    std::vector<std::vector<size_t>> col_rows(size);  // the rows holding each column
    for (size_t r = 0; r < size; ++r) {
        if (w.left_out[r]) continue;
        for (int64_t j = w.Ap[r]; j < w.Ap[r + 1]; ++j)
            col_rows[static_cast<size_t>(w.Ai[j])].push_back(r);
    }
    // Nodes: row r is r, column c is size + c.
    std::vector<int64_t> label(2 * size, -1);
    std::vector<std::vector<size_t>> members;
    for (size_t start = 0; start < 2 * size; ++start) {
        if (label[start] >= 0) continue;
        const auto id = static_cast<int64_t>(members.size());
        members.emplace_back();
        std::deque<size_t> todo{start};
        label[start] = id;
        while (!todo.empty()) {
            const size_t node = todo.front();
            todo.pop_front();
            members.back().push_back(node);
            std::vector<size_t> next;
            if (node < size) {
                if (!w.left_out[node]) {
                    for (int64_t j = w.Ap[node]; j < w.Ap[node + 1]; ++j)
                        next.push_back(size + static_cast<size_t>(w.Ai[j]));
                }
            } else {
                next = col_rows[node - size];
            }
            for (size_t m : next) {
                if (label[m] < 0) {
                    label[m] = id;
                    todo.push_back(m);
                }
            }
        }
    }
    std::vector<double> row = plain_row, col = plain_col;
    bool moved_any = false;
    for (const std::vector<size_t> &nodes : members) {
        bool needed = false;
        std::vector<double> xs, ys;
        for (size_t node : nodes) {
            if (node < size && row_is_matched[node]) {
                xs.push_back(w.row_scale_value[node]);
                needed = needed || std::fpclassify(plain_row[node]) != FP_NORMAL;
            } else if (node >= size && col_is_matched[node - size]) {
                ys.push_back(w.col_scale_value[node - size]);
                needed = needed || std::fpclassify(plain_col[node - size]) != FP_NORMAL;
            }
        }
        if (!needed) continue;
        const double s =
            ((*std::min_element(ys.begin(), ys.end()) + *std::max_element(ys.begin(), ys.end())) -
             (*std::min_element(xs.begin(), xs.end()) + *std::max_element(xs.begin(), xs.end()))) /
            4;
        bool fits = true;
        for (size_t node : nodes) {
            if (node < size && row_is_matched[node]) {
                fits = fits && std::fpclassify(std::exp(w.row_scale_value[node] + s)) == FP_NORMAL;
            } else if (node >= size && col_is_matched[node - size]) {
                fits = fits &&
                       std::fpclassify(std::exp(w.col_scale_value[node - size] - s)) == FP_NORMAL;
            }
        }
        if (!fits) continue;
        moved_any = true;
        for (size_t node : nodes) {
            if (node < size && row_is_matched[node]) {
                row[node] = std::exp(w.row_scale_value[node] + s);
            } else if (node >= size && col_is_matched[node - size]) {
                col[node - size] = std::exp(w.col_scale_value[node - size] - s);
            }
        }
    }
    if (!moved_any) return false;
    w.row_scale_value = row;
    w.col_scale_value = col;
    w.count(&Counters::shifted_factors);
    return true;
}

void keep_factors_normal(Work &w) {
    const auto size = static_cast<size_t>(w.n);
    std::vector<double> plain_row(size), plain_col(size);
    for (size_t i = 0; i < size; ++i) plain_row[i] = std::exp(w.row_scale_value[i]);
    for (size_t i = 0; i < size; ++i) plain_col[i] = std::exp(w.col_scale_value[i]);
    if (all_normal(plain_row) && all_normal(plain_col)) {
        w.row_scale_value = plain_row;
        w.col_scale_value = plain_col;
        return;
    }

    // Matched rows and columns, read from the matching itself: the permutation completion has
    // already paired the unmatched columns with unmatched rows in col_perm.
    std::vector<bool> row_is_matched(size), col_is_matched(size);
    for (size_t r = 0; r < size; ++r) row_is_matched[r] = w.row_perm[r] != kNone;
    for (size_t r = 0; r < size; ++r) {
        if (row_is_matched[r]) col_is_matched[static_cast<size_t>(w.row_perm[r])] = true;
    }
    std::vector<double> xs, ys;
    for (size_t r = 0; r < size; ++r) {
        if (row_is_matched[r]) xs.push_back(w.row_scale_value[r]);
    }
    for (size_t c = 0; c < size; ++c) {
        if (col_is_matched[c]) ys.push_back(w.col_scale_value[c]);
    }
    double min_x = xs[0], max_x = xs[0], min_y = ys[0], max_y = ys[0];
    for (double x : xs) {
        min_x = std::fmin(min_x, x);
        max_x = std::fmax(max_x, x);
    }
    for (double y : ys) {
        min_y = std::fmin(min_y, y);
        max_y = std::fmax(max_y, y);
    }
    double s = ((min_y + max_y) - (min_x + max_x)) / 4;

    std::vector<double> moved_row(size, 1.0), moved_col(size, 1.0);
    for (size_t r = 0; r < size; ++r) {
        if (row_is_matched[r]) moved_row[r] = std::exp(w.row_scale_value[r] + s);
    }
    for (size_t c = 0; c < size; ++c) {
        if (col_is_matched[c]) moved_col[c] = std::exp(w.col_scale_value[c] - s);
    }
    if (all_normal(moved_row) && all_normal(moved_col)) {
        w.row_scale_value = moved_row;
        w.col_scale_value = moved_col;
        w.count(&Counters::shifted_factors);
    } else if (!shift_each_component(w, row_is_matched, col_is_matched, plain_row, plain_col)) {
        w.row_scale_value = plain_row;
        w.col_scale_value = plain_col;
        w.count(&Counters::unshiftable_factors);
    }
}

// ---------------------------------------------------------------------------------------------
// Final phase: row duals, completion of the permutation, factors.
void final_phase(Work &w) {
    const int64_t n = w.n;
    for (int64_t i = 0; i < n; ++i) {
        int64_t k = w.row_perm[i];
        if (k >= 0) {
            w.row_scale_value[i] = w.fabs_value[k] - w.col_scale_value[w.Ai[k]];
        } else {
            w.row_scale_value[i] = 0.0;
        }
        if (w.col_perm[i] < 0) w.col_scale_value[i] = 0.0;
    }

    if (w.finish_flag == n) {
        for (int64_t i = 0; i < n; ++i) {
            w.row_perm[w.col_perm[i]] = i;
            w.row_scale_value[i] = w.row_scale_value[i] - std::log(w.max_value[i]);
        }
    } else {
        for (int64_t i = 0; i < n; ++i) w.row_perm[i] = kNone;
        int64_t ans_queue_length = 0;
        for (int64_t i = 0; i < n; ++i) {
            if (w.col_perm[i] < 0) {
                w.ans_queue[ans_queue_length] = i;
                ans_queue_length = ans_queue_length + 1;
            } else {
                w.row_perm[w.col_perm[i]] = i;
            }
        }
        int64_t m = 0;
        for (int64_t i = 0; i < n; ++i) {
            if (w.row_perm[i] != kNone) continue;
            w.col_perm[w.ans_queue[m]] = i;
            m = m + 1;
        }
    }

    keep_factors_normal(w);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Matching heap.

void heap_move_up(int64_t col, int64_t levels, int64_t *queue, const double *key, int64_t *place) {
    int64_t loc = sift_up(place[col], key[col], levels, queue, key, place);
    queue[loc] = col;
    place[col] = loc;
}

void heap_remove_root(int64_t *length, int64_t levels, int64_t *queue, const double *key,
                      int64_t *place) {
    int64_t now_queue_length = *length - 1;
    *length = now_queue_length;
    int64_t x = queue[now_queue_length];
    int64_t loc = sift_down(0, key[x], now_queue_length, levels, queue, key, place);
    queue[loc] = x;
    place[x] = loc;
}

void heap_remove_at(int64_t loc_origin, int64_t *length, int64_t levels, int64_t *queue,
                    const double *key, int64_t *place) {
    int64_t now_queue_length = *length - 1;
    *length = now_queue_length;
    if (loc_origin == now_queue_length) return;
    int64_t x = queue[now_queue_length];
    double rsv_min = key[x];
    int64_t loc = sift_up(loc_origin, rsv_min, levels, queue, key, place);
    queue[loc] = x;
    place[x] = loc;
    loc = sift_down(loc, rsv_min, now_queue_length, levels, queue, key, place);
    queue[loc] = x;
    place[x] = loc;
}

// ---------------------------------------------------------------------------------------------
Pivoting static_pivoting(int64_t n, const int64_t *Ap, const int64_t *Ai, const double *Ax,
                         Counters *counters, bool accept_empty_rows) {
    Pivoting out;
    if (n <= 0) return out;

    Work w;
    w.n = n;
    w.Ap = Ap;
    w.Ai = Ai;
    w.Ax = Ax;
    w.counters = counters;
    const auto size = static_cast<size_t>(n);
    w.col_perm.assign(size, kNone);
    w.row_perm.assign(size, kNone);
    w.col_scale_value.assign(size, kInfinite);
    w.row_scale_value.assign(size, 0.0);
    w.rowptr_tmp.assign(Ap, Ap + n);
    w.save_tmp.assign(size, kNone);
    w.queue.assign(size, 0);
    w.ans_queue.assign(size, 0);
    w.collected.assign(size, 0);
    w.max_value.assign(size, 0.0);
    w.fabs_value.assign(static_cast<size_t>(Ap[n]), 0.0);
    w.left_out.assign(size, 0);
    for (int64_t i = 0; i < n && accept_empty_rows; ++i) {
        bool zeros = true;
        for (int64_t j = Ap[i]; j < Ap[i + 1]; ++j) zeros = zeros && Ax[j] == 0.0;
        w.left_out[static_cast<size_t>(i)] = zeros;
    }

    transform_costs(w);
    initial_matching(w);
    augmenting_paths(w);
    final_phase(w);

    out.perm = std::move(w.row_perm);
    out.iperm = std::move(w.col_perm);
    out.row_scale = std::move(w.row_scale_value);
    out.col_scale = std::move(w.col_scale_value);
    return out;
}

}  // namespace reference
