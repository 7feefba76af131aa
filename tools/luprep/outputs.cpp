// The outputs of one run, written all together or not at all. Each regular file is written to a
// temporary name in its own folder (so that the final rename stays on one file system and is
// atomic) and renamed into place only after every output was written; standard output and
// devices are written last, in place. No output may name the input or another output.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool.h"

namespace luprep_tool {

struct OutputSet::Output {
    std::string path;
    std::string what;     // the option that asked for it, for messages
    bool direct = false;  // standard output or a device: written in place, last
    bool exists = false;  // the file exists now (dev, ino valid)
    uint64_t dev = 0, ino = 0;
    std::string key;  // folder (resolved) and name, for a file that does not exist yet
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

}  // namespace

OutputSet::OutputSet(const std::string &input) {
    struct stat st;
    if (input != "-" && stat(input.c_str(), &st) == 0) {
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
    struct stat st;
    if (path == "-") {
        out.direct = true;
        out.key = "-";
    } else if (stat(path.c_str(), &st) == 0) {  // follows links: the file they lead to
        if (S_ISDIR(st.st_mode)) {
            failure = tool_failure(kExitFailure, "output", path,
                                   std::string("is a folder (") + what + " needs a file)");
            return false;
        }
        out.exists = true;
        out.direct = !S_ISREG(st.st_mode);  // a character device, a pipe
        out.dev = (uint64_t)st.st_dev;
        out.ino = (uint64_t)st.st_ino;
        if (!out.direct && input_known_ && out.dev == input_dev_ && out.ino == input_ino_) {
            failure = tool_failure(kExitFailure, "overwrite", path,
                                   std::string(what) +
                                       " names the input matrix; it is never "
                                       "written over");
            return false;
        }
    } else {
        char resolved[PATH_MAX];
        const std::string folder = folder_of(path);
        if (realpath(folder.c_str(), resolved) == nullptr) {
            failure = tool_failure(kExitFailure, "output", path,
                                   std::string("cannot write (") + what + "): folder '" + folder +
                                       "': " + std::strerror(errno));
            return false;
        }
        out.key = std::string(resolved) + "/" + name_of(path);
    }
    for (const Output &other : outputs_) {
        const bool same = out.key == "-" ? other.key == "-"
                          : out.exists   ? other.exists && !out.direct && other.dev == out.dev &&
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
    // A temporary name next to the target: ".NAME.XXXXXX.EXT".
    const std::string name = name_of(out.path);
    const std::string extensions = extensions_of(name);
    std::string pattern = folder_of(out.path) + "/." +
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
    if (fchmod(fd, file_mode()) != 0) {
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

bool OutputSet::write_all(Failure &failure, const std::function<bool()> &interrupted) {
    for (const bool direct : {false, true})
        for (Output &out : outputs_) {
            if (out.direct != direct || (!out.stream && !out.to_path)) continue;
            if (interrupted()) {
                failure = tool_failure(kExitInterrupted, "interrupted", "", "interrupted");
                discard();
                return false;
            }
            if (!write_one(out, failure)) {
                discard();
                return false;
            }
        }
    for (Output &out : outputs_) {
        if (out.temporary.empty()) continue;  // written in place
        if (std::rename(out.temporary.c_str(), out.path.c_str()) != 0) {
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
