"""The asynchronous entry functions: argument binding, request reading, awaitables, results; the
layer types they resolve by name."""
import asyncio
import collections.abc
import dataclasses
import os
import subprocess
import sys
import textwrap
import threading

import pytest

import vorla._internal as internal
import vorla.zarr as host
from every_layer_support import LAYER_TYPES, STORE_BACKED, layer_request, write_stores
from layer_support import f32

LAYERS = {"plot_type": "LayeredPlot", "plot_params": {"layers": []}}


def run(coro):
    return asyncio.run(coro)


async def call(function, *args, **kwds):
    return await function(*args, **kwds)


def test_default_render_is_an_empty_raster():
    result = run(call(internal.render_py))
    assert result == bytes(4 * 100 * 100 + 1)


def test_bad_request_raises_synchronously_past_exception_handlers():
    async def main():
        try:
            internal.render_py(width=10)
        except Exception:  # noqa: BLE001 - must not catch the call failure
            return "caught by Exception"
    with pytest.raises(BaseException) as info:
        run(main())
    assert type(info.value) is internal.CallFailure
    assert "missing field `plot_type`" in str(info.value)
    assert str(info.value).startswith("called `Result::unwrap()` on an `Err` value: ")


def test_without_a_running_loop():
    with pytest.raises(RuntimeError):
        internal.render_py(**LAYERS)
    with pytest.raises(internal.CallFailure):  # the request is read first
        internal.render_py(width=10)


# ---- the layer registry --------------------------------------------------------------------------

@pytest.fixture(scope="module")
def registry_stores(tmp_path_factory):
    stores = write_stores(tmp_path_factory.mktemp("registry"))
    for name, path in stores.items():
        host.register_directory_store(name, path)
    yield
    for name in stores:
        host.unregister_store(name)


@pytest.mark.parametrize("layer_type", LAYER_TYPES)
def test_every_registered_layer_type_builds_and_draws(registry_stores, layer_type):
    result = run(call(internal.render_py, **layer_request(layer_type)))
    assert len(result) == 64 * 48 * 4 + 1 and result[-1] == 0
    assert any(result[3:-1:4]), "nothing drawn"


# ---- store text that is not UTF-8 ---------------------------------------------------------------

METADATA = ("zarr.json", ".zgroup", ".zarray", ".zattrs")


def with_invalid_utf8_metadata(root):
    """The files below `root` by key, each metadata document's last two bytes replaced with "}"
    and a byte that starts no UTF-8 sequence: the reader quotes that byte in its message."""
    files = {p.relative_to(root).as_posix(): p.read_bytes() for p in root.rglob("*") if p.is_file()}
    return {k: v[:-2] + b"}\xd5" if k.rsplit("/", 1)[-1] in METADATA else v for k, v in files.items()}


CALLS = {
    "raster": lambda r: internal.render_py(**r),
    "vector": lambda r: internal.render_py(format="Vector", **r),
    "pick": lambda r: internal.pick_py(30.0, 20.0, **r),
    "brush": lambda r: internal.brush_py({"screen_vertices": [{"x": 0, "y": 0}, {"x": 64, "y": 48}],
                                          "brush_units_mode_x": "Pixels", "brush_units_mode_y": "Pixels",
                                          "brush_mode": "Rect"}, **r),
    "extent": lambda r: internal.extent_py(**r),
}


@pytest.fixture(scope="module")
def broken_metadata_stores(tmp_path_factory):
    stores = write_stores(tmp_path_factory.mktemp("broken"))
    for name, path in stores.items():
        host.register_mapping_store(name, with_invalid_utf8_metadata(path))
    yield
    for name in stores:
        host.unregister_store(name)


@pytest.mark.parametrize("layer_type", STORE_BACKED)
def test_metadata_that_is_not_utf8_ends_every_call(broken_metadata_stores, layer_type, caplog):
    async def outcome(call):
        # A call that never resolves fails here instead of hanging the run.
        try:
            return await asyncio.wait_for(call(layer_request(layer_type, cache_enabled=False)), 60)
        except internal.TaskFailure as failure:
            return str(failure)

    async def all_calls():
        return await asyncio.gather(*(outcome(call) for call in CALLS.values()))

    failures = run(all_calls())
    assert all(isinstance(f, str) for f in failures), failures
    # The reader's message quotes the byte: it reaches Python with U+FFFD in its place.
    quoted = [f for f in failures if "last read:" in f]
    assert quoted and all("}\ufffd'" in f for f in quoted), failures
    assert any("}\ufffd'" in r.getMessage() for r in caplog.records if r.name == "vorla")


@pytest.mark.parametrize("layer_type", ["pointlayer", "PointLayer ", "Zarr", "NoSuchLayer"])
def test_unknown_layer_type_fails_the_awaitable(layer_type):
    params = {"plot_type": "LayeredPlot",
              "plot_params": {"layers": [{"layer_type": layer_type, "layer_params": {}}]}}
    with pytest.raises(Exception) as info:
        run(call(internal.render_py, **params))
    assert isinstance(info.value, internal.TaskFailure)
    assert str(info.value) == f"vorla task failed: Unknown layer type: {layer_type}"


def test_vector_render_without_layers():
    text = run(call(internal.render_py, format="Vector", width=100, height=100, **LAYERS))
    assert text[-1] == 0
    assert text[:-1].decode() == (
        '<svg height="100" width="100" xmlns="http://www.w3.org/2000/svg">\n'
        '<g height="100" width="100"/>\n</svg>')
    content = run(call(internal.render_py, format="Vector", svg_include_document=False, **LAYERS))
    assert content == b'<g height="100" width="100"/>\x00'


def test_compressed_vector_output_matches_the_reference_compressor():
    from lzstring import LZString
    kwds = dict(format="Vector", width=321, height=123, **LAYERS)
    plain = run(call(internal.render_py, **kwds))
    packed = run(call(internal.render_py, svg_compression_enabled=True, **kwds))
    units = LZString().compress(plain[:-1].decode())
    expected = b"".join(ord(u).to_bytes(2, "big") for u in units)
    assert packed[:-1] == expected
    assert packed[-1] == 0


def test_raster_sizes_drop_the_row_padding():
    for width, height in [(3, 2), (64, 1)]:
        result = run(call(internal.render_py, width=width, height=height, **LAYERS))
        assert len(result) == 4 * width * height + 1


@pytest.mark.parametrize("width, height", [(0, 10), (10, 0), (9000, 10)])
def test_canvas_sizes_the_device_cannot_hold_end_the_call(width, height):
    with pytest.raises(internal.TaskFailure) as info:
        run(call(internal.render_py, width=width, height=height, **LAYERS))
    assert "Canvas" in str(info.value)


def test_pick_binding_and_narrowing():
    result = run(call(internal.pick_py, 2**24 + 1, 0.1, **LAYERS))
    assert result["screen_coord"] == {"x": 16777216.0, "y": 0.10000000149011612}
    assert result["layer_results"] == []
    assert list(result) == ["data_coord", "screen_coord", "layer_results"]
    by_keyword = run(call(internal.pick_py, screen_x=50.0, screen_y=50, **LAYERS))
    assert by_keyword["data_coord"] == {"TwoD": {"x": 0.5, "y": 0.5}}
    outside = run(call(internal.pick_py, 150.0, 50.0, **LAYERS))
    assert outside["data_coord"] is None


@pytest.mark.parametrize("args, name, error", [
    (("a", 1.0), "screen_x", TypeError),
    ((1.0, object()), "screen_y", TypeError),
    ((10**400, 1.0), "screen_x", OverflowError),
])
def test_pick_conversion_errors_name_the_argument(args, name, error):
    async def main():
        internal.pick_py(*args, **LAYERS)
    with pytest.raises(error) as info:
        run(main())
    assert f"while processing '{name}'" in info.value.__notes__


@pytest.mark.parametrize("call_args", [
    lambda: internal.pick_py(1.0, **LAYERS),
    lambda: internal.pick_py(1.0, 2.0, 3.0, **LAYERS),
    lambda: internal.pick_py(1.0, 2.0, screen_x=3.0, **LAYERS),
    lambda: internal.render_py(1),
])
def test_binding_errors_are_type_errors(call_args):
    async def main():
        call_args()
    with pytest.raises(TypeError):
        run(main())


@dataclasses.dataclass
class Vertex:
    x: float
    y: float


@dataclasses.dataclass
class Brush:
    screen_vertices: list
    brush_units_mode_x: str
    brush_units_mode_y: str
    brush_mode: str


@pytest.mark.parametrize("brush", [
    {"screen_vertices": [{"x": 1, "y": 2}], "brush_units_mode_x": "Pixels",
     "brush_units_mode_y": "Data", "brush_mode": "Rect", "extra": 1},
    Brush([Vertex(1, 2), {"x": 3.0, "y": 4.0, "z": 0}], "Pixels", "Pixels", "Polygon"),
    {"screen_vertices": [Vertex(1, 2)], "brush_units_mode_x": "Normalized",
     "brush_units_mode_y": "Pixels", "brush_mode": "RangeX"},
])
def test_brush_params_forms(brush):
    assert run(call(internal.brush_py, brush, **LAYERS)) == {"layer_results": []}


def test_brush_missing_field():
    brush = {"screen_vertices": [], "brush_units_mode_x": "Pixels", "brush_units_mode_y": "Pixels"}

    async def main():
        internal.brush_py(brush, **LAYERS)
    with pytest.raises(internal.CallFailure) as info:
        run(main())
    assert "missing field `brush_mode`" in str(info.value)


def test_extent_without_layers():
    assert run(call(internal.extent_py, **LAYERS)) == {"layer_results": []}


def test_many_concurrent_calls_and_two_loops():
    async def many():
        return await asyncio.gather(*(internal.render_py(width=4, height=4, **LAYERS)
                                      for _ in range(50)))

    results = {}

    def in_thread(name):
        results[name] = asyncio.run(many())

    threads = [threading.Thread(target=in_thread, args=(n,)) for n in "ab"]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert sorted(results) == ["a", "b"]
    for values in results.values():
        assert values == [bytes(4 * 4 * 4 + 1)] * 50


def test_without_a_gpu_library():
    code = textwrap.dedent("""
        import asyncio
        import vorla._internal as m
        L = {"plot_type": "LayeredPlot", "plot_params": {"layers": []}}
        async def main():
            svg = await m.render_py(format="Vector", **L)
            print("vector", svg[-1])
            for kwds in ({"render_backend": "Gpu", "format": "Vector"}, {}):
                try:
                    await m.render_py(**kwds, **L)
                except m.TaskFailure as e:
                    print("failed", e)
        asyncio.run(main())
    """)
    env = dict(os.environ, VORLA_WEBGPU_LIB="/nonexistent/libwgpu_native.so")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0] == "vector 0"
    assert "No suitable GPU adapters found on the system!" in lines[1]
    assert "GPU context should be available for raster rendering" in lines[2]


def test_opengl_es_adapter_draws_when_vulkan_offers_none():
    # A Vulkan loader that finds no driver leaves only the OpenGL ES back end's adapter; the
    # call takes it and draws with it.
    code = textwrap.dedent("""
        import asyncio
        import vorla._internal as m
        f32 = lambda v: {"dtype": "Float32", "values": v}
        layer = {"position_x": f32([0.5]), "position_y": f32([0.5]),
                 "point_radius": {"size_mode": "UniformSize", "size_params": 3},
                 "fill_color": {"color_mode": "UniformRgb", "color_params": [255, 0, 0]}}
        L = {"plot_type": "LayeredPlot",
             "plot_params": {"layers": [{"layer_type": "PointLayer", "layer_params": layer}]}}
        async def main():
            return await m.render_py(width=16, height=16, aspect_ratio_mode="Ignore",
                                     render_backend="Gpu", **L)
        out = asyncio.run(main())
        def px(x, y):
            return tuple(out[4 * (16 * y + x):4 * (16 * y + x) + 4])
        print(len(out), px(8, 8), px(0, 0))
    """)
    env = dict(os.environ, VK_ICD_FILENAMES="/nonexistent/icd.json",
               VK_DRIVER_FILES="/nonexistent/icd.json")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[0] == f"{16 * 16 * 4 + 1} (255, 0, 0, 255) (0, 0, 0, 0)"


def test_interpreter_exits_cleanly_after_calls():
    # The runtime's threads outlive the calls; the interpreter's exit must not be disturbed by them
    # (no thread of ours may be caught taking its lock while it shuts down).
    code = textwrap.dedent("""
        import asyncio
        import vorla._internal as m
        L = {"plot_type": "LayeredPlot", "plot_params": {"layers": []}}
        async def main():
            return await m.render_py(width=8, height=8, **L)
        for _ in range(3):
            assert len(asyncio.run(main())) == 8 * 8 * 4 + 1
    """)
    for _ in range(10):
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             timeout=120)
        assert out.returncode == 0, out.stderr
        assert out.stderr == ""


# ---- references held by the argument binding -------------------------------------------------------

def test_binding_errors_with_fresh_arguments_do_not_crash():
    # Fresh float objects live only as long as the call holds them, so a reference released that
    # the binding does not own frees them under the caller and ends the process; one taken and
    # never released shows in their counts.
    code = textwrap.dedent("""
        import asyncio, sys
        import vorla._internal as m
        L = {"plot_type": "LayeredPlot", "plot_params": {"layers": []}}
        async def main():
            for i in range(2000):
                a, b, c = float(i) + 0.5, float(i) + 1.25, float(i) + 2.75
                counts = [sys.getrefcount(o) for o in (a, b, c)]
                for args, kwds in (((a,), L), ((a, b), dict(L, screen_x=c))):
                    try:
                        await m.pick_py(*args, **kwds)
                    except TypeError:
                        pass
                    else:
                        sys.exit("no TypeError")
                del args, kwds
                if [sys.getrefcount(o) for o in (a, b, c)] != counts:
                    sys.exit(f"reference counts changed at {i}")
        asyncio.run(main())
        print("done")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert (out.returncode, out.stdout) == (0, "done\n"), out.stderr


class RaisingMapping(collections.abc.Mapping):
    """A mapping whose reading fails half-way, after some of its items were taken."""

    def __init__(self, keep):
        self.keep = keep

    def __getitem__(self, key):
        if key == "bad":
            raise KeyError("read failed")
        return self.keep

    def __iter__(self):
        return iter(["layers", "bad"])

    def __len__(self):
        return 2


class BadFloat:
    def __float__(self):
        raise ValueError("no number here")


class Tracked:
    """Distinct objects whose reference counts a case observes."""

    def __init__(self):
        self.a, self.b, self.c = float("1.5"), float("2.5"), float("3.5")
        self.text, self.other = "".join(["t", "ext"]), object()
        self.layers = {"layers": []}
        self.brush = {"screen_vertices": [], "brush_units_mode_x": "Pixels",
                      "brush_units_mode_y": "Pixels", "brush_mode": "Rect"}
        self.raising = RaisingMapping(self.layers)
        self.bad_float = BadFloat()
        self.vertex = Vertex(self.a, self.b)

    def objects(self):
        return [self.a, self.b, self.c, self.text, self.other, self.layers, self.brush,
                self.raising, self.bad_float, self.vertex]

    def request(self, **more):
        return dict(plot_type="LayeredPlot", plot_params=self.layers, **more)

    def brush_with(self, **fields):
        return dict(self.brush, **fields)


# (entry, how it is called, the exception it raises); the call happens inside a running loop.
BINDING_ERRORS = [
    ("pick missing screen_y", lambda t: internal.pick_py(t.a, **t.request()), TypeError),
    ("pick missing screen_x", lambda t: internal.pick_py(screen_y=t.a, **t.request()), TypeError),
    ("pick missing both", lambda t: internal.pick_py(**t.request()), TypeError),
    ("pick screen_x twice", lambda t: internal.pick_py(t.a, t.b, screen_x=t.c, **t.request()), TypeError),
    ("pick screen_y twice", lambda t: internal.pick_py(t.a, t.b, screen_y=t.c, **t.request()), TypeError),
    ("pick too many", lambda t: internal.pick_py(t.a, t.b, t.c, **t.request()), TypeError),
    ("pick screen_x type", lambda t: internal.pick_py(t.text, t.b, **t.request()), TypeError),
    ("pick screen_y type", lambda t: internal.pick_py(t.a, screen_y=t.other, **t.request()), TypeError),
    ("pick float conversion raises", lambda t: internal.pick_py(t.a, t.bad_float, **t.request()),
     ValueError),
    ("pick bad request", lambda t: internal.pick_py(t.a, t.b, width=t.text, **t.request()),
     internal.CallFailure),
    ("pick unknown plot", lambda t: internal.pick_py(t.a, t.b, plot_type=t.text, plot_params=t.layers),
     internal.CallFailure),
    ("render too many", lambda t: internal.render_py(t.a, **t.request()), TypeError),
    ("render bad request", lambda t: internal.render_py(height=t.other, **t.request()),
     internal.CallFailure),
    ("render nested wrong type",
     lambda t: internal.render_py(plot_type="LayeredPlot", plot_params={"layers": [t.a, t.other]}),
     internal.CallFailure),
    ("render mapping raises while read",
     lambda t: internal.render_py(plot_type="LayeredPlot", plot_params=t.raising), internal.CallFailure),
    ("brush missing", lambda t: internal.brush_py(**t.request()), TypeError),
    ("brush twice", lambda t: internal.brush_py(t.brush, brush_params=t.brush, **t.request()), TypeError),
    ("brush too many", lambda t: internal.brush_py(t.brush, t.a, **t.request()), TypeError),
    ("brush wrong type", lambda t: internal.brush_py(t.a, **t.request()), internal.CallFailure),
    ("brush vertex wrong type",
     lambda t: internal.brush_py(t.brush_with(screen_vertices=[t.vertex, {"x": t.text, "y": t.a}]),
                                 **t.request()), internal.CallFailure),
    ("brush vertices not a list",
     lambda t: internal.brush_py(t.brush_with(screen_vertices=t.other), **t.request()), internal.CallFailure),
    ("brush unknown mode", lambda t: internal.brush_py(t.brush_with(brush_mode=t.text), **t.request()),
     internal.CallFailure),
    ("brush key not text", lambda t: internal.brush_py(t.brush_with(**{"x": t.a}) | {t.a: t.b}, **t.request()),
     internal.CallFailure),
    ("brush mapping raises while read", lambda t: internal.brush_py(t.raising, **t.request()),
     internal.CallFailure),
    ("brush by keyword, bad request",
     lambda t: internal.brush_py(brush_params=t.brush, width=t.text, **t.request()), internal.CallFailure),
    ("extent too many", lambda t: internal.extent_py(t.layers, **t.request()), TypeError),
    ("extent bad request", lambda t: internal.extent_py(width=t.b, **t.request()), internal.CallFailure),
    ("script missing format", lambda t: internal.render_to_script_py(**t.request()), ValueError),
    ("script too many", lambda t: internal.render_to_script_py(t.text, code_format="Json"), TypeError),
    ("script format type", lambda t: internal.render_to_script_py(code_format=t.a, **t.request()),
     TypeError),
    ("script unknown format", lambda t: internal.render_to_script_py(code_format=t.text, **t.request()),
     Exception),
    ("script bad request", lambda t: internal.render_to_script_py(code_format="Json", width=t.text,
                                                                   plot_params=t.layers),
     internal.CallFailure),
    ("log missing", lambda t: internal.log_info(), TypeError),
    ("log twice", lambda t: internal.log_info(t.text, s=t.text), TypeError),
    ("log unknown keyword", lambda t: internal.log_info(t.text, x=t.a), TypeError),
    ("log wrong type", lambda t: internal.log_info(t.a), TypeError),
    ("log too many", lambda t: internal.log_info(t.text, t.text), TypeError),
]

# Bound and read, then refused for want of a running loop.
WITHOUT_A_LOOP = [
    ("render", lambda t: internal.render_py(**t.request(plot_id=t.text))),
    ("pick", lambda t: internal.pick_py(t.a, screen_y=t.b, **t.request())),
    ("brush", lambda t: internal.brush_py(t.brush, **t.request())),
    ("extent", lambda t: internal.extent_py(**t.request())),
]


def fail_repeatedly(call_entry, error, tracked, times):
    for _ in range(times):
        try:
            call_entry(tracked)
        except BaseException as e:  # noqa: BLE001 - CallFailure derives from BaseException
            if type(e) is not error:
                raise
        else:
            raise AssertionError("the call did not fail")


@pytest.mark.parametrize("call_entry, error", [c[1:] for c in BINDING_ERRORS],
                         ids=[c[0] for c in BINDING_ERRORS])
def test_binding_errors_keep_reference_counts(call_entry, error):
    tracked = Tracked()

    async def fail(times):
        fail_repeatedly(call_entry, error, tracked, times)

    before = [sys.getrefcount(o) for o in tracked.objects()]
    run(fail(1))  # a single over-release shows here, before the objects could be freed
    assert [sys.getrefcount(o) for o in tracked.objects()] == before
    run(fail(3000))
    assert [sys.getrefcount(o) for o in tracked.objects()] == before


@pytest.mark.parametrize("call_entry", [c[1] for c in WITHOUT_A_LOOP], ids=[c[0] for c in WITHOUT_A_LOOP])
def test_calls_without_a_loop_keep_reference_counts(call_entry):
    tracked = Tracked()
    before = [sys.getrefcount(o) for o in tracked.objects()]
    fail_repeatedly(call_entry, RuntimeError, tracked, 1)
    assert [sys.getrefcount(o) for o in tracked.objects()] == before
    fail_repeatedly(call_entry, RuntimeError, tracked, 3000)
    assert [sys.getrefcount(o) for o in tracked.objects()] == before


# Calls that succeed with the tracked objects in their arguments, some of them in keys the request
# does not know; vector output on the CPU keeps them quick.
CPU = dict(format="Vector", render_backend="Cpu", compute_backend="Cpu")
SUCCEEDING_CALLS = [
    ("render with unknown keys", lambda t: internal.render_py(extra=t.text, more=t.a, **t.request(**CPU))),
    ("pick by keyword", lambda t: internal.pick_py(screen_x=t.a, screen_y=t.b, x=t.c, **t.request(**CPU))),
    ("pick from a mix", lambda t: internal.pick_py(t.a, screen_y=t.b, **t.request(**CPU))),
    ("brush by keyword", lambda t: internal.brush_py(
        brush_params=t.brush_with(screen_vertices=[t.vertex, {"x": t.a, "y": t.b, "z": t.text}]),
        **t.request(**CPU))),
    ("extent with unknown keys", lambda t: internal.extent_py(extra=t.text, **t.request(**CPU))),
]


@pytest.mark.parametrize("call_entry", [c[1] for c in SUCCEEDING_CALLS], ids=[c[0] for c in SUCCEEDING_CALLS])
def test_completed_calls_keep_reference_counts(call_entry):
    tracked = Tracked()

    async def succeed(times):
        for _ in range(times):
            await call_entry(tracked)

    before = [sys.getrefcount(o) for o in tracked.objects()]
    run(succeed(1))
    assert [sys.getrefcount(o) for o in tracked.objects()] == before
    run(succeed(300))
    assert [sys.getrefcount(o) for o in tracked.objects()] == before


@pytest.mark.parametrize("call_entry", [
    lambda t: internal.render_to_script_py(code_format="Json", extra=t.text, **t.request()),
    lambda t: internal.log_info(s=t.text),
], ids=["script", "log"])
def test_synchronous_calls_keep_reference_counts(call_entry):
    tracked = Tracked()
    before = [sys.getrefcount(o) for o in tracked.objects()]
    for _ in range(3000):
        call_entry(tracked)
    assert [sys.getrefcount(o) for o in tracked.objects()] == before
