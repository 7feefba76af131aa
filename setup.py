"""Builds the extension module luprep._core with the project's CMake build.

The library is compiled from source with the project's own flags (-ffp-contract=off, never
-ffast-math or -march=native: static pivoting's outputs are exact to the bit), as a static
library linked into the module. Metadata lives in pyproject.toml. Needs cmake, a C++17 compiler,
zlib and pybind11 (Debian: python3-pybind11); CMAKE_ARGS adds arguments to the configure step.
"""

import os
import shlex
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = os.path.abspath(self.get_ext_fullpath(ext.name))
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        configure = [
            "cmake", "-S", ROOT, "-B", build_dir,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DBUILD_SHARED_LIBS=OFF",
            "-DBUILD_TESTING=OFF",
            "-DLUPREP_BUILD_TOOLS=OFF",
            "-DLUPREP_BUILD_BENCH=OFF",
            "-DLUPREP_BUILD_PYTHON=ON",
            "-DPython3_EXECUTABLE=" + sys.executable,
        ] + shlex.split(os.environ.get("CMAKE_ARGS", ""))
        subprocess.check_call(configure)
        jobs = str(min(os.cpu_count() or 1, 8))
        subprocess.check_call(["cmake", "--build", build_dir, "--target", "luprep_python",
                               "-j", jobs])
        built = os.path.join(build_dir, "python", "luprep", os.path.basename(target))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        self.copy_file(built, target)


setup(
    ext_modules=[Extension("luprep._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # build-python/ (git-ignored), away from the CMake build folders the README uses.
    options={"build": {"build_base": "build-python"}},
)
