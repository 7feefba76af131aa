// --save PREFIX: the four outputs of static pivoting as text files, one value per line, that
// numpy.loadtxt reads back exactly (doubles with 17 significant digits; "inf" for an infinite
// factor).
#include <cerrno>
#include <cstring>
#include <type_traits>

#include "base/report.h"
#include "tool.h"

namespace luprep_tool {
namespace {

template <typename T>
bool write_values(const std::string &path, const T *values, int64_t n) {
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    bool ok = true;
    for (int64_t i = 0; i < n && ok; ++i) {
        if constexpr (std::is_floating_point_v<T>)
            ok = std::fprintf(f, "%.17g\n", (double)values[i]) > 0;
        else
            ok = std::fprintf(f, "%lld\n", (long long)values[i]) > 0;
    }
    return std::fclose(f) == 0 && ok;
}

}  // namespace

void save_outputs(const char *prefix, int64_t n, const Pivoting &p, Facts &facts) {
    const std::string base = prefix;
    const std::string names[4] = {base + ".perm", base + ".iperm", base + ".row_scale",
                                  base + ".col_scale"};
    for (int k = 0; k < 4; ++k) {
        const bool ok = k == 0   ? write_values(names[k], p.perm, n)
                        : k == 1 ? write_values(names[k], p.iperm, n)
                        : k == 2 ? write_values(names[k], p.row_scale, n)
                                 : write_values(names[k], p.col_scale, n);
        if (!ok) {
            const int error = errno;
            for (int done = 0; done <= k; ++done) std::remove(names[done].c_str());
            LUPREP_FATAL("cannot write '%s': %s\n", names[k].c_str(), std::strerror(error));
        }
        facts.saved.push_back(names[k]);
    }
}

}  // namespace luprep_tool
