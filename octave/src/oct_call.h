// One call of the library from Octave: options whose progress callback stops the call when
// Octave has caught an interrupt (Ctrl-C), and the library's failures as Octave errors.
#ifndef LUPREP_OCTAVE_CALL_H
#define LUPREP_OCTAVE_CALL_H

#include <luprep/luprep.h>

namespace luprep_octave {

// A library result, released however the scope ends (an Octave error is a C++ exception).
template <class Result, void (*release)(Result *)>
struct Owned {
    Result r{};
    ~Owned() { release(&r); }
};

class LibraryCall {
   public:
    // `who` names the Octave function in messages; threads as luprep_options.num_threads.
    // Static pivoting leaves rows without nonzero elements unmatched (accept_empty_rows).
    LibraryCall(const char *who, int threads);
    LibraryCall(const LibraryCall &) = delete;  // options_ points at this object
    LibraryCall &operator=(const LibraryCall &) = delete;

    const luprep_options *options() const { return &options_; }
    luprep_error *error() { return &error_; }
    const char *who() const { return who_; }

    // After a library call returned `status`: returns on LUPREP_OK; hands a pending interrupt
    // to Octave when the call was cancelled by one (Octave then stops as after Ctrl-C anywhere
    // else); otherwise raises the Octave error of the status (identifier "luprep:..."), with
    // rows and columns counted from 1.
    void check(int status);

   private:
    static int poll_interrupt(const luprep_progress *progress, void *data);

    const char *who_;
    luprep_options options_{};
    luprep_error error_{};
    bool interrupted_ = false;
};

}  // namespace luprep_octave

#endif  // LUPREP_OCTAVE_CALL_H
