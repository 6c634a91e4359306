"""Picks of layers with their own `bounds`, one table over every layer kind that picks: the point is
unprojected in the layer's own plot area, so a layer drawn where the view's area does not reach
still answers there, and a projection that cannot be undone leaves that layer out of the answer
instead of ending the whole pick."""
import uuid

import numpy as np
import pytest
import zarr
from ome_zarr.format import FormatV05
from ome_zarr.scale import Methods
from ome_zarr.writer import write_image, write_labels

import vorla._internal as internal
import vorla.zarr as host
from layer_support import column, f32, layered_plot, run

# A 100 x 100 canvas whose view keeps its left half as a margin, and layers whose own area is the
# whole canvas: screen (10.5, 50.5) lies in the view's margin and at data (0.105, 0.505) for the
# layers. Every element sits there, with a second one far away where nearness decides.
VIEW = {"width": 100, "height": 100, "aspect_ratio_mode": "Ignore", "margin_left": 50, "cache_enabled": False}
OWN = {"margin_left": 0, "margin_right": 0, "margin_top": 0, "margin_bottom": 0}
POINT = (10.5, 50.5)
# Ten by ten pixels whose values tell their place: row y, column x holds 10 y + x. On the unit
# square, data (0.105, 0.505) is column 1 and row 4 from the top: 41.
VALUES = np.fromfunction(lambda y, x: 10 * y + x, (10, 10)).astype("uint32")
TENTH = [0.1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]
# The multiscale layers place level 0 pixels (of no stated unit: micrometres) in metres: this
# camera shows the ten micrometres on the unit square.
TEN_UNITS = [1e5, 0, 0, 0, 0, 1e5, 0, 0, 0, 0, 1, 0, -1 + 1e5, -1 + 1e5, 0, 1]
BOX = [0.05, 0.45, 0.15, 0.45, 0.15, 0.55, 0.05, 0.55]


@pytest.fixture(scope="module")
def stores(tmp_path_factory):
    root = tmp_path_factory.mktemp("own_bounds")
    names = {kind: f"{kind}_{uuid.uuid4().hex}" for kind in ("columns", "ome")}
    cols = root / "columns.zarr"
    for key, values in {"x": np.array([0.1, 0.9], np.float32), "y": np.array([0.5, 0.5], np.float32),
                        "codes": np.array([0, 1], np.int64), "counts": np.array([1, 1], np.int64)}.items():
        zarr.create_array(str(cols), name=key, data=values, chunks=(2,))
    names_array = zarr.create_array(str(cols), name="names", shape=(2,), dtype=str, chunks=(2,))
    names_array[:] = np.array(["a", "b"], dtype=object)
    ome = root / "ome.zarr"
    group = zarr.open_group(str(ome), mode="w", zarr_format=3)
    write_image(VALUES[None], group, axes="cyx", fmt=FormatV05(), scale_factors=(2,), method=Methods.NEAREST,
                storage_options=dict(chunks=(1, 5, 5)))
    write_labels(VALUES, group, name="cells", axes="yx", fmt=FormatV05(), scale_factors=(2,),
                 method=Methods.NEAREST, storage_options=dict(chunks=(5, 5)))
    host.register_directory_store(names["columns"], cols)
    host.register_directory_store(names["ome"], ome)
    yield names
    for name in names.values():
        host.unregister_store(name)


def ome_region(stores, path, shape, order, channels):
    return {"store_name": stores["ome"], "array_path": path, "array_shape": shape, "array_dimension_order": order,
            "channel_settings": channels, "model_matrix": TENTH, "layer_id": "ome"}


IMAGE_CHANNEL = [{"c_index": 0, "window": [0, 100], "color": [1, 0, 0]}]
MASK_CHANNEL = [{"c_index": 0}]
PIXEL = {"x": "1", "y": "4", "channel_0": "41"}
WHOLE_PIXEL = {"array_x": "1", "array_y": "4", "channel_0": "41"}

# layer type, its parameters (from the stores), the camera, the id that answers, what it answers
CASES = [
    ("PointLayer", lambda s: {"position_x": f32([0.1, 0.9]), "position_y": f32([0.5, 0.5])},
     None, "", {"index": "0"}),
    ("LineLayer", lambda s: {"source_position_x": f32([0.1, 0.9]), "source_position_y": f32([0.4, 0.4]),
                             "target_position_x": f32([0.1, 0.9]), "target_position_y": f32([0.6, 0.6])},
     None, "", {"index": "0"}),
    ("RectLayer", lambda s: {"position_x0": f32([0.05, 0.85]), "position_y0": f32([0.45, 0.45]),
                             "position_x1": f32([0.15, 0.95]), "position_y1": f32([0.55, 0.55])},
     None, "", {"index": "0"}),
    ("TextLayer", lambda s: {"text_vec": ["near", "far"], "position_x": f32([0.1, 0.9]),
                             "position_y": f32([0.5, 0.5])},
     None, "", {"index": "0", "text": "near"}),
    ("BitmapLayer", lambda s: {"dimension_order": "YXC", "shape": [10, 10, 1], "model_matrix": TENTH,
                               "data": column(VALUES.ravel(), "Uint32"),
                               "channel_settings": [{"window": [0, 100], "color": [1, 0, 0]}]},
     None, "", PIXEL),
    ("BitmaskLayer", lambda s: {"dimension_order": "YXC", "shape": [10, 10, 1], "model_matrix": TENTH,
                                "data": column(VALUES.ravel(), "Uint32"), "channel_settings": [{}]},
     None, "", PIXEL),
    ("CurveLayer", lambda s: {"filled": True, "commands": [
        {"type": "move_to", "x": 0.05, "y": 0.45}, {"type": "line_to", "x": 0.15, "y": 0.45},
        {"type": "line_to", "x": 0.15, "y": 0.55}, {"type": "line_to", "x": 0.05, "y": 0.55},
        {"type": "close"}]},
     None, "_filled", {}),
    ("PolygonLayer", lambda s: {"filled": True, "polygons": column(BOX + [0.85, 0.45, 0.95, 0.45, 0.95, 0.55]),
                                "polygon_offsets": column([0, 4, 7], "Uint32")},
     None, "_filled", {"index": "0"}),
    ("BarPlotLayer", lambda s: {"data_unit_mode_for_identifier_dim": "Pixels", "data_unit_mode_for_quantity_dim": "Data",
                                "orientation": "Vertical", "identifier": ["a", "b"], "quantity": [1.0, 1.0]},
     None, "", {"index": "0", "identifier": "a"}),
    ("ZarrPointLayer", lambda s: {"store_name": s["columns"], "x_key": "x", "y_key": "y", "color_key": "codes"},
     None, "", {"index": "0"}),
    ("ZarrBarPlotLayer", lambda s: {"store_name": s["columns"], "identifier_key": "names", "quantity_key": "counts"},
     None, "_bar_plot_sublayer", {"index": "0", "identifier": "a"}),
    ("OmeZarrBitmapLayer", lambda s: ome_region(s, "s0", [1, 10, 10], "CYX", IMAGE_CHANNEL),
     None, "", WHOLE_PIXEL),
    ("OmeZarrBitmaskLayer", lambda s: ome_region(s, "labels/cells/s0", [10, 10], "YX", MASK_CHANNEL),
     None, "", WHOLE_PIXEL),
    ("OmeZarrBitmapMultiscaleLayer", lambda s: {"store_name": s["ome"], "channel_settings": IMAGE_CHANNEL},
     TEN_UNITS, "_level0_tile_1_0", WHOLE_PIXEL),
    ("OmeZarrBitmaskMultiscaleLayer", lambda s: {"store_name": s["ome"], "group_path": "labels/cells",
                                                 "channel_settings": MASK_CHANNEL},
     TEN_UNITS, "_level0_tile_1_0", WHOLE_PIXEL),
]


def pick_request(stores, layer_type, params, camera, **view):
    layer = dict(params(stores), layer_id="own", bounds=OWN)
    kwds = {**VIEW, **view, **layered_plot(layer_type, layer)}
    if camera is not None:
        kwds.setdefault("camera_view", camera)
    return kwds


@pytest.mark.parametrize("layer_type, params, camera, suffix, info", CASES, ids=[c[0] for c in CASES])
def test_own_bounds_pick_where_the_views_area_does_not_reach(stores, layer_type, params, camera, suffix, info):
    result = run(internal.pick_py, *POINT, **pick_request(stores, layer_type, params, camera))
    assert result["data_coord"] is None  # the view's own unprojection misses
    [answer] = result["layer_results"]
    assert answer["layer_id"] == "own" + suffix
    assert {k: answer["info"].get(k) for k in info} == info
    # Inside the view's area, the same element answers at its own place in the layer's area too.
    inside = run(internal.pick_py, *POINT, **pick_request(stores, layer_type, params, camera, margin_left=0))
    assert [a["layer_id"] for a in inside["layer_results"]] == ["own" + suffix]


@pytest.mark.parametrize("layer_type, params, camera, suffix, info", CASES, ids=[c[0] for c in CASES])
def test_a_singular_projection_leaves_the_layer_out_instead_of_ending_the_pick(stores, layer_type, params, camera,
                                                                               suffix, info):
    kwds = pick_request(stores, layer_type, params, None, camera_view=[0.0] * 16)
    result = run(internal.pick_py, *POINT, **kwds)
    assert result["data_coord"] is None and result["layer_results"] == []
