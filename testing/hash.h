// FNV-1a (64 bit), the hash of benchmark outputs and of test names turned into seeds: the same
// value on every platform and standard library (unlike std::hash).
#ifndef LUPREP_TESTING_HASH_H
#define LUPREP_TESTING_HASH_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace luprep_test {

constexpr uint64_t kFnv1aBasis = 0xCBF29CE484222325ULL;

// Continues hash h over `bytes` bytes of data; start from kFnv1aBasis.
inline uint64_t fnv1a(uint64_t h, const void *data, size_t bytes) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001B3ULL;
    return h;
}

// The hash of a C string (without its terminating zero).
inline uint64_t fnv1a(const char *text) {
    return fnv1a(kFnv1aBasis, text, std::strlen(text));
}

}  // namespace luprep_test

#endif  // LUPREP_TESTING_HASH_H
