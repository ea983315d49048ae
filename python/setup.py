"""Builds the wheel with the C libraries inside it.

The package is plain Python over librashost, which loads the filter and the
core library from its own folder.  A wheel that is to work on its own
therefore carries all three: they are built here with CMake, from the project
this folder belongs to (its parent, or RASFILTER_SOURCE_DIR), and copied into
rasfilter/_libs, where the package looks first after RASFILTER_LIBRARY_PATH.
They are linked with an $ORIGIN run path, so they find each other there.

Only the libraries are built (no tests, no rasconv): a few seconds of C++.
"""
import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = pathlib.Path(__file__).resolve().parent
# The libraries the package loads, by the names under which they find each
# other: the C API library's soname, the filter and the core library it opens.
if sys.platform == "win32":
    LIBRARIES = ("rashost.dll", "rasfilter.dll", "orlancore.dll")
else:
    LIBRARIES = ("librashost.so.1", "librasfilter.so", "liborlancore.so")


def source_dir():
    chosen = os.environ.get("RASFILTER_SOURCE_DIR")
    # Not resolved: a tree of links to the sources is a source tree too.
    root = pathlib.Path(chosen) if chosen else pathlib.Path(os.path.abspath(__file__)).parent.parent
    if not (root / "CMakeLists.txt").is_file() or not (root / "hostlib" / "rashost.h").is_file():
        sys.exit("rasfilter: the wheel is built from the project's source tree, and %s is not one "
                 "(set RASFILTER_SOURCE_DIR to the folder with the project's CMakeLists.txt)" % root)
    return root


def run(command):
    print(" ".join(map(str, command)), flush=True)
    subprocess.run([str(part) for part in command], check=True)


class BuildWithLibraries(build_py):
    """build_py, and the C libraries built and copied into the package."""

    def run(self):
        super().run()
        build_temp = pathlib.Path(self.get_finalized_command("build").build_temp).resolve()
        cmake_dir = build_temp / "cmake"
        configure = ["cmake", "-S", source_dir(), "-B", cmake_dir, "-DCMAKE_BUILD_TYPE=Release",
                     "-DRAS_BUILD_TESTS=OFF", "-DRAS_BUILD_BENCH=OFF", "-DRAS_BUILD_FUZZ=OFF",
                     # $ORIGIN from the start: the files are copied as they are built.
                     "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON"]
        run(configure)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 4))
        run(["cmake", "--build", cmake_dir, "--target", "rashost", "--parallel", jobs])
        built = cmake_dir / "bin"
        target = pathlib.Path(self.build_lib) / "rasfilter" / "_libs"
        target.mkdir(parents=True, exist_ok=True)
        for name in LIBRARIES:
            # A wheel holds no links: the soname gets the file it names.
            shutil.copyfile(built / name, target / name)
            shutil.copymode(built / name, target / name)


class PlatformDistribution(Distribution):
    """The wheel holds machine code: a platform wheel, installed into platlib."""

    def has_ext_modules(self):
        return True


commands = {"build_py": BuildWithLibraries}
try:
    from wheel.bdist_wheel import bdist_wheel

    class PlatformWheel(bdist_wheel):
        # No Python extension inside: any Python 3 on this platform loads it.
        def get_tag(self):
            return "py3", "none", super().get_tag()[2]

    commands["bdist_wheel"] = PlatformWheel
except ImportError:
    pass

setup(distclass=PlatformDistribution, cmdclass=commands)
