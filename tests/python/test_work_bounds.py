"""A request of a few bytes cannot ask for gigabytes or minutes: counts that size the work (legend
steps, histogram bins, glyphs, layers) are refused beyond what the output or the device can use,
before anything is built, with a message naming the layer, the parameter, the count and the bound;
what all the layers of a call make is counted against one budget, and the request's values
against one bound on the bytes they are converted to, so that counts within their bounds cannot
multiply; JSON nests at most 128 levels, in a request or a store; a chunk is refused from its
metadata when it decodes to more than the process's store reads may hold at a time, and every array
of a layer is checked so before any of them is read; a large device pixel ratio asks for no more
detail than the largest canvas; and a call that runs out of memory ends, not the process.

The cases that take real memory on the unfixed module (gigabytes, minutes) run in child processes
capped at 4 GiB of address space; the full set, with the largest shapes, runs with
VORLA_BIG_MEMORY_TESTS=1.
"""
import gzip
import json
import os
import textwrap
import time

import pytest

import vorla._internal as internal
import vorla.zarr as host
from layer_support import f32, layered_plot, run, run_capped
from store_support import WatchedStores

BIG = os.environ.get("VORLA_BIG_MEMORY_TESTS") == "1"
MARKS = 8192                   # the largest canvas side
GLYPHS = 268435456 // 44       # glyph records in the largest GPU buffer
LAYERS = 256
NESTING = 128                  # levels of JSON nesting
BUDGET = 1 << 23               # the work of one call
# An eighth of the machine, at most 1 GiB: the bytes one request converts to, and the decoded
# chunk bytes (and the SVG bytes) one call holds.
SHARE = min(os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") // 8, 1 << 30)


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


# A long layer id is quoted once, by its start with its closing quote and its length, in a count's
# refusal and in the budget's.
@pytest.mark.parametrize("build, message", [
    (lambda lid: layered_plot("LegendPointSizeQuantitativeLayer",
                              {"layer_id": lid, "num_steps": MARKS + 1}),
     f"num_steps is {MARKS + 1}, more than {MARKS}"),
    (lambda lid: many(256, "LegendPointSizeQuantitativeLayer", {"layer_id": lid, "num_steps": MARKS}),
     f"its {MARKS} steps bring the call's SVG to"),
], ids=["count", "budget"])
def test_a_long_layer_id_is_quoted_by_its_start_and_length(build, message):
    quoted = f'LegendPointSizeQuantitativeLayer "{"é" * 100}..." (600 bytes): {message}'
    assert quoted in call_failure("Vector", width=32, height=32, **build("é" * 300))


# Alone, a layer at its own bound is within the call's budget, in either format.
@pytest.mark.parametrize("fmt", ["Raster", "Vector"])
@pytest.mark.parametrize("build, count", [(legend, MARKS), (histogram, MARKS), (bars, MARKS),
                                          (bands, MARKS), (points, LAYERS)],
                         ids=["legend steps", "histogram bins", "bars", "band categories", "layers"])
def test_counts_at_their_bound_are_drawn(build, count, fmt):
    answer = run(internal.render_py, format=fmt, width=16, height=16, **build(count))
    if fmt == "Raster":
        assert len(answer) == 16 * 16 * 4 + 1
    else:
        assert answer.startswith(b"<svg") and answer[-1] == 0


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


# An int64 array of 4 elements (32 bytes) whose one chunk declares `elements`: within what one
# call may hold decoded it is read (absent, as the fill value), whatever its array's size; beyond
# it refused before any chunk is fetched.
@pytest.mark.parametrize("elements, refused", [
    (SHARE // 8, False), (SHARE // 8 + 1, True), (2 ** 28, True)])
def test_a_chunk_beyond_what_a_call_may_hold_decoded_is_refused_from_its_metadata(elements, refused, monkeypatch):
    watched = WatchedStores(monkeypatch)
    host.register_mapping_store("wide", table_store(elements))
    try:
        request = layered_plot("ZarrPointLayer", {"store_name": "wide", "x_key": "x", "y_key": "y",
                                                  "color_key": "x"})
        if refused:
            message = call_failure("Raster", width=8, height=8, **request)
        else:
            answer = run(internal.render_py, format="Raster", width=8, height=8, **request)
    finally:
        host.unregister_store("wide")
    if refused:
        # Either array may be opened first.
        assert f'\\" of shape [4] has chunks of {elements * 8} bytes decoded, more than the ' \
               f"{SHARE} bytes of decoded chunks the process's store reads may hold at a time" in message
        assert not [k for k in watched.keys("wide") if "/c/" in k]
    else:
        assert len(answer) == 8 * 8 * 4 + 1


# All the arrays a layer reads are checked from their metadata before any chunk of them is read:
# x and y whose chunks decode to the whole bound (their stored bytes no gzip stream), and a colour
# column whose chunks decode to twice it, end the call at once for the colour column, and no
# chunk is fetched (either array may be opened first when two are refused).
@pytest.mark.parametrize("colour_elements, refused", [(SHARE // 4, "c"), (SHARE // 8 + 1, "c")])
def test_every_array_of_a_layer_is_checked_from_its_metadata_before_a_chunk_is_read(
        colour_elements, refused, monkeypatch):
    watched = WatchedStores(monkeypatch)
    store = {"zarr.json": b'{"zarr_format": 3, "node_type": "group", "attributes": {}}',
             "c/zarr.json": v3_array([4], [colour_elements], "int64", codecs=GZIP),
             "c/c/0": b"no gzip stream"}
    for key in ("x", "y"):
        store[f"{key}/zarr.json"] = v3_array([4], [SHARE // 4], "float32", codecs=GZIP)
        store[f"{key}/c/0"] = b"no gzip stream"
    host.register_mapping_store("cols", store)
    started = time.monotonic()
    try:
        message = call_failure("Raster", width=8, height=8, cache_enabled=False, **layered_plot(
            "ZarrPointLayer", {"store_name": "cols", "x_key": "x", "y_key": "y", "color_key": "c"}))
    finally:
        host.unregister_store("cols")
    assert f'array \\"{refused}\\" of shape [4] has chunks of {colour_elements * 8} bytes decoded, ' \
           f"more than the {SHARE} bytes of decoded chunks the process's store reads may hold at a " \
           "time" in message, message
    assert "Zarrs error during ZarrPointLayer prepare: " in message
    assert not [k for k in watched.keys("cols") if "/c/" in k]
    assert time.monotonic() - started < 10


# Layouts in one chunk of more than 67,108,864 elements, which real images and volumes have, read
# again: a CYX uint8 image of many channels just past that, and with VORLA_BIG_MEMORY_TESTS the
# (3, 8192, 8192) RGB image and a 512^3 volume. The first three channels (one of the RGB image: the
# channels of a region share one data texture), each array pixel a canvas pixel, draw the values
# zarr-python reads.
@pytest.mark.parametrize("shape", [(1100, 256, 256)] + ([(3, 8192, 8192), (512, 512, 512)] if BIG else []))
def test_arrays_in_one_chunk_of_more_elements_than_a_region_are_read(tmp_path, shape):
    import numpy as np
    import zarr
    from layer_support import rgba
    array = zarr.create_array(tmp_path / "big.zarr", shape=shape, chunks=shape, dtype="uint8",
                              fill_value=0)
    y0, x0 = shape[1] - 40, shape[2] - 50
    array[:3, y0:y0 + 32, x0:x0 + 32] = np.random.default_rng(7).integers(1, 256, (3, 32, 32),
                                                                           dtype=np.uint8)
    c, height, width = shape
    drawn = 3 if 3 * height * width <= 8192 * 8192 else 1
    expected = np.zeros((height, width, 3), dtype=np.uint8)
    expected[..., :drawn] = np.moveaxis(zarr.open_array(tmp_path / "big.zarr", mode="r")[:drawn], 0, -1)
    host.register_directory_store("big", tmp_path / "big.zarr")
    colors = [[1, 0, 0], [0, 1, 0], [0, 0, 1]]
    layer = {"store_name": "big", "layer_id": "big", "array_path": "", "array_shape": list(shape),
             "array_dimension_order": "CYX",
             "channel_settings": [{"c_index": i, "window": [0, 255], "color": colors[i]}
                                  for i in range(drawn)],
             "model_matrix": [1 / width, 0, 0, 0, 0, 1 / height, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]}
    try:
        answer = run(internal.render_py, width=width, height=height, aspect_ratio_mode="Ignore",
                     **layered_plot("OmeZarrBitmapLayer", layer))
    finally:
        host.unregister_store("big")
    pixels = rgba(answer, width, height)
    assert pixels[..., :3].any()
    assert np.array_equal(pixels[..., :3], expected)


def test_store_names_beyond_the_bars_a_canvas_can_show_are_refused_before_they_are_read(monkeypatch):
    watched = WatchedStores(monkeypatch)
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


def test_a_large_device_pixel_ratio_reads_no_finer_level_than_the_largest_canvas(monkeypatch):
    watched = WatchedStores(monkeypatch)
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
    import asyncio, json, resource, sys, time
    sys.path.insert(0, {tests!r})
    import vorla._internal as internal
    import vorla.zarr as host
    import test_work_bounds as t
    request = {builder}
    async def main():
        started = time.monotonic()
        try:
            await internal.render_py(**request)
            print("ANSWER drawn")
        except (internal.CallFailure, internal.TaskFailure) as failure:
            print("ANSWER " + str(failure)[-300:])
        print("CALL", time.monotonic() - started)
    asyncio.run(main())
    print("SURVIVED")
    print("RESIDENT", resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
""")


def many(n, layer_type, params, **view):
    """`n` layers sharing one parameter dict (one Python object referenced n times)."""
    return {**view, "plot_type": "LayeredPlot",
            "plot_params": {"layers": [{"layer_type": layer_type, "layer_params": params}] * n}}


def nested(depth, leaf=1):
    for _ in range(depth):
        leaf = [leaf]
    return leaf


def deep_json(depth):
    return "[" * depth + "]" * depth


def deep_attributes_table(depth):
    """A table store whose array "x" carries attributes nested `depth` levels deep."""
    store = table_store(4)
    meta = json.loads(store["x/zarr.json"])
    meta["attributes"] = {"a": "@"}
    store["x/zarr.json"] = json.dumps(meta).replace('"@"', deep_json(depth)).encode()
    return store


def deep_attributes_pyramid(depth):
    store = pyramid(64, 1, 16)
    group = json.loads(store["zarr.json"])
    group["attributes"]["deep"] = "@"
    store["zarr.json"] = json.dumps(group).replace('"@"', deep_json(depth)).encode()
    return store


def dot_plot_store(path, categories, genes):
    """An AnnData store of `categories` cells, one per category, and `genes` genes; no matrix."""
    import anndata as ad
    import pandas as pd
    names = [f"c{i}" for i in range(categories)]
    obs = pd.DataFrame({"kind": pd.Categorical(names, categories=names)}, index=names)
    var = pd.DataFrame(index=[f"g{i}" for i in range(genes)])
    ad.AnnData(obs=obs, var=var).write_zarr(path)
    return path


def dot_plot(store, genes, fmt):
    return dict(format=fmt, **layered_plot("AdataZarrDotPlotLayer", {
        "layer_id": "dp", "store_name": store, "groupby": "kind",
        "var_names": [f"g{i}" for i in range(genes)]}))


TEXT_AT_BOUND = {"layer_id": "t", "position_x": f32([0.5]), "position_y": f32([0.5]),
                 "text_vec": ["é" * GLYPHS]}
ONE_CHARACTER_TEXTS = 6_100_805
STEP = {"layer_id": "lg", "num_steps": MARKS}
WORK = f"more than its budget of {BUDGET}"
CONVERTED = f"more than the {SHARE} bytes one request may convert"

# Each row as an expression of this module that makes the request, and what the call ends with:
# requests of a few kilobytes that took gigabytes or ended the process on the unfixed module; the
# largest only with VORLA_BIG_MEMORY_TESTS. `{dir}` is a directory of the row's own.
ROWS = [
    ('dict(format="Vector", **t.legend(10 ** 6))', "num_steps is 1000000"),
    ('dict(format="Vector", **t.histogram(3 * 10 ** 6))', "num_bins is 3000000"),
    ('dict(format="Raster", **t.text(10 ** 7))', "the characters of text_vec is 10000000"),
    ('dict(format="Raster", **t.points(10 ** 5))', "the number of layers is 100000"),
    ('(host.register_mapping_store("r", t.pyramid(16384, 7)), dict(width=64, height=64, '
     'device_pixel_ratio=1e6, **t.layered_plot("OmeZarrBitmapMultiscaleLayer", '
     '{"store_name": "r", "channel_settings": [{"c_index": 0, "window": [0, 1], '
     '"color": [1, 1, 1]}]})))[1]', "drawn"),
    # Counts within their own bounds, multiplied by layers that share them.
    ('t.many(256, "LegendPointSizeQuantitativeLayer", t.STEP, format="Vector")',
     f'LegendPointSizeQuantitativeLayer "lg": its {MARKS} steps bring the call\'s SVG to'),
    ('t.many(256, "AxisBandLayer", t.bands(t.MARKS)["plot_params"]["layers"][0]["layer_params"], '
     'format="Vector")', "bytes one call's SVG may hold"),
    ('t.many(256, "BarPlotLayer", t.bars(t.MARKS)["plot_params"]["layers"][0]["layer_params"], '
     'format="Vector")', f'BarPlotLayer "b": its {MARKS} bars bring the call\'s SVG to'),
    ('t.many(256, "HistogramLayer", t.histogram(t.MARKS)["plot_params"]["layers"][0]'
     '["layer_params"], format="Vector")', f'HistogramLayer "h": its {MARKS} bins bring'),
    ('t.many(256, "TextLayer", t.TEXT_AT_BOUND, format="Raster")', CONVERTED),
    ('t.many(1, "TextLayer", t.TEXT_AT_BOUND, format="Raster")', "drawn"),
    ('t.many(1, "TextLayer", t.TEXT_AT_BOUND, format="Vector")', "drawn"),
    ('t.many(2, "TextLayer", t.TEXT_AT_BOUND, format="Raster")',
     f'TextLayer "t": its 1 texts of {GLYPHS} characters bring the call\'s work to'),
    ('dict(format="Vector", **t.layered_plot("TextLayer", {"position_x": t.f32([0.5] * '
     't.ONE_CHARACTER_TEXTS), "position_y": t.f32([0.5] * t.ONE_CHARACTER_TEXTS), '
     '"text_vec": ["a"] * t.ONE_CHARACTER_TEXTS}))',
     f"its {ONE_CHARACTER_TEXTS} texts of {ONE_CHARACTER_TEXTS} characters bring the call's work to"),
    ('(host.register_directory_store("d", t.dot_plot_store({dir!r}, 4000, 2000)), '
     't.dot_plot("d", 2000, "Vector"))[1]',
     f'AdataZarrDotPlotLayer "dp": its 2000 genes x 4000 categories bring the call\'s work to'),
    ('(host.register_directory_store("d", t.dot_plot_store({dir!r}, 4000, 2000)), '
     't.dot_plot("d", 2000, "Raster"))[1]', WORK),
    ('t.many(1000, "AxisLinearLayer", {"layer_id": "x" * 2_000_000})',
     '"default_plot": the number of layers is 1000, more than 256'),
    ('dict(plot_type="LayeredPlot", plot_params={"layers": [], "a": [t.nested(40)] * 2_000_000}, '
     'height=1.5)', "plot_params.a["),
    # The two inputs that ended the process.
    ('(sys.setrecursionlimit(1_000_000), t.many(1, "PointLayer", t.nested(20_000)))[1]',
     "plot_params.layers[0].layer_params[0][0][0]"),
    ('(host.register_mapping_store("n", t.deep_attributes_table(100_000)), t.layered_plot('
     '"ZarrPointLayer", {"store_name": "n", "x_key": "x", "y_key": "y", "color_key": "x"}))[1]',
     f'metadata at "x/zarr.json" nests deeper than {NESTING} levels'),
    ('(host.register_mapping_store("n", t.deep_attributes_pyramid(100_000)), t.layered_plot('
     '"OmeZarrBitmapMultiscaleLayer", {"store_name": "n", "channel_settings": [{"c_index": 0, '
     '"window": [0, 1], "color": [1, 1, 1]}]}))[1]', f'nests deeper than {NESTING} levels'),
] + ([
    ('dict(format="Vector", **t.legend(10 ** 7))', "num_steps is 10000000"),
    ('dict(format="Vector", **t.histogram(10 ** 7))', "num_bins is 10000000"),
    ('(host.register_mapping_store("g", t.table_store(2 ** 28, t.gzip.compress(bytes(2 ** 30), 1))), '
     'dict(**t.layered_plot("ZarrPointLayer", {"store_name": "g", "x_key": "x", "y_key": "y", '
     '"color_key": "x"})))[1]',
     "has chunks of 2147483648 bytes decoded"),
] if BIG else [])


def child(builder, limit=None):
    return run_capped(CHILD.format(tests=os.path.dirname(__file__), builder=builder), limit)


# Uncapped, each row ends in time below 2 GiB resident; capped at 4 GiB of address space (as a
# service with a memory limit runs), the call ends and the process goes on.
@pytest.mark.timeout(300)
@pytest.mark.parametrize("limit", [None, 4 << 30], ids=["uncapped", "capped at 4 GiB"])
@pytest.mark.parametrize("builder, expected", ROWS, ids=[str(i) for i in range(len(ROWS))])
def test_each_row_ends_its_call_in_time_and_memory_and_the_process_survives(
        builder, expected, limit, tmp_path):
    done, seconds = child(builder.replace("{dir!r}", repr(str(tmp_path / "store.zarr"))), limit)
    assert done.returncode == 0 and "SURVIVED" in done.stdout, done.stdout + done.stderr[-2000:]
    # Capped, a drawn row may instead end its call out of address space (the GPU driver maps
    # much), with the allocation's or the device's message.
    ended = expected == "drawn" and limit and "ANSWER vorla task failed: " in done.stdout
    assert expected in done.stdout or ended, done.stdout
    # The call alone is timed (making a request of millions of values in Python, and the child's
    # start and exit, take seconds of their own on a loaded machine). A refusal comes early; a row
    # that draws (6.1M glyphs at the GPU buffer's bound) takes its draw's time, several times
    # longer on a loaded machine, and is bounded by the child's own time-out.
    call = float(done.stdout.split("CALL ")[1].split()[0])
    assert expected == "drawn" or call < 30, (call, seconds)
    resident = int(done.stdout.split("RESIDENT ")[1])
    assert limit or resident < 2 << 30, resident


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
    # The path is quoted to 200 characters, then its length, wherever the message names it.
    assert f"... ({length} bytes)" in message and len(message) < 2000


@pytest.mark.parametrize("length", [5_000, 800_000])
def test_a_store_directory_beyond_the_path_limit_is_refused_at_once(length):
    import vorla
    long = "/" + "a/" * (length // 2)
    # The process's first call makes the device; on a loaded machine that alone can take seconds,
    # and it is not the refusal's time.
    run(vorla.render_py, **layered_plot("PointLayer", {"x": f32([0.5]), "y": f32([0.5])}))
    started = time.monotonic()
    with pytest.raises(ValueError) as refused:
        host.register_directory_store("long", long)
    assert f"({length + 1} bytes) is longer than the system's path limit" in str(refused.value)
    assert len(str(refused.value)) < 400
    stores = {"long": {"store_type": "LocalStore", "store_params": {"path": long}}}
    with pytest.raises(internal.TaskFailure) as failed:
        run(vorla.render_py, stores=stores, **layered_plot(
            "ZarrPointLayer", {"store_name": "long", "x_key": "x", "y_key": "y", "color_key": "x"}))
    assert "is longer than the system's path limit" in str(failed.value)
    assert time.monotonic() - started < 2
