"""Where the package looks for librashost: RASFILTER_LIBRARY_PATH and only
there when it is set; else, in the source tree, the build folders."""
import os
import pathlib
import subprocess
import sys

from conftest import PRELOAD, ROOT

WHICH = "import rasfilter._native as n; print(n.lib._name)"


def python(code, **env):
    clean = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "RASFILTER_LIBRARY_PATH")}
    clean.update(PRELOAD, PYTHONPATH=str(ROOT / "python"), **env)
    return subprocess.run([sys.executable, "-c", code], env=clean, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def test_the_source_tree_finds_a_build():
    result = python(WHICH)
    assert result.returncode == 0, result.stderr.decode()
    library = pathlib.Path(result.stdout.decode().strip())
    assert library.parent.name == "bin" and library.parents[2] == ROOT / "build"


def test_the_variable_is_the_only_place_looked_when_set(tmp_path):
    result = python(WHICH, RASFILTER_LIBRARY_PATH=str(tmp_path))
    assert result.returncode == 1
    message = result.stderr.decode().strip().splitlines()[-1]
    assert message == ("ImportError: rasfilter: cannot load the host library librashost.so.1; looked in: "
                       "RASFILTER_LIBRARY_PATH=%s. Set RASFILTER_LIBRARY_PATH to the folder that holds it "
                       "(the lib folder of the install, or build/<preset>/bin)" % tmp_path)


def test_the_variable_may_name_the_file():
    library = pathlib.Path(os.environ["RASFILTER_LIBRARY_PATH"]) / "librashost.so.1"
    result = python(WHICH, RASFILTER_LIBRARY_PATH=str(library))
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode().strip() == str(library)
