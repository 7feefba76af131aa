// A private folder for a test's files, made under the temporary folder that the environment
// names (TMPDIR, else the system's default, as std::filesystem::temp_directory_path says) and
// removed with everything in it when the object goes. Tests never write to a fixed path.
#ifndef LUPREP_TESTING_SCRATCH_DIR_H
#define LUPREP_TESTING_SCRATCH_DIR_H

#include <stdlib.h>  // mkdtemp (POSIX)

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace luprep_test {

class ScratchDir {
   public:
    ScratchDir() : path_(make()) {}
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }

   private:
    // Throws std::system_error when the folder cannot be made (a test fixture then fails).
    static std::string make() {
        std::string pattern = (std::filesystem::temp_directory_path() / "luprep-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        }
        return pattern;
    }

    std::string path_;
};

}  // namespace luprep_test

#endif  // LUPREP_TESTING_SCRATCH_DIR_H
