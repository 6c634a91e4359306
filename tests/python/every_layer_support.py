"""Every registered layer type with parameters it builds from and draws something with, and the
small stores its store-backed types read; shared by the tests that go over all layer types."""
import warnings

import anndata
import numpy as np
import pandas as pd
import zarr
from ome_zarr.format import FormatV05
from ome_zarr.writer import write_image, write_labels

from layer_support import f32


def write_stores(root):
    """One store of each kind the store-backed types read, each as small as they accept: table
    columns written by zarr, an OME-Zarr image with a label mask, and an AnnData store. Answers
    the directories by the store names the layer parameters below use."""
    table = root / "table.zarr"
    for key, values in {"x": np.array([0.25, 0.75]), "y": np.array([0.25, 0.75]), "z": np.array([-1.0, -1.0]),
                        "codes": np.array([0, 1], np.int64), "counts": np.array([3, 5], np.int64),
                        "values": np.array([0.1, 0.2, 0.2, 0.9], np.float32)}.items():
        zarr.create_array(str(table), name=key, data=values, chunks=(4,))
    names = zarr.create_array(str(table), name="names", shape=(2,), dtype=str, chunks=(2,))
    names[:] = np.array(["a", "b"], dtype=object)

    image = root / "image.zarr"
    group = zarr.open_group(image, mode="w", zarr_format=3)
    write_image(np.full((1, 16, 16), 200, np.uint16), group, axes="cyx", fmt=FormatV05(), scale_factors=(2,),
                storage_options=dict(chunks=(1, 16, 16)))
    mask = np.zeros((16, 16), np.uint32)
    mask[4:12, 4:12] = 3
    write_labels(mask, group, name="cells", axes="yx", fmt=FormatV05(), scaler=None, scale_factors=(2,),
                 storage_options=dict(chunks=(16, 16)))

    cells = root / "cells.zarr"
    obs = pd.DataFrame({"kind": pd.Categorical(["A", "B", "A"])}, index=["c0", "c1", "c2"])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the package's note on its default format
        anndata.AnnData(X=np.array([[1, 0], [2, 3], [0, 1]], np.float32), obs=obs,
                        var=pd.DataFrame(index=["g0", "g1"])).write_zarr(cells)

    return {"registry_table": table, "registry_image": image, "registry_cells": cells}


def uniform_rgb(r, g, b):
    return {"color_mode": "UniformRgb", "color_params": [r, g, b]}


IMAGE_CHANNEL = [{"c_index": 0, "window": [0, 255], "color": [1, 0, 0]}]
# The 16 x 16 image over the plot: by a model matrix for the single-scale layers, by the camera for
# the multiscale ones, which place it at its physical size (a micrometre a pixel, its axes having
# no unit) in metres.
IMAGE_MATRIX = [1 / 16, 0, 0, 0, 0, 1 / 16, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]
SIDE = 16e-6
IMAGE_CAMERA = {"camera_view": [1 / SIDE, 0, 0, 0, 0, 1 / SIDE, 0, 0, 0, 0, 1, 0,
                                 1 / SIDE - 1, 1 / SIDE - 1, 0, 1]}
VIEWS = {"OmeZarrBitmapMultiscaleLayer": IMAGE_CAMERA, "OmeZarrBitmaskMultiscaleLayer": IMAGE_CAMERA}

# All 25 registered types, each with parameters it builds from and draws something with.
LAYER_TYPES = {
    "PointLayer": {"position_x": f32([0.5]), "position_y": f32([0.5]),
                   "point_radius": {"size_mode": "UniformSize", "size_params": 5}},
    "Point3dLayer": {"position_x": f32([0]), "position_y": f32([0]), "position_z": f32([-1]),
                     "point_radius": 5},
    "LineLayer": {"source_position_x": f32([0.1]), "source_position_y": f32([0.5]),
                  "target_position_x": f32([0.9]), "target_position_y": f32([0.5]),
                  "stroke_width": {"size_mode": "UniformSize", "size_params": 3}},
    "RectLayer": {"position_x0": f32([0.2]), "position_y0": f32([0.2]), "position_x1": f32([0.8]),
                  "position_y1": f32([0.8])},
    "BitmapLayer": {"dimension_order": "YXC", "shape": [1, 1, 1], "data": {"dtype": "Uint8", "values": [200]},
                    "channel_settings": [{"window": [0, 255], "color": [1, 0, 0]}]},
    "BitmaskLayer": {"dimension_order": "YXC", "shape": [1, 1, 1], "data": {"dtype": "Uint32", "values": [1]},
                     "channel_settings": [{"fill_color": uniform_rgb(0, 0, 255)}]},
    "TextLayer": {"position_x": f32([0.5]), "position_y": f32([0.5]), "text_vec": ["Wg"], "text_size": 16,
                  "text_size_unit_mode": "Pixels"},
    "CurveLayer": {"filled": True, "commands": [{"type": "move_to", "x": 0.1, "y": 0.1},
                                                {"type": "line_to", "x": 0.9, "y": 0.1},
                                                {"type": "line_to", "x": 0.5, "y": 0.9}, {"type": "close"}]},
    "PolygonLayer": {"filled": True, "polygons": f32([0.1, 0.1, 0.9, 0.1, 0.5, 0.9]),
                     "polygon_offsets": {"dtype": "Uint32", "values": [0, 3]}},
    "BarPlotLayer": {"data_unit_mode_for_identifier_dim": "Pixels", "data_unit_mode_for_quantity_dim": "Data",
                     "orientation": "Vertical", "identifier": ["a", "b"], "quantity": [0.5, 0.9]},
    "AxisLinearLayer": {"position": "Bottom"},
    "AxisBandLayer": {"position": "Left", "domain": ["a", "b"]},
    "HistogramLayer": {"orientation": "Vertical", "data": [0.1, 0.2, 0.2, 0.9], "num_bins": 4},
    "PrecomputedHistogramLayer": {"bin_min": 0, "bin_max": 1, "num_bins": 2, "quantity": [0.5, 0.9]},
    "LegendColormapQuantitativeLayer": {"title": "t", "colormap": "Viridis", "orientation": "Vertical",
                                        "scale": {"domain": [0.0, 1.0], "range": [0.0, 1.0], "clamp": False}},
    "LegendPointSizeQuantitativeLayer": {"title": "t"},
    "ZarrPointLayer": {"store_name": "registry_table", "x_key": "x", "y_key": "y", "color_key": "codes",
                       "point_radius": 5},
    "ZarrPoint3dLayer": {"store_name": "registry_table", "x_key": "x", "y_key": "y", "z_key": "z",
                         "color_key": "codes", "point_radius": 5},
    "ZarrBarPlotLayer": {"store_name": "registry_table", "identifier_key": "names", "quantity_key": "counts"},
    "ZarrHistogramLayer": {"store_name": "registry_table", "data_key": "values", "num_bins": 4},
    "OmeZarrBitmapLayer": {"store_name": "registry_image", "array_path": "s0", "array_shape": [1, 16, 16],
                           "array_dimension_order": "CYX", "channel_settings": IMAGE_CHANNEL,
                           "model_matrix": IMAGE_MATRIX},
    "OmeZarrBitmapMultiscaleLayer": {"store_name": "registry_image", "channel_settings": IMAGE_CHANNEL},
    "OmeZarrBitmaskLayer": {"store_name": "registry_image", "array_path": "labels/cells/s0",
                            "array_shape": [16, 16], "array_dimension_order": "YX",
                            "channel_settings": [{"c_index": 0, "fill_color": uniform_rgb(0, 0, 255)}],
                            "model_matrix": IMAGE_MATRIX},
    "OmeZarrBitmaskMultiscaleLayer": {"store_name": "registry_image", "group_path": "labels/cells",
                                      "channel_settings": [{"c_index": 0, "fill_color": uniform_rgb(0, 0, 255)}]},
    "AdataZarrDotPlotLayer": {"store_name": "registry_cells", "groupby": "kind", "var_names": ["g0", "g1"]},
}

STORE_BACKED = [t for t, params in LAYER_TYPES.items() if "store_name" in params]


def layer_request(layer_type, layer_id="built", **view):
    """A 64 x 48 render request of one layer of `layer_type` with its parameters above."""
    params = {"layer_id": layer_id, **LAYER_TYPES[layer_type]}
    return {"width": 64, "height": 48, "aspect_ratio_mode": "Ignore", "margin_left": 12,
            "margin_bottom": 12, **VIEWS.get(layer_type, {}), **view, "plot_type": "LayeredPlot",
            "plot_params": {"layers": [{"layer_type": layer_type, "layer_params": params}]}}
