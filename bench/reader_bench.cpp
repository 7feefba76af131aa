// reader_bench: how fast luprep_read_matrix_market reads Matrix Market files.
//
//   reader_bench [--reps N] [--csv FILE] FILE_OR_FOLDER...
//
// Every .mtx file named (or found in a named folder, sorted by name) is read --reps times
// (default 3; once when a read takes more than 5 s); the median wall time of a whole read (open,
// parse, assemble the CSR record, release it) is reported with the file's size in bytes and the
// rate in MB/s (10^6 bytes per second of wall time). Files the reader refuses are listed with
// its message. The lead re-runs this alone (bench/run_benchmarks.sh --reader-only) whenever the
// reader changes, without re-running static pivoting.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <luprep/matrix_market.h>

namespace {

double wall_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The .mtx files of a folder (sorted), or the argument itself when it is not a folder.
std::vector<std::string> files_of(const std::string &arg) {
    struct stat st;
    if (stat(arg.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {arg};
    std::vector<std::string> files;
    if (DIR *d = opendir(arg.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mtx") == 0) {
                files.push_back(arg + "/" + name);
            }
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

}  // namespace

int main(int argc, char **argv) {
    int reps = 3;
    std::FILE *csv = nullptr;
    std::vector<std::string> files;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--reps" && k + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++k]));
        } else if (arg == "--csv" && k + 1 < argc) {
            csv = std::fopen(argv[++k], "w");
            if (!csv) {
                std::fprintf(stderr, "reader_bench: cannot write %s\n", argv[k]);
                return 1;
            }
            std::fprintf(csv, "name,path,file_bytes,n,nnz,reps,read_ms,read_mb_s,status\n");
        } else if (arg == "--help" || arg[0] == '-') {
            std::printf("usage: reader_bench [--reps N] [--csv FILE] FILE_OR_FOLDER...\n");
            return arg == "--help" ? 0 : 1;
        } else {
            for (const std::string &f : files_of(arg)) files.push_back(f);
        }
    }
    std::printf("%-28s %12s %10s %12s %10s %10s\n", "file", "bytes", "n", "nnz", "read_ms", "MB/s");
    for (const std::string &path : files) {
        struct stat st;
        const double bytes = stat(path.c_str(), &st) == 0 ? (double)st.st_size : 0;
        std::vector<double> times;
        CSRMatrix A{};
        int64_t n = 0, nnz = 0;
        char message[512] = "";
        int status = LUPREP_MM_OK;
        for (int rep = 0; rep < reps && status == LUPREP_MM_OK; ++rep) {
            const double t0 = wall_ms();
            status = luprep_read_matrix_market(path.c_str(), &A, nullptr, message, sizeof message);
            if (status == LUPREP_MM_OK) {
                n = A.num_row;
                nnz = A.nnz;
                luprep_free_csr_matrix(&A);
            }
            times.push_back(wall_ms() - t0);
            if (times.back() > 5000) break;
        }
        const std::string name = stem(path);
        if (status != LUPREP_MM_OK) {
            std::printf("%-28s refused by the reader: %s\n", name.c_str(), message);
            if (csv)
                std::fprintf(csv, "%s,%s,%.0f,,,,,,refused\n", name.c_str(), path.c_str(), bytes);
            continue;
        }
        std::sort(times.begin(), times.end());
        const double ms = times[times.size() / 2];
        const double mb_s = bytes / 1e6 / (ms / 1e3);
        std::printf("%-28s %12.0f %10ld %12ld %10.3f %10.1f\n", name.c_str(), bytes, (long)n,
                    (long)nnz, ms, mb_s);
        if (csv) {
            std::fprintf(csv, "%s,%s,%.0f,%ld,%ld,%zu,%.3f,%.2f,ok\n", name.c_str(), path.c_str(),
                         bytes, (long)n, (long)nnz, times.size(), ms, mb_s);
            std::fflush(csv);
        }
    }
    if (csv) std::fclose(csv);
    return 0;
}
