// How the search relaxes a finished column's matched row and what it fetches ahead: ways that
// change only the speed, never a result, chosen from the input (internal).
//
// Every way tests the row's entries in order and reaches the same entries in the same order, so
// the search's results are the same bits whichever runs. Which is faster depends on the data: by
// lanes (branch-free tests of kLanes entries, the records of the next finishes fetched ahead)
// wins where the entries' tests come out at random, as in a scattered pattern whose column
// records outgrow a core's cache; one entry at a time wins where the processor predicts the
// tests and memory order serves the fetches, as in a banded pattern, or while the records stay
// in cache.
#ifndef LUPREP_PREPROCESS_SEARCH_RELAX_H
#define LUPREP_PREPROCESS_SEARCH_RELAX_H

#include <cstdint>

namespace luprep::detail {

struct Workspace;

enum class RelaxWay { one_entry = 0, by_lanes = 1 };

// Rows up to this many entries are relaxed by lanes or with the two tests that skip an entry
// combined into one branch; longer ones with a branch per test.
constexpr int64_t kLongestCombinedTestRow = 16;
// Column records up to this many bytes stay in a core's second-level cache.
constexpr int64_t kCachedRecordsBytes = (int64_t)1 << 20;
// Entries of a short row tested together, without branches.
constexpr int kLanes = 5;

// The way for the searches of one call, from n, the bytes of a column record and the pattern:
// one entry at a time while the records fit kCachedRecordsBytes, when the sampled entries
// mostly lie near the diagonal (banded), or when most sampled rows are longer than kLanes (each
// row then takes several passes of lanes, and a scattered pattern whose rows all meet a few
// dense columns, finished early in every search, predicts its tests); else by lanes. Deterministic: depends on the input only
// (unless a test forced a way).
RelaxWay choose_relax_way(const Workspace &w, int64_t record_bytes);

// Tests: make every later call use `way` (0 = one entry, 1 = by lanes), or -1 to choose from
// the input again. Process-wide; meant for tests that compare the ways bit for bit.
void force_relax_way(int way);

}  // namespace luprep::detail

#endif  // LUPREP_PREPROCESS_SEARCH_RELAX_H
