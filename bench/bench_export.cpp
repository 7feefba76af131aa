// .npy and Matrix Market writers for the benchmark's matrices (see bench_export.h).
#include "bench_export.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

namespace luprep::bench {
namespace {

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The .npy header: magic, version 1.0, header length, then a Python dict literal padded with
// spaces so that the data starts at a multiple of 64 bytes.
bool write_npy_bytes(const std::string &path, const char *descr, const void *data, size_t count) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) return false;
    std::string dict = std::string("{'descr': '") + descr +
                       "', 'fortran_order': False, 'shape': (" + std::to_string(count) + ",), }";
    const size_t unpadded = 10 + dict.size() + 1;  // magic + version + length, dict, newline
    dict.append((64 - unpadded % 64) % 64, ' ');
    dict.push_back('\n');
    const unsigned char preamble[10] = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0,
                                        (unsigned char)(dict.size() & 0xFF),
                                        (unsigned char)(dict.size() >> 8)};
    bool ok = std::fwrite(preamble, 1, sizeof preamble, f.get()) == sizeof preamble;
    ok = ok && std::fwrite(dict.data(), 1, dict.size(), f.get()) == dict.size();
    ok = ok && std::fwrite(data, 8, count, f.get()) == count;
    return std::fclose(f.release()) == 0 && ok;
}

}  // namespace

bool write_npy(const std::string &path, const std::vector<int64_t> &data) {
    return write_npy_bytes(path, "<i8", data.data(), data.size());
}

bool write_npy(const std::string &path, const std::vector<double> &data) {
    return write_npy_bytes(path, "<f8", data.data(), data.size());
}

bool write_matrix_market(const std::string &path, const CsrArrays &a) {
    File f(std::fopen(path.c_str(), "w"));
    if (!f) return false;
    std::fprintf(f.get(), "%%%%MatrixMarket matrix coordinate real general\n");
    std::fprintf(f.get(), "%ld %ld %ld\n", (long)a.n, (long)a.n, (long)a.nnz());
    // Two indices (at most 20 digits each) and the shortest form of a double (at most 24
    // characters) with their separators fit; each conversion leaves room for the next separator.
    char line[96];
    char *const limit = line + sizeof line - 1;
    bool ok = true;
    for (int64_t i = 0; i < a.n && ok; ++i) {
        for (int64_t j = a.row_pointers[(size_t)i]; j < a.row_pointers[(size_t)i + 1]; ++j) {
            char *p = std::to_chars(line, limit, i + 1).ptr;
            *p++ = ' ';
            p = std::to_chars(p, limit, a.col_indices[(size_t)j] + 1).ptr;
            *p++ = ' ';
            p = std::to_chars(p, limit, a.values[(size_t)j]).ptr;  // shortest exact form
            *p++ = '\n';
            ok = std::fwrite(line, 1, (size_t)(p - line), f.get()) == (size_t)(p - line);
        }
    }
    return std::fclose(f.release()) == 0 && ok;
}

bool write_arrays(const std::string &prefix, const CsrArrays &a, const std::vector<int64_t> &perm) {
    bool ok = write_npy(prefix + ".indptr.npy", a.row_pointers) &&
              write_npy(prefix + ".indices.npy", a.col_indices) &&
              write_npy(prefix + ".data.npy", a.values);
    if (ok && !perm.empty()) ok = write_npy(prefix + ".perm.npy", perm);
    return ok;
}

}  // namespace luprep::bench
