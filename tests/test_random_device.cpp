// The public random functions under a fixed device. This program supplies its own open(): the C++
// runtime opens the random device "/dev/urandom" through it, and gets a file of known bytes
// instead (or a failure, on request). So the tests see every opening of the device, know every
// seed, and can compare the public functions value for value with an independent MT19937.
#undef _FORTIFY_SOURCE  // the fortified <fcntl.h> would define open() itself

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <luprep/arrayaid.h>

#include "testing/reference/reference_mt19937.h"
#include "testing/scratch_dir.h"

namespace {

constexpr char kDevice[] = "/dev/urandom";

int device_opens = 0;         // openings of kDevice, failed ones included
bool device_missing = false;  // make opening kDevice fail with ENOENT
int last_device_fd = -1;
std::string device_file;  // what kDevice opens instead

}  // namespace

extern "C" int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    const bool is_device = std::strcmp(path, kDevice) == 0;
    if (is_device) {
        ++device_opens;
        if (device_missing) {
            errno = ENOENT;
            return -1;
        }
        path = device_file.c_str();
    }
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
    if (is_device) last_device_fd = fd;
    return fd;
}

namespace {

using luprep_test::ReferenceMt19937;

// The device's contents from now on: the given 32-bit values in native byte order, which is how
// one read of the device becomes a seed.
void set_device(const std::vector<uint32_t> &values) {
    std::FILE *f = std::fopen(device_file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!values.empty()) std::fwrite(values.data(), sizeof(uint32_t), values.size(), f);
    std::fclose(f);
}

bool fd_is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

class FixedDevice : public testing::Test {
   protected:
    void SetUp() override {
        device_file = scratch_.path() + "/device";
        set_device({});  // an empty device until a test says otherwise
        device_opens = 0;
        device_missing = false;
    }

    const luprep_test::ScratchDir scratch_;
};

constexpr int64_t kLength = 1000;
const double kSentinel = -12.5;

TEST_F(FixedDevice, IntVectorSeedsFromOneDeviceValuePerCall) {
    const uint32_t seed = 5489u;
    set_device({seed, 77u});
    std::vector<int64_t> v(kLength), again(kLength);
    random_int_vector(v.data(), kLength);
    random_int_vector(again.data(), kLength);  // a new device, read from its start again
    EXPECT_EQ(device_opens, 2);
    EXPECT_FALSE(fd_is_open(last_device_fd));  // closed on the way out
    ReferenceMt19937 mt(seed);
    for (int64_t i = 0; i < kLength; ++i) ASSERT_EQ(v[i], luprep_test::reference_percent(mt)) << i;
    EXPECT_EQ(again, v);
}

TEST_F(FixedDevice, RealVectorSeedsFromOneDeviceValuePerCall) {
    const uint32_t seed = 3735928559u;
    set_device({seed});
    std::vector<double> v(kLength);
    random_vector(v.data(), kLength);
    EXPECT_EQ(device_opens, 1);
    EXPECT_FALSE(fd_is_open(last_device_fd));
    ReferenceMt19937 mt(seed);
    for (int64_t i = 0; i < kLength; ++i) ASSERT_EQ(v[i], luprep_test::reference_dense(mt)) << i;
}

TEST_F(FixedDevice, EmptySizesStillReadTheDevice) {
    set_device({1u});
    random_int_vector(nullptr, 0);
    random_vector(nullptr, -4);
    EXPECT_EQ(device_opens, 2);
    set_device({});  // a device that gives nothing: the read fails even for an empty vector
    EXPECT_THROW(random_vector(nullptr, 0), std::exception);
}

// The device's exception passes through, nothing is written, and a device that opened is closed.
TEST_F(FixedDevice, DeviceFailuresPassThrough) {
    double reals[2] = {kSentinel, kSentinel};
    int64_t ints[2] = {-1, -1};
    device_missing = true;
    EXPECT_THROW(random_vector(reals, 2), std::exception);
    EXPECT_THROW(random_int_vector(ints, 2), std::exception);
    device_missing = false;
    set_device({});  // opens, but cannot be read
    EXPECT_THROW(random_vector(reals, 2), std::exception);
    EXPECT_FALSE(fd_is_open(last_device_fd));
    EXPECT_THROW(random_int_vector(ints, 2), std::exception);
    EXPECT_FALSE(fd_is_open(last_device_fd));
    EXPECT_EQ(reals[0], kSentinel);
    EXPECT_EQ(ints[0], -1);
    EXPECT_EQ(device_opens, 4);
}

// The whole life of random_sp_vector's shared device and generator, in one process (this is the
// only test of the program that calls it): a failed opening is retried; a device that opened but
// could not be read stays open and only the read is retried; then the device is never opened or
// read again and the one sequence continues across calls.
TEST_F(FixedDevice, SparseVectorLifecycle) {
    double v[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
    device_missing = true;
    EXPECT_THROW(random_sp_vector(v, 4), std::exception);
    EXPECT_EQ(device_opens, 1);
    device_missing = false;
    set_device({});
    EXPECT_THROW(random_sp_vector(v, 4), std::exception);
    EXPECT_EQ(device_opens, 2);
    const int shared_fd = last_device_fd;
    EXPECT_TRUE(fd_is_open(shared_fd));
    EXPECT_EQ(v[0], kSentinel);

    const uint32_t seed = 20240611u;
    set_device({seed, 1u, 2u, 3u});  // more values: a second read would change the sequence
    std::vector<double> first(kLength), second(kLength);
    random_sp_vector(first.data(), kLength);
    random_sp_vector(nullptr, 0);
    random_sp_vector(second.data(), kLength);
    EXPECT_EQ(device_opens, 2);
    EXPECT_TRUE(fd_is_open(shared_fd));

    ReferenceMt19937 mt(seed);
    for (int64_t i = 0; i < kLength; ++i) {
        const double expected = luprep_test::reference_sp(mt);
        ASSERT_EQ(first[i], expected) << i;
        ASSERT_EQ(std::signbit(first[i]), std::signbit(expected)) << i;
    }
    for (int64_t i = 0; i < kLength; ++i) ASSERT_EQ(second[i], luprep_test::reference_sp(mt)) << i;
}

}  // namespace
