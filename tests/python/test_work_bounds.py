"""A request of a few bytes cannot ask for gigabytes or minutes: counts that size the work (legend
steps, histogram bins, glyphs, layers, a chunk's elements) are refused beyond what the output or
the device can use, before anything is built, with a message naming the layer, the parameter, the
count and the bound; a large device pixel ratio asks for no more detail than the largest canvas;
and a call that runs out of memory ends, not the process.

The cases that take real memory on the unfixed module (gigabytes, minutes) run in child processes
capped at 4 GiB of address space; the full set, with the largest shapes, runs with
VORLA_BIG_MEMORY_TESTS=1.
"""
import gzip
import json
import os
import resource
import subprocess
import sys
import textwrap
import time

import pytest

import vorla._internal as internal
import vorla.zarr as host
from layer_support import f32, layered_plot, run
from store_support import WatchedStores

BIG = os.environ.get("VORLA_BIG_MEMORY_TESTS") == "1"
MARKS = 8192                   # the largest canvas side
GLYPHS = 268435456 // 44       # glyph records in the largest GPU buffer
CHUNK = 67108864               # elements one chunk may decode to
LAYERS = 256


def call_failure(fmt, **request):
    """The message the call ends with (either exception kind)."""
    try:
        run(internal.render_py, format=fmt, **request)
    except (internal.CallFailure, internal.TaskFailure) as failure:
        return str(failure)
    raise AssertionError("the call did not fail")


def legend(n):
    return layered_plot("LegendPointSizeQuantitativeLayer", {"layer_id": "lg", "num_steps": n})


def histogram(n):
    return layered_plot("HistogramLayer", {"layer_id": "h", "orientation": "Vertical",
                                                 "data": [0.0, 1.0, 2.0], "num_bins": n})


def text(n):
    return layered_plot("TextLayer", {"layer_id": "t", "position_x": f32([0.5]),
                                      "position_y": f32([0.5]), "text_vec": ["é" * n]})


def bars(n):
    return layered_plot("BarPlotLayer", {"layer_id": "b", "orientation": "Vertical",
                                         "data_unit_mode_for_identifier_dim": "Data",
                                         "data_unit_mode_for_quantity_dim": "Data",
                                         "identifier": [str(i) for i in range(n)],
                                         "quantity": [1.0] * n})


def bands(n):
    return layered_plot("AxisBandLayer", {"layer_id": "a", "position": "Bottom",
                                          "domain": [str(i) for i in range(n)]})


def points(n):
    one = {"position_x": f32([0.5]), "position_y": f32([0.5])}
    return {"plot_type": "LayeredPlot", "plot_id": "many",
            "plot_params": {"layers": [{"layer_type": "PointLayer", "layer_params": one}] * n}}


# (name, request builder, count beyond the bound, expected message)
COUNTS = [
    ("legend steps", legend, MARKS + 1,
     f'LegendPointSizeQuantitativeLayer "lg": num_steps is {MARKS + 1}, more than {MARKS} '
     "(the marks the largest canvas can show)"),
    ("histogram bins", histogram, MARKS + 1,
     f'HistogramLayer "h": num_bins is {MARKS + 1}, more than {MARKS} '
     "(the bars the largest canvas can show)"),
    ("text glyphs", text, GLYPHS + 1,
     f'TextLayer "t": the characters of text_vec is {GLYPHS + 1}, more than {GLYPHS} '
     "(the glyph records the largest GPU buffer holds)"),
    ("bars", bars, MARKS + 1,
     f'BarPlotLayer "b": the length of identifier is {MARKS + 1}, more than {MARKS} '
     "(the bars the largest canvas can show)"),
    ("band categories", bands, MARKS + 1,
     f'AxisBandLayer "a": the length of domain is {MARKS + 1}, more than {MARKS} '
     "(the bands the largest canvas can show)"),
    ("layers", points, LAYERS + 1,
     f'LayeredPlot "many": the number of layers is {LAYERS + 1}, more than {LAYERS} '
     "(the layers one call prepares and draws)"),
]


@pytest.mark.parametrize("fmt", ["Vector", "Raster"])
@pytest.mark.parametrize("name, build, count, message", COUNTS, ids=[c[0] for c in COUNTS])
def test_counts_beyond_their_bound_are_refused_naming_layer_parameter_count_and_bound(
        name, build, count, message, fmt):
    started = time.monotonic()
    assert call_failure(fmt, width=32, height=32, **build(count)).endswith(message)
    assert time.monotonic() - started < 10


@pytest.mark.parametrize("build, count", [(legend, MARKS), (histogram, MARKS), (bars, MARKS),
                                          (bands, MARKS), (points, LAYERS)],
                         ids=["legend steps", "histogram bins", "bars", "band categories", "layers"])
def test_counts_at_their_bound_are_drawn(build, count):
    answer = run(internal.render_py, format="Raster", width=16, height=16, **build(count))
    assert len(answer) == 16 * 16 * 4 + 1


@pytest.mark.parametrize("ratio", [float("nan"), float("inf"), float("-inf"), 0.0, -1.0, 1e300])
def test_a_device_pixel_ratio_that_is_not_finite_and_positive_is_refused_when_read(ratio):
    for function, args in [(internal.render_py, ()), (internal.extent_py, ()),
                           (internal.pick_py, (1.0, 1.0))]:
        with pytest.raises(internal.CallFailure, match="^device_pixel_ratio must be a finite "
                                                       "number above 0, got "):
            function(*args, device_pixel_ratio=ratio, **legend(4))


# ---- stores -----------------------------------------------------------------------------------

def v3_array(shape, chunks, dtype="float32", codecs=None):
    return json.dumps({
        "zarr_format": 3, "node_type": "array", "shape": shape, "data_type": dtype,
        "chunk_grid": {"name": "regular", "configuration": {"chunk_shape": chunks}},
        "chunk_key_encoding": {"name": "default", "configuration": {"separator": "/"}},
        "fill_value": 0, "attributes": {},
        "codecs": codecs or [{"name": "bytes", "configuration": {"endian": "little"}}]}).encode()


GZIP = [{"name": "bytes", "configuration": {"endian": "little"}},
        {"name": "gzip", "configuration": {"level": 1}}]


def table_store(chunk, data=None):
    """Arrays x and y of 4 elements whose one chunk declares `chunk` elements."""
    store = {"zarr.json": b'{"zarr_format": 3, "node_type": "group", "attributes": {}}'}
    for key in ("x", "y"):
        store[f"{key}/zarr.json"] = v3_array([4], [chunk], "int64", codecs=GZIP)
        if data is not None:
            store[f"{key}/c/0"] = data
    return store


def test_a_chunk_beyond_the_read_bound_is_refused_from_its_metadata_before_it_is_fetched():
    watched = WatchedStores()
    host.register_mapping_store("wide", table_store(CHUNK + 1, gzip.compress(bytes(64))))
    try:
        message = call_failure("Raster", **layered_plot(
            "ZarrPointLayer", {"store_name": "wide", "x_key": "x", "y_key": "y", "color_key": "x"}))
    finally:
        host.unregister_store("wide")
    assert f'array \\"x\\" of shape [4] has chunks of {CHUNK + 1} elements, more than a chunk ' \
           f"read may decode ({CHUNK})" in message
    assert not [k for k in watched.keys("wide") if "/c/" in k]


def test_a_chunk_at_the_read_bound_is_read():
    # Absent, the chunk reads as the fill value: the bound lets it through.
    host.register_mapping_store("at", table_store(CHUNK))
    try:
        answer = run(internal.render_py, format="Raster", width=8, height=8, **layered_plot(
            "ZarrPointLayer", {"store_name": "at", "layer_id": "p", "x_key": "x", "y_key": "y",
                               "color_key": "x"}))
    finally:
        host.unregister_store("at")
    assert len(answer) == 8 * 8 * 4 + 1


def test_store_names_beyond_the_bars_a_canvas_can_show_are_refused_before_they_are_read():
    watched = WatchedStores()
    names = json.dumps({"zarr_format": 3, "node_type": "array", "shape": [MARKS + 1],
                        "data_type": "string", "fill_value": "", "attributes": {},
                        "chunk_grid": {"name": "regular", "configuration": {"chunk_shape": [64]}},
                        "chunk_key_encoding": {"name": "default", "configuration": {"separator": "/"}},
                        "codecs": [{"name": "vlen-utf8"}]}).encode()
    host.register_mapping_store("names", {
        "zarr.json": b'{"zarr_format": 3, "node_type": "group", "attributes": {}}',
        "names/zarr.json": names, "counts/zarr.json": v3_array([MARKS + 1], [64], "int64")})
    try:
        message = call_failure("Vector", **layered_plot("ZarrBarPlotLayer", {
            "layer_id": "zb", "store_name": "names", "identifier_key": "names",
            "quantity_key": "counts", "orientation": "Vertical"}))
    finally:
        host.unregister_store("names")
    assert message.endswith(f'ZarrBarPlotLayer "zb": the length of names is {MARKS + 1}, more '
                            f"than {MARKS} (the bars the largest canvas can show)")
    assert not [k for k in watched.keys("names") if k.startswith("names/c/")]


def pyramid(side, levels, chunk=256):
    """A metadata-only OME-Zarr pyramid of a `side` x `side` uint16 image, halving per level."""
    datasets = [{"path": str(i), "coordinateTransformations": [
        {"type": "scale", "scale": [2.0 ** i, 2.0 ** i]}]} for i in range(levels)]
    ome = {"version": "0.5", "multiscales": [{"axes": [{"name": "y", "type": "space"},
                                                       {"name": "x", "type": "space"}],
                                              "datasets": datasets}]}
    store = {"zarr.json": json.dumps({"zarr_format": 3, "node_type": "group",
                                      "attributes": {"ome": ome}}).encode()}
    for i in range(levels):
        n = side >> i
        store[f"{i}/zarr.json"] = v3_array([n, n], [chunk, chunk], "uint16")
    return store


def test_a_large_device_pixel_ratio_reads_no_finer_level_than_the_largest_canvas():
    watched = WatchedStores()
    host.register_mapping_store("pyr", pyramid(32768, 8))
    layer = {"store_name": "pyr", "channel_settings": [{"c_index": 0, "window": [0, 1],
                                                         "color": [1, 1, 1]}]}
    levels = {}
    try:
        for ratio in (1e6, MARKS / 64):
            watched.clear()
            run(internal.render_py, width=64, height=64, device_pixel_ratio=ratio,
                cache_enabled=False, **layered_plot("OmeZarrBitmapMultiscaleLayer", layer))
            levels[ratio] = sorted({k.split("/")[0] for k in watched.keys("pyr") if "/c/" in k})
    finally:
        host.unregister_store("pyr")
    # 64 pixels at a ratio of 128 are the largest canvas: a larger ratio reads the same levels
    # (and not the finest, which alone is 16,384 chunks).
    assert levels[1e6] == levels[MARKS / 64] and "0" not in levels[1e6]


# ---- a call that runs out of memory ends, not the process --------------------------------------

CHILD = textwrap.dedent("""
    import asyncio, json, sys
    sys.path.insert(0, {tests!r})
    import vorla._internal as internal
    import vorla.zarr as host
    import test_work_bounds as t
    request = {builder}
    async def main():
        try:
            await internal.render_py(**request)
            print("ANSWER drawn")
        except (internal.CallFailure, internal.TaskFailure) as failure:
            print("ANSWER " + str(failure)[-300:])
    asyncio.run(main())
    print("SURVIVED")
""")

# The rows that took gigabytes (and in a capped process ended it) on the unfixed module, as
# expressions of this module that make the request; the largest only with VORLA_BIG_MEMORY_TESTS.
CAPPED = [
    ('dict(format="Vector", **t.legend(10 ** 6))', "num_steps is 1000000"),
    ('dict(format="Vector", **t.histogram(3 * 10 ** 6))', "num_bins is 3000000"),
    ('dict(format="Raster", **t.text(10 ** 7))', "the characters of text_vec is 10000000"),
    ('dict(format="Raster", **t.points(10 ** 5))', "the number of layers is 100000"),
    ('(host.register_mapping_store("r", t.pyramid(16384, 7)), dict(width=64, height=64, '
     'device_pixel_ratio=1e6, **t.layered_plot("OmeZarrBitmapMultiscaleLayer", '
     '{"store_name": "r", "channel_settings": [{"c_index": 0, "window": [0, 1], '
     '"color": [1, 1, 1]}]})))[1]', "drawn"),
] + ([
    ('dict(format="Vector", **t.legend(10 ** 7))', "num_steps is 10000000"),
    ('dict(format="Vector", **t.histogram(10 ** 7))', "num_bins is 10000000"),
    ('(host.register_mapping_store("g", t.table_store(2 ** 28, t.gzip.compress(bytes(2 ** 30), 1))), '
     'dict(**t.layered_plot("ZarrPointLayer", {"store_name": "g", "x_key": "x", "y_key": "y", '
     '"color_key": "x"})))[1]',
     "has chunks of 268435456 elements"),
] if BIG else [])


def capped_child(builder, limit=4 << 30):
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    started = time.monotonic()
    done = subprocess.run(
        [sys.executable, "-c", CHILD.format(tests=os.path.dirname(__file__), builder=builder)],
        capture_output=True, text=True, timeout=120, preexec_fn=cap)
    return done, time.monotonic() - started


@pytest.mark.parametrize("builder, expected", CAPPED, ids=[str(i) for i in range(len(CAPPED))])
def test_in_a_process_capped_at_4_gib_the_call_ends_and_the_process_survives(builder, expected):
    done, seconds = capped_child(builder)
    assert done.returncode == 0 and "SURVIVED" in done.stdout, done.stdout + done.stderr[-2000:]
    assert expected in done.stdout
    assert seconds < 30


# ---- long store keys --------------------------------------------------------------------------

@pytest.mark.parametrize("length", [300_000] + ([2_000_000] if BIG else []))
def test_a_long_array_path_in_a_directory_store_ends_in_time_linear_in_its_length(tmp_path, length):
    store = pyramid(64, 1, 16)
    for key, value in store.items():
        (tmp_path / key).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / key).write_bytes(value)
    host.register_directory_store("dir", tmp_path)
    layer = {"store_name": "dir", "array_path": "0/" * (length // 2), "array_shape": [64, 64],
             "array_dimension_order": "YX",
             "channel_settings": [{"c_index": 0, "window": [0, 1], "color": [1, 1, 1]}]}
    started = time.monotonic()
    try:
        message = call_failure("Raster", **layered_plot("OmeZarrBitmapLayer", layer))
    finally:
        host.unregister_store("dir")
    assert "Failed to open array at 0/0/" in message
    assert time.monotonic() - started < 5
