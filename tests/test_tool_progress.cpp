// The words of the tool's progress line: reading and writing say how far they are, the phases of
// static pivoting give counts only (a search can take a million times another, and late searches
// are often the long ones, so "k of n" would promise an end nobody knows).
#include <gtest/gtest.h>

#include <string>

#include "tool.h"

namespace {

TEST(ToolProgress, EachPhaseShowsOnlyHonestFigures) {
    struct Case {
        int phase;
        int64_t done, total;
        const char *text;
    };
    const Case cases[] = {
        {LUPREP_PHASE_READ, 2500000, 10000000, "reading m.mtx: 2.5 MB of 10.0 MB (25%)"},
        {LUPREP_PHASE_READ, 2500000, -1, "reading m.mtx: 2.5 MB"},
        {LUPREP_PHASE_COST_TRANSFORM, 120000, 244436, "static pivoting: costs, 120,000 rows"},
        {LUPREP_PHASE_INITIAL_MATCHING, 200000, 244436,
         "static pivoting: initial matching, 200,000 rows matched"},
        {LUPREP_PHASE_AUGMENTING_PATHS, 237625, 244436,
         "static pivoting: augmenting paths, 237,625 searches run"},
        {LUPREP_PHASE_FINAL, 0, 244436, "static pivoting: factors and permutation"},
        {LUPREP_PHASE_WRITE, 1000, 4000, "writing m.mtx: 1,000 entries of 4,000"},
    };
    for (const Case &c : cases) {
        luprep_progress p{};
        p.phase = c.phase;
        p.done = c.done;
        p.total = c.total;
        p.elapsed_ms = 10000;
        EXPECT_EQ(luprep_tool::progress_text(p, "m.mtx"), c.text);
    }
}

}  // namespace
