"""Bounds count the bytes of what they protect, against one figure of the machine's memory: large
SVG scatters are written, tens of millions of inline points are converted and drawn, calls that
write no SVG count none, and a column written in one chunk far larger than its values is read.
What passes a bound ends the call with a message naming the layer or field, what it counts, the
count and the bound, never with a bare allocation failure.

Each request runs in a child process whose peak resident memory is measured; the largest forms
(34M inline points) run with VORLA_BIG_REQUESTS=1.
"""
import os
import re
import textwrap

import numpy as np
import pytest

import vorla._internal as internal
import vorla.zarr as host
from layer_support import f32, layered_plot, rgba, run, run_capped

BIG = os.environ.get("VORLA_BIG_REQUESTS") == "1"
GiB = 1 << 30
# An eighth of the machine, at most 1 GiB: the bytes of SVG one call holds.
SHARE = min(os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") // 8, GiB)

BRUSH = {"screen_vertices": [{"x": 0.0, "y": 0.0}, {"x": 64.0, "y": 64.0}], "brush_mode": "Rect",
         "brush_units_mode_x": "Pixels", "brush_units_mode_y": "Pixels"}


def scatter(n, color=True, cycle=(0.25, 0.5, 0.75, 0.6), **view):
    """`n` points of a 4-value cycle as plain Python lists (0.6 is no 32-bit float: 64-bit
    values; a cycle mixing ints and floats makes every number a value of its own), with a colour
    column of as many when `color`."""
    cycle = list(cycle)
    layer = {"layer_id": "s", "position_x": {"dtype": "Float32", "values": cycle * (n // 4)},
             "position_y": {"dtype": "Float32", "values": cycle[::-1] * (n // 4)}}
    if color:
        layer["fill_color"] = {"color_mode": "Quantitative", "color_params": {
            "values": {"dtype": "Float32", "values": cycle * (n // 4)}, "colormap": "Viridis",
            "domain": [0.0, 1.0]}}
    return {"width": 64, "height": 64, **view, **layered_plot("PointLayer", layer)}


def polygon(points):
    """One ring of `points` points around the unit circle."""
    angle = np.linspace(0, 2 * np.pi, points, endpoint=False)
    flat = np.empty(2 * points, dtype=np.float32)
    flat[0::2], flat[1::2] = 0.5 + 0.4 * np.cos(angle), 0.5 + 0.4 * np.sin(angle)
    return {"layer_id": "p", "polygons": {"dtype": "Float32", "values": flat.tolist()},
            "polygon_offsets": {"dtype": "Uint32", "values": [0, points]}, "filled": True}


CHILD = textwrap.dedent("""
    import asyncio, resource, sys
    sys.path.insert(0, {tests!r})
    import vorla._internal as internal
    import test_byte_bounds as t
    async def main():
        for call in {calls}:
            try:
                answer = await call
                print("ANSWER", answer[:4] if isinstance(answer, bytes) else type(answer).__name__)
            except (internal.CallFailure, internal.TaskFailure) as failure:
                print("FAILED " + str(failure)[-400:])
    asyncio.run(main())
    print("RESIDENT", resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
""")


def child(calls, limit=None):
    """Runs the awaitables of the expression `calls` (of this module as `t`) in a fresh process,
    capped at `limit` bytes of address space; its output lines and seconds."""
    done, seconds = run_capped(CHILD.format(tests=os.path.dirname(__file__), calls=calls), limit,
                               timeout=300)
    assert done.returncode == 0 and "RESIDENT" in done.stdout, done.stdout + done.stderr[-2000:]
    return done.stdout.splitlines(), seconds


def resident(lines):
    return int(lines[-1].split()[1])


# Requests that were drawn or answered before their work was counted in bytes, each below 2 GiB
# resident: (calls, what each answer starts with, None for a raster).
DRAWN = [
    # 1M points in SVG (about 70 MB of it), on a machine of 8 GiB or more.
    pytest.param('[internal.render_py(format="Vector", **t.scatter(1_000_000, width=1000, height=1000))]',
                 ["<svg"], marks=pytest.mark.skipif(SHARE < GiB, reason="less than 8 GiB")),
    # A pick, an extent and a brush write no SVG, whatever format the request names.
    ('[internal.pick_py(32.0, 32.0, format="Vector", **t.scatter(600_000)), '
     'internal.extent_py(format="Vector", **t.scatter(600_000)), '
     'internal.brush_py(t.BRUSH, format="Vector", **t.scatter(600_000))]', [None] * 3),
    # Inline columns whose every number is a value of its own (ints among the floats).
    ('[internal.render_py(**t.scatter(2_200_000, color=False, cycle=(0, 0.25, 0.5, 1)))]', [None]),
] + ([
    # Tens of millions of inline points, in 64-bit values; with a colour column.
    ('[internal.render_py(**t.scatter(34_000_000, color=False))]', [None]),
    ('[internal.render_py(**t.scatter(23_000_000))]', [None]),
] if BIG else [])


@pytest.mark.parametrize("calls, expected", DRAWN, ids=[
    "1M points in SVG", "pick extent brush", "mixed inline columns"] + (["34M", "23M coloured"] if BIG else []))
def test_requests_within_the_memory_figure_are_drawn_below_2_gib(calls, expected):
    lines, seconds = child(calls)
    answers = [line for line in lines if line.startswith(("ANSWER", "FAILED"))]
    assert len(answers) == len(expected), lines
    for line, start in zip(answers, expected):
        assert line.startswith("ANSWER"), line
        if start:
            assert line.startswith(f"ANSWER {start.encode()!r}"), line
    assert resident(lines) < 2 * GiB
    assert seconds < 120


# Polygons and curves count every vertex their SVG writes: a ring of 2M points is drawn below
# 2 GiB, one of 9.9M (about 760 MB of SVG text, held several times over) is refused before it is
# drawn, in a process capped at 4 GiB of address space too.
@pytest.mark.parametrize("points, refused", [(2_000_000, False), (9_900_000, True)])
def test_polygon_vertices_count_in_the_svg_bytes(points, refused):
    calls = f'[internal.render_py(format="Vector", width=64, height=64, **t.layered_plot("PolygonLayer", t.polygon({points})))]'
    lines, seconds = child(calls, limit=4 * GiB if refused else None)
    answer = next(line for line in lines if line.startswith(("ANSWER", "FAILED")))
    if refused:
        assert re.search(f'PolygonLayer "p": its 1 rings of {points} points bring the call\'s SVG '
                         f"to [0-9]+ bytes, more than the {SHARE} bytes one call's SVG may hold$",
                         answer), answer
        assert seconds < 30
    else:
        assert answer.startswith("ANSWER b'<svg"), answer
        assert resident(lines) < 2 * GiB


def test_svg_bytes_are_counted_only_when_the_call_writes_svg():
    # 1,200,000 points would hold more than a GiB of SVG: refused in SVG, drawn as a raster,
    # picked whatever format the request names.
    n = 1_200_000
    request = dict(width=32, height=32, **layered_plot("PointLayer", {
        "layer_id": "s", "position_x": f32([0.5] * n), "position_y": f32([0.5] * n)}))
    with pytest.raises(internal.TaskFailure) as refused:
        run(internal.render_py, format="Vector", **request)
    assert re.search(f'PointLayer "s": its {n} elements bring the call\'s SVG to [0-9]+ bytes, '
                     f"more than the {SHARE} bytes one call's SVG may hold$", str(refused.value))
    assert len(run(internal.render_py, format="Raster", **request)) == 32 * 32 * 4 + 1
    assert run(internal.pick_py, 16.0, 16.0, format="Vector", **request) is not None


# ---- stores -----------------------------------------------------------------------------------

def column_store(path, values, chunk, dtype):
    import zarr
    group = zarr.open_group(path, mode="w")
    codes = (values * 4).astype(np.int64)
    for key, column in (("x", values), ("y", values[::-1]), ("codes", codes)):
        array = group.create_array(key, shape=(len(values),), chunks=(chunk,), dtype=column.dtype,
                                   fill_value=0)
        array[:] = column
    return path


# Appendable layouts: a column written in one chunk far larger than its values (80 MB decoded)
# is read, and draws what the same values in chunks of their own size draw.
@pytest.mark.parametrize("count, chunk, dtype", [(1_000, 20_000_000, "float32"),
                                                 (100_000, 10_000_000, "float64")])
def test_a_column_in_one_chunk_far_larger_than_its_values_is_read(tmp_path, count, chunk, dtype):
    values = np.random.default_rng(3).random(count).astype(dtype)
    images = []
    for name, chunks in (("appendable", chunk), ("fitted", count)):
        host.register_directory_store(name, column_store(tmp_path / name, values, chunks, dtype))
        try:
            images.append(rgba(run(
                internal.render_py, width=48, height=48, aspect_ratio_mode="Ignore",
                cache_enabled=False, **layered_plot("ZarrPointLayer", {
                    "store_name": name, "x_key": "x", "y_key": "y", "color_key": "codes"})), 48, 48))
        finally:
            host.unregister_store(name)
    assert images[0][..., 3].any()
    assert np.array_equal(images[0], images[1])


# ---- what a call holds stays within what its bounds count ---------------------------------------

def zeros_gzip(size):
    """A gzip stream of `size` zero bytes, compressed a piece at a time."""
    import zlib
    packer = zlib.compressobj(1, zlib.DEFLATED, 31)
    piece = bytes(16 << 20)
    parts = [packer.compress(piece) for _ in range(size // len(piece))]
    parts += [packer.compress(bytes(size % len(piece))), packer.flush()]
    return b"".join(parts)


def v3_array(shape, chunks, dtype, codecs):
    import json
    return json.dumps({
        "zarr_format": 3, "node_type": "array", "shape": shape, "data_type": dtype,
        "chunk_grid": {"name": "regular", "configuration": {"chunk_shape": chunks}},
        "chunk_key_encoding": {"name": "default", "configuration": {"separator": "/"}},
        "fill_value": 0, "attributes": {}, "codecs": codecs}).encode()


PLAIN = [{"name": "bytes", "configuration": {"endian": "little"}}]
GZIP_IN_GZIP = PLAIN + [{"name": "gzip", "configuration": {"level": 1}}] * 2


def gzip_in_gzip_request():
    """A point layer whose x column of 16 float32 values is one chunk of gzip inside gzip: the
    bytes between the two codecs (zeros, no gzip stream) are 64 MiB more than the decoded bound."""
    if "gg" not in globals():
        globals()["gg"] = host.register_mapping_store("gg", {
            "zarr.json": b'{"zarr_format": 3, "node_type": "group", "attributes": {}}',
            "x/zarr.json": v3_array([16], [16], "float32", GZIP_IN_GZIP),
            "x/c/0": zeros_gzip(SHARE + (64 << 20)),
            "y/zarr.json": v3_array([16], [16], "float32", PLAIN),
            "y/c/0": np.linspace(0, 1, 16, dtype=np.float32).tobytes(),
            "c/zarr.json": v3_array([16], [16], "int64", PLAIN),
            "c/c/0": np.zeros(16, dtype=np.int64).tobytes()})
    return dict(width=8, height=8, cache_enabled=False, **layered_plot("ZarrPointLayer", {
        "layer_id": "z", "store_name": "gg", "x_key": "x", "y_key": "y", "color_key": "c"}))


def texts_with_a_long_font_family(n, family):
    return dict(format="Vector", width=64, height=64, **layered_plot("TextLayer", {
        "layer_id": "t", "position_x": f32([0.5] * n), "position_y": f32([0.5] * n),
        "text_vec": ["a"] * n, "font_family": family}))


async def now(function, *args, **kwds):
    return function(*args, **kwds)


def many_ids(layers, length):
    """`layers` point layers of one point each, each with an id of `length` characters."""
    return dict(format="Vector", width=16, height=16, plot_type="LayeredPlot", plot_params={
        "layers": [{"layer_type": "PointLayer", "layer_params": {
            "layer_id": chr(97 + i % 26) * length + str(i), "position_x": f32([0.5]),
            "position_y": f32([0.5])}} for i in range(layers)]})


DECODED = f"holds more than the {SHARE} bytes of decoded chunks the process's store reads may hold"

# Requests whose buffers went past what their bounds counted, each ending in its child below
# 2 GiB resident (and capped at 4 GiB of address space, where an unbounded buffer ends the
# process) with a message naming what it counts and the bound: (calls, child's cap, the message of
# each call).
HELD = [
    # A chunk whose first codec's output passes the decoded bound; three such calls at once.
    ('[internal.render_py(**t.gzip_in_gzip_request())]', None, [re.escape(f'decoding chunk \\"x/c/0\\" {DECODED}')]),
    ('[internal.render_py(**t.gzip_in_gzip_request()) for _ in range(3)]', None,
     [re.escape(f'decoding chunk \\"x/c/0\\" {DECODED}')] * 3),
    # 1,000 texts each writing a font family of 200 kB of quotes (1.2 MB escaped).
    ('[internal.render_py(**t.texts_with_a_long_font_family(1000, \'"\' * 200_000))]', 4 * GiB,
     [f"TextLayer \"t\": its 1000 texts of 1000 characters bring the call's SVG to [0-9]+ bytes, "
      f"more than the {SHARE} bytes one call's SVG may hold$"]),
    # 256 layers whose 1 MB ids the SVG writes as group and clip path ids.
    ('[internal.render_py(**t.many_ids(256, 1_000_000))]', 4 * GiB, [f"the {SHARE} bytes one call's SVG may hold"]),
    # A Python script of 2 x 20M inline values.
    ('[t.now(internal.render_to_script_py, code_format="ScriptPython", **t.scatter(20_000_000, color=False))]',
     4 * GiB, [f"the script export comes to more than the {SHARE} bytes one export may hold as it is written"]),
]


@pytest.mark.timeout(300)
@pytest.mark.parametrize("calls, limit, messages", HELD, ids=[
    "gzip in gzip", "gzip in gzip three at once", "long font family", "long ids", "Python script"])
def test_what_a_call_holds_stays_within_what_its_bounds_count(calls, limit, messages):
    lines, seconds = child(calls, limit)
    answers = [line for line in lines if line.startswith(("ANSWER", "FAILED"))]
    assert len(answers) == len(messages), lines
    for line, message in zip(answers, messages):
        assert line.startswith("FAILED") and re.search(message, line), line
    assert resident(lines) < 2 * GiB
    assert seconds < 60


# A ring of 4.5M points (175 MB of SVG) is drawn: the SVG counts what its vertices write.
def test_a_ring_of_millions_of_points_is_drawn_in_svg():
    calls = '[internal.render_py(format="Vector", width=64, height=64, **t.layered_plot("PolygonLayer", t.polygon(4_500_000)))]'
    lines, seconds = child(calls)
    answer = next(line for line in lines if line.startswith(("ANSWER", "FAILED")))
    assert answer.startswith("ANSWER b'<svg"), answer
    assert resident(lines) < 2 * GiB
    assert seconds < 60


# ---- sized request values ---------------------------------------------------------------------

class Endless(__import__("collections.abc").abc.Sequence):
    """A sequence of 10^12 numbers: counted from its length, it is refused before an element is read."""
    def __len__(self):
        return 10 ** 12

    def __getitem__(self, i):
        raise AssertionError("an element was read")


CONVERT = f"more than the {SHARE} bytes one request may convert"


@pytest.mark.parametrize("values", [range(10 ** 12), Endless()], ids=["range", "sequence"])
def test_a_sized_value_is_counted_from_its_length_before_an_element_is_read(values):
    import time
    started = time.monotonic()
    with pytest.raises((internal.CallFailure, internal.TaskFailure)) as refused:
        run(internal.render_py, width=8, height=8, **layered_plot("PointLayer", {
            "position_x": {"dtype": "Float32", "values": values}, "position_y": f32([0.5])}))
    assert CONVERT in str(refused.value) and "position_x" in str(refused.value), str(refused.value)
    assert time.monotonic() - started < 10


def sized_columns():
    import array
    n = 1_000_000
    cycle = [0.25, 0.5, 0.75, 0.6]
    floats = cycle * (n // 4)
    return [
        # (name, x, y as given, x, y as lists)
        ("memoryview float32", memoryview(array.array("f", floats)), memoryview(array.array("f", floats[::-1])),
         list(array.array("f", floats)), list(array.array("f", floats[::-1]))),
        ("array.array float64", array.array("d", floats), array.array("d", floats[::-1]), floats, floats[::-1]),
        ("memoryview int32 strided", memoryview(array.array("i", range(2 * n)))[::2], range(0, n),
         list(range(0, 2 * n, 2)), list(range(n))),
        ("range", range(n), range(n, 0, -1), list(range(n)), list(range(n, 0, -1))),
    ]


# Numbers given through the buffer protocol or as a range are read where they lie: no Python object
# is made for each of them (the traced peak stays below one object a number), and they draw and
# measure as the same numbers in lists do.
@pytest.mark.parametrize("name, x, y, x_list, y_list", sized_columns(),
                         ids=["memoryview float32", "array.array float64", "memoryview int32 strided", "range"])
def test_numbers_read_through_their_buffer_or_range_make_no_python_object_each(name, x, y, x_list, y_list):
    import tracemalloc

    def request(x, y):
        return dict(width=32, height=32, **layered_plot("PointLayer", {
            "layer_id": "p", "position_x": {"dtype": "Float32", "values": x},
            "position_y": {"dtype": "Float32", "values": y}}))
    tracemalloc.start()
    try:
        drawn = run(internal.render_py, **request(x, y))
        extent = run(internal.extent_py, **request(x, y))
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 8 * len(x_list), peak
    assert drawn == run(internal.render_py, **request(x_list, y_list))
    assert extent == run(internal.extent_py, **request(x_list, y_list))


# The full-size rows: 50M numbers given as a range and as a memoryview are drawn below 2 GiB.
@pytest.mark.skipif(not BIG, reason="VORLA_BIG_REQUESTS=1 runs the 50M-number rows")
@pytest.mark.parametrize("values", ["range(50_000_000)",
                                    "memoryview(__import__('numpy').random.default_rng(1).random(50_000_000, dtype='float32'))"])
def test_fifty_million_sized_numbers_are_drawn_below_2_gib(values):
    calls = (f'[internal.render_py(width=64, height=64, **t.layered_plot("PointLayer", '
             f'{{"position_x": {{"dtype": "Float32", "values": {values}}}, '
             f'"position_y": {{"dtype": "Float32", "values": {values}}}}}))]')
    lines, seconds = child(calls)
    answer = next(line for line in lines if line.startswith(("ANSWER", "FAILED")))
    assert answer.startswith("ANSWER"), answer
    assert resident(lines) < 2 * GiB
    assert seconds < 60
