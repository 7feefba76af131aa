// Random draws of the vector utilities (internal): how MT19937 outputs become integers, reals and
// Bernoulli outcomes, and the three random fills on a given generator. The public functions of
// arrayaid only add the seeding; tests drive these with known seeds and scripted outputs.
#ifndef LUPREP_BASE_RANDOM_DRAWS_H
#define LUPREP_BASE_RANDOM_DRAWS_H

#include <cstdint>
#include <random>

namespace luprep::detail {

// The system random device that seeds every generator: one 32-bit value per seeding.
inline constexpr char kRandomDeviceToken[] = "/dev/urandom";

// A Generator below is any callable returning uniform 32-bit values (std::mt19937 in the library).

// Real in [a, b) from two consecutive outputs o1, o2: u = (o1 + o2 * 2^32) / 2^64, rounded once to
// double (53 significant bits), value a + (b - a) * u. The draws are fixed by this formula, not
// by a library's generate_canonical. Rounding reaches the top of the range, rarely: u rounds to
// exactly 1 when o1 + o2 * 2^32 >= 2^64 - 2^10 (probability 2^-54), and a + (b - a) * u can round
// up to b, so values lie in the closed [a, b].
template <class Generator>
double draw_real(Generator &gen, double a, double b) {
    const uint64_t o1 = static_cast<uint32_t>(gen());
    const uint64_t o2 = static_cast<uint32_t>(gen());
    // The 64-bit integer o1 + o2 * 2^32 converts with one rounding; the scaling by 2^-64 is exact.
    const double u = static_cast<double>(o1 | o2 << 32) * 0x1p-64;
    return a + (b - a) * u;
}

// Bernoulli draw: one real draw u in [0, 1) (two outputs), true when u < p.
template <class Generator>
bool draw_bernoulli(Generator &gen, double p) {
    return draw_real(gen, 0.0, 1.0) < p;
}

// Integer uniform over 0 .. 99 by plain rejection: an output x is accepted when it is below
// 4294967200 = 100 * 42949672, the largest multiple of 100 not above 2^32, and gives x mod 100.
// Every residue then has exactly 42949672 accepted outputs (no modulo bias); the 96 top outputs
// are redrawn, which happens with probability 96 / 2^32 per output.
inline constexpr uint32_t kPercentRange = 100;
inline constexpr uint32_t kPercentAcceptBelow = 4294967200u;

template <class Generator>
int64_t draw_percent(Generator &gen) {
    uint32_t x;
    do {
        x = static_cast<uint32_t>(gen());
    } while (x >= kPercentAcceptBelow);
    return static_cast<int64_t>(x % kPercentRange);
}

// vector[0 .. size-1] = draw_percent(gen), in index order (random_int_vector's values).
void fill_int_vector(std::mt19937 &gen, int64_t *vector, int64_t size);

// vector[0 .. size-1] = draw_real(gen, -1e19, 1e19), in index order (random_vector's values).
void fill_real_vector(std::mt19937 &gen, double *vector, int64_t size);

// random_sp_vector's values on gen, in index order; per element the zero test (Bernoulli 0.6:
// +0.0), else the magnitude (real in [1e-16, 1e16)) and the sign (Bernoulli 0.5: true keeps it
// positive). A zero takes two outputs, a nonzero six.
void fill_sp_vector(std::mt19937 &gen, double *vector, int64_t size);

// The process-wide generator of random_sp_vector, seeded from the shared device on first use.
// Throws what the device throws; a failed creation is retried on the next call.
std::mt19937 &sp_generator();

}  // namespace luprep::detail

#endif  // LUPREP_BASE_RANDOM_DRAWS_H
