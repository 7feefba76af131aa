// Coverage of forked children for libFuzzer targets: a child's edge counters die with it, so the
// child copies them into shared memory before it ends and the parent folds them into its own.
#ifndef LUPREP_FUZZ_CHILD_COVERAGE_H
#define LUPREP_FUZZ_CHILD_COVERAGE_H

namespace luprep_fuzz {

// Parent, before each fork: maps the shared copy on first use and clears it.
void prepare_child_coverage();

// Child, just before it ends (also from exit and sanitizer callbacks): publishes its counters.
void publish_child_coverage();

// Parent, after the child has ended: counts every edge the child reached as reached here.
void merge_child_coverage();

}  // namespace luprep_fuzz

#endif  // LUPREP_FUZZ_CHILD_COVERAGE_H
