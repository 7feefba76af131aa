// The outputs of one run, written all together or not at all. Each regular file is written to a
// temporary name in its own folder (so that the final rename stays on one file system and is
// atomic) and renamed into place only after every output was written; standard output, devices
// and files of other users that a new file could not be given back to are written last, in
// place. A file that exists is written only when its own permission allows it (as for `>`) and
// keeps its mode, owner and group; through a link, the file it names is written. No output may
// name the input (a file, a pipe or a device) or another output.
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool.h"

namespace luprep_tool {

struct OutputSet::Output {
    std::string path;     // as the user gave it
    std::string file;     // the file written: path, or the file its links lead to
    std::string what;     // the option that asked for it, for messages
    bool direct = false;  // written in place, last: standard output, a device, another's file
    bool device = false;  // standard output, a device or a pipe
    bool exists = false;  // the file exists now (dev, ino, st valid)
    uint64_t dev = 0, ino = 0;
    struct stat st {};  // of the file that exists: its mode, owner and group are kept
    std::string key;    // folder (resolved) and name, for a file that does not exist yet
    StreamWriter stream;
    PathWriter to_path;
    std::string temporary;  // while written: the temporary name
    int slot = -1;          // its entry in the interrupt handler's table
};

namespace {

std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name's extensions (".mtx.gz" of "m.mtx.gz"), kept on the temporary name so that a writer
// that chooses by name (gzip for .gz) does the same there.
std::string extensions_of(const std::string &name) {
    const size_t dot = name.find('.', 1);
    return dot == std::string::npos ? "" : name.substr(dot);
}

mode_t file_mode() {  // what open(..., 0666) would give under the process's umask
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

constexpr int kMostLinks = 40;  // links followed to the file written, as Linux follows them

// The file that writing to `path` writes, as `>` finds it: path, or the file its links lead to
// (a link that names a file not there yet names the file to create). Returns 0 or an errno value.
int file_written(const std::string &path, std::string &file) {
    file = path;
    char resolved[PATH_MAX];
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    if (realpath(path.c_str(), resolved) != nullptr) {
        file = resolved;
        return 0;
    }
    for (int hops = 0; hops < kMostLinks; ++hops) {  // a link to nothing yet: followed by hand
        if (lstat(file.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode)) return 0;
        const ssize_t length = readlink(file.c_str(), resolved, sizeof resolved);
        if (length < 0) return errno;
        if ((size_t)length == sizeof resolved) return ENAMETOOLONG;
        const std::string named(resolved, (size_t)length);
        file = named[0] == '/' ? named : folder_of(file) + "/" + named;
    }
    return ELOOP;
}

}  // namespace

OutputSet::OutputSet(const std::string &input) {
    struct stat st;
    if (input == "-" ? fstat(STDIN_FILENO, &st) == 0 : stat(input.c_str(), &st) == 0) {
        input_known_ = true;
        input_dev_ = (uint64_t)st.st_dev;
        input_ino_ = (uint64_t)st.st_ino;
    }
}

OutputSet::~OutputSet() {
    discard();
}

bool OutputSet::claim(const std::string &path, const char *what, Failure &failure) {
    Output out;
    out.path = path;
    out.what = what;
    const auto cannot_write = [&](const std::string &why) {
        failure = tool_failure(kExitFailure, "output", path,
                               std::string("cannot write (") + what + "): " + why);
        return false;
    };
    struct stat &st = out.st;
    if (path == "-") {
        out.direct = out.device = true;
        out.key = "-";
    } else if (const int error = file_written(path, out.file)) {
        return cannot_write(std::strerror(error));
    } else if (stat(out.file.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            failure = tool_failure(kExitFailure, "output", path,
                                   std::string("is a folder (") + what + " needs a file)");
            return false;
        }
        out.exists = true;
        out.device = !S_ISREG(st.st_mode);  // a character device, a pipe
        out.dev = (uint64_t)st.st_dev;
        out.ino = (uint64_t)st.st_ino;
        // Any kind of file: a pipe the input is read from would never take the output.
        if (input_known_ && out.dev == input_dev_ && out.ino == input_ino_) {
            failure = tool_failure(kExitFailure, "overwrite", path,
                                   std::string(what) +
                                       " names the input matrix; it is never "
                                       "written over");
            return false;
        }
        // As for `>`, the file's own write permission decides.
        if (!out.device && faccessat(AT_FDCWD, out.file.c_str(), W_OK, AT_EACCESS) != 0)
            return cannot_write(std::strerror(errno));
        // Another user's file that a new file could not be given back to is written in place.
        out.direct = out.device || (st.st_uid != geteuid() && geteuid() != 0);
    } else {
        char resolved[PATH_MAX];
        const std::string folder = folder_of(out.file);
        if (realpath(folder.c_str(), resolved) == nullptr)
            return cannot_write("folder '" + folder + "': " + std::strerror(errno));
        out.key = std::string(resolved) + "/" + name_of(out.file);
    }
    for (const Output &other : outputs_) {
        const bool same = out.key == "-" ? other.key == "-"
                          : out.exists   ? other.exists && !out.device && other.dev == out.dev &&
                                             other.ino == out.ino
                                       : !other.exists && other.key == out.key;
        if (same) {
            failure = tool_failure(kExitFailure, "overwrite", path,
                                   std::string(what) + " names the same file as " + other.what);
            return false;
        }
    }
    outputs_.push_back(std::move(out));
    return true;
}

void OutputSet::add(const std::string &path, StreamWriter writer) {
    for (Output &out : outputs_)
        if (out.path == path && !out.stream && !out.to_path) {
            out.stream = std::move(writer);
            return;
        }
}

void OutputSet::add(const std::string &path, PathWriter writer) {
    for (Output &out : outputs_)
        if (out.path == path && !out.stream && !out.to_path) {
            out.to_path = std::move(writer);
            return;
        }
}

bool OutputSet::write_one(Output &out, Failure &failure) {
    auto failed = [&](int error) {
        failure =
            tool_failure(kExitFailure, "output", out.path == "-" ? "standard output" : out.path,
                         std::string("cannot write: ") + std::strerror(error));
        return false;
    };
    if (out.direct) {
        if (out.to_path) return out.to_path(out.path, failure);
        std::FILE *f = out.path == "-" ? stdout : std::fopen(out.path.c_str(), "wb");
        if (f == nullptr) return failed(errno);
        errno = 0;
        bool ok = out.stream(f);
        ok = (f == stdout ? std::fflush(f) : std::fclose(f)) == 0 && ok;
        return ok || failed(errno ? errno : EIO);
    }
    // A temporary name next to the file written: ".NAME.XXXXXX.EXT".
    const std::string name = name_of(out.file);
    const std::string extensions = extensions_of(name);
    std::string pattern = folder_of(out.file) + "/." +
                          name.substr(0, name.size() - extensions.size()) + ".XXXXXX" + extensions;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemps(buffer.data(), (int)extensions.size());
    if (fd < 0) return failed(errno);
    out.temporary = buffer.data();
    for (int slot = 0; slot < kTemporarySlots && out.slot < 0; ++slot) {
        bool taken = false;
        for (const Output &o : outputs_) taken |= o.slot == slot;
        if (!taken) out.slot = slot;
    }
    if (out.slot >= 0) register_temporary(out.slot, out.temporary.c_str());
    // A new file gets the mode open(2) gives; one that replaces a file gets its owner, group
    // and mode (the owner first: a change of owner clears the set-user-ID bits). A group the
    // caller is not in cannot be kept; the file then takes the caller's group.
    if (out.exists && fchown(fd, out.st.st_uid, out.st.st_gid) != 0) errno = 0;
    if (fchmod(fd, out.exists ? out.st.st_mode & 07777 : file_mode()) != 0) {
        const int error = errno;
        close(fd);
        return failed(error);
    }
    if (out.to_path) {
        close(fd);
        Failure f;
        if (!out.to_path(out.temporary, f)) {
            failure = f;
            failure.file = out.path;  // the name the user gave, not the temporary one
            return false;
        }
        return true;
    }
    std::FILE *f = fdopen(fd, "wb");
    if (f == nullptr) {
        const int error = errno;
        close(fd);
        return failed(error);
    }
    errno = 0;
    bool ok = out.stream(f);
    const int error = errno;
    ok = std::fclose(f) == 0 && ok;
    return ok || failed(error ? error : errno ? errno : EIO);
}

bool OutputSet::write_all(Failure &failure, const std::function<bool()> &interrupted,
                          const StopTextsMaker &stop_texts) {
    for (const bool direct : {false, true}) {
        // Opening a pipe waits for its reader, and writing to one for room: the wait is in place
        // before the flag is looked at, so that a signal just before either still ends the run.
        std::optional<StopWait> wait;
        if (direct) wait.emplace(stop_texts);
        for (Output &out : outputs_) {
            if (out.direct != direct || (!out.stream && !out.to_path)) continue;
            if (interrupted()) {
                failure = interruption();
                discard();
                return false;
            }
            if (!write_one(out, failure)) {
                discard();
                return false;
            }
        }
    }
    for (Output &out : outputs_) {
        if (out.temporary.empty()) continue;  // written in place
        if (std::rename(out.temporary.c_str(), out.file.c_str()) != 0) {
            failure = tool_failure(kExitFailure, "output", out.path,
                                   std::string("cannot write: ") + std::strerror(errno));
            discard();
            return false;
        }
        if (out.slot >= 0) register_temporary(out.slot, nullptr);
        out.temporary.clear();
    }
    return true;
}

std::vector<std::string> OutputSet::paths() const {
    std::vector<std::string> claimed;
    for (const Output &out : outputs_)
        if (out.path != "-") claimed.push_back(out.path);
    return claimed;
}

void OutputSet::discard() {
    for (Output &out : outputs_) {
        if (out.temporary.empty()) continue;
        unlink(out.temporary.c_str());
        if (out.slot >= 0) register_temporary(out.slot, nullptr);
        out.temporary.clear();
    }
}

}  // namespace luprep_tool
