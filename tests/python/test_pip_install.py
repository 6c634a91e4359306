"""`pip install .` into a fresh virtual environment builds the extension and imports it, and the
exported Python and shell scripts run unchanged against the installed package."""
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image as PilImage

import vorla
import vorla._internal as internal
from layer_support import rgba, run
from test_front_door import SCATTER, ome_plot
from ome_zarr_support import write_fixtures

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

    # The exports, written by the development module, run as they are in the installed package's
    # environment: its Python runs the Python script, its console command serves the shell script.
    ome = ome_plot(write_fixtures(tmp_path / "stores")["image"])
    run_env = dict(env, PATH=str(venv / "bin") + os.pathsep + env.get("PATH", ""))
    for label, params in (("scatter", SCATTER), ("ome", ome)):
        expected = rgba(run(vorla.render_py, **params), params["width"], params["height"])
        for code_format, command in (("ScriptPython", [str(python), "render.py"]),
                                     ("ScriptBash", ["bash", "render.py"])):
            folder = tmp_path / f"{label}-{code_format}"
            folder.mkdir()
            (folder / "render.py").write_text(
                internal.render_to_script_py(code_format=code_format, **params))
            done = subprocess.run(command, cwd=folder, env=run_env, capture_output=True, text=True,
                                  timeout=300)
            assert done.returncode == 0, (label, code_format, done.stderr)
            with PilImage.open(folder / "plot.png") as image:
                assert np.array_equal(np.asarray(image), expected), (label, code_format)
