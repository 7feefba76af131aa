// SplitMix64, the seeded random stream of the benchmark matrix families and of the randomised
// tests: a 64-bit state advanced by a fixed odd constant and mixed by two multiplies. Small,
// fast and fully specified by its source, so that a seed means the same stream with every
// compiler and standard library (no <random> distribution is involved).
#ifndef LUPREP_TESTING_RANDOM_STREAM_H
#define LUPREP_TESTING_RANDOM_STREAM_H

#include <cstdint>

namespace luprep_test {

class SplitMix64 {
   public:
    explicit SplitMix64(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in 0 .. bound-1 (bound >= 1) by one output modulo bound; the bias is below 2^-40
    // for bounds below 2^24.
    int64_t below(int64_t bound) { return (int64_t)(next() % (uint64_t)bound); }
    // Uniform in lo .. hi (lo <= hi).
    int64_t between(int64_t lo, int64_t hi) { return lo + below(hi - lo + 1); }
    // Uniform in [0, 1) from the top 53 bits of one output.
    double unit() { return (double)(next() >> 11) * 0x1.0p-53; }
    // True with probability p.
    bool chance(double p) { return unit() < p; }

   private:
    uint64_t state_;
};

}  // namespace luprep_test

#endif  // LUPREP_TESTING_RANDOM_STREAM_H
