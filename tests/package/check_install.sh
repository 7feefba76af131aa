#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds a C99 program against it twice: through
# the CMake package and through pkg-config. Usage: check_install.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
build=$1
scratch=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$scratch"
mkdir -p "$scratch"
prefix="$scratch/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null

# Headers only under include/luprep/: nothing there may shadow a system header such as malloc.h.
test -f "$prefix/include/luprep/luprep.h"
test -f "$prefix/include/luprep/malloc.h"
if [ -n "$(find "$prefix/include" -maxdepth 1 -type f)" ]; then
    echo "headers installed outside include/luprep/" >&2
    exit 1
fi

echo "--- CMake package"
cmake -S "$here" -B "$scratch/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake-consumer" >/dev/null
"$scratch/cmake-consumer/consumer"

echo "--- pkg-config"
libdir=$(find "$prefix" -name luprep.pc -printf '%h\n' | head -n 1)
flags=$(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs luprep)
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$scratch/pc-consumer" "$here/../test_c_api.c" $flags
# pkg-config gives no run path: a shared build is found through LD_LIBRARY_PATH.
LD_LIBRARY_PATH="$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$scratch/pc-consumer"

# The installed tool runs as it is, from a tree moved elsewhere too (a shared build finds its
# library through the run path $ORIGIN/../lib, not through LD_LIBRARY_PATH), with its manual,
# which names the version the tool prints.
if [ -x "$prefix/bin/luprep" ]; then
    echo "--- installed luprep"
    mv "$prefix" "$scratch/moved"
    version=$(env -u LD_LIBRARY_PATH "$scratch/moved/bin/luprep" --version)
    echo "$version"
    man_title=$(head -n 1 "$scratch/moved/share/man/man1/luprep.1")
    case "$man_title" in
        *"\"$version\""*) ;;
        *) echo "the manual page's title '$man_title' does not name '$version'" >&2; exit 1 ;;
    esac
fi
