"""pip installs the package offline with Debian's setuptools, and the copy
it installs finds the libraries through RASFILTER_LIBRARY_PATH."""
import os
import shutil
import subprocess
import sys

import numpy

import rasfilter
from conftest import PRELOAD, ROOT

USE = ("import sys, rasfilter, rasfilter.pillow\n"
       "from PIL import Image\n"
       "print(rasfilter.__file__)\n"
       "print(rasfilter.read(sys.argv[1]).shape)\n"
       "Image.open(sys.argv[1]).save(sys.argv[2])\n")


def pip_install(tmp_path, python, *args):
    # pip builds in the folder it is given: a copy keeps the source tree clean.
    source = tmp_path / "source"
    shutil.copytree(ROOT / "python", source, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    result = subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-index",
                             "--no-cache-dir", *args, str(source)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert result.returncode == 0, result.stdout.decode()


def use(python, tmp_path, env):
    image = tmp_path / "x.ras"
    rasfilter.write(image, numpy.arange(12, dtype=numpy.uint8).reshape(3, 4))
    return subprocess.run([python, "-c", USE, str(image), str(tmp_path / "y.ras")], env=env, cwd=tmp_path,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "RASFILTER_LIBRARY_PATH")}
    env.update(PRELOAD, **extra)
    return env


def test_pip_target_folder(tmp_path):
    # --target ignores what is installed, so numpy (Debian's) must not be fetched: --no-deps.
    site = tmp_path / "site"
    pip_install(tmp_path, sys.executable, "--no-deps", "--target", str(site))
    libraries = os.environ["RASFILTER_LIBRARY_PATH"]
    result = use(sys.executable, tmp_path, clean_env(PYTHONPATH=str(site), RASFILTER_LIBRARY_PATH=libraries))
    assert result.returncode == 0, result.stderr.decode()
    where, shape = result.stdout.decode().split("\n")[:2]
    assert where == str(site / "rasfilter" / "__init__.py") and shape == "(3, 4)"
    assert rasfilter.read(tmp_path / "y.ras").tolist() == rasfilter.read(tmp_path / "x.ras").tolist()
    # Without the variable the copy has nowhere to look but the system's
    # folders, and says so.
    result = use(sys.executable, tmp_path, clean_env(PYTHONPATH=str(site)))
    assert result.returncode == 1
    assert "cannot load the host library" in result.stderr.decode()
    assert "Set RASFILTER_LIBRARY_PATH to the folder" in result.stderr.decode()


def test_pip_into_a_virtual_environment(tmp_path):
    # The plain form: numpy and Pillow come from Debian through the system's site packages.
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", "--system-site-packages", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    pip_install(tmp_path, python)
    result = use(python, tmp_path, clean_env(RASFILTER_LIBRARY_PATH=os.environ["RASFILTER_LIBRARY_PATH"]))
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode().startswith(str(venv))
