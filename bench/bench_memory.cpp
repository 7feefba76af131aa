// Resident memory from /proc/self/status (see bench_memory.h).
#include "bench_memory.h"

#include <cstdio>
#include <cstring>

namespace luprep::bench {
namespace {

// The value of the "field:  <number> kB" line of /proc/self/status, in bytes.
int64_t status_field_bytes(const char *field) {
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    int64_t bytes = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        long long kb = 0;
        if (std::strncmp(line, field, length) == 0 && line[length] == ':' &&
            std::sscanf(line + length + 1, "%lld", &kb) == 1) {
            bytes = (int64_t)kb * 1024;
            break;
        }
    }
    std::fclose(f);
    return bytes;
}

}  // namespace

int64_t resident_bytes() { return status_field_bytes("VmRSS"); }
int64_t peak_resident_bytes() { return status_field_bytes("VmHWM"); }

bool reset_peak_resident() {
    std::FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace luprep::bench
