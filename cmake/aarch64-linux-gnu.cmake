# Toolchain file: a cross build for 64-bit ARM Linux with Debian's cross compilers
# (gcc-aarch64-linux-gnu, g++-aarch64-linux-gnu, libc6-dev-arm64-cross) and the target's zlib from
# Debian's arm64 architecture (zlib1g-dev:arm64, installed beside the host's). Built programs run
# under qemu-user (qemu-aarch64), which CMake prefixes to every test command.
#
# The target's dynamic loader comes from the cross prefix (-L). zlib1g:arm64 brings libc6:arm64
# into /lib/aarch64-linux-gnu, which the loader would otherwise find first through the host's
# /etc/ld.so.cache: a C library of another build than the loader's (pthread_create then hangs).
# LD_LIBRARY_PATH in the emulated program's environment (-E) puts the cross prefix's libraries
# first; libz.so.1 is still found in the multiarch folder.
#
#   cmake -S . -B build-aarch64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DLUPREP_GTEST_SOURCE_DIR=/usr/src/googletest
#
# See docs/portability.md.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(LUPREP_CROSS_PREFIX "/usr/aarch64-linux-gnu" CACHE PATH
    "Where the target's C library and headers are (the cross compiler's own prefix)")
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries and headers of the target only: the cross prefix and Debian's multiarch folders
# (/usr/lib/aarch64-linux-gnu, below the root "/"); programs (cmake, python3) are the host's.
set(CMAKE_FIND_ROOT_PATH "${LUPREP_CROSS_PREFIX}" "/")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reports the target's packages only (none of the host's x86-64 libraries).
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

find_program(LUPREP_QEMU_AARCH64 qemu-aarch64)
if(LUPREP_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${LUPREP_QEMU_AARCH64};-L;${LUPREP_CROSS_PREFIX};-E;LD_LIBRARY_PATH=${LUPREP_CROSS_PREFIX}/lib")
endif()
