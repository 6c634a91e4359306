"""The single-scale OME-Zarr layers seen from Python: regions of images and label masks read from
stores written by ome-zarr and zarr, their geometry, picks in whole-array pixels, data types, slow
stores, failures and the per-thread memo."""
import json
import os
import shutil
import subprocess
import sys
import textwrap
import uuid

import numpy as np
import pytest
import zarr

import vorla._internal as internal
from layer_support import failure_of, pick, render, rgba
from ome_zarr_support import (RED_GREEN, array_metadata, encoded, image_layer, level_path, ome_request, serve,
                              write_fixtures)
from store_support import WatchedStores

UNWRAP = "called `Result::unwrap()` on an `Err` value: Error({}, line: 0, column: 0)"


@pytest.fixture(scope="module")
def fixtures(tmp_path_factory):
    return write_fixtures(tmp_path_factory.mktemp("ome"))


@pytest.fixture
def image(fixtures, request):
    """The CYX image's full-resolution level, served under a name of this test's own."""
    name = "image-" + request.node.name
    return name, serve(name, fixtures["image"]), level_path(fixtures["image"])


@pytest.fixture
def arrays(fixtures, request):
    name = "arrays-" + request.node.name
    return name, serve(name, fixtures["arrays"])


def image_pixels(stores, *layers, width=64, height=48, **view):
    return rgba(render(**ome_request(stores, layers, width, height, **view)), width, height)


# ---- parameters ----------------------------------------------------------------------------------

@pytest.mark.parametrize("order, message", [
    ("", "OmeDimensionOrder must contain X"),
    ("XC", "OmeDimensionOrder must contain Y"),
    ("TCZYXT", "Too many dimensions: 6"),
    ("yxy", "Duplicate dimension 'Y'"),
    ("Y,X", "Invalid dimension character ','"),
])
def test_dimension_order_text_fails_the_parameter_reading(image, order, message):
    _, stores, path = image
    layer = image_layer(path, [2, 48, 64], "CYX", RED_GREEN, array_dimension_order=order)
    assert failure_of(internal.render_py, **ome_request(stores, [layer], 8, 8)).endswith(
        UNWRAP.format(json.dumps(message)))


def test_positional_parameters_read_as_the_keyed_record(image):
    name, stores, path = image
    keyed = image_layer(path, [2, 48, 64], "CYX", RED_GREEN, slice_x=[8, 40], store_name=name)
    positional = [name, path, None, [2, 48, 64], [], "CYX", None, None, keyed["model_matrix"],
                  [8, 40], None, RED_GREEN, None, 1.0, "ome"]
    assert np.array_equal(image_pixels(stores, positional), image_pixels(stores, keyed))
    assert "invalid length 16, expected fewer elements in array" in failure_of(
        internal.render_py, **ome_request(stores, [positional + ["extra"]], 8, 8))


# ---- geometry ------------------------------------------------------------------------------------

def test_region_draws_at_its_place_in_the_whole_image(image):
    _, stores, path = image
    whole = image_pixels(stores, image_layer(path, [2, 48, 64], "CYX", RED_GREEN))
    # The block changes when moved by one row or one column, so a misplaced region cannot match.
    assert not np.array_equal(whole[5:29, 10:37], whole[6:30, 10:37])
    assert not np.array_equal(whole[5:29, 10:37], whole[5:29, 11:38])
    region = image_pixels(stores, image_layer(path, [2, 48, 64], "CYX", RED_GREEN,
                                              slice_x=[10, 37], slice_y=[5, 29])).copy()
    # Row 0 of the array is the top row of the canvas.
    assert np.array_equal(region[5:29, 10:37], whole[5:29, 10:37])
    region[5:29, 10:37] = 0
    assert not region.any()


def test_two_half_regions_render_the_same_pixels_as_one_whole_layer(image):
    _, stores, path = image
    whole = image_layer(path, [2, 48, 64], "CYX", RED_GREEN)
    top = dict(whole, slice_y=[0, 21])
    bottom = dict(whole, slice_y=[21, 48])
    assert np.array_equal(image_pixels(stores, top, bottom), image_pixels(stores, whole))


def test_region_in_svg_is_an_image_of_its_size_at_its_place(image):
    _, stores, path = image
    layer = image_layer(path, [2, 48, 64], "CYX", RED_GREEN, slice_x=[10, 37], slice_y=[5, 29])
    svg = render(**ome_request(stores, [layer], 64, 48, format="Vector",
                               svg_include_document=False))[:-1].decode()
    assert 'height="24"' in svg and 'width="27"' in svg and 'x="10"' in svg and 'y="5"' in svg


def test_xy_order_is_the_transpose_of_yx(image, arrays):
    _, image_stores, path = image
    name, array_stores = arrays
    channel = [RED_GREEN[0]]
    yx = image_pixels(image_stores, image_layer(path, [2, 48, 64], "CYX", channel,
                                                slice_x=[3, 50], slice_y=[7, 40]))
    xy = image_pixels(array_stores, image_layer("xy", [64, 48], "XY", channel,
                                                slice_x=[3, 50], slice_y=[7, 40]))
    assert yx.any() and np.array_equal(xy, yx)


def test_tczyx_reads_only_the_chunks_that_the_region_touches(arrays, monkeypatch):
    name, stores = arrays
    watched = WatchedStores(monkeypatch)
    channels = [{"c_index": 1, "window": [0, 1], "color": [1, 0, 0]},
                {"c_index": 0, "window": [0, 1], "color": [0, 1, 0]}]
    layer = image_layer("tczyx", [3, 2, 4, 32, 32], "TCZYX", channels, target_t=2, target_z=3,
                        slice_x=[16, 32], slice_y=[0, 16])
    request = ome_request(stores, [layer], 32, 32, cache_enabled=False)
    render(**request)
    assert sorted(watched.keys(name)) == ["tczyx/c/2/0/3/0/1", "tczyx/c/2/1/3/0/1",
                                          "tczyx/zarr.json"]
    # Canvas (20.5, 20.5) from the bottom-left is column 20, row 11 from the top.
    info = pick(20.5, 20.5, **request)["layer_results"][0]["info"]
    assert info == {"x": "4", "y": "11", "array_x": "20", "array_y": "11",
                    "channel_0": str(2000000 + 100000 + 30000 + 11 * 100 + 20),
                    "channel_1": str(2000000 + 30000 + 11 * 100 + 20)}


@pytest.mark.parametrize("slice_x, slice_y, screen, expected", [
    (None, None, (12.5, 40.5), (12, 7)),
    ([20, 50], [10, 30], (25.5, 30.5), (25, 17)),
])
def test_pick_answers_the_whole_array_position_and_channel_values(image, slice_x, slice_y, screen,
                                                                   expected):
    _, stores, path = image
    layer = image_layer(path, [2, 48, 64], "CYX", RED_GREEN, slice_x=slice_x, slice_y=slice_y)
    [result] = pick(*screen, **ome_request(stores, [layer], 64, 48))["layer_results"]
    x, y = expected
    x0, y0 = (slice_x or [0])[0], (slice_y or [0])[0]
    assert result == {"layer_id": "ome", "info": {
        "x": str(x - x0), "y": str(y - y0), "array_x": str(x), "array_y": str(y),
        "channel_0": str(encoded(0, y, x)), "channel_1": str(encoded(1, y, x))}}


# ---- data types ----------------------------------------------------------------------------------

@pytest.mark.parametrize("dtype", ["uint8", "uint16", "uint32", "uint64", "int8", "int16", "int32",
                                   "int64", "float32", "float64"])
def test_every_numeric_data_type_renders(arrays, dtype):
    _, stores = arrays
    layer = image_layer("dtype/" + dtype, [4, 4], "YX",
                        [{"c_index": 0, "window": [0, 255], "color": [1, 1, 1]}])
    pixels = image_pixels(stores, layer, width=4, height=4)
    expected = (np.arange(16) * 8).reshape(4, 4).astype(dtype).astype(float)
    assert np.array_equal(pixels[..., 0], np.clip(expected, 0, 255).astype(np.uint8))
    assert (pixels[..., 3] == 255).all()


@pytest.mark.parametrize("dtype", ["float16", "bool"])
def test_other_data_types_are_refused(arrays, dtype):
    _, stores = arrays
    layer = image_layer("dtype/" + dtype, [4, 4], "YX",
                        [{"c_index": 0, "window": [0, 255], "color": [1, 1, 1]}])
    assert failure_of(internal.render_py, **ome_request(stores, [layer], 4, 4)).endswith(
        "Unsupported zarr data type: " + dtype)


# ---- slow stores ---------------------------------------------------------------------------------

@pytest.mark.parametrize("held", ["every key", "one chunk", "the metadata"])
def test_slow_store_gives_up_quietly_then_draws_once_released(image, monkeypatch, held):
    name, stores, path = image
    watched = WatchedStores(monkeypatch)
    watched.hold(name, {"every key": None, "one chunk": path + "/c/1/1/2",
                        "the metadata": path + "/zarr.json"}[held])
    layer = image_layer(path, [2, 48, 64], "CYX", RED_GREEN)
    request = ome_request(stores, [layer], 64, 48, timeout=150)
    result = render(**request)
    assert len(result) == 64 * 48 * 4 + 1 and result[-1] == 1
    assert not any(result[:-1])
    assert pick(10.0, 10.0, **request)["layer_results"] == []
    watched.release()
    assert image_pixels(stores, layer, timeout=150).any()


# ---- failures ------------------------------------------------------------------------------------

# (case, store, layer parameters, message); LEVEL stands for the image's full-resolution path.
LEVEL = "<level>"
CYX = dict(array_shape=[2, 48, 64], array_dimension_order="CYX", array_path=LEVEL)
FAILURES = [
    ("corrupt chunk", "broken", dict(CYX),
     "Zarrs error during OmeZarrBitmapLayer prepare: Codec("),
    ("wrong path", "image", dict(CYX, array_path="nowhere"), "Failed to open array at nowhere: Open("),
    ("channel beyond the C axis", "image", dict(CYX, channel_settings=[dict(RED_GREEN[0], c_index=2)]),
     "Zarrs error during OmeZarrBitmapLayer prepare: Retrieval("),
    ("slice beyond the array", "image", dict(CYX, slice_x=[60, 70]),
     "Zarrs error during OmeZarrBitmapLayer prepare: Retrieval("),
    ("slice ending before its start", "image", dict(CYX, slice_y=[30, 20]),
     "slice_y end (20) is before its start (30)"),
    ("shape without the Y entry", "image", dict(CYX, array_shape=[2]),
     "index out of range: array_dimension_order puts Y at index 1 but array_shape has 1 entries"),
    ("no shape", "image", dict(CYX, array_shape=[]),
     "index out of range: array_dimension_order puts Y at index 1 but array_shape has 0 entries"),
    ("shape without the C entry", "image", dict(CYX, array_shape=[48, 64], array_dimension_order="YXC"),
     "index out of range: array_dimension_order puts C at index 2 but array_shape has 2 entries"),
    ("offset beyond 32 bits", "image", dict(CYX, array_shape=[2, 48, 6000000000],
                                            slice_x=[5000000000, 5000000010]),
     "pixel_offset x (the start of slice_x) (5000000000) does not fit the image layer's 32-bit sizes"),
    ("shape that disagrees with the array", "image", dict(CYX, array_shape=[2, 40, 64], slice_y=[0, 48]),
     "slice_y end (48) lies beyond the 40 rows of array_shape"),
    ("no channels", "image", dict(CYX, channel_settings=[]),
     "channel_settings must contain at least one channel"),
    ("colour above 1", "image", dict(CYX, channel_settings=[dict(RED_GREEN[0], color=[0, 1.5, 0])]),
     "Channel 0 color (0, 1.5, 0) has components outside the range [0.0, 1.0]."),
    ("inline metadata of neither version", "image", dict(CYX, array_metadata={"shape": [1]}),
     UNWRAP.format('"data did not match any variant of untagged enum ArrayMetadata"')),
]


@pytest.mark.parametrize("label, store, params, message", FAILURES, ids=[c[0] for c in FAILURES])
def test_failures_end_the_call_with_their_message(fixtures, image, label, store, params, message):
    name, _, path = image
    stores = serve(name, fixtures[store])
    layer = {"channel_settings": RED_GREEN, **params}
    if layer["array_path"] == LEVEL:
        layer["array_path"] = path
    failure = failure_of(internal.render_py, **ome_request(stores, [layer], 8, 8))
    assert message in failure, (label, failure)


@pytest.mark.parametrize("side, channels, region, message", [
    (20000, 1, {}, "the region of 20000 rows x 20000 columns x 1 channels of array big declares "
                   "400000000 elements"),
    (2 ** 31, 1, {}, "the region of 2147483648 rows x 2147483648 columns x 1 channels of array big "
                     "declares 4611686018427387904 elements"),
    (8192, 2, {}, "the region of 8192 rows x 8192 columns x 2 channels of array big declares "
                  "134217728 elements"),
    # A region that fits is read, however large the array around it.
    (2 ** 31, 1, dict(slice_x=[0, 8], slice_y=[2 ** 31 - 8, 2 ** 31]), None),
])
def test_regions_past_the_largest_data_texture_are_refused_before_any_chunk(
        tmp_path, monkeypatch, side, channels, region, message):
    """Arrays of declared sizes whose chunks were never written: only the metadata is stored."""
    zarr.create_array(str(tmp_path / "declared"), name="big", shape=(2, side, side), dtype="uint8",
                      chunks=(1, 4096, 4096))
    stores = serve("declared-" + uuid.uuid4().hex, tmp_path / "declared")
    watched = WatchedStores(monkeypatch)
    settings = [{"c_index": c, "window": [0, 255], "color": [1, 1, 1]} for c in range(channels)]
    layer = image_layer("big", [2, side, side], "CYX", settings, **region)
    for call in [dict(format="Raster"), dict(format="Vector")]:
        request = ome_request(stores, [layer], 8, 8, **call)
        if message is None:
            render(**request)
            continue
        failure = failure_of(internal.render_py, **request)
        assert "Zarrs error during OmeZarrBitmapLayer prepare: " in failure, failure
        assert message + (", more than a read from a store may hold (67108864, the largest data "
                          "texture: 8192x8192)") in failure
    chunks_read = [key for name in stores for key in watched.keys(name) if "/c/" in key]
    assert chunks_read == [] if message else chunks_read


def test_missing_chunk_reads_as_the_fill_value(fixtures, image):
    name, _, path = image
    stores = serve(name, fixtures["broken"])
    # Chunk (c 1, y 2, x 3) is gone: rows 32-47, columns 48-63 of channel 1 read 0.
    layer = image_layer(path, [2, 48, 64], "CYX", [RED_GREEN[1]], slice_y=[16, 48])
    [result] = pick(60.5, 5.5, **ome_request(stores, [layer], 64, 48))["layer_results"]
    assert result["info"]["channel_0"] == "0" and result["info"]["array_y"] == "42"
    [result] = pick(40.5, 5.5, **ome_request(stores, [layer], 64, 48))["layer_results"]
    assert result["info"]["channel_0"] == str(encoded(1, 42, 40))


def test_inline_metadata_reads_no_metadata_document(fixtures, image, monkeypatch):
    name, stores, path = image
    watched = WatchedStores(monkeypatch)
    layer = image_layer(path, [2, 48, 64], "CYX", RED_GREEN, slice_x=[0, 16], slice_y=[0, 16])
    inline = dict(layer, array_metadata=array_metadata(fixtures["image"] / path))
    assert np.array_equal(image_pixels(stores, inline, cache_enabled=False),
                          image_pixels(stores, layer, cache_enabled=False))
    keys = watched.keys(name)
    assert keys.count(path + "/zarr.json") == 1 and keys.count(path + "/c/0/0/0") == 2


# ---- memo ----------------------------------------------------------------------------------------

MEMO_SCRIPT = """
    import asyncio, json, pathlib, sys
    import vorla._internal as internal
    from ome_zarr_support import image_layer, level_path, ome_request, serve, RED_GREEN
    from store_support import WatchedStores

    first, second = map(pathlib.Path, sys.argv[1:3])
    watched = WatchedStores()
    path = level_path(first)
    layer = image_layer(path, [2, 48, 64], "CYX", RED_GREEN, slice_x=[0, 20], slice_y=[0, 20])
    calls = []

    async def render(request):
        return await internal.render_py(**request)

    def call(stores, layer, **view):
        watched.clear()
        result = asyncio.run(render(ome_request(stores, [layer], 64, 48, **view)))
        calls.append({"keys": sorted(k for _, k in watched.fetched), "sum": sum(result)})

    stores = serve("s", first)
    call(stores, layer)
    call(stores, layer)
    call(stores, layer, cache_enabled=False)
    inline = dict(layer, array_metadata=json.loads((first / path / "zarr.json").read_text()))
    call(stores, inline)
    # A mask over the same region of a channel that the image read shares its memo entry.
    call(stores, dict(layer, channel_settings=[{"c_index": 1}]), layer_type="OmeZarrBitmaskLayer")
    # The name now serves another image, and the request says so.
    call(serve("s", second), layer)
    print(json.dumps(calls))
"""


def test_memo_serves_repeats_on_one_thread_and_not_a_rebound_store(fixtures, tmp_path):
    # A second image under the same name: the same layout, other values.
    second = tmp_path / "second.zarr"
    shutil.copytree(fixtures["image"], second)
    path = level_path(second)
    array = zarr.open_array(second / path, mode="r+")
    array[...] = array[...] // 2
    here = os.path.dirname(__file__)
    env = dict(os.environ, VORLA_WORKER_THREADS="1",
               PYTHONPATH=os.pathsep.join([here] + [p for p in sys.path if p]))
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(MEMO_SCRIPT), str(fixtures["image"]),
                          str(second)], capture_output=True, text=True, timeout=300, env=env)
    assert out.returncode == 0, out.stderr[-4000:]
    first, repeat, uncached, inline, mask, rebound = json.loads(out.stdout.splitlines()[-1])
    chunks = sorted([path + "/c/0/0/0", path + "/c/0/0/1", path + "/c/0/1/0", path + "/c/0/1/1",
                     path + "/c/1/0/0", path + "/c/1/0/1", path + "/c/1/1/0", path + "/c/1/1/1"])
    assert first["keys"] == sorted(chunks + [path + "/zarr.json"])
    assert repeat == {"keys": [path + "/zarr.json"], "sum": first["sum"]}
    assert uncached == first
    assert inline == {"keys": [], "sum": first["sum"]}
    assert mask["keys"] == [path + "/zarr.json"] and mask["sum"] != first["sum"]
    assert rebound["keys"] == first["keys"] and rebound["sum"] != first["sum"]


# ---- label masks ---------------------------------------------------------------------------------

RED_FILL = {"color_mode": "UniformRgb", "color_params": [255, 0, 0]}
# Label 7 is object 6 and label 9 object 8: the criteria keep object 6 only.
ONLY_LABEL_7 = [{"criteria_mode": "Categorical",
                 "criteria_params": {"codes": {"dtype": "Uint8", "values": list(range(9))},
                                     "included_codes": [6]}}]


def mask_layer(fixtures, channels, **params):
    path = "labels/cells/" + level_path(fixtures["image"] / "labels" / "cells")
    return path, image_layer(path, [48, 64], "YX", channels, **params)


def labels():
    out = np.zeros((48, 64), dtype=np.uint32)
    out[4:12, 4:20] = 7
    out[30:40, 40:60] = 9
    return out


def test_mask_fills_its_labels_and_chunks_left_out_read_as_no_object(fixtures, image, monkeypatch):
    name, stores, _ = image
    watched = WatchedStores(monkeypatch)
    path, layer = mask_layer(fixtures, [{"c_index": 0, "fill_color": RED_FILL}])
    pixels = image_pixels(stores, layer, layer_type="OmeZarrBitmaskLayer", cache_enabled=False)
    expected = np.zeros((48, 64, 4), dtype=np.uint8)
    expected[labels() > 0] = [255, 0, 0, 255]
    assert np.array_equal(pixels, expected)
    # Six of the twelve chunks hold labels; the writer left out the others, which were asked for.
    chunks = [k for k in watched.keys(name) if "/c/" in k]
    written = [p for p in (fixtures["image"] / path / "c").rglob("*") if p.is_file()]
    assert len(chunks) == 12 and len(written) == 6


def test_mask_pick_answers_labels_at_whole_array_positions(fixtures, image):
    _, stores, _ = image
    _, layer = mask_layer(fixtures, [{"c_index": 0, "fill_color": RED_FILL,
                                      "filtering_criteria": ONLY_LABEL_7}],
                          slice_x=[8, 64], slice_y=[2, 48])
    request = ome_request(stores, [layer], 64, 48, layer_type="OmeZarrBitmaskLayer")
    # Canvas (10.5, 40.5) from the bottom-left is array column 10, row 7: label 7.
    [kept] = pick(10.5, 40.5, **request)["layer_results"]
    assert kept == {"layer_id": "ome", "info": {"x": "2", "y": "5", "array_x": "10",
                                                "array_y": "7", "channel_0": "7"}}
    # Column 50, row 35 holds label 9, which the criteria leave out.
    [left_out] = pick(50.5, 12.5, **request)["layer_results"]
    assert left_out["info"] == {"x": "42", "y": "33", "array_x": "50", "array_y": "35",
                                "channel_0": "0"}
    pixels = image_pixels(stores, layer, layer_type="OmeZarrBitmaskLayer")
    assert (pixels[4:12, 8:20] == [255, 0, 0, 255]).all()
    assert not (pixels[30:40, 40:60] == [255, 0, 0, 255]).all(axis=-1).any()


def test_mask_parameters_read_with_the_outline_unit(fixtures, image):
    name, stores, _ = image
    path, layer = mask_layer(fixtures, [{"c_index": 0, "fill_color": RED_FILL, "stroked": True,
                                         "stroke_width": {"size_mode": "UniformSize",
                                                          "size_params": 0.5}}],
                             stroke_width_unit_mode="Data")
    render_mask = ome_request(stores, [layer], 64, 48, layer_type="OmeZarrBitmaskLayer")
    assert image_pixels(stores, layer, layer_type="OmeZarrBitmaskLayer").any()
    positional = [name, path, None, [48, 64], [16, 16], "YX", None, None, layer["model_matrix"],
                  None, None, layer["channel_settings"], "Data", None, 1.0, "ome"]
    assert np.array_equal(
        image_pixels(stores, positional, layer_type="OmeZarrBitmaskLayer"),
        rgba(render(**render_mask), 64, 48))
    for params, message in [
        (positional + ["extra"], "invalid length 17, expected fewer elements in array"),
        (dict(layer, stroke_width_unit_mode="Meters"), "unknown variant `Meters`"),
        (dict(layer, channel_settings=[]), "channel_settings must contain at least one channel"),
    ]:
        assert message in failure_of(internal.render_py, **ome_request(
            stores, [params], 8, 8, layer_type="OmeZarrBitmaskLayer"))


def test_mask_failures_name_the_mask_layer(fixtures, image):
    name, _, path = image
    stores = serve(name, fixtures["broken"])
    layer = image_layer(path, [2, 48, 64], "CYX", [{"c_index": 0}])
    assert "Zarrs error during OmeZarrBitmaskLayer prepare: Codec(" in failure_of(
        internal.render_py, **ome_request(stores, [layer], 8, 8, layer_type="OmeZarrBitmaskLayer"))


def test_mask_gives_up_quietly_on_a_slow_store(fixtures, image, monkeypatch):
    name, stores, _ = image
    watched = WatchedStores(monkeypatch)
    watched.hold(name)
    _, layer = mask_layer(fixtures, [{"c_index": 0, "fill_color": RED_FILL}])
    request = ome_request(stores, [layer], 64, 48, layer_type="OmeZarrBitmaskLayer", timeout=100)
    result = render(**request)
    assert result[-1] == 1 and not any(result[:-1])
    assert pick(10.5, 40.5, **request)["layer_results"] == []
