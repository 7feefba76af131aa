// reader_bench: how fast the Matrix Market reader (and writer) runs on files.
//
//   reader_bench [--reps N] [--threads N[,N...]] [--baseline] [--write OUT] [--csv FILE]
//                FILE_OR_FOLDER...
//
// Every file named (or every .mtx file of a named folder, sorted by name) is read --reps times
// (default 3; once when a read takes more than 5 s) through luprep_mm_read with each thread
// count of --threads (default 0: the reader's own choice). One line per file and thread count:
// the file's size, n, nnz, the median wall time of a whole read (open, parse, assemble, and
// the release of the record), MB/s of file size (10^6 bytes per second of wall time) and of
// text read per second of processor time, the peak resident memory of the process against
// the final CSR arrays, and an FNV-1a hash of the result (row pointers, columns, value bits),
// which must not change with the thread count or when the reader is optimised. Rates are of
// the text read (after decompression for a gzip file). Files the
// reader refuses are listed with its message.
//   --baseline  also times, once per file, a plain single-threaded reader for comparison: the
//               whole file read at once, the numbers converted by std::from_chars (indices)
//               and fast_float (values; std::from_chars when fast_float is not installed), the
//               triplets sorted into rows by a counting sort (general real files only).
//   --write OUT also times luprep_write_matrix_market writing each result to the file OUT
//               (".gz" compresses) with each thread count, as MB/s of text, and checks that
//               reading it back gives the same hash.
//   --csv FILE  one row per file and thread count (the lead's report reads it).
// bench/run_benchmarks.sh --reader-only re-runs it on the benchmark's files.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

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
    const char *banner_end = static_cast<const char *>(std::memchr(p, '\n', got + 1));
    if (std::string(p, banner_end).find("coordinate real general") == std::string::npos) return -1;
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

// The .mtx files of a folder (sorted), or the argument itself when it is not a folder.
std::vector<std::string> files_of(const std::string &arg) {
    struct stat st;
    if (stat(arg.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {arg};
    std::vector<std::string> files;
    if (DIR *d = opendir(arg.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mtx") == 0)
                files.push_back(arg + "/" + name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string stem(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mtx") == 0)
        name.resize(name.size() - 4);
    return name;
}

std::vector<int> parse_list(const char *p) {
    std::vector<int> list;
    for (; *p;) {
        list.push_back(std::atoi(p));
        p = std::strchr(p, ',');
        if (p == nullptr) break;
        ++p;
    }
    return list;
}

double peak_rss_mb() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_maxrss / 1e3;
}

// Times the writer on A with `options`; returns false when it fails or reads back otherwise.
bool time_writer(const char *out, const CSRMatrix &A, const luprep_options &options, int reps,
                 uint64_t hash, int threads) {
    std::vector<double> times;
    for (int r = 0; r < reps; ++r) {
        luprep_error error;
        const double start = seconds(CLOCK_MONOTONIC);
        if (luprep_write_matrix_market(out, &A, LUPREP_MM_FIELD_REAL, &options, &error) !=
            LUPREP_OK) {
            std::fprintf(stderr, "%s\n", error.message);
            return false;
        }
        times.push_back(seconds(CLOCK_MONOTONIC) - start);
    }
    luprep_mm_info written{};
    CSRMatrix B{};
    luprep_error error;
    const bool same = luprep_mm_read(out, &options, &B, &written, &error) == LUPREP_OK &&
                      hash_matrix(B) == hash;
    luprep_free_csr_matrix(&B);
    const double mb = (double)written.bytes_read / 1e6;
    std::printf(
        "  write %s with %d threads: %.1f MB of text, wall %.3f s = %.1f MB/s; read back %s\n", out,
        threads, mb, median(times), mb / median(times), same ? "bit for bit" : "DIFFERENT");
    return same;
}

}  // namespace

int main(int argc, char **argv) {
    int reps = 3;
    bool baseline = false;
    const char *write_to = nullptr;
    std::vector<int> thread_counts{0};
    std::FILE *csv = nullptr;
    std::vector<std::string> files;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--reps" && k + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++k]));
        } else if (arg == "--threads" && k + 1 < argc) {
            thread_counts = parse_list(argv[++k]);
        } else if (arg == "--baseline") {
            baseline = true;
        } else if (arg == "--write" && k + 1 < argc) {
            write_to = argv[++k];
        } else if (arg == "--csv" && k + 1 < argc) {
            csv = std::fopen(argv[++k], "w");
            if (!csv) {
                std::fprintf(stderr, "reader_bench: cannot write %s\n", argv[k]);
                return 1;
            }
            std::fprintf(csv,
                         "name,path,file_bytes,n,nnz,reps,read_ms,read_mb_s,status,threads,"
                         "cpu_ms,hash\n");
        } else if (arg == "--help" || arg[0] == '-') {
            std::printf(
                "usage: reader_bench [--reps N] [--threads N[,N...]] [--baseline] [--write OUT] "
                "[--csv FILE] FILE_OR_FOLDER...\n");
            return arg == "--help" ? 0 : 1;
        } else {
            for (const std::string &f : files_of(arg)) files.push_back(f);
        }
    }
    for (const std::string &path : files) {
        struct stat st;
        const double bytes = stat(path.c_str(), &st) == 0 ? (double)st.st_size : 0;
        const std::string name = stem(path);
        for (int threads : thread_counts) {
            luprep_options options{};
            options.size = sizeof options;
            options.num_threads = threads;
            std::vector<double> times, cpu_times;
            CSRMatrix A{};
            luprep_mm_info info{};
            luprep_error error{};
            uint64_t hash = 0;
            int status = LUPREP_OK;
            for (int rep = 0; rep < reps && status == LUPREP_OK; ++rep) {
                if (rep > 0) luprep_free_csr_matrix(&A);
                const double start = seconds(CLOCK_MONOTONIC);
                const double cpu_start = seconds(CLOCK_PROCESS_CPUTIME_ID);
                status = luprep_mm_read(path.c_str(), &options, &A, &info, &error);
                cpu_times.push_back(seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start);
                times.push_back(seconds(CLOCK_MONOTONIC) - start);
                if (status != LUPREP_OK) break;
                const uint64_t h = hash_matrix(A);
                if (rep > 0 && h != hash) {
                    std::fprintf(stderr, "%s: results differ between reads\n", path.c_str());
                    return 1;
                }
                hash = h;
                if (times.back() > 5) break;
            }
            if (status != LUPREP_OK) {
                std::printf("%s: refused by the reader: %s\n", name.c_str(), error.message);
                if (csv)
                    std::fprintf(csv, "%s,%s,%.0f,,,,,,refused,%d,,\n", name.c_str(), path.c_str(),
                                 bytes, threads);
                break;
            }
            const double wall = median(times), cpu = median(cpu_times);
            const double text_mb = (double)info.bytes_read / 1e6;
            const double csr_mb = (double)((A.num_row + 1) * 8 + A.nnz * 16) / 1e6;
            std::printf(
                "%s: %.1f MB, n %lld, nnz %lld, %d threads: wall %.3f s = %.1f MB/s of text, "
                "processor %.1f MB/s; peak RSS %.2f x CSR (%.0f MB); hash %016llx\n",
                name.c_str(), bytes / 1e6, (long long)A.num_row, (long long)A.nnz, threads, wall,
                text_mb / wall, text_mb / cpu, peak_rss_mb() / csr_mb, csr_mb,
                (unsigned long long)hash);
            if (csv) {
                std::fprintf(csv, "%s,%s,%.0f,%lld,%lld,%zu,%.3f,%.2f,ok,%d,%.3f,%016llx\n",
                             name.c_str(), path.c_str(), bytes, (long long)A.num_row,
                             (long long)A.nnz, times.size(), wall * 1e3, bytes / 1e6 / wall,
                             threads, cpu * 1e3, (unsigned long long)hash);
                std::fflush(csv);
            }
            std::fflush(stdout);
            const bool written =
                write_to == nullptr || time_writer(write_to, A, options, reps, hash, threads);
            luprep_free_csr_matrix(&A);
            if (!written) return 1;
        }
        if (baseline) {
            std::vector<int64_t> row_ptr, col;
            std::vector<double> val;
            const double start = seconds(CLOCK_MONOTONIC);
            const int64_t entries = baseline_read(path.c_str(), row_ptr, col, val);
            const double wall = seconds(CLOCK_MONOTONIC) - start;
            if (entries < 0)
                std::printf("%s: baseline: reads plain real general files only\n", name.c_str());
            else
                std::printf(
                    "%s: baseline (one thread, from_chars, fast_float, counting sort): "
                    "%lld entries, %.3f s = %.1f MB/s\n",
                    name.c_str(), (long long)entries, wall, bytes / 1e6 / wall);
        }
    }
    if (csv) std::fclose(csv);
    return 0;
}
