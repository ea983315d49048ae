"""pip builds a wheel offline with Debian's setuptools, the C libraries built
by CMake inside it, and the wheel installed into a fresh virtual environment
reads and writes with no environment variable, from any folder."""
import os
import shutil
import subprocess
import sys
import zipfile

import numpy
import pytest

import rasfilter
from conftest import PRELOAD, ROOT

USE = ("import sys, rasfilter, rasfilter._native, rasfilter.pillow\n"
       "from PIL import Image\n"
       "print(rasfilter._native.lib._name)\n"
       "print(rasfilter.read(sys.argv[1]).shape)\n"
       "Image.open(sys.argv[1]).save(sys.argv[2])\n")


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "RASFILTER_LIBRARY_PATH", "LD_LIBRARY_PATH", "LD_PRELOAD", "ASAN_OPTIONS")}
    env.update(extra)
    return env


def linked_tree(folder):
    """The source tree as links, but python/ a copy: pip builds in the folder
    it is given (build/ and .egg-info appear there), so the real one stays clean."""
    folder.mkdir()
    for entry in ROOT.iterdir():
        if entry.name not in ("python", "build", ".git"):
            (folder / entry.name).symlink_to(entry)
    shutil.copytree(ROOT / "python", folder / "python",
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    return folder


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    work = tmp_path_factory.mktemp("wheel")
    source = linked_tree(work / "source")
    result = subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-index", "--no-deps",
                             "--no-cache-dir", "--wheel-dir", str(work / "dist"), str(source / "python")],
                            env=clean_env(CMAKE_BUILD_PARALLEL_LEVEL="2"), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    assert result.returncode == 0, result.stdout.decode()
    (made,) = (work / "dist").glob("rasfilter-*.whl")
    return made


@pytest.fixture(scope="module")
def venv_python(wheel, tmp_path_factory):
    # numpy and Pillow come from Debian through the system's site packages.
    venv = tmp_path_factory.mktemp("env") / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", "--system-site-packages", str(venv)], check=True)
    python = venv / "bin" / "python"
    result = subprocess.run([str(python), "-m", "pip", "install", "--quiet", "--no-index", "--no-deps",
                             "--no-cache-dir", str(wheel)], env=clean_env(), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    assert result.returncode == 0, result.stdout.decode()
    return python


def use(python, folder, **env):
    folder.mkdir(exist_ok=True)
    image = folder / "x.ras"
    rasfilter.write(image, numpy.arange(12, dtype=numpy.uint8).reshape(3, 4))
    # A sanitized build's runtime, for the tests that load the build's libraries.
    return subprocess.run([str(python), "-c", USE, str(image), str(folder / "y.ras")], env=clean_env(**PRELOAD, **env),
                          cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def test_the_wheel_is_for_this_platform_and_holds_the_libraries(wheel):
    assert wheel.name.startswith("rasfilter-1.0.0-py3-none-linux_")
    names = zipfile.ZipFile(wheel).namelist()
    for library in ("librashost.so.1", "librasfilter.so", "liborlancore.so"):
        assert "rasfilter/_libs/" + library in names
    # The libraries find each other beside themselves, wherever they land.
    with zipfile.ZipFile(wheel) as archive:
        host = archive.read("rasfilter/_libs/librashost.so.1")
    assert b"$ORIGIN" in host


def test_the_installed_wheel_works_with_no_environment(venv_python, tmp_path):
    result = use(venv_python, tmp_path / "elsewhere")
    assert result.returncode == 0, result.stderr.decode()
    library, shape = result.stdout.decode().split("\n")[:2]
    assert library.startswith(str(venv_python.parents[1])) and library.endswith("/rasfilter/_libs/librashost.so.1")
    assert shape == "(3, 4)"
    out = tmp_path / "elsewhere"
    assert rasfilter.read(out / "y.ras").tolist() == rasfilter.read(out / "x.ras").tolist()


def test_the_variable_still_overrides_the_wheels_libraries(venv_python, tmp_path):
    build = os.environ["RASFILTER_LIBRARY_PATH"]
    result = use(venv_python, tmp_path, RASFILTER_LIBRARY_PATH=build)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode().split("\n")[0] == os.path.join(build, "librashost.so.1")


def test_a_package_without_its_libraries_finds_them_on_the_system_path(tmp_path):
    # As a distribution installs it: the package alone, the libraries in the
    # system's library folder (here LD_LIBRARY_PATH stands in for it).
    site = tmp_path / "site"
    shutil.copytree(ROOT / "python" / "rasfilter", site / "rasfilter", ignore=shutil.ignore_patterns("__pycache__"))
    build = os.environ["RASFILTER_LIBRARY_PATH"]
    result = use(sys.executable, tmp_path, PYTHONPATH=str(site), LD_LIBRARY_PATH=build)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode().split("\n")[0] == "librashost.so.1"
