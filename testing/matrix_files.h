// The Matrix Market files of a folder, for the benchmarks that run over a folder of matrices.
#ifndef LUPREP_TESTING_MATRIX_FILES_H
#define LUPREP_TESTING_MATRIX_FILES_H

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

namespace luprep_test {

// The names (not paths) of the files in dir that end in ".mtx", sorted; none when dir cannot be
// read. Subfolders are not entered.
inline std::vector<std::string> mtx_files(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mtx") == 0) {
                names.push_back(name);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace luprep_test

#endif  // LUPREP_TESTING_MATRIX_FILES_H
