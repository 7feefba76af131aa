// mm_read_bench: times the Matrix Market reader on files.
//
//   mm_read_bench [-r REPEATS] [-j THREADS[,THREADS...]] [--baseline] [--write OUT] FILE...
//
// For each file and thread count (default 0: the reader's automatic choice): REPEATS reads
// (default 5) through luprep_mm_read, the median wall and processor times, MB/s of text (bytes
// after decompression) for both, the peak resident memory of the process against the final CSR
// arrays, and a hash of the result (row pointers, columns, value bits) that must not change
// with the thread count or when the reader is optimised. --baseline also times, on plain files,
// a plain single-threaded reader for comparison: the whole file read at once, the numbers
// converted by std::from_chars (integers) and fast_float (values; std::from_chars when fast_float
// is not installed), the triplets sorted into rows
// by a counting sort (no checks beyond the conversions; general real files only). --write OUT
// also times luprep_write_matrix_market writing each result to the file OUT (".gz" compresses),
// as MB/s of text written, with each thread count.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#ifdef LUPREP_HAVE_FAST_FLOAT
#include <fast_float/fast_float.h>
#endif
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

// The plain reader of --baseline: returns the number of entries, or -1 when the file is not
// one it reads (the arrays are kept alive in `keep` so that no work is optimised away).
int64_t baseline_read(const char *path, std::vector<int64_t> &row_ptr, std::vector<int64_t> &col,
                      std::vector<double> &val) {
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return -1;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::vector<char> text((size_t)size + 1);
    const size_t got = std::fread(text.data(), 1, (size_t)size, f);
    std::fclose(f);
    text[got] = '\n';
    const char *p = text.data(), *end = text.data() + got;
    auto next_line = [&] {
        p = static_cast<const char *>(std::memchr(p, '\n', (size_t)(end - p))) + 1;
    };
    while (p < end && *p == '%') next_line();
    long long n = 0, m = 0, entries = 0;
    if (std::sscanf(p, "%lld %lld %lld", &n, &m, &entries) != 3) return -1;
    next_line();
    std::vector<int64_t> ti((size_t)entries), tj((size_t)entries);
    std::vector<double> tv((size_t)entries);
    for (int64_t k = 0; k < entries && p < end; ++k) {
        int64_t i = 0, j = 0;
        p = std::from_chars(p, end, i).ptr + 1;
        p = std::from_chars(p, end, j).ptr + 1;
#ifdef LUPREP_HAVE_FAST_FLOAT
        p = fast_float::from_chars(p, end, tv[(size_t)k]).ptr;
#else
        p = std::from_chars(p, end, tv[(size_t)k]).ptr;
#endif
        ti[(size_t)k] = i - 1;
        tj[(size_t)k] = j - 1;
        next_line();
    }
    row_ptr.assign((size_t)n + 1, 0);
    for (int64_t k = 0; k < entries; ++k) ++row_ptr[(size_t)ti[(size_t)k] + 1];
    for (int64_t i = 0; i < n; ++i) row_ptr[(size_t)i + 1] += row_ptr[(size_t)i];
    std::vector<int64_t> cursor(row_ptr.begin(), row_ptr.end() - 1);
    col.resize((size_t)entries);
    val.resize((size_t)entries);
    for (int64_t k = 0; k < entries; ++k) {
        const int64_t d = cursor[(size_t)ti[(size_t)k]]++;
        col[(size_t)d] = tj[(size_t)k];
        val[(size_t)d] = tv[(size_t)k];
    }
    return entries;
}

}  // namespace

int main(int argc, char **argv) {
    int repeats = 5;
    bool baseline = false;
    const char *write_to = nullptr;
    std::vector<int> thread_counts{0};
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        const std::string arg = argv[first];
        if (arg == "-r" && first + 1 < argc) {
            repeats = std::max(1, std::atoi(argv[++first]));
        } else if (arg == "-j" && first + 1 < argc) {
            thread_counts.clear();
            for (const char *p = argv[++first]; *p;) {
                thread_counts.push_back(std::atoi(p));
                p = std::strchr(p, ',');
                if (p == nullptr) break;
                ++p;
            }
        } else if (arg == "--baseline") {
            baseline = true;
        } else if (arg == "--write" && first + 1 < argc) {
            write_to = argv[++first];
        } else {
            break;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr,
                     "usage: mm_read_bench [-r REPEATS] [-j THREADS[,THREADS...]] [--baseline] "
                     "[--write OUT] FILE...\n");
        return 1;
    }
    for (int f = first; f < argc; ++f) {
        if (baseline) {
            std::vector<double> times;
            std::vector<int64_t> row_ptr, col;
            std::vector<double> val;
            int64_t entries = 0;
            for (int r = 0; r < repeats; ++r) {
                const double start = seconds(CLOCK_MONOTONIC);
                entries = baseline_read(argv[f], row_ptr, col, val);
                times.push_back(seconds(CLOCK_MONOTONIC) - start);
            }
            std::FILE *file = std::fopen(argv[f], "rb");
            std::fseek(file, 0, SEEK_END);
            const double mb = (double)std::ftell(file) / 1e6;
            std::fclose(file);
            std::printf(
                "%s: baseline (from_chars, fast_float, counting sort, 1 thread): %.1f MB, "
                "%lld entries: wall %.3f s = %.1f MB/s\n",
                argv[f], mb, (long long)entries, median(times), mb / median(times));
        }
        for (int threads : thread_counts) {
            std::vector<double> times, cpu_times;
            uint64_t hash = 0;
            luprep_mm_info info{};
            CSRMatrix A{};
            luprep_options options{};
            options.size = sizeof options;
            options.num_threads = threads;
            for (int r = 0; r < repeats; ++r) {
                luprep_error error;
                const double start = seconds(CLOCK_MONOTONIC);
                const double cpu_start = seconds(CLOCK_PROCESS_CPUTIME_ID);
                if (luprep_mm_read(argv[f], &options, &A, &info, &error) != LUPREP_MM_OK) {
                    std::fprintf(stderr, "%s\n", error.message);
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
                "%s: threads %d: %.1f MB, nnz %lld: wall %.3f s = %.1f MB/s, processor %.3f s = "
                "%.1f MB/s; peak RSS %.0f MB = %.2f x CSR (%.0f MB); hash %016llx\n",
                argv[f], threads, mb, (long long)A.nnz, wall, mb / wall, cpu, mb / cpu,
                (double)usage.ru_maxrss / 1e3, (double)usage.ru_maxrss / 1e3 / csr_mb, csr_mb,
                (unsigned long long)hash);
            std::fflush(stdout);
            if (write_to != nullptr) {
                std::vector<double> write_times;
                for (int r = 0; r < repeats; ++r) {
                    luprep_error error;
                    const double start = seconds(CLOCK_MONOTONIC);
                    if (luprep_write_matrix_market(write_to, &A, LUPREP_MM_FIELD_REAL, &options,
                                                   &error) != LUPREP_MM_OK) {
                        std::fprintf(stderr, "%s\n", error.message);
                        return 1;
                    }
                    write_times.push_back(seconds(CLOCK_MONOTONIC) - start);
                }
                luprep_mm_info written{};
                CSRMatrix B{};
                luprep_error error;
                const bool same =
                    luprep_mm_read(write_to, &options, &B, &written, &error) == LUPREP_MM_OK &&
                    hash_matrix(B) == hash;
                luprep_free_csr_matrix(&B);
                const double text_mb = (double)written.bytes_read / 1e6;
                std::printf(
                    "%s: write with threads %d: %.1f MB of text: wall %.3f s = %.1f MB/s; "
                    "read back %s\n",
                    write_to, threads, text_mb, median(write_times), text_mb / median(write_times),
                    same ? "bit for bit" : "DIFFERENT");
                if (!same) return 1;
            }
            luprep_free_csr_matrix(&A);
        }
    }
    return 0;
}
