"""Scatter plots in two and three dimensions read from Zarr stores: the radius and opacity derived
from the data and the view, colour codes, store errors and slow stores, memoised loads, and what
the 3-D layer leaves out."""
import re
import uuid

import numpy as np
import pytest
import zarr

import vorla._internal as internal
import vorla.zarr as host
from layer_support import failure_of, layered_plot, pick, render, rgba, run
from store_support import WatchedStores, render_on_one_worker

CATEGORY10 = [(31, 119, 180), (255, 127, 14), (44, 160, 44), (214, 39, 40), (148, 103, 189),
              (140, 86, 75), (227, 119, 194), (127, 127, 127), (188, 189, 34), (23, 190, 207)]


def zarr_store(root, arrays, shards=None):
    """Writes each 1-D array under its name and serves the directory under a fresh store name,
    so that no memo entry of another test can answer for it."""
    name = "points_" + uuid.uuid4().hex
    path = root / name
    write_arrays(path, arrays, shards)
    host.register_directory_store(name, path)
    return name


def write_arrays(path, arrays, shards=None):
    for key, values in arrays.items():
        values = np.asarray(values)
        chunk = max(1, min(len(values), 4096))
        zarr.create_array(str(path), name=key, data=values, chunks=(chunk,),
                          shards=None if shards is None else (shards,))


def layer(store, **params):
    return {"layer_id": "pts", "store_name": store, "x_key": "x", "y_key": "y", "color_key": "codes",
            **params}


def request(layer_type, params, **view):
    return {"width": 100, "height": 100, **view, **layered_plot(layer_type, params)}


CIRCLE = re.compile(r'<circle ([^>]*)/>')
ATTRIBUTE = re.compile(r'([a-z-]+)="([^"]*)"')


def drawn_radius_and_opacity(svg):
    """The one radius and fill opacity of the SVG's circles (an opaque fill writes none)."""
    circles = [dict(ATTRIBUTE.findall(c)) for c in CIRCLE.findall(svg.decode())]
    assert circles
    found = {(float(c["r"]), float(c.get("fill-opacity", 1))) for c in circles}
    assert len(found) == 1, found
    return found.pop()


def spread(n, equal_x=False):
    """n points whose x and y each span 1.0 (x all equal when asked); only the first three pass
    the filter, so the SVG stays small whatever n is."""
    t = np.linspace(0.0, 1.0, n, dtype=np.float32)
    codes = np.ones(n, dtype=np.int64)
    codes[:3] = 0
    return {"x": np.full(n, 0.25, np.float32) if equal_x else t, "y": t[::-1].copy(), "codes": codes}


FIRST_THREE = [{"criteria_mode": "Categorical",
                "criteria_params": {"codes_key": "codes", "included_codes": [0]}}]


@pytest.mark.parametrize("n, equal_x, dpr, radius, opacity", [
    (100, False, 1.0, 2.5, 1.0),
    (10_000, False, 1.0, 2.0, 0.1),
    (100_000, False, 1.0, 2.0, 0.015725491),
    (100, True, 1.0, 2.0, 0.015725491),
    (10_000, False, 2.0, 1.0, 0.1),  # the lower bound is 2 / device_pixel_ratio
])
def test_derived_radius_and_opacity(tmp_path, n, equal_x, dpr, radius, opacity):
    store = zarr_store(tmp_path, spread(n, equal_x))
    svg = render(format="Vector", device_pixel_ratio=dpr,
                 **request("ZarrPointLayer", layer(store, filtering_criteria=FIRST_THREE)))
    assert svg[-1] == 0
    r, o = drawn_radius_and_opacity(svg[:-1])
    assert r == pytest.approx(radius, rel=1e-6)
    assert o == pytest.approx(opacity, rel=1e-6)


@pytest.mark.parametrize("dpr", [0.0, -1.0, float("nan"), 0.1])
def test_pixel_ratio_that_cannot_bound_a_derived_radius_ends_the_call(tmp_path, dpr):
    # Zero, negative and NaN ratios are refused when the request is read, before the layer's rule.
    store = zarr_store(tmp_path, spread(100))
    with pytest.raises((internal.CallFailure, internal.TaskFailure), match="device_pixel_ratio"):
        run(internal.render_py, format="Vector", device_pixel_ratio=dpr,
            **request("ZarrPointLayer", layer(store)))


def test_given_radius_is_used_unchanged_and_opacity_still_derived(tmp_path):
    store = zarr_store(tmp_path, spread(10_000))
    svg = render(format="Vector", device_pixel_ratio=0.1,
                 **request("ZarrPointLayer", layer(store, point_radius=30, filtering_criteria=FIRST_THREE)))
    r, o = drawn_radius_and_opacity(svg[:-1])
    assert (r, o) == (30.0, pytest.approx(0.1, rel=1e-6))


def test_colour_code_keeps_its_low_32_bits(tmp_path):
    store = zarr_store(tmp_path, {"x": np.array([0.5], np.float64), "y": np.array([0.5], np.float64),
                                  "codes": np.array([2**32 + 5], np.int64)})
    image = rgba(render(**request("ZarrPointLayer", layer(store, point_radius=10, point_opacity=1))),
                 100, 100)
    assert tuple(image[50, 50]) == CATEGORY10[5] + (255,)


@pytest.mark.parametrize("layer_type, arrays, params, message", [
    ("ZarrPointLayer", {"codes": np.array([0, 1], np.int32)}, {},
     "Zarrs error during ZarrPointLayer prepare: "),
    ("ZarrPointLayer", {}, {"color_key": None}, "Color key"),
    ("ZarrPointLayer", {}, {"color_key": "missing"}, "missing"),
    ("ZarrPoint3dLayer", {"x": np.array([0, 1], np.float32)}, {},
     "Zarrs error during ZarrPoint3dLayer prepare: "),
    ("ZarrPoint3dLayer", {"codes": np.array([0, 1], np.int16)}, {},
     "Zarrs error during ZarrPoint3dLayer prepare: "),
    ("ZarrPoint3dLayer", {}, {"color_key": None}, "Color key"),
])
def test_store_content_the_layers_refuse(tmp_path, layer_type, arrays, params, message):
    columns = {"x": np.array([0.0, 1.0]), "y": np.array([0.0, 1.0]), "z": np.array([-1.0, -2.0]),
               "codes": np.array([0, 1], np.int64), **arrays}
    store = zarr_store(tmp_path, columns)
    params = {**layer(store, z_key="z"), **params}
    if params["color_key"] is None:
        del params["color_key"]
    assert message in failure_of(internal.render_py, **request(layer_type, params))


def test_float32_positions_are_read_by_the_2d_layer(tmp_path):
    store = zarr_store(tmp_path, {"x": np.array([0.5], np.float32), "y": np.array([0.5], np.float64),
                                  "codes": np.array([2], np.int64)})
    image = rgba(render(**request("ZarrPointLayer", layer(store, point_radius=5, point_opacity=1))),
                 100, 100)
    assert tuple(image[50, 50]) == CATEGORY10[2] + (255,)


@pytest.mark.parametrize("units, message", [
    ({"data_unit_mode_x": "Pixels", "point_radius_unit_mode_x": "Data"},
     "point_radius_unit_mode cannot be 'data' when data_unit_mode is 'pixels'"),
    ({"data_unit_mode_y": "Pixels", "point_radius_unit_mode_y": "Data",
      "point_radius_unit_mode_x": "Data"},
     "point_radius_unit_mode cannot be 'data' when data_unit_mode is 'pixels'"),
    ({"point_radius_unit_mode_x": "Data"}, "must be the same for X and Y axes"),
])
def test_radius_units_are_checked(tmp_path, units, message):
    store = zarr_store(tmp_path, spread(4))
    assert message in failure_of(internal.render_py, **request("ZarrPointLayer", layer(store, **units)))


def test_positional_parameters_read_like_named_ones(tmp_path):
    store = zarr_store(tmp_path, spread(100))
    named = layer(store, filtering_criteria=FIRST_THREE)
    positional = ["pts", None, "Data", "Data", "Pixels", "Pixels", "Circle", None, None, None, store,
                  "x", "y", "codes", [], FIRST_THREE, None, None]
    assert (render(format="Vector", **request("ZarrPointLayer", named))
            == render(format="Vector", **request("ZarrPointLayer", positional)))
    message = failure_of(internal.render_py, **request("ZarrPointLayer", positional + [None]))
    assert "invalid length 19" in message


def test_2d_pick_answers_under_the_layer_id(tmp_path):
    store = zarr_store(tmp_path, {"x": np.array([0.2, 0.8], np.float32), "y": np.array([0.2, 0.8]),
                                  "codes": np.array([0, 1], np.int64)})
    answer = pick(80.0, 80.0, **request("ZarrPointLayer", layer(store)))
    assert answer["layer_results"] == [{"layer_id": "pts", "info": {"index": "1", "x": "0.8", "y": "0.8"}}]


# ---- slow stores ---------------------------------------------------------------------------------

def hold_chunks_by_waiting(monkeypatch):
    """Chunk fetches do not answer; the call's time limit must give up on them."""
    WatchedStores(monkeypatch).hold_chunks()
    return {"timeout": 300}


def hold_shards_as_not_ready(monkeypatch):
    """The host says shard ranges are not ready; a store that does not wait answers "too slow"."""
    status = host.zarr_get_range_from_offset_status
    monkeypatch.setattr(host, "zarr_get_range_from_offset_status",
                        lambda store, key, *a: 0 if "/c/" in key else status(store, key, *a))
    monkeypatch.setattr(host, "zarr_get_range_from_end_status", lambda store, key, *a: 0)
    return {"wait_for_store_gets": False}


@pytest.mark.parametrize("hold", [hold_chunks_by_waiting, hold_shards_as_not_ready])
@pytest.mark.parametrize("layer_type", ["ZarrPointLayer", "ZarrPoint3dLayer"])
def test_held_chunks_give_up_quietly(tmp_path, monkeypatch, hold, layer_type):
    n = 64
    store = zarr_store(tmp_path, {"x": np.linspace(0, 1, n), "y": np.linspace(0, 1, n),
                                  "z": np.full(n, -2.0), "codes": np.zeros(n, np.int64)}, shards=n)
    params = layer(store, z_key="z")
    view = hold(monkeypatch)
    held = render(cache_enabled=False, **view, **request(layer_type, params))
    assert len(held) == 100 * 100 * 4 + 1 and held[-1] == 1
    assert not np.frombuffer(held[:-1], np.uint8).any()  # nothing drawn
    monkeypatch.undo()
    assert render(**view, **request(layer_type, params))[-1] == 0


# ---- memoised loads ------------------------------------------------------------------------------

def test_warm_memo_renders_fully_with_no_fetch_under_a_zero_timeout(tmp_path):
    store = zarr_store(tmp_path, {**spread(50), "unseen": np.zeros(50)})
    params = layer(store, filtering_criteria=FIRST_THREE, selection_criteria=FIRST_THREE)
    cold, warm, other = render_on_one_worker(tmp_path / store, [
        request("ZarrPointLayer", params, width=16, height=16),
        request("ZarrPointLayer", params, width=16, height=16, timeout=0),
        request("ZarrPointLayer", dict(params, y_key="unseen"), width=16, height=16, timeout=0),
    ])
    assert cold["last"] == 0 and cold["fetched"]
    assert warm == {**cold, "fetched": []}
    assert other["last"] == 1  # a column it has not seen cannot load in no time


def test_3d_layer_with_new_keys_under_the_same_id_draws_the_new_arrays(tmp_path):
    n = 4
    store = zarr_store(tmp_path, {"x": np.array([-0.5, -0.4, -0.3, -0.2]), "x2": np.array([0.5, 0.4, 0.3, 0.2]),
                                  "y": np.zeros(n), "z": np.full(n, -2.0), "codes": np.arange(n, dtype=np.int64),
                                  "codes2": np.full(n, 3, np.int64)})
    params = layer(store, z_key="z", point_radius=2)
    moved = dict(params, x_key="x2", color_key="codes2")
    first, second, fresh = render_on_one_worker(tmp_path / store, [
        request("ZarrPoint3dLayer", params, width=32, height=32),
        request("ZarrPoint3dLayer", moved, width=32, height=32),
        request("ZarrPoint3dLayer", moved, width=32, height=32, cache_enabled=False),
    ])
    assert first["pixels"] != fresh["pixels"]
    assert second == {**fresh, "fetched": second["fetched"]}


@pytest.mark.parametrize("layer_type", ["ZarrPointLayer", "ZarrPoint3dLayer"])
def test_store_name_rebound_to_other_data_is_not_served_the_old_values(tmp_path, layer_type):
    n = 3
    write_arrays(tmp_path / "a", {"x": np.array([-0.5, 0.1, 0.3]), "y": np.array([0.2, 0.4, 0.6]),
                                  "z": np.full(n, -2.0), "codes": np.array([0, 1, 2], np.int64)})
    write_arrays(tmp_path / "b", {"x": np.array([0.6, 0.8, 0.9]), "y": np.array([0.1, 0.1, 0.1]),
                                  "z": np.full(n, -3.0), "codes": np.array([3, 3, 3], np.int64)})
    name = "rebound_" + uuid.uuid4().hex
    params = layer(name, z_key="z", point_radius=3, point_opacity=1)

    def described(directory, **view):
        return {**request(layer_type, params, width=32, height=32, **view),
                "stores": {name: {"store_type": "LocalStore", "store_params": {"path": str(tmp_path / directory)}}},
                "_serve": str(tmp_path / directory)}

    first, second, fresh = render_on_one_worker(tmp_path / "a", [
        described("a"), described("b"), described("b", cache_enabled=False)], store_name=name)
    assert first["pixels"] != fresh["pixels"]
    assert second["pixels"] == fresh["pixels"]


# ---- the 3-D layer -------------------------------------------------------------------------------

def test_3d_layer_draws_no_svg_and_answers_no_2d_pick(tmp_path):
    store = zarr_store(tmp_path, {"x": np.array([0.0]), "y": np.array([0.0]), "z": np.array([-1.0]),
                                  "codes": np.array([1], np.int64)})
    params = layer(store, z_key="z", point_radius=4)
    empty = {"width": 100, "height": 100, "plot_type": "LayeredPlot", "plot_params": {"layers": []}}
    assert render(format="Vector", **request("ZarrPoint3dLayer", params)) == render(format="Vector", **empty)
    assert pick(50.0, 50.0, **request("ZarrPoint3dLayer", params))["layer_results"] == []
    image = rgba(render(**request("ZarrPoint3dLayer", params)), 100, 100)
    assert tuple(image[50, 50]) == (245, 133, 24, 255)  # Tableau10 colour 1 at the centre


# ---- declared sizes ------------------------------------------------------------------------------

def declared_store(root, sizes):
    """Arrays whose metadata declare `sizes[key]` elements and whose chunks were never written: a
    few hundred bytes of store."""
    name = "declared_" + uuid.uuid4().hex
    for key, (n, dtype) in sizes.items():
        data_type = np.dtype(dtype) if dtype != "str" else str
        zarr.create_array(str(root / name), name=key, shape=(n,), dtype=data_type,
                          chunks=(min(n, 1 << 20),))
    host.register_directory_store(name, root / name)
    return name


BILLION = 10 ** 9
HUNDRED_MILLION = 10 ** 8


@pytest.mark.parametrize("layer_type, size_of, params", [
    ("ZarrPointLayer", {"x": BILLION}, {}),
    ("ZarrPointLayer", {"y": HUNDRED_MILLION}, {}),
    ("ZarrPointLayer", {"codes": HUNDRED_MILLION}, {}),
    ("ZarrPoint3dLayer", {"z": HUNDRED_MILLION}, {"z_key": "z"}),
    ("ZarrHistogramLayer", {"x": BILLION}, {"data_key": "x", "num_bins": 4}),
    ("ZarrBarPlotLayer", {"names": HUNDRED_MILLION},
     {"identifier_key": "names", "quantity_key": "codes"}),
])
def test_declared_sizes_past_the_largest_data_texture_are_refused_before_any_chunk(
        tmp_path, monkeypatch, layer_type, size_of, params):
    kinds = {"x": "float64", "y": "float64", "z": "float64", "codes": "int64", "names": "str"}
    sizes = {key: (size_of.get(key, 10), kind) for key, kind in kinds.items()}
    store = declared_store(tmp_path, sizes)
    watched = WatchedStores(monkeypatch)
    (key, n), = size_of.items()
    calls = [(internal.render_py, {"format": "Raster"}), (internal.render_py, {"format": "Vector"}),
             (internal.extent_py, {})]
    for function, extra in calls:
        message = failure_of(function, **request(layer_type, {**layer(store), **params}, **extra))
        layer_name = "ZarrBarLayer" if layer_type == "ZarrBarPlotLayer" else layer_type
        assert f"{layer_name} prepare" in message, message
        assert f"array {key} of shape [{n}] declares {n} elements, more than a read from a store " \
               f"may hold (67108864, the largest data texture: 8192x8192)" in message, message
    # The other arrays are read together with it; none of its own chunks is.
    assert not [k for k in watched.keys(store) if k.startswith(f"{key}/c/")]


def test_declared_shapes_over_more_chunks_than_a_read_may_fetch_are_refused_before_any_chunk(
        tmp_path, monkeypatch):
    # A million elements in chunks of 8, none written: each of the 125,000 chunks would be one
    # request to the host, one after another.
    name = "chunky_" + uuid.uuid4().hex
    for key, n, chunk in (("x", 10, 10), ("y", 1_000_000, 8), ("codes", 10, 10)):
        zarr.create_array(str(tmp_path / name), name=key, shape=(n,),
                          dtype="int64" if key == "codes" else "float64", chunks=(chunk,))
    host.register_directory_store(name, tmp_path / name)
    watched = WatchedStores(monkeypatch)
    for extra in ({"format": "Raster"}, {"format": "Vector"}):
        message = failure_of(internal.render_py, **request("ZarrPointLayer", layer(name), **extra))
        assert 'array subset [0..1000000] of array \\"y\\" spans 125000 chunks, more than a ' \
               'read from a store may fetch (66049)' in message, message
    assert not [k for k in watched.keys(name) if k.startswith("y/c/")]
