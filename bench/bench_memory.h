// Resident memory of this process, from /proc/self/status (Linux).
#ifndef LUPREP_BENCH_MEMORY_H
#define LUPREP_BENCH_MEMORY_H

#include <cstdint>

namespace luprep::bench {

// Current resident set (VmRSS) and its peak (VmHWM) in bytes; -1 when unavailable.
int64_t resident_bytes();
int64_t peak_resident_bytes();

// Restarts the peak at the current resident set (writes 5 to /proc/self/clear_refs); returns
// false when the kernel does not allow it, in which case the peak covers the whole process.
bool reset_peak_resident();

}  // namespace luprep::bench

#endif  // LUPREP_BENCH_MEMORY_H
