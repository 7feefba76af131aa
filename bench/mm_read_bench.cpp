// mm_read_bench: times the Matrix Market reader on files.
//
//   mm_read_bench [-r REPEATS] FILE...
//
// For each file: REPEATS reads (default 5), the median wall and processor times, MB/s of text
// (bytes after decompression) for both, the peak resident memory of the process against the
// final CSR arrays, and a hash of the result (row pointers, columns, value bits) that must not
// change when the reader is optimised.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <sys/resource.h>

#include <luprep/matrix_market.h>

namespace {

double seconds(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// FNV-1a over 8-byte words (every array of the record holds 8-byte elements).
uint64_t hash_words(uint64_t h, const void *data, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        uint64_t word;
        std::memcpy(&word, static_cast<const char *>(data) + 8 * k, 8);
        h = (h ^ word) * 0x100000001b3ull;
    }
    return h;
}

uint64_t hash_matrix(const CSRMatrix &A) {
    uint64_t h = 0xcbf29ce484222325ull;
    h = hash_words(h, A.row_pointers, (size_t)(A.num_row + 1));
    h = hash_words(h, A.col_indices, (size_t)A.nnz);
    return hash_words(h, A.csr_values, (size_t)A.nnz);
}

}  // namespace

int main(int argc, char **argv) {
    int repeats = 5, first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-r") == 0) {
        repeats = std::max(1, std::atoi(argv[2]));
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: mm_read_bench [-r REPEATS] FILE...\n");
        return 1;
    }
    for (int f = first; f < argc; ++f) {
        std::vector<double> times, cpu_times;
        uint64_t hash = 0;
        luprep_mm_info info{};
        CSRMatrix A{};
        for (int r = 0; r < repeats; ++r) {
            char message[512];
            const double start = seconds(CLOCK_MONOTONIC);
            const double cpu_start = seconds(CLOCK_PROCESS_CPUTIME_ID);
            if (luprep_read_matrix_market(argv[f], &A, &info, message, sizeof message) !=
                LUPREP_MM_OK) {
                std::fprintf(stderr, "%s\n", message);
                return 1;
            }
            cpu_times.push_back(seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start);
            times.push_back(seconds(CLOCK_MONOTONIC) - start);
            const uint64_t h = hash_matrix(A);
            if (r > 0 && h != hash) {
                std::fprintf(stderr, "%s: results differ between reads\n", argv[f]);
                return 1;
            }
            hash = h;
            if (r + 1 < repeats) luprep_free_csr_matrix(&A);
        }
        const double wall = median(times), cpu = median(cpu_times);
        const double mb = (double)info.bytes_read / 1e6;
        const double csr_mb = (double)((A.num_row + 1) * 8 + A.nnz * 16) / 1e6;
        rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        std::printf(
            "%s: %.1f MB, nnz %lld: wall %.3f s = %.1f MB/s, processor %.3f s = %.1f MB/s; "
            "peak RSS %.0f MB = %.2f x CSR (%.0f MB); hash %016llx\n",
            argv[f], mb, (long long)A.nnz, wall, mb / wall, cpu, mb / cpu,
            (double)usage.ru_maxrss / 1e3, (double)usage.ru_maxrss / 1e3 / csr_mb, csr_mb,
            (unsigned long long)hash);
        std::fflush(stdout);
        luprep_free_csr_matrix(&A);
    }
    return 0;
}
