// An MT19937 written out from the published algorithm, independent of <random>, and the values
// that the vector utilities must draw from it. The oracle of the random-vector tests.
#ifndef LUPREP_TESTING_REFERENCE_MT19937_H
#define LUPREP_TESTING_REFERENCE_MT19937_H

#include <cstdint>

namespace luprep_test {

// The 32-bit Mersenne Twister of Matsumoto and Nishimura with the init_genrand seeding of their
// 2002 reference code.
class ReferenceMt19937 {
   public:
    explicit ReferenceMt19937(uint32_t seed) {
        state_[0] = seed;
        for (uint32_t i = 1; i < kN; ++i) {
            state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + i;
        }
    }

    uint32_t operator()() {
        if (next_ == kN) regenerate();
        uint32_t y = state_[next_++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }

   private:
    static constexpr uint32_t kN = 624;
    static constexpr uint32_t kM = 397;

    void regenerate() {
        for (uint32_t i = 0; i < kN; ++i) {
            const uint32_t y = (state_[i] & 0x80000000u) | (state_[(i + 1) % kN] & 0x7fffffffu);
            state_[i] = state_[(i + kM) % kN] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
        }
        next_ = 0;
    }

    uint32_t state_[kN];
    uint32_t next_ = kN;
};

// A real in [a, b) from two outputs: u = (o1 + o2 2^32) / 2^64, then a + (b - a) u.
inline double reference_real(ReferenceMt19937 &mt, double a, double b) {
    const double o1 = mt();
    const double o2 = mt();
    const double u = (o1 + o2 * 4294967296.0) / 18446744073709551616.0;
    return a + (b - a) * u;
}

// random_int_vector's element: outputs from 4294967200 = 100 * 42949672 up are redrawn.
inline int64_t reference_percent(ReferenceMt19937 &mt) {
    uint32_t x = mt();
    while (x > 4294967199u) x = mt();
    return x % 100;
}

// random_vector's element.
inline double reference_dense(ReferenceMt19937 &mt) {
    return reference_real(mt, -1e19, 1e19);
}

// random_sp_vector's element: zero test, magnitude, sign.
inline double reference_sp(ReferenceMt19937 &mt) {
    if (reference_real(mt, 0.0, 1.0) < 0.6) return 0.0;
    const double magnitude = reference_real(mt, 1e-16, 1e16);
    return reference_real(mt, 0.0, 1.0) < 0.5 ? magnitude : -magnitude;
}

}  // namespace luprep_test

#endif  // LUPREP_TESTING_REFERENCE_MT19937_H
