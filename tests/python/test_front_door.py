"""The package as a user meets it: `import vorla`, the image answer, the exported Python script and
the command-line renderer run for real in child processes, stores described by a request, and a
plain render that writes nothing on standard error."""
import asyncio
import json
import os
import pathlib
import subprocess
import sys
import uuid

import numpy as np
import pytest
import zarr
from PIL import Image as PilImage

import vorla
import vorla._internal as internal
from layer_support import column, layered_plot, request, rgba, run
from ome_zarr_support import RED_GREEN, image_layer, level_path, ome_request, write_fixtures
from store_support import OPERATIONS, described_points, drawn, over

ROOT = pathlib.Path(__file__).resolve().parents[2]

POINTS = {"layer_id": "cells", "position_x": column([0.2, 0.5, 0.8]),
          "position_y": column([0.3, 0.7, 0.4]),
          "point_radius": {"size_mode": "UniformSize", "size_params": 6.0},
          "fill_color": {"color_mode": "UniformRgb", "color_params": [200, 40, 40]}}
SCATTER = request("PointLayer", POINTS, width=64, height=48)


def child_env(**extra):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [str(ROOT / "python")] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    env.update(extra)
    return env


def png_pixels(path):
    with PilImage.open(path) as image:
        assert image.mode == "RGBA"
        return np.asarray(image)


@pytest.fixture(scope="module")
def ome_store(tmp_path_factory):
    root = tmp_path_factory.mktemp("ome")
    return write_fixtures(root)["image"]


def ome_plot(path):
    """An OME-Zarr image plot whose store is described by the request only (no registration)."""
    layer = image_layer(level_path(path), (2, 48, 64), "CYX", RED_GREEN, store_name="img")
    stores = {"img": {"store_type": "LocalStore", "store_params": {"path": str(path)}}}
    return ome_request(stores, [layer], 64, 48)


def test_the_package_exposes_the_entry_points_and_the_store_module():
    for name in ("render_py", "pick_py", "brush_py", "extent_py", "render_to_script_py",
                 "log_info", "render_to_image", "render_to_svg"):
        assert callable(getattr(vorla, name)), name
    assert vorla.zarr.register_directory_store is not None


def test_image_answer_holds_the_render_pixels_and_saves_a_png(tmp_path):
    expected = rgba(run(internal.render_py, **SCATTER), 64, 48)
    image = run(vorla.render_to_image, **SCATTER)
    assert (image.width, image.height, image.timed_out) == (64, 48, False)
    assert np.array_equal(np.frombuffer(image.rgba, np.uint8).reshape(48, 64, 4), expected)
    image.save(tmp_path / "plot.png")
    assert np.array_equal(png_pixels(tmp_path / "plot.png"), expected)
    svg = run(vorla.render_to_svg, **SCATTER)
    assert svg.text.startswith("<svg") and "<circle" in svg.text


@pytest.mark.parametrize("plot", ["scatter", "ome"])
def test_exported_python_script_runs_and_draws_the_same_pixels(plot, ome_store, tmp_path):
    params = SCATTER if plot == "scatter" else ome_plot(ome_store)
    script = internal.render_to_script_py(code_format="ScriptPython", **params)
    (tmp_path / "render.py").write_text(script)
    done = subprocess.run([sys.executable, "render.py"], cwd=tmp_path, env=child_env(),
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    expected = rgba(run(vorla.render_py, **params), params["width"], params["height"])
    assert np.array_equal(png_pixels(tmp_path / "plot.png"), expected)
    assert expected[..., :3].any()  # the plot found its data


CAMERA = [1.25, 0, 0, 0, 0, 1.25, 0, 0, 0, 0, 1.0, 0, 0.1, -0.2, 0, 1.0]
VIEWS = {
    **{f"align {a}": dict(aspect_ratio_alignment_mode=a) for a in ("Start", "Center", "End")},
    "cover, end, margins": dict(aspect_ratio_mode="Cover", aspect_ratio_alignment_mode="End",
                                margin_left=6.5, margin_top=3.0),
    "ratio 2, camera": dict(device_pixel_ratio=2.0, camera_view=CAMERA,
                            aspect_ratio_alignment_mode="Start"),
    "leading dashes": dict(plot_id="-left-panel", schema_version="--v2"),
}
SVG_OPTIONS = {"svg defaults": {}, "no document": dict(svg_include_document=False),
               "compressed": dict(svg_compression_enabled=True, aspect_ratio_alignment_mode="End")}


def run_bash_export(params, tmp_path):
    script = internal.render_to_script_py(code_format="ScriptBash", **params)
    # The script's own command, run as this package's module (the installed console command is
    # run by the install test).
    body = script.replace("vorla_cli \\", f"{sys.executable} -m vorla.cli \\", 1)
    (tmp_path / "render.sh").write_text(body)
    done = subprocess.run(["bash", "render.sh"], cwd=tmp_path, env=child_env(),
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr


@pytest.mark.parametrize("view", [*VIEWS, "ome"])
def test_bash_export_draws_the_pixels_of_the_request(view, ome_store, tmp_path):
    params = ome_plot(ome_store) if view == "ome" else dict(SCATTER, **VIEWS[view])
    run_bash_export(params, tmp_path)
    expected = rgba(run(vorla.render_py, **params), params["width"], params["height"])
    assert np.array_equal(png_pixels(tmp_path / "plot.png"), expected)


def test_alignment_changes_the_scatter():
    # Otherwise the alignment cases above would pass with the flag dropped.
    start, center = (run(vorla.render_py, **SCATTER, aspect_ratio_alignment_mode=a)
                     for a in ("Start", "Center"))
    assert start != center


@pytest.mark.parametrize("options", SVG_OPTIONS)
def test_bash_export_writes_the_svg_of_the_request(options, tmp_path):
    params = dict(SCATTER, format="Vector", **SVG_OPTIONS[options])
    run_bash_export(params, tmp_path)
    assert (tmp_path / "plot.svg").read_bytes() == run(vorla.render_py, **params)[:-1]


def test_command_line_renderer_reads_a_whole_request_from_the_json_export(tmp_path):
    params = dict(SCATTER, margin_left=5.0, aspect_ratio_alignment_mode="End")
    exported = internal.render_to_script_py(code_format="Json", **params)
    for flags, alignment in (([], "End"), (["--aspect-ratio-alignment-mode=Start"], "Start")):
        # Flags override what the input holds.
        done = subprocess.run([sys.executable, "-m", "vorla.cli", "--output", "plot.png", *flags],
                              cwd=tmp_path, env=child_env(), input=exported, capture_output=True,
                              text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        expected = rgba(run(vorla.render_py, **dict(params, aspect_ratio_alignment_mode=alignment)),
                        64, 48)
        assert np.array_equal(png_pixels(tmp_path / "plot.png"), expected)


@pytest.mark.parametrize("args, plot, message", [
    (["--output", "plot.gif"], SCATTER, "--output must end in .png or .svg"),
    (["--output", "plot.svg", "--graphics-format", "Raster"], SCATTER,
     "cannot be written to a .svg file"),
    (["--output", "plot.png", "--width", "-3"], SCATTER, "not a pixel count"),
    (["--output", "plot.png", "--plot-id"], SCATTER, "expected one argument"),
    (["--output", "plot.png"], "[1, 2]", "standard input must hold a JSON object"),
    (["--output", "plot.png"], "{", "standard input is not JSON"),
    (["--output", "plot.png"], dict(SCATTER, plot_type="LayerPlot"), "unknown variant `LayerPlot`"),
    (["--output", "plot.png"], dict(SCATTER, plot_params={"layers": 5}), "invalid type"),
    (["--output", "plot.png", "--view-mode", "4d"], SCATTER, "unknown variant `4d`"),
    (["--output", "plot.png", "--aspect-ratio-mode", "stretch"], SCATTER,
     "unknown variant `stretch`"),
    (["--output", "plot.png", "--device-pixel-ratio=-1e999"], SCATTER,
     "device_pixel_ratio must be a finite number above 0"),
    (["--output", "plot.png", "--timeout=-1"], SCATTER,
     "argument --timeout: takes a whole number of milliseconds"),
    (["--output", "plot.png", "--timeout=1.5"], SCATTER,
     "argument --timeout: takes a whole number of milliseconds"),
    # Failures of the render itself: a message of several lines, and a store's failing reads.
    (["--output", "plot.png"], "lengths", "position_y has length 2"),
    (["--output", "plot.svg"], "unknown store", 'no store named "nowhere"'),
])
def test_command_line_renderer_reports_a_failure_in_one_line(args, plot, message, tmp_path):
    plot = FAILING.get(plot, plot) if isinstance(plot, str) else plot
    done = subprocess.run([sys.executable, "-m", "vorla.cli", *args], cwd=tmp_path,
                          env=child_env(), capture_output=True, text=True, timeout=120,
                          input=plot if isinstance(plot, str) else json.dumps(plot))
    assert done.returncode != 0
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("vorla_cli: ") and message in lines[0], \
        done.stderr
    assert not any(tmp_path.iterdir())


def test_command_line_renderer_writes_an_incomplete_plot_with_status_3(ome_store, tmp_path):
    # No time to wait for the store: the plot is written without its data, and a script that runs
    # the command under `set -e` stops there.
    done = subprocess.run([sys.executable, "-m", "vorla.cli", "--output", "plot.png", "--timeout", "0"],
                          cwd=tmp_path, env=child_env(), capture_output=True, text=True, timeout=120,
                          input=json.dumps(ome_plot(ome_store)))
    assert done.returncode == 3, done.stderr
    assert done.stderr == "vorla_cli: a layer gave up waiting for store data; the plot is incomplete\n"
    assert png_pixels(tmp_path / "plot.png").shape == (48, 64, 4)
    helped = subprocess.run([sys.executable, "-m", "vorla.cli", "--help"], env=child_env(),
                            capture_output=True, text=True, timeout=120)
    assert "3 the plot is written but incomplete" in " ".join(helped.stdout.split())


# Requests whose calls fail inside their task.
FAILING = {
    "lengths": request("PointLayer", dict(POINTS, position_y=column([0.3, 0.7])), width=64,
                       height=48),
    "unknown store": {"width": 64, "height": 48, "plot_type": "LayeredPlot",
                      "stores": {"nowhere": {"store_type": "MemoryStore",
                                             "store_params": {"message": "m"}}},
                      "plot_params": {"layers": [{"layer_type": "ZarrPointLayer", "layer_params": {
                          "layer_id": "p", "store_name": "nowhere", "x_key": "x", "y_key": "y",
                          "color_key": "c"}}]}},
}

REPORTING = """
import asyncio, json, logging, sys
import vorla
seen = []
if sys.argv[2] == "configured":
    class Keep(logging.Handler):
        def emit(self, record):
            seen.append([record.name, record.levelname, record.getMessage()])
    logging.getLogger().addHandler(Keep())
async def main():
    messages = []
    for request in json.loads(sys.argv[1]):
        try:
            await vorla.render_py(**request)
        except vorla._internal.TaskFailure as failure:
            messages.append(str(failure).removeprefix("vorla task failed: "))
    return messages
print(json.dumps([asyncio.run(main()), seen]))
"""


@pytest.mark.parametrize("logging_mode", ["unconfigured", "configured"])
def test_a_failed_call_is_reported_once_through_logging(logging_mode, tmp_path):
    done = subprocess.run([sys.executable, "-c", REPORTING, json.dumps(list(FAILING.values())),
                           logging_mode], cwd=tmp_path, env=child_env(), capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    messages, seen = json.loads(done.stdout)
    assert len(messages) == len(FAILING), messages
    assert not [m for m in messages if "At:" in m or "Traceback" in m], messages
    if logging_mode == "unconfigured":
        # The caller caught every failure: with no logging configured nothing is printed.
        assert done.stderr == ""
        assert seen == []
    else:
        assert done.stderr == ""
        assert seen == [["vorla", "ERROR", m] for m in messages]


def test_registered_store_wins_over_the_description(ome_store, tmp_path):
    params = ome_plot(ome_store)
    described = run(vorla.render_py, **params)
    # Registered under the same name, an empty directory is what the plot reads.
    vorla.zarr.register_directory_store("img", tmp_path)
    try:
        with pytest.raises(internal.TaskFailure, match="Failed to open array"):
            run(vorla.render_py, **params)
    finally:
        vorla.zarr.unregister_store("img")
    assert described[-1] == 0


# A long name is quoted once, by its start within the quotes and its length after them, however
# the message that carries it is cut.
@pytest.mark.parametrize("name, quoted", [
    ("nowhere-store", '"nowhere-store"'),
    ("é" * 161, f'"{"é" * 100}..." (322 bytes)'),
    ("x" * 5000, f'"{"x" * 200}..." (5000 bytes)'),
])
def test_a_missing_store_is_named_in_the_message(name, quoted):
    layer = image_layer("0", (2, 48, 64), "CYX", RED_GREEN, store_name=name)
    params = ome_request({name: {"store_type": "MemoryStore",
                                 "store_params": {"message": "m"}}}, [layer], 8, 8)
    with pytest.raises(internal.TaskFailure) as info:
        run(internal.render_py, **params)
    message = str(info.value)
    assert f"of store {quoted}: LookupError: no store named {quoted}" in message, message
    assert len(message.encode()) < 1000


# ---- stores described by one call ---------------------------------------------------------------

@pytest.mark.parametrize("operation", OPERATIONS)
def test_a_store_described_by_one_call_serves_no_later_call(operation, tmp_path):
    name = "described_" + uuid.uuid4().hex
    root = described_points(tmp_path / "points", 3)
    start = OPERATIONS[operation]
    run(lambda: start(over(name, root)))
    # Not described at all, or described as a store the host does not serve.
    memory = {name: {"store_type": "MemoryStore", "store_params": {"message": "m"}}}
    for later in (over(name, None), {**over(name, root), "stores": memory}):
        with pytest.raises(internal.TaskFailure, match=f'no store named "{name}"'):
            run(lambda: start(later))


@pytest.mark.parametrize("operation", ["render", "pick", "extent"])
@pytest.mark.parametrize("wait_for_store_gets", [True, False])
def test_calls_at_once_describing_one_name_each_read_their_own(operation, wait_for_store_gets, tmp_path):
    name = "described_" + uuid.uuid4().hex
    roots = [described_points(tmp_path / "two", 2), described_points(tmp_path / "three", 3)]
    start = OPERATIONS[operation]

    async def six():
        calls = [start(over(name, roots[i % 2], wait_for_store_gets=wait_for_store_gets,
                            cache_enabled=False)) for i in range(6)]
        return await asyncio.gather(*calls)

    assert [drawn(operation, a) for a in asyncio.run(six())] == [2, 3, 2, 3, 2, 3]


def test_a_read_held_past_its_calls_time_out_is_cancelled_and_reads_no_later_calls_store(
        tmp_path, monkeypatch):
    name = "described_" + uuid.uuid4().hex
    roots = [described_points(tmp_path / "two", 2), described_points(tmp_path / "three", 3)]
    late = []

    async def main():
        gate = asyncio.Event()
        # The first read of a chunk of x waits for the gate, past its call's time-out; how it ends
        # is recorded: cancelled with its call, or what it read.
        for function in ("zarr_get", "zarr_get_range_from_offset", "zarr_get_range_from_end"):
            def held(store, key, *args, _original=getattr(vorla.zarr, function)):
                async def fetch():
                    first = key.startswith("x/c/") and not late
                    if first:
                        late.append(None)
                        try:
                            await gate.wait()
                        except asyncio.CancelledError:
                            late[0] = "cancelled"
                            raise
                    value = await _original(store, key, *args)
                    if first:
                        late[0] = value
                    return value
                return fetch()
            monkeypatch.setattr(vorla.zarr, function, held)
        timed_out = await vorla.render_py(format="Vector", timeout=200, cache_enabled=False,
                                          **over(name, roots[0]))
        whole = await vorla.render_py(format="Vector", cache_enabled=False, **over(name, roots[1]))
        gate.set()
        for _ in range(1000):
            if late[0] is not None:
                break
            await asyncio.sleep(0.01)
        return timed_out, whole

    timed_out, whole = asyncio.run(main())
    assert timed_out[-1] == 1 and whole[-1] == 0 and whole.count(b"<circle") == 3
    # The call that timed out let its read go: it neither waits on nor reads the next call's store.
    assert late[0] == "cancelled"


def test_a_plain_render_writes_nothing_on_standard_error(tmp_path):
    (tmp_path / "script.py").write_text(
        "import asyncio, vorla\n"
        f"params = {SCATTER!r}\n"
        "async def main():\n"
        "    image = await vorla.render_to_image(**params)\n"
        "    assert image.width == 64\n"
        "asyncio.run(main())\n")
    env = child_env()
    for name in ("XDG_RUNTIME_DIR", "NODEVICE_SELECT"):
        env.pop(name, None)
    done = subprocess.run([sys.executable, "script.py"], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""


def test_make_demo_builds_only_the_module_and_its_tools():
    plan = subprocess.run(["make", "-n", "demo"], cwd=ROOT, capture_output=True, text=True,
                          timeout=120, env=dict(os.environ, MAKEFLAGS=""))
    assert plan.returncode == 0, plan.stderr
    builds = [line for line in plan.stdout.splitlines() if "cmake --build" in line]
    assert builds and all("--target _internal vorla_adapter_info" in line for line in builds)
