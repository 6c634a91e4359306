"""The request read from real Python objects, through the test-only module `_read_probe`."""

import collections.abc
import dataclasses
import glob
import importlib
import json
import math
import os
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _probe():
    dirs = [os.environ["VORLA_TEST_MODULES"]] if "VORLA_TEST_MODULES" in os.environ else []
    dirs += sorted(glob.glob(str(ROOT / "build" / "*" / "test_modules")), key=os.path.getmtime,
                   reverse=True)
    for d in dirs:
        if glob.glob(os.path.join(d, "_read_probe*.so")):
            sys.path.insert(0, d)
            try:
                return importlib.import_module("_read_probe")
            finally:
                sys.path.remove(d)
    pytest.skip("the test-only module _read_probe is not built", allow_module_level=True)


probe = _probe()

PLOT = {"plot_type": "LayeredPlot", "plot_params": {"layers": []}}

DEFAULTS = {
    "schema_version": "0.1.20", "width": 100, "height": 100, "format": "Raster",
    "device_pixel_ratio": 1.0, "camera_view": None, "aspect_ratio_mode": "Contain",
    "aspect_ratio_alignment_mode": "Center", "view_mode": "2d", "plot_type": "LayeredPlot",
    "plot_params": {"layers": []}, "plot_id": "default_plot", "stores": None,
    "wait_for_store_gets": True, "timeout": None, "cache_enabled": True,
    "svg_compression_enabled": False, "svg_include_document": True, "margin_left": None,
    "margin_right": None, "margin_top": None, "margin_bottom": None, "pickable": False,
    "render_backend": None, "compute_backend": None,
}


def read(**kwds):
    out = probe.render_params(**kwds)
    assert isinstance(out, str), out
    return json.loads(out)


def fail(**kwds):
    out = probe.render_params(**kwds)
    assert isinstance(out, dict), out
    return out


def test_plot_only_reads_defaults_in_fixed_order():
    out = read(**PLOT)
    assert list(out) == list(DEFAULTS)
    assert out == DEFAULTS


@pytest.mark.parametrize("kwds, display", [
    ({"width": 5}, "missing field `plot_type`"),
    ({"plot_type": "LayeredPlot"}, "missing field `plot_params`"),
    ({"plot_params": {"layers": []}}, "missing field `plot_type`"),
    ({"plot_type": "LayeredPlot", "plot_params": {}}, "missing field `layers`"),
    ({"plot_params": [], "plot_type": "LayeredPlot"},
     "invalid length 0, expected struct LayeredPlotRenderParams with 1 element"),
    ({"plot_type": "LayeredPlot", "plot_params": [[], 1]},
     "invalid length 2, expected 1 element in sequence"),
    ({"plot_type": "LayeredPlot", "plot_params": "x"},
     "invalid type: string \"x\", expected struct LayeredPlotRenderParams"),
    ({"plot_type": "LayeredPlot", "plot_params": {"layers": 3}},
     "invalid type: integer `3`, expected a sequence"),
    ({"plot_type": "Layered", "plot_params": {}}, "unknown variant `Layered`, expected `LayeredPlot`"),
    ({"plot_type": 0, "plot_params": {}}, "invalid type: integer `0`, expected string or map"),
    ({"plot_type": {1: None}, "plot_params": {}},
     "invalid value: integer `1`, expected variant index 0 <= i < 1"),
    ({"plot_type": {"LayeredPlot": None, "x": None}, "plot_params": {}},
     "invalid value: map, expected map with a single key"),
    ({"plot_type": {"LayeredPlot": 1}, "plot_params": {}}, "invalid type: integer `1`, expected unit"),
    ({"plot_type": "LayeredPlot", "plot_params": {"layers": [["PointLayer"]]}},
     "invalid length 1, expected struct LayerParams with 2 elements"),
    ({"plot_type": "LayeredPlot", "plot_params": {"layers": [["A", {}, 3]]}},
     "invalid length 3, expected 2 elements in sequence"),
    ({"plot_type": "LayeredPlot", "plot_params": {"layers": [{"layer_type": "A"}]}},
     "missing field `layer_params`"),
    ({"plot_type": "LayeredPlot", "plot_params": {"layers": [{"layer_params": 1}]}},
     "missing field `layer_type`"),
    ({"plot_type": "LayeredPlot",
      "plot_params": {"layers": [{"layer_type": "A", 0: "B", "layer_params": 1}]}},
     "duplicate field `layer_type`"),
    ({"plot_type": "LayeredPlot", "plot_params": {"layers": [{1.5: "A"}]}},
     "invalid type: floating point `1.5`, expected field identifier"),
    ({"plot_type": "LayeredPlot", "plot_params": {"layers": [7]}},
     "invalid type: integer `7`, expected struct LayerParams"),
    ({"plot_type": "LayeredPlot", "plot_params": {"layers": [{"layer_type": 1, "layer_params": 1}]}},
     "invalid type: integer `1`, expected a string"),
    ({"plot_type": "LayeredPlot",
      "plot_params": {"layers": [{"layer_type": "A", "layer_params": {"x": b"raw"}}]}},
     "invalid type: byte array, expected any valid JSON value"),
    ({"plot_type": "LayeredPlot",
      "plot_params": {"layers": [{"layer_type": "A", "layer_params": {1: 2}}]}},
     "invalid type: integer `1`, expected a string key"),
])
def test_plot_failures(kwds, display):
    out = fail(**kwds)
    assert out["kind"] == "Message"
    assert out["display"] == display
    assert out["debug"] == "Message(" + json.dumps(display) + ")"


def test_typed_keys_fail_before_the_plot():
    assert fail(width="x")["kind"] == "PyErr"
    assert fail(plot_type="Nope", format=3)["debug"] == "InvalidEnumType"


@pytest.mark.parametrize("kwds, kind, display", [
    ({"timeout": -1}, "PyErr", "out of range integral type conversion attempted"),
    ({"width": 4294967296}, "PyErr", "out of range integral type conversion attempted"),
    ({"width": 2**70}, "PyErr", "out of range integral type conversion attempted"),
    ({"width": 2.5}, "PyErr", "'float' object cannot be interpreted as an integer"),
    ({"width": None}, "PyErr", "'NoneType' object cannot be interpreted as an integer"),
    ({"device_pixel_ratio": "x"}, "PyErr", "must be real number, not str"),
    ({"plot_id": None}, "UnexpectedType", "unexpected type: 'None' is not an instance of 'str'"),
    ({"plot_id": 5}, "UnexpectedType", "unexpected type: 'int' object is not an instance of 'str'"),
    ({"schema_version": b"x"}, "UnexpectedType",
     "unexpected type: 'bytes' object is not an instance of 'str'"),
    ({"camera_view": [0.0] * 15}, "IncorrectSequenceLength", "expected sequence of length 16, got 15"),
    ({"camera_view": 3}, "UnexpectedType",
     "unexpected type: 'int' object is not an instance of 'Sequence'"),
    ({"format": "raster"}, "Message", "unknown variant `raster`, expected `Raster` or `Vector`"),
    ({"format": {"Raster": 1, "Vector": 1}}, "InvalidLengthEnum",
     "expected tagged enum dict to have exactly 1 key"),
    ({"format": 1}, "InvalidEnumType", "expected either a str or dict for enum"),
    ({"format": None}, "InvalidEnumType", "expected either a str or dict for enum"),
    ({"format": {1: None}}, "DictKeyNotString", "dict keys must have type str"),
    ({"aspect_ratio_mode": "contain"}, "Message",
     "unknown variant `contain`, expected one of `Ignore`, `Contain`, `Cover`"),
    ({"aspect_ratio_alignment_mode": "Middle"}, "Message",
     "unknown variant `Middle`, expected one of `Center`, `Start`, `End`"),
    ({"view_mode": "2D"}, "Message", "unknown variant `2D`, expected `2d` or `3d`"),
    ({"render_backend": "gpu"}, "Message", "unknown variant `gpu`, expected `Gpu` or `Cpu`"),
    ({"stores": []}, "UnexpectedType", "unexpected type: 'list' object is not an instance of 'Mapping'"),
    ({"stores": {1: {}}}, "UnexpectedType", "unexpected type: 'int' object is not an instance of 'str'"),
])
def test_typed_key_failures(kwds, kind, display):
    out = fail(**PLOT, **kwds)
    assert (out["kind"], out["display"]) == (kind, display)


def test_debug_texts():
    assert fail(**PLOT, timeout=-1)["debug"] == (
        "PyErr(PyErr { type: <class 'OverflowError'>, value: OverflowError('out of range integral "
        "type conversion attempted'), traceback: None })")
    assert fail(**PLOT, camera_view=[1.0])["debug"] == "IncorrectSequenceLength { expected: 16, got: 1 }"
    assert fail(**PLOT, plot_id=1)["debug"] == (
        "UnexpectedType(\"'int' object is not an instance of 'str'\")")


def test_python_conversions():
    out = read(**PLOT, width=True, height=7.0.__int__(), pickable="no", cache_enabled=None,
               wait_for_store_gets=0, svg_include_document=[], svg_compression_enabled=[0],
               camera_view=tuple(range(16)), device_pixel_ratio=0.1, timeout=0,
               format={"Vector": 5}, margin_left=1, margin_top=float("nan"),
               margin_right=float("inf"), schema_version=None, render_backend={"Cpu": None})
    assert out["width"] == 1 and out["height"] == 7
    assert out["pickable"] is True and out["svg_compression_enabled"] is True
    assert out["cache_enabled"] is False and out["wait_for_store_gets"] is False
    assert out["svg_include_document"] is False
    assert out["camera_view"] == [float(i) for i in range(16)]
    assert out["format"] == "Vector" and out["render_backend"] == "Cpu"
    assert out["margin_left"] == 1.0 and out["margin_top"] is None and out["margin_right"] is None
    assert out["schema_version"] is None and out["timeout"] == 0
    # Conversions go through Python's own protocols, so numpy scalars and any object's truth work.
    numpy = pytest.importorskip("numpy")
    out = read(**PLOT, width=numpy.uint16(640), device_pixel_ratio=numpy.float32(0.5),
               pickable=Unsupported())
    assert (out["width"], out["device_pixel_ratio"], out["pickable"]) == (640, 0.5, True)
    text = probe.render_params(**PLOT, device_pixel_ratio=0.1)
    assert '"device_pixel_ratio":0.10000000149011612' in text


class Unsupported:
    pass


def test_unknown_keys_are_ignored_but_must_be_plain_data():
    assert read(**PLOT, code_format="Json", made_up=[1, {"a": {2, 3}}, b"x", (None,)]) == DEFAULTS
    out = fail(**PLOT, made_up={"x": [Unsupported()]})
    assert (out["kind"], out["display"]) == ("UnsupportedType", "unsupported type Unsupported")
    assert out["debug"] == 'UnsupportedType("Unsupported")'
    # A value that cannot be buffered fails where it stands, before later keys are read.
    assert fail(made_up=Unsupported(), width="x")["kind"] == "UnsupportedType"
    assert fail(**PLOT, huge=2**64)["display"] == (
        "invalid type: integer `18446744073709551616` as u128, expected any value")
    assert fail(**PLOT, huge=-(2**63) - 1)["display"] == (
        "invalid type: integer `-9223372036854775809` as i128, expected any value")


@pytest.mark.parametrize("value, dump", [
    (255, "U8(integer `255`)"), (256, "U16(integer `256`)"), (2**32, "U64(integer `4294967296`)"),
    (-1, "I8(integer `-1`)"), (-129, "I16(integer `-129`)"), (2**64 - 1, "U64(integer `18446744073709551615`)"),
    (True, "Bool(boolean `true`)"), (None, "Null"), (1.0, "F64(floating point `1.0`)"),
    ((1, "a"), "Seq[U8(integer `1`), Str(string \"a\")]"), (frozenset([3]), "Seq[U8(integer `3`)]"),
    (bytearray(b"ab"), "Bytes(byte array)"), ({1: None}, "Map{U8(integer `1`): Null}"),
    (range(2), "Seq[U8(integer `0`), U8(integer `1`)]"),
])
def test_buffered_forms(value, dump):
    assert probe.buffer(value) == dump


# Lists of numbers are held as one array while read; every element still buffers as it would
# alone, a list that mixes kinds or leaves the 64-bit range goes element by element.
@pytest.mark.parametrize("value, dump", [
    ([0.5, 0.1], "Seq[F64(floating point `0.5`), F64(floating point `0.1`)]"),
    ((0.1, 0.5), "Seq[F64(floating point `0.1`), F64(floating point `0.5`)]"),
    ([float("nan"), -float("inf")], "Seq[F64(floating point `NaN`), F64(floating point `-inf`)]"),
    ([1, -129, 2**63 - 1],
     "Seq[U8(integer `1`), I16(integer `-129`), U64(integer `9223372036854775807`)]"),
    ([1, 2**63], "Seq[U8(integer `1`), U64(integer `9223372036854775808`)]"),
    ([1, True], "Seq[U8(integer `1`), Bool(boolean `true`)]"),
    ([1.5, 2], "Seq[F64(floating point `1.5`), U8(integer `2`)]"),
    ([2, 1.5], "Seq[U8(integer `2`), F64(floating point `1.5`)]"),
])
def test_number_lists_buffer_like_their_elements(value, dump):
    assert probe.buffer(value) == dump


def test_number_lists_fail_where_their_elements_would():
    assert probe.buffer([1, 2**70])["display"] == (
        "invalid type: integer `1180591620717411303424` as u128, expected any value")
    assert probe.buffer([0.5, Unsupported()])["display"] == "unsupported type Unsupported"
    # A list of numbers nests as a list of any other elements: 128 levels of lists are read, 129
    # are refused, whatever the innermost list holds.
    def nested(leaf, depth):
        for _ in range(depth):
            leaf = [leaf]
        return leaf
    outcomes = {leaf: [isinstance(probe.buffer(nested([leaf], d)), dict) for d in (126, 127, 128)]
                for leaf in (1.5, 7, "x")}
    assert outcomes[1.5] == outcomes[7] == outcomes["x"] == [False, False, True]


def test_number_lists_are_written_back_as_given():
    params = {"f": [0.5, 0.1, float("nan"), 1e300], "i": [3, -4, 2**62], "s": [0.25, 1.0]}
    out = read(plot_type="LayeredPlot",
               plot_params={"layers": [{"layer_type": "PointLayer", "layer_params": params}]})
    assert out["plot_params"]["layers"][0]["layer_params"] == {
        "f": [0.5, 0.1, None, 1e300], "i": [3, -4, 2**62], "s": [0.25, 1.0]}


class Frozen(collections.abc.Mapping):
    """A mapping that is not a dict."""

    def __init__(self, **items):
        self._items = dict(items)

    def __getitem__(self, key):
        return self._items[key]

    def __iter__(self):
        return iter(self._items)

    def __len__(self):
        return len(self._items)


@dataclasses.dataclass
class Layer:
    layer_type: str
    layer_params: object


@dataclasses.dataclass
class Plot:
    layers: list


@dataclasses.dataclass
class Request:
    width: int
    plot_type: str
    plot_params: object
    margin_left: float = 2.0


def test_same_request_in_every_form():
    params = {"b": 1, "a": [1.5, float("nan"), None, True, "x", (2, 3)], "s": {4}}
    as_dict = read(width=300, plot_type="LayeredPlot", margin_left=2.0,
                   plot_params={"layers": [{"layer_type": "PointLayer", "layer_params": params}]})
    as_lists = read(plot_params=[[["PointLayer", params]]], margin_left=2, width=300,
                    plot_type={"LayeredPlot": None})
    as_index_keys = read(width=300, plot_type="LayeredPlot", margin_left=2.0,
                         plot_params={0: [{0: "PointLayer", 1: params}]})
    as_dataclass = json.loads(probe.render_params_of(
        Request(300, "LayeredPlot", Plot([Layer("PointLayer", params)]))))
    as_mapping = json.loads(probe.render_params_of(Frozen(
        width=300, plot_type="LayeredPlot", margin_left=2.0,
        plot_params=Frozen(layers=[Frozen(layer_type="PointLayer", layer_params=params)]))))
    for out in (as_lists, as_index_keys, as_dataclass, as_mapping):
        assert out == as_dict
    layer = as_dict["plot_params"]["layers"][0]
    assert list(layer) == ["layer_type", "layer_params"]
    assert list(layer["layer_params"]) == ["b", "a", "s"]
    assert layer["layer_params"]["a"] == [1.5, None, None, True, "x", [2, 3]]


def test_record_sources():
    out = probe.render_params_of([1])
    assert out["display"] == "unexpected type: 'list' object is not an instance of 'Mapping'"
    assert probe.render_params_of({1: 2, **PLOT})["kind"] == "DictKeyNotString"
    broken = Request(1, "LayeredPlot", {"layers": []})
    del broken.__dict__["width"]
    out = probe.render_params_of(broken)
    assert (out["kind"], out["display"]) == ("PyErr", "'width'")
    assert out["debug"].startswith("PyErr(PyErr { type: <class 'KeyError'>, value: KeyError('width')")


def store(**entry):
    return read(**PLOT, stores={"s": entry})["stores"]["s"]


def store_failure(**entry):
    return fail(**PLOT, stores={"s": entry})


def test_store_descriptions():
    local = store(store_type="LocalStore", store_params={"path": "/d", "extra": [1]})
    assert json.dumps(local) == (
        '{"store_type": "LocalStore", "store_params": {"path": "/d"}, "store_extensions": null}')
    assert store(store_params={"path": "/d"}, store_type="LocalStore") == local
    assert store(store_params=["/d"], store_type={"LocalStore": None}, x=1) == local
    http = store(store_type="HttpStore", store_params={"url": "u", "options": {"method": "GET"}})
    assert list(http["store_params"]["options"]) == [
        "method", "headers", "body", "mode", "credentials", "cache", "redirect", "referrer",
        "integrity"]
    assert http["store_params"]["options"]["method"] == "GET"
    assert http["store_params"]["options"]["headers"] is None
    assert store(store_type="MemoryStore", store_params={0: "m"}, store_extensions=[])[
        "store_extensions"] == []
    assert store(store_type="LocalStore", store_params=["/d"], store_extensions=None)[
        "store_extensions"] is None
    ext = store(store_type="LocalStore", store_params=["/d"],
                store_extensions=("ZipAsVirtualZarr", {"Hdf5AsVirtualZarr": 1}))
    assert ext["store_extensions"] == ["ZipAsVirtualZarr", "Hdf5AsVirtualZarr"]
    assert store(store_type="LocalStore", store_params=["/d"], store_extensions={"TiffAsVirtualZarr"})[
        "store_extensions"] == ["TiffAsVirtualZarr"]
    headers = store(store_type="HttpStore",
                    store_params=["u", [None, {"A": "1"}, None, None, None, None, None, None, None]])
    assert headers["store_params"]["options"]["headers"] == {"A": "1"}


# A description may hold secrets: its messages name a value's type, never its text.
@pytest.mark.parametrize("entry, display", [
    ({"store_params": {"path": "/d"}}, "missing field `store_type`"),
    ({"store_type": "LocalStore", "store_params": {"path": "/d", "x": object()}},
     "unsupported type object"),
    ({"store_type": "LocalStore"}, "missing field `store_params`"),
    ({"store_type": "HttpStore", "store_params": {}}, "missing field `url`"),
    ({"store_type": "Disk", "store_params": {}},
     "unknown variant, expected one of `HttpStore`, `LocalStore`, `MemoryStore`"),
    ({"store_type": {3: None}, "store_params": {}},
     "invalid value: integer, expected variant index 0 <= i < 3"),
    ({"store_type": 1, "store_params": {}}, "invalid type: integer, expected string or map"),
    ({"store_type": "HttpStore", "store_params": ["u"]},
     "invalid length 1, expected struct HttpStoreParams with 2 elements"),
    ({"store_type": "HttpStore", "store_params": ["u", None, 1]},
     "invalid length 3, expected 2 elements in sequence"),
    ({"store_type": "LocalStore", "store_params": []},
     "invalid length 0, expected struct LocalStoreParams with 1 element"),
    ({"store_type": "MemoryStore", "store_params": ["a", "b"]},
     "invalid length 2, expected 1 element in sequence"),
    ({"store_type": "MemoryStore", "store_params": 5},
     "invalid type: integer, expected struct MemoryStoreParams"),
    ({"store_type": "HttpStore", "store_params": {"url": "u", "options": [None] * 8}},
     "invalid length 8, expected struct RequestInit with 9 elements"),
    ({"store_type": "HttpStore", "store_params": {"url": "u", "options": [None] * 10}},
     "invalid length 10, expected 9 elements in sequence"),
    ({"store_type": "HttpStore", "store_params": {"url": "u", "options": "GET"}},
     "invalid type: string, expected struct RequestInit"),
    ({"store_type": "LocalStore", "store_params": {"path": "/d", 0: "/e"}}, "duplicate field `path`"),
    ({"store_type": "LocalStore", "store_params": {"path": 1}},
     "invalid type: integer, expected a string"),
    ({"store_type": "LocalStore", "store_params": ["/d"], "store_extensions": ["Zip"]},
     "unknown variant, expected one of `TiffAsVirtualZarr`, `OmeTiffAsVirtualZarr`, "
     "`Hdf5AsVirtualZarr`, `ParquetAsVirtualZarr`, `ZipAsVirtualZarr`"),
])
def test_store_failures(entry, display):
    assert store_failure(**entry)["display"] == display


def test_code_format_reader():
    assert probe.code_format("ScriptBash") == "ScriptBash"
    assert probe.code_format({"Json": 0}) == "Json"
    out = probe.code_format("json")
    assert out["display"] == (
        "unknown variant `json`, expected one of `ExpressionRust`, `ScriptRust`, "
        "`ExpressionPython`, `ScriptPython`, `ExpressionR`, `ScriptR`, `ExpressionJs`, `ScriptJs`, "
        "`ExpressionJsx`, `ScriptReact`, `ScriptHtml`, `ScriptHtmlReact`, `Json`, `ScriptBash`")
    assert probe.code_format(12)["kind"] == "InvalidEnumType"


def test_deep_nesting_fails_without_exhausting_the_stack():
    deep = []
    for _ in range(100000):
        deep = [deep]
    out = fail(**PLOT, made_up=deep)
    assert out["kind"] == "Failure"
    assert out["display"].startswith("made_up[0][0][0]")
    assert out["display"].endswith(": nested deeper than 128 levels")
