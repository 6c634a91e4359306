"""`pip install .` into a fresh virtual environment builds the extension and imports it."""
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.mark.timeout(1800)
def test_pip_install_into_fresh_venv(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True)
    python = venv / "bin" / "python"
    env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=str(os.cpu_count() or 2))
    env.pop("PYTHONPATH", None)
    build = subprocess.run(
        [str(python), "-m", "pip", "install", "-q", "--no-cache-dir", str(ROOT)],
        env=env, capture_output=True, text=True, cwd=tmp_path)
    assert build.returncode == 0, build.stdout[-4000:] + build.stderr[-4000:]
    check = subprocess.run(
        [str(python), "-c",
         "import vorla._internal as m, vorla; print(m.log_info.__text_signature__, vorla.__file__)"],
        env=env, capture_output=True, text=True, cwd=tmp_path)
    assert check.returncode == 0, check.stderr
    assert check.stdout.startswith("(s) ")
    assert str(venv) in check.stdout  # the installed copy, not the source tree
