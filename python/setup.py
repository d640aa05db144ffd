"""Builds the extension pyra._pyra against the C library.

The library is the CMake target pyra_static of the repository this folder
sits in; setup.py builds it with CMake (the library targets alone, in its
build folder) unless PYRA_STATIC_LIBRARY names one already built.
"""
import glob
import os
import pathlib
import subprocess

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def build_static_library(build_temp):
    given = os.environ.get("PYRA_STATIC_LIBRARY")
    if given:
        return given
    build = pathlib.Path(build_temp).resolve() / "library"
    subprocess.check_call(["cmake", "-S", str(ROOT), "-B", str(build),
                           "-DCMAKE_BUILD_TYPE=Release",
                           "-DPYRA_LIBRARY_ONLY=ON", "-DPYRA_PYTHON=OFF"])
    jobs = os.environ.get("PYRA_BUILD_JOBS", "2")
    subprocess.check_call(["cmake", "--build", str(build), "--target",
                           "pyra_static", "-j", jobs])
    # The target's file is libpyra.a (or libpyra_static.a under its own name).
    for name in ("libpyra.a", "libpyra_static.a"):
        found = glob.glob(str(build / "**" / name), recursive=True)
        if found:
            return found[0]
    raise RuntimeError("the CMake build of pyra_static made no library")


class Build_With_Library(build_ext):
    def run(self):
        library = build_static_library(self.build_temp)
        for extension in self.extensions:
            extension.extra_objects.append(library)
        super().run()


extension = Pybind11Extension(
    "pyra._pyra",
    # Files are written as the programs write them. Paths are relative to
    # this folder, as setuptools wants them.
    ["src/binding.cpp", "../apps/common/safe_output.cpp"],
    include_dirs=[str(ROOT / "include"), str(ROOT / "apps")],
    cxx_std=17,
    # The same IEEE arithmetic as the library's own build.
    extra_compile_args=["-ffp-contract=off"],
)

setup(ext_modules=[extension], cmdclass={"build_ext": Build_With_Library})
