// What one call of the embedding API runs under (internal): the resolved options (thread
// count, index width) and the progress callback with its cancellation.
#ifndef LUPREP_BASE_RUN_CONTROL_H
#define LUPREP_BASE_RUN_CONTROL_H

#include <chrono>
#include <cstdint>

#include <luprep/api.h>

namespace luprep::detail {

class RunControl {
   public:
    // Reads the fields of *options that its `size` covers; null or zeroed = the defaults.
    explicit RunControl(const luprep_options *options);

    // Threads for a loop over `work` items (entries, bytes): the requested count, at most the
    // processors this process may run on and at most `work`; or with 0 those processors, capped
    // so that fewer than about kItemsPerThread items stay on one thread. Inline for the common answer of a small loop under the default count,
    // which every phase of a small call asks for: one thread, without a call.
    int threads_for(int64_t work) const {
        if (threads_ == 0 && work < 2 * kItemsPerThread) return 1;
        return threads_for_large(work);
    }
    int index_width() const { return index_width_; }
    bool ignore_zeros() const { return ignore_zeros_; }
    bool accept_empty_rows() const { return accept_empty_rows_; }

    // Polled from the hot loops on the calling thread. Cheap: the clock is read only every
    // kPollStride calls; the callback runs when ~100 ms have passed since its last report.
    // Returns true once the call must stop (the callback returned nonzero); stays true.
    bool poll(int phase, int64_t done, int64_t total) {
        if (callback_ == nullptr) return false;
        if (--countdown_ > 0) return cancelled_;
        countdown_ = kPollStride;
        return report(phase, done, total);
    }
    // Reports now if a report is due by the clock (call at phase boundaries).
    bool checkpoint(int phase, int64_t done, int64_t total) {
        if (callback_ == nullptr) return false;
        return report(phase, done, total);
    }
    bool cancelled() const { return cancelled_; }

    static constexpr int64_t kItemsPerThread = 50000;
    static constexpr int kPollStride = 256;

   private:
    // threads_for when the count was given or the loop is large enough to be split.
    int threads_for_large(int64_t work) const;
    // Calls the callback when ~100 ms have passed since the last report; true once cancelled.
    bool report(int phase, int64_t done, int64_t total);

    int threads_ = 0;
    mutable int cores_ = 0;  // processors available, asked for on first need
    int index_width_ = 0;
    bool ignore_zeros_ = false;
    bool accept_empty_rows_ = false;
    luprep_progress_fn callback_ = nullptr;
    void *data_ = nullptr;
    int countdown_ = kPollStride;
    bool cancelled_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_report_;
};

}  // namespace luprep::detail

#endif  // LUPREP_BASE_RUN_CONTROL_H
