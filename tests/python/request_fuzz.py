"""Random and mutated requests for every layer type, sent through every entry function.

The parent side (`run_batches`) starts a child interpreter (this file run as a script) for each
batch of cases and reads its progress lines, so a crash shows as the child's death and a hang as
its silence; the case that was running is named by its seed, and `python request_fuzz.py SEED`
replays one case in the foreground.

A case is one request built from a well-formed layer of one type (or several layers), then
mutated at random places: values replaced by other kinds, numbers pushed to their limits or to
NaN and infinities, columns emptied, lengthened, retyped or made to disagree, text made awkward,
structures nested deeply, keys dropped or added. A layer that reads a store reads one of its own,
copied from well-formed stores (written once per run by zarr, ome-zarr and anndata) and often
damaged: metadata with bytes that are not UTF-8, chunks and metadata cut short or with flipped
bits, keys left out, declared shapes far beyond the chunks. Each case goes through render (raster
and SVG), pick, brush, extent and script export. Every call must give a result of its kind or
raise one of the exceptions a caller can handle, with a message, before its deadline
(VORLA_FUZZ_CALL_SECONDS, 20 by default); every SVG must parse as XML.
"""
import atexit
import asyncio
import collections.abc
import dataclasses
import json
import math
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

# No call may outlive this; one that does is a hang finding, and the case goes on with its next call.
CALL_SECONDS = float(os.environ.get("VORLA_FUZZ_CALL_SECONDS", "20"))
# Silence from a child past this is a child that stopped altogether (its event loop blocked): the
# child's own deadline reports a call that does not end.
HANG_SECONDS = max(60.0, 3 * CALL_SECONDS)
# With VORLA_FUZZ_ADDRESS_GIB, each child runs with its address space capped, as a service with a
# memory limit runs: a call that runs out of memory must end, not the process. (Not by default:
# the allocator's per-thread arenas of a child that has made many calls reserve over 3 GiB of
# address space, and the GPU driver's shader compiler ends the process when it cannot map memory.)
# A child whose resident memory passed VORLA_FUZZ_RESIDENT_GIB is a finding of its own: no request
# of a few kilobytes may take that much.
ADDRESS_SPACE_BYTES = int(float(os.environ.get("VORLA_FUZZ_ADDRESS_GIB", "0")) * 2 ** 30)
RESIDENT_BYTES = int(float(os.environ.get("VORLA_FUZZ_RESIDENT_GIB", "2")) * 2 ** 30)

# ---- well-formed layers ---------------------------------------------------------------------------

UNITS = ["Pixels", "Data", "Normalized"]
DTYPES = ["Uint8", "Uint16", "Uint32", "Uint64", "Int8", "Int16", "Int32", "Int64", "Float32",
          "Float64"]
QUANTITATIVE = ["Plasma", "Viridis", "Greys", "Magma", "Jet", "Bone", "Copper"]
CATEGORICAL = ["Accent", "Category10", "Category20", "Tableau10", "Set3"]
CODE_FORMATS = ["ExpressionRust", "ScriptRust", "ExpressionPython", "ScriptPython",
                "ExpressionR", "ScriptR", "ExpressionJs", "ScriptJs", "ExpressionJsx",
                "ScriptReact", "ScriptHtml", "ScriptHtmlReact", "Json", "ScriptBash"]
# Names the request reader knows in one place or another, swapped in where a name is expected.
NAMES = (UNITS + DTYPES + QUANTITATIVE + CATEGORICAL + CODE_FORMATS +
         ["Raster", "Vector", "Ignore", "Contain", "Cover", "Center", "Start", "End", "2d", "3d",
          "Gpu", "Cpu", "Rect", "RangeX", "RangeY", "Polygon", "Square", "Circle", "CXY", "CYX",
          "XCY", "XYC", "YCX", "YXC", "UniformRgb", "InstancedRgb", "InstancedRgbInterleaved",
          "Categorical", "CategoricalCustom", "Quantitative", "UniformSize", "InstancedSize",
          "UniformOpacity", "InstancedOpacity", "LayeredPlot", "MemoryStore", "LocalStore",
          "HttpStore", "Normal", "Italic", "Bold", "MoveTo", "LineTo", "CubicTo", "QuadraticTo",
          "ArcTo", "Top", "Middle", "Bottom", "Alphabetic", "Oblique", "Helvetica", "Courier",
          "Times"])

# Every layer type name the module may register; the ones it does not know are left out by probing.
LAYER_TYPES = [
    "PointLayer", "Point3dLayer", "LineLayer", "RectLayer", "BitmapLayer", "BitmaskLayer",
    "TextLayer", "CurveLayer", "PolygonLayer", "AxisLinearLayer", "AxisBandLayer",
    "BarPlotLayer", "HistogramLayer", "PrecomputedHistogramLayer",
    "LegendColormapQuantitativeLayer", "LegendPointSizeQuantitativeLayer", "ZarrPointLayer",
    "ZarrPoint3dLayer", "ZarrBarPlotLayer", "ZarrHistogramLayer", "OmeZarrBitmapLayer",
    "OmeZarrBitmapMultiscaleLayer", "OmeZarrBitmaskLayer", "OmeZarrBitmaskMultiscaleLayer",
    "AdataZarrDotPlotLayer",
]


def column(rng, n, dtype=None, low=0.0, high=1.0):
    dtype = dtype or rng.choice(["Float32", "Float32", "Float64", "Uint8", "Int32"])
    if dtype.startswith("Float"):
        values = [rng.uniform(low, high) for _ in range(n)]
    else:
        values = [rng.randint(0, 5) for _ in range(n)]
    return {"dtype": dtype, "values": values}


def color_mode(rng, n):
    kind = rng.choice(["UniformRgb", "InstancedRgb", "InstancedRgbInterleaved", "Categorical",
                       "CategoricalCustom", "Quantitative"])
    if kind == "UniformRgb":
        params = [rng.randint(0, 255) for _ in range(3)]
    elif kind == "InstancedRgb":
        params = {k: column(rng, n, "Uint8") for k in ("r_values", "g_values", "b_values")}
    elif kind == "InstancedRgbInterleaved":
        params = {"rgb_values": column(rng, 3 * n, "Uint8")}
    elif kind == "Categorical":
        params = {"codes": column(rng, n, "Int32"), "colormap": rng.choice(CATEGORICAL)}
    elif kind == "CategoricalCustom":
        params = {"values": column(rng, n, "Int32"),
                  "colormap": [[rng.randint(0, 255) for _ in range(3)] for _ in range(4)]}
    else:
        params = {"values": column(rng, n), "colormap": rng.choice(QUANTITATIVE),
                  "reverse": rng.random() < 0.5, "domain": [0.0, 1.0]}
    return {"color_mode": kind, "color_params": params}


def size_mode(rng, n, scale=4.0):
    if rng.random() < 0.5:
        return {"size_mode": "UniformSize", "size_params": rng.uniform(0.5, scale)}
    return {"size_mode": "InstancedSize", "size_params": {"values": column(rng, n, "Float32", 0.5, scale)}}


def opacity_mode(rng, n):
    if rng.random() < 0.5:
        return {"opacity_mode": "UniformOpacity", "opacity_params": rng.random()}
    return {"opacity_mode": "InstancedOpacity", "opacity_params": {"values": column(rng, n, "Float32")}}


def criteria(rng, n):
    if rng.random() < 0.5:
        return {"criteria_mode": "Categorical",
                "criteria_params": {"codes": column(rng, n, "Int32"), "included_codes": [0, 2, 3]}}
    return {"criteria_mode": "Quantitative",
            "criteria_params": {"values": column(rng, n), "min": 0.2, "max": 0.8,
                                "min_exclusive": rng.random() < 0.5,
                                "max_exclusive": rng.random() < 0.5}}


def placement(rng):
    out = {"layer_id": rng.choice(["a", "layer", "x y"]),
           "data_unit_mode_x": rng.choice(UNITS), "data_unit_mode_y": rng.choice(UNITS)}
    if rng.random() < 0.3:
        out["bounds"] = {"margin_left": rng.uniform(0, 10), "margin_top": rng.uniform(0, 10)}
    if rng.random() < 0.3:
        out["model_matrix"] = [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0]
    return out


def width_units(rng, placed):
    """A stroke width unit that the placement allows: data units only on data axes."""
    data = placed["data_unit_mode_x"] == "Data" and placed["data_unit_mode_y"] == "Data"
    return rng.choice(UNITS if data else ["Pixels", "Normalized"])


def emphasis(rng, n, out, point_radius=False):
    if rng.random() < 0.5:
        out["selection_criteria"] = [criteria(rng, n)]
    if rng.random() < 0.3:
        out["filtering_criteria"] = [criteria(rng, n)]
    out.update({"background_fill_color": [190, 190, 190], "background_stroke_color": [9, 9, 9],
                "background_fill_opacity": 0.3, "background_stroke_opacity": 0.5,
                "background_stroke_width": 1.0,
                "enable_background_fill_color": rng.random() < 0.5,
                "enable_background_fill_opacity": rng.random() < 0.5,
                "enable_background_stroke_color": rng.random() < 0.5,
                "enable_background_stroke_opacity": rng.random() < 0.5,
                "enable_background_stroke_width": rng.random() < 0.5})
    if point_radius:
        out["background_point_radius"] = 1.0
        out["enable_background_point_radius"] = rng.random() < 0.5
    return out


def point_layer(rng):
    n = rng.randint(0, 12)
    out = placement(rng)
    radius_units = rng.choice(UNITS)
    out.update({"point_shape_mode": rng.choice(["Circle", "Square"]),
                "point_radius_unit_mode_x": radius_units,
                "point_radius_unit_mode_y": radius_units,
                "point_radius": size_mode(rng, n), "fill_color": color_mode(rng, n),
                "fill_opacity": opacity_mode(rng, n), "stroke_width_unit_mode": width_units(rng, out),
                "stroke_color": color_mode(rng, n), "stroke_opacity": opacity_mode(rng, n),
                "stroke_width": size_mode(rng, n, 2.0),
                "position_x": column(rng, n), "position_y": column(rng, n)})
    return emphasis(rng, n, out, point_radius=True)


def point3d_layer(rng):
    n = rng.randint(0, 12)
    return {"layer_id": "cloud", "point_shape_mode": rng.choice(["Circle", "Square"]),
            "point_radius": rng.uniform(0.5, 5), "fill_color": color_mode(rng, n),
            "position_x": column(rng, n), "position_y": column(rng, n),
            "position_z": column(rng, n)}


def line_layer(rng):
    n = rng.randint(0, 10)
    out = placement(rng)
    out.update({"stroke_width_unit_mode": width_units(rng, out), "stroke_color": color_mode(rng, n),
                "stroke_width": size_mode(rng, n, 3.0), "stroke_opacity": opacity_mode(rng, n),
                "source_position_x": column(rng, n), "source_position_y": column(rng, n),
                "target_position_x": column(rng, n), "target_position_y": column(rng, n)})
    return emphasis(rng, n, out)


def rect_layer(rng):
    n = rng.randint(0, 10)
    out = placement(rng)
    out.update({"stroke_width": size_mode(rng, n, 2.0), "stroke_width_unit_mode": width_units(rng, out),
                "fill_color": color_mode(rng, n), "fill_opacity": opacity_mode(rng, n),
                "stroke_color": color_mode(rng, n), "stroke_opacity": opacity_mode(rng, n),
                "position_x0": column(rng, n), "position_y0": column(rng, n),
                "position_x1": column(rng, n), "position_y1": column(rng, n)})
    return emphasis(rng, n, out)


def bitmap_layer(rng):
    order = rng.choice(["CXY", "CYX", "XCY", "XYC", "YCX", "YXC"])
    sizes = {"C": rng.randint(1, 3), "X": rng.randint(0, 6), "Y": rng.randint(0, 6)}
    shape = [sizes[axis] for axis in order]
    out = placement(rng)
    if rng.random() < 0.3:
        out["pixel_offset"] = [rng.randint(0, 4), rng.randint(0, 4)]
    out.update({"dimension_order": order, "shape": shape, "opacity": rng.random(),
                "channel_settings": [{"window": [0.0, rng.uniform(0.1, 255)],
                                      "color": [rng.random() for _ in range(3)]}
                                     for _ in range(sizes["C"])],
                "data": column(rng, shape[0] * shape[1] * shape[2],
                               rng.choice(DTYPES), 0.0, 255.0)})
    return out


def text_layer(rng):
    n = rng.randint(0, 8)
    out = placement(rng)
    out.update({"text_size": rng.uniform(4, 30), "text_size_unit_mode": "Pixels",
                "text_align_mode": rng.choice(["Start", "Middle", "End"]),
                "text_baseline_mode": rng.choice(["Top", "Middle", "Bottom", "Alphabetic"]),
                "font_weight": rng.choice(["Normal", "Bold"]),
                "font_style": rng.choice(["Normal", "Italic", "Oblique"]),
                "fill_color": color_mode(rng, n), "position_x": column(rng, n),
                "position_y": column(rng, n),
                "text_vec": [rng.choice(["a", "label", "Zürich", "日本", "\U0001F600", "", " ",
                                         "e\u0301", "\u202e", "long " * 20])
                             for _ in range(n)],
                "background_fill_color": [200, 200, 200],
                "enable_background_fill_color": rng.random() < 0.5})
    if rng.random() < 0.5:
        out["text_rotation"] = rng.uniform(-360, 360)
    if rng.random() < 0.7:
        out["font_family"] = rng.choice(["Helvetica", "Courier", "Times", "Symbol", "Arial",
                                         "no such face", ""])
    if rng.random() < 0.3:
        out["selection_criteria"] = [criteria(rng, n)]
    return out


def bar_plot_layer(rng):
    n = rng.randint(0, 8)
    out = {"layer_id": rng.choice(["bars", ""]), "data_unit_mode_for_identifier_dim": rng.choice(UNITS),
           "data_unit_mode_for_quantity_dim": rng.choice(UNITS),
           "orientation": rng.choice(["Vertical", "Horizontal"]),
           "identifier": [rng.choice(["a", "b", "", "日本"]) for _ in range(n)],
           "quantity": [rng.uniform(-2, 5) for _ in range(n + rng.randint(0, 2))]}
    if rng.random() < 0.5:
        out["fill_color"] = color_mode(rng, n)
    for key in ("render_categorical_axis", "render_quantitative_axis"):
        if rng.random() < 0.4:
            out[key] = rng.random() < 0.5
    if rng.random() < 0.3:
        out["bounds"] = {"margin_left": rng.uniform(0, 20), "margin_top": rng.uniform(0, 20)}
    return out


def histogram_layer(rng):
    out = {"layer_id": rng.choice(["h", ""]), "orientation": rng.choice(["Vertical", "Horizontal"]),
           "data": [rng.gauss(0, 3) for _ in range(rng.randint(0, 40))],
           "num_bins": rng.choice([1, 2, 5, 50, 256, 257, 1000])}
    for key in ("data_min", "data_max"):
        if rng.random() < 0.5:
            out[key] = rng.uniform(-5, 5)
    if rng.random() < 0.5:
        out["fill_color"] = [rng.randint(0, 255) for _ in range(3)]
    return out


def precomputed_histogram_layer(rng):
    bins = rng.choice([0, 1, 4, 50])
    out = {"layer_id": rng.choice(["p", ""]), "orientation": rng.choice(["Vertical", "Horizontal"]),
           "bin_min": rng.uniform(-2, 2), "bin_max": rng.uniform(-2, 4), "num_bins": bins,
           "quantity_min": 0.0, "quantity_max": rng.uniform(0, 10),
           "quantity": [rng.uniform(0, 10) for _ in range(rng.randint(0, bins + 2))]}
    if rng.random() < 0.5:
        out["background_quantity"] = [rng.uniform(0, 10) for _ in range(rng.randint(0, bins + 2))]
    if rng.random() < 0.5:
        out["bar_margin"] = rng.uniform(-2, 20)
    for key in ("fill_color", "background_fill_color"):
        if rng.random() < 0.4:
            out[key] = [rng.randint(0, 255) for _ in range(3)]
    return out


def generic_layer(rng):
    """For a layer type without a builder here: the fields the others share, so that a
    constructor meets columns, modes and names it may read."""
    n = rng.randint(0, 8)
    out = placement(rng)
    for key in ("position_x", "position_y", "position_z", "values", "codes", "data", "x", "y",
                "width", "height", "counts", "bins"):
        if rng.random() < 0.5:
            out[key] = column(rng, n)
    for key in ("fill_color", "stroke_color", "text_color", "color"):
        if rng.random() < 0.4:
            out[key] = color_mode(rng, n)
    for key in ("text", "label", "title", "store_name", "path", "font_style", "font_weight"):
        if rng.random() < 0.3:
            out[key] = rng.choice(["a", "Normal", "Bold", "cells", "obs/x", "X"])
    return out


# ---- store-backed layers --------------------------------------------------------------------------

# The store of each kind that the current case reads, by kind ("table", "ome", "adata"); set by
# make_case before the layers are built, so that each case reads a store (and memo entries) of its
# own.
CASE_STORES = {}
TABLE_LENGTH = 20


def write_store_fixtures(root):
    """The well-formed stores that cases copy and damage: a table of 1-D arrays, an OME-Zarr image
    pyramid with a label pyramid, and an AnnData store. Answers {kind: directory}."""
    import warnings
    warnings.filterwarnings("ignore")
    import numpy as np
    import zarr
    root = os.fspath(root)
    table = os.path.join(root, "table.zarr")
    n = TABLE_LENGTH
    t = np.linspace(0.0, 1.0, n)
    arrays = {"x": t, "y": t[::-1].copy(), "z": np.cos(t), "codes": np.arange(n, dtype=np.int64) % 4,
              "values": np.linspace(-2, 5, n, dtype=np.float32), "counts": np.arange(n, dtype=np.int64),
              "sel": (np.arange(n) % 2).astype(np.int64)}
    for key, values in arrays.items():
        zarr.create_array(table, name=key, data=values, chunks=(8,))
    names = zarr.create_array(table, name="names", shape=(n,), dtype=str, chunks=(8,),
                              compressors=None)
    names[:] = np.array([f"n{i}\u00e9" for i in range(n)], dtype=object)

    from ome_zarr.format import FormatV05
    from ome_zarr.writer import write_image, write_labels
    ome = os.path.join(root, "ome.zarr")
    c, y, x = np.meshgrid(np.arange(2), np.arange(24), np.arange(32), indexing="ij")
    group = zarr.open_group(ome, mode="w", zarr_format=3)
    write_image((c * 10000 + y * 100 + x).astype("uint16"), group, axes="cyx", fmt=FormatV05(),
                scale_factors=(2,), storage_options=dict(chunks=(1, 16, 16)))
    labels = np.zeros((24, 32), dtype="uint32")
    labels[2:8, 3:12] = 5
    labels[14:22, 20:30] = 9
    write_labels(labels, group, name="cells", axes="yx", fmt=FormatV05(), scale_factors=(2,),
                 storage_options=dict(chunks=(16, 16)))

    import anndata
    import pandas as pd
    adata = os.path.join(root, "adata.zarr")
    obs = pd.DataFrame({"cell_type": pd.Categorical(["A", "B", "A", "C", None, "B"],
                                                    categories=["A", "B", "C"])},
                       index=[f"cell{i}" for i in range(6)])
    var = pd.DataFrame({"symbol": ["S0", "S1", "S2"]}, index=["g0", "g1", "g2"])
    matrix = np.array([[1, 0, 2], [0, 3, 2], [2, 5, 0], [3, 0, 0], [0, 1, 4], [7, 1, 0]], np.float32)
    anndata.AnnData(X=matrix, obs=obs, var=var).write_zarr(adata, chunks=(6, 1))
    return {"table": table, "ome": ome, "adata": adata}


def read_store(directory):
    """Every file of a store directory as {key: bytes}."""
    out = {}
    for base, _, files in os.walk(directory):
        for f in files:
            path = os.path.join(base, f)
            out[os.path.relpath(path, directory).replace(os.sep, "/")] = open(path, "rb").read()
    return out


def ome_level(store, group=""):
    """The array path of the finest level of the OME-Zarr image (or label) group `group`."""
    meta = json.loads(store[(group + "/" if group else "") + "zarr.json"])
    return (group + "/" if group else "") + meta["attributes"]["ome"]["multiscales"][0]["datasets"][0]["path"]


def table_criteria(rng):
    return [{"criteria_mode": "Categorical",
             "criteria_params": {"codes_key": rng.choice(["sel", "codes"]),
                                 "included_codes": [rng.randint(0, 3)]}}]


def zarr_point_layer(rng):
    out = {"layer_id": "zp", "store_name": CASE_STORES.get("table", "table"), "x_key": "x",
           "y_key": "y", "color_key": "codes"}
    if rng.random() < 0.3:
        out["filtering_criteria"] = table_criteria(rng)
    if rng.random() < 0.3:
        out["selection_criteria"] = table_criteria(rng)
    if rng.random() < 0.3:
        out["point_radius"] = rng.uniform(0.5, 4)
    return out


def zarr_point3d_layer(rng):
    return {**zarr_point_layer(rng), "layer_id": "zp3", "z_key": "z"}


def zarr_bar_plot_layer(rng):
    return {"layer_id": "zb", "store_name": CASE_STORES.get("table", "table"),
            "identifier_key": "names", "quantity_key": "counts",
            "orientation": rng.choice(["Vertical", "Horizontal"])}


def zarr_histogram_layer(rng):
    out = {"layer_id": "zh", "store_name": CASE_STORES.get("table", "table"), "data_key": "values",
           "num_bins": rng.choice([1, 4, 10, 300])}
    if rng.random() < 0.4:
        out["selection_criteria"] = table_criteria(rng)
    return out


def ome_channels(rng, mask):
    if mask:
        return [{"c_index": 0, "fill_color": {"color_mode": "UniformRgb",
                                              "color_params": [rng.randint(0, 255) for _ in range(3)]}}]
    return [{"c_index": c, "window": [0, rng.choice([100, 20000])], "color": [1, c, 0]}
            for c in range(rng.randint(1, 2))]


def ome_region_layer(rng, mask):
    store = FIXTURE_STORES.get("ome", {})
    if mask:
        path, shape, order = ome_level(store, "labels/cells") if store else "", [24, 32], "YX"
    else:
        path, shape, order = ome_level(store) if store else "", [2, 24, 32], "CYX"
    out = {"layer_id": "oz", "store_name": CASE_STORES.get("ome", "ome"), "array_path": path,
           "array_shape": shape, "array_dimension_order": order,
           "channel_settings": ome_channels(rng, mask),
           "model_matrix": [1 / 32, 0, 0, 0, 0, 1 / 24, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]}
    if rng.random() < 0.4:
        x0 = rng.randint(0, 31)
        out["slice_x"] = [x0, rng.randint(x0, 32)]
    if rng.random() < 0.3:
        y0 = rng.randint(0, 23)
        out["slice_y"] = [y0, rng.randint(y0, 24)]
    return out


def ome_multiscale_layer(rng, mask):
    out = {"layer_id": "om", "store_name": CASE_STORES.get("ome", "ome"),
           "channel_settings": ome_channels(rng, mask)}
    if mask:
        out["group_path"] = "labels/cells"
    return out


def adata_dot_plot_layer(rng):
    return {"layer_id": "dp", "store_name": CASE_STORES.get("adata", "adata"), "groupby": "cell_type",
            "var_names": rng.sample(["g0", "g1", "g2", "g9"], rng.randint(1, 3))}


STORE_BUILDERS = {
    "ZarrPointLayer": ("table", zarr_point_layer),
    "ZarrPoint3dLayer": ("table", zarr_point3d_layer),
    "ZarrBarPlotLayer": ("table", zarr_bar_plot_layer),
    "ZarrHistogramLayer": ("table", zarr_histogram_layer),
    "OmeZarrBitmapLayer": ("ome", lambda rng: ome_region_layer(rng, False)),
    "OmeZarrBitmaskLayer": ("ome", lambda rng: ome_region_layer(rng, True)),
    "OmeZarrBitmapMultiscaleLayer": ("ome", lambda rng: ome_multiscale_layer(rng, False)),
    "OmeZarrBitmaskMultiscaleLayer": ("ome", lambda rng: ome_multiscale_layer(rng, True)),
    "AdataZarrDotPlotLayer": ("adata", adata_dot_plot_layer),
}
# The well-formed stores by kind, as {key: bytes}; loaded by `load_store_fixtures`.
FIXTURE_STORES = {}


def load_store_fixtures(directories):
    for kind, directory in directories.items():
        FIXTURE_STORES[kind] = read_store(directory)


# ---- damaged stores -------------------------------------------------------------------------------

BIG_SIZES = [10 ** 3, 10 ** 6, 10 ** 8, 10 ** 9, 20000, 2 ** 31, 2 ** 32 + 1, 2 ** 40, 2 ** 62]


def store_damages(rng, kind):
    """A list of damages to the store of `kind`, each (action, key, arguments), chosen from the
    seed; applied by `damaged_store`."""
    keys = sorted(FIXTURE_STORES[kind])
    metadata = [k for k in keys if k.endswith("zarr.json") or k.endswith(".zattrs")
                or k.endswith(".zarray") or k.endswith(".zgroup")]
    arrays = [k for k in metadata if b'"shape"' in FIXTURE_STORES[kind][k]]
    chunks = [k for k in keys if k not in metadata]
    out = []
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        action = rng.choice(["utf8_tail", "utf8_inside", "truncate", "flip", "shape", "drop",
                             "utf8_chunk"])
        if action in ("utf8_tail", "utf8_inside"):
            out.append((action, rng.choice(metadata), [rng.randint(0x80, 0xFF), rng.random()]))
        elif action == "shape" and arrays:
            out.append((action, rng.choice(arrays), [rng.random(), rng.choice(BIG_SIZES)]))
        elif action == "drop":
            out.append((action, rng.choice(keys), []))
        else:
            key = rng.choice(chunks if chunks and rng.random() < 0.6 else metadata)
            out.append((action, key, [rng.random() for _ in range(8)] + [rng.randint(0x80, 0xFF)]))
    return out


def damaged_store(kind, damages):
    """A copy of the well-formed store of `kind` with `damages` applied."""
    store = dict(FIXTURE_STORES[kind])
    for action, key, args in damages:
        data = store.get(key)
        if data is None:
            continue
        if action == "drop":
            del store[key]
        elif action == "utf8_tail":  # the last two bytes become "}" and a byte no UTF-8 text ends with
            store[key] = data[:-2] + b"}" + bytes([args[0]])
        elif action == "utf8_inside":  # inside a string of the document
            quotes = [i for i, b in enumerate(data) if b == ord('"')] or [0]
            at = quotes[int(args[1] * len(quotes))] + 1
            store[key] = data[:at] + bytes([args[0]]) + data[at:]
        elif action == "truncate":
            store[key] = data[:int(args[0] * len(data))]
        elif action == "flip":
            mutable = bytearray(data)
            for r in args[1:1 + max(1, int(args[0] * 8))]:
                if mutable:
                    mutable[int(r * len(mutable)) % len(mutable)] ^= 1 << int(r * 8 * 997) % 8
            store[key] = bytes(mutable)
        elif action == "utf8_chunk":
            mutable = bytearray(data)
            if mutable:
                mutable[int(args[0] * len(mutable))] = args[-1]
            store[key] = bytes(mutable)
        elif action == "shape":
            try:
                meta = json.loads(data)
                shape = meta["shape"]
                shape[int(args[0] * len(shape)) % len(shape)] = args[1]
                store[key] = json.dumps(meta).encode()
            except (ValueError, KeyError, TypeError, ZeroDivisionError):
                pass
        elif action == "deep":  # the document's attributes nested args[0] levels deep
            try:
                meta = json.loads(data)
                attributes = meta.setdefault("attributes", {}) if "zarr_format" in meta and \
                    meta.get("zarr_format") == 3 else meta
                attributes["deep"] = "@"
                depth = args[0]
                store[key] = json.dumps(meta).replace('"@"', "[" * depth + "]" * depth).encode()
            except (ValueError, KeyError, TypeError, AttributeError):
                pass
        elif action == "chunks":  # one chunk (or inner chunk) far beyond its array
            try:
                meta = json.loads(data)
                grids = [meta["chunk_grid"]["configuration"]["chunk_shape"]]
                for codec in meta.get("codecs", []):
                    if codec.get("name") == "sharding_indexed":
                        grids.append(codec["configuration"]["chunk_shape"])
                grid = grids[int(args[0] * len(grids)) % len(grids)]
                grid[int(args[0] * 997 * len(grid)) % len(grid)] = args[1]
                store[key] = json.dumps(meta).encode()
            except (ValueError, KeyError, TypeError, ZeroDivisionError, AttributeError):
                pass
    return store


BUILDERS = {"PointLayer": point_layer, "Point3dLayer": point3d_layer, "LineLayer": line_layer,
            "RectLayer": rect_layer, "BitmapLayer": bitmap_layer, "TextLayer": text_layer,
            "BarPlotLayer": bar_plot_layer, "HistogramLayer": histogram_layer,
            "PrecomputedHistogramLayer": precomputed_histogram_layer}

# ---- awkward values -------------------------------------------------------------------------------

NUMBERS = [0, -0.0, 1, -1, 0.5, 255, 256, 65535, 65536, 2**31 - 1, 2**31, 2**32 - 1, 2**32,
           2**53 + 1, 2**63 - 1, 2**63, 2**64 - 1, 2**64, -2**63, -2**63 - 1, 10**30, -10**30,
           1e-45, 1e-320, 5e-324, 1.17549435e-38, 3.4028234e38, 3.5e38, 1e300, -1e300,
           float("nan"), float("inf"), float("-inf"), True, False, 1e9, 1e7, 16384, 8193]
TEXTS = ["", " ", "a", "\x00", "nul\x00in", "\ud800", "\udfff lone", "\U0001F600", "é", "e\u0301",
         "\u202e\u2066", "\ufeff", "\uffff", "日本語", "\n\r\t", "\\", "\"'`", "${x}", "$(x)",
         "</script>", "__proto__", "constructor", "%s%n%x", "a" * 10000, "Ünicode" * 300,
         "1e999", "NaN", "-0", "null"]


class Strange:
    """An object of a kind the reader never expects."""


class RaisingFloat(float):
    def __float__(self):
        raise ArithmeticError("no float here")


class RaisingMapping(dict):
    def keys(self):
        raise LookupError("no keys here")

    def items(self):
        raise LookupError("no items here")


class LyingSequence(collections.abc.Sequence):
    """Claims more items than it yields."""
    def __len__(self):
        return 5

    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        return 1.0


class ShiftingMapping(collections.abc.Mapping):
    """A mapping whose keys and lookups disagree."""
    def __init__(self, inner):
        self.inner = inner

    def __getitem__(self, key):
        raise KeyError(key)

    def __iter__(self):
        return iter(list(self.inner) + ["extra"])

    def __len__(self):
        return len(self.inner) + 7


class RaisingIndex(int):
    def __index__(self):
        raise ArithmeticError("no index here")


class FakeDataclass:
    __dataclass_fields__ = {"x": None, "y": None}

    def __init__(self):
        self.x = 1.0


@dataclasses.dataclass
class Point:
    x: object = 1.0
    y: object = float("nan")


def self_containing():
    a = []
    a.append(a)
    b = {}
    b["self"] = b
    return a, b


def odd_object(rng, near=None):
    """Python objects that no JSON request can hold: readers must turn each into an error or a
    value, never follow them into a crash."""
    import numpy as np
    return rng.choice([
        b"bytes", bytearray(b"\x00\x01"), (1, 2), {1, 2}, frozenset(), Strange(), RaisingFloat(1.0),
        RaisingMapping(a=1), 1j, range(3), memoryview(b"ab"), object, print, LyingSequence(),
        ShiftingMapping(near if isinstance(near, dict) else {"a": 1}), RaisingIndex(3),
        FakeDataclass(), Point(), Point(x=[Point()]), self_containing()[0], self_containing()[1],
        np.float32(1.5), np.int64(-3), np.array([1.0, 2.0], dtype=np.float32), np.array([]),
        np.nan, 10 ** 400, -(10 ** 400), "x" * 1_000_000])


def nested(rng, depth, inner=1):
    value = inner
    for _ in range(depth):
        value = [value] if rng.random() < 0.5 else {"k": value}
    return value


def random_value(rng, depth=0):
    kind = rng.randrange(14)
    if kind == 0:
        return rng.choice(NUMBERS)
    if kind == 1:
        return rng.choice(TEXTS)
    if kind == 2:
        return rng.choice(NAMES)
    if kind == 3:
        return None
    if kind == 4 and depth < 3:
        return [random_value(rng, depth + 1) for _ in range(rng.randint(0, 4))]
    if kind == 5 and depth < 3:
        return {rng.choice(TEXTS + NAMES): random_value(rng, depth + 1)
                for _ in range(rng.randint(0, 3))}
    if kind == 6:
        return nested(rng, rng.choice([50, 200, 1000, 5000, 50000]))
    if kind == 7:
        return {"dtype": rng.choice(DTYPES + ["Float16", "", "f32"]),
                "values": [rng.choice(NUMBERS) for _ in range(rng.randint(0, 6))]}
    if kind == 8:
        return odd_object(rng)
    if kind == 9:
        return {rng.choice(NAMES): None}
    if kind == 10:
        return {1: "int key", (1, 2): "tuple key"} if rng.random() < 0.5 else {None: 1}
    if kind == 11:
        return [rng.choice(NUMBERS) for _ in range(rng.choice([0, 1, 2, 3, 16, 17]))]
    if kind == 12:
        return rng.uniform(-1e6, 1e6)
    return rng.randint(-10, 300)


def mutate_column(rng, col):
    col = dict(col)
    choice = rng.randrange(7)
    values = list(col.get("values", [])) if isinstance(col.get("values"), list) else []
    if choice == 0:
        col["values"] = []
    elif choice == 1:
        col["values"] = values + [rng.choice(NUMBERS) for _ in range(rng.randint(1, 5))]
    elif choice == 2:
        col["values"] = values[:max(0, len(values) - rng.randint(1, 3))]
    elif choice == 3:
        col["dtype"] = rng.choice(DTYPES + ["Float16", "Bool", "", 3, None])
    elif choice == 4 and values:
        values[rng.randrange(len(values))] = rng.choice(NUMBERS)
        col["values"] = values
    elif choice == 5:
        col["values"] = [rng.choice(NUMBERS)] * rng.choice([1, 1000, 100000])
    else:
        col.pop(rng.choice(["dtype", "values"]), None)
    return col


# Request keys a mutation may add at the top.
REQUEST_KEYS = ["schema_version", "width", "height", "format", "device_pixel_ratio", "camera_view",
                "aspect_ratio_mode", "aspect_ratio_alignment_mode", "view_mode", "plot_id",
                "stores", "wait_for_store_gets", "timeout", "cache_enabled",
                "svg_compression_enabled", "svg_include_document", "margin_left", "margin_right",
                "margin_top", "margin_bottom", "pickable", "render_backend", "compute_backend"]


def mutate(rng, value, depth=0, soft=None):
    """One mutation somewhere inside `value`; returns the new value (the input is not changed).
    A soft mutation keeps the kind of what it changes (a number stays a number, a column a
    column), so that the request still reads and the change reaches the layers; a hard one
    changes kinds and structure, for the readers."""
    if soft is None:
        soft = rng.random() < 0.7
    if depth > 40:  # inside a deeply nested value: replace rather than walk on
        return random_value(rng)
    if isinstance(value, dict) and value and rng.random() < 0.75:
        value = dict(value)
        if "dtype" in value and "values" in value and rng.random() < 0.5:
            return mutate_column(rng, value)
        key = rng.choice(list(value))
        action = rng.randrange(3, 10) if soft else rng.randrange(10)
        if action == 0:
            del value[key]
        elif action == 1:
            added = rng.choice(REQUEST_KEYS) if depth == 0 else rng.choice(TEXTS + NAMES)
            value[added] = random_value(rng)
        elif action == 2:
            value[key] = random_value(rng)
        else:
            value[key] = mutate(rng, value[key], depth + 1, soft)
        return value
    if isinstance(value, list) and value and rng.random() < 0.75:
        value = list(value)
        action = rng.choice([0, 1, 4, 5, 6, 7]) if soft else rng.randrange(8)
        i = rng.randrange(len(value))
        if action == 0:
            del value[i]
        elif action == 1:
            value.append(value[i])
        elif action == 2:
            value[i] = random_value(rng)
        elif action == 3:
            return tuple(value)
        else:
            value[i] = mutate(rng, value[i], depth + 1, soft)
        return value
    if isinstance(value, bool):
        return not value if soft else rng.choice([0, 1, "true", None])
    if isinstance(value, (int, float)):
        if soft:
            if abs(value) > 1e300:
                return rng.choice(NUMBERS)
            return rng.choice([rng.choice(NUMBERS), -value, value * 1e20, value + 0.5, value - 1])
        return rng.choice([str(value), [value], None, random_value(rng)])
    if isinstance(value, str):
        if soft:
            return rng.choice([rng.choice(TEXTS), rng.choice(NAMES), value + rng.choice(TEXTS)])
        return rng.choice([value.lower(), {value: None}, {value: 1}, [value], random_value(rng)])
    return random_value(rng)


def columns_of(value, path=()):
    """The paths of the columns inside a request."""
    if isinstance(value, dict):
        if "dtype" in value and "values" in value:
            yield path
        for k, v in value.items():
            yield from columns_of(v, path + (k,))
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield from columns_of(v, path + (i,))


def replace_at(value, path, new):
    if not path:
        return new
    copy = dict(value) if isinstance(value, dict) else list(value)
    copy[path[0]] = replace_at(copy[path[0]], path[1:], new)
    return copy


def get_at(value, path):
    for p in path:
        value = value[p]
    return value


def mutate_columns(rng, request):
    """Changes that keep every column well-formed: its length, element type and values (extreme
    ones included) change, so that the request reads and the layers meet the change."""
    paths = list(columns_of(request))
    if not paths:
        return request
    path = rng.choice(paths)
    col = dict(get_at(request, path))
    values = list(col["values"])
    choice = rng.randrange(5)
    if choice == 0:
        values = values[:rng.randint(0, len(values))]
    elif choice == 1:
        values = values + values[:rng.randint(0, len(values))] + [0] * rng.randint(0, 3)
    elif choice == 2:
        col["dtype"] = rng.choice(DTYPES)
        if col["dtype"].startswith(("Uint", "Int")):
            values = [int(v) if isinstance(v, (int, float)) and math.isfinite(v) else 0
                      for v in values]
    else:
        specials = ([float("nan"), float("inf"), float("-inf"), 3.4e38, -3.4e38, 1e-45, -0.0, 1e30]
                    if col.get("dtype", "").startswith("Float") else
                    [0, 1, 127, 255, -1, 2**15 - 1, 2**31 - 1, -2**31, 2**32 - 1])
        for _ in range(rng.randint(1, 3)):
            if values:
                values[rng.randrange(len(values))] = rng.choice(specials)
    col["values"] = values
    return replace_at(request, path, col)


# ---- requests that ask for much work ---------------------------------------------------------------

# The bounds the module sets on counts that size work; shapes below ask for counts just below, at
# and above each, and far beyond, so that every bound refuses in time and everything within it is
# drawn (or refused) in time and memory.
MARKS_BOUND = 8192            # legend steps, histogram bins, bars, bands: the largest canvas side
GLYPH_BOUND = 268435456 // 44  # glyph records of one text layer: the largest GPU buffer
LAYER_BOUND = 256             # layers of one request
NESTING_BOUND = 128           # levels of JSON nesting, in a request or a store's metadata
# Chunk elements around the sizes that matter: 64 MiB beyond the whole array (refused above it),
# the element bound an earlier version had (real images reach past it) and far beyond.
CHUNK_SIZES = [2 ** 23, 2 ** 24, 2 ** 24 + 1, 2 ** 26, 2 ** 26 + 1, 3 * 8192 * 8192, 2 ** 31 - 1]
# The share of cases that ask for much work (VORLA_FUZZ_WORK_SHARE=1 runs only those).
WORK_SHARE = float(os.environ.get("VORLA_FUZZ_WORK_SHARE", "0.06"))
CHEAP_LAYERS = ["PointLayer", "LineLayer", "RectLayer", "TextLayer", "HistogramLayer",
                "BarPlotLayer", "Point3dLayer"]


def near(rng, bound, far=10):
    return rng.choice([bound - 1, bound, bound + 1, bound * far, 2 ** 31 - 1, 2 ** 32 - 1])


def work_shape(rng, request, stores):
    """Changes a well-formed request (and its stores' damages) into one that asks for much work;
    answers the request."""
    layers = request["plot_params"]["layers"]
    shape = rng.choice(["steps", "bins", "categories", "glyphs", "ratio", "layers", "path",
                        "chunks", "nesting", "bounded layers", "store path"])
    if shape == "steps":
        layers.append({"layer_type": "LegendPointSizeQuantitativeLayer",
                       "layer_params": {"layer_id": "legend", "num_steps": near(rng, MARKS_BOUND)}})
    elif shape == "bins":
        kind = rng.choice(["HistogramLayer", "ZarrHistogramLayer"] if "table" in CASE_STORES
                          else ["HistogramLayer"])
        params = histogram_layer(rng) if kind == "HistogramLayer" else zarr_histogram_layer(rng)
        params["num_bins"] = near(rng, MARKS_BOUND)
        layers.append({"layer_type": kind, "layer_params": params})
    elif shape == "categories":  # a list as long as the bound or one longer
        n = MARKS_BOUND + rng.choice([-1, 0, 1])
        names = [str(i) for i in range(n)]
        if rng.random() < 0.5:
            params = {"layer_id": "bands", "position": rng.choice(["Top", "Bottom", "Left"]),
                      "domain": names}
            layers.append({"layer_type": "AxisBandLayer", "layer_params": params})
        else:
            params = bar_plot_layer(rng)
            params.update({"identifier": names, "quantity": [1.0] * n})
            params.pop("fill_color", None)
            layers.append({"layer_type": "BarPlotLayer", "layer_params": params})
    elif shape == "glyphs":
        # Far beyond the bound only: a text at the bound is laid out for seconds.
        n = rng.choice([GLYPH_BOUND + 1, 10 ** 7, rng.randint(1, 100_000)])
        text = rng.choice(["a", "é", "日", "\U0001F600", " "]) * n
        params = text_layer(rng)
        params.update({"text_vec": [text], "position_x": column(rng, 1), "position_y": column(rng, 1)})
        params.pop("fill_color", None)
        params.pop("selection_criteria", None)
        layers.append({"layer_type": "TextLayer", "layer_params": params})
    elif shape == "ratio":
        request["device_pixel_ratio"] = rng.choice(
            [1e6, 1e30, 3.4e38, 1e300, 256.0, 8192.0, 1e-30, 0.0, -1.0, float("nan"),
             float("inf"), float("-inf")])
        if "ome" in CASE_STORES and rng.random() < 0.7:
            layers.append({"layer_type": rng.choice(["OmeZarrBitmapMultiscaleLayer",
                                                     "OmeZarrBitmaskMultiscaleLayer"]),
                           "layer_params": ome_multiscale_layer(rng, rng.random() < 0.5)})
    elif shape == "layers":
        kind = rng.choice(CHEAP_LAYERS)
        count = rng.choice([LAYER_BOUND - 1, LAYER_BOUND, LAYER_BOUND + 1, 10 * LAYER_BOUND])
        one = build_layer(rng, kind)
        layers[:] = [{"layer_type": kind, "layer_params": one}] * count
    elif shape == "path":
        n = rng.choice([10 ** 3, 10 ** 5, 2 * 10 ** 6])
        long = rng.choice(["a/", "/", "é", ".", "%2F"]) * (n // 2)
        target = rng.choice(layers)["layer_params"]
        if not isinstance(target, dict):
            return request
        keys = [k for k in ("array_path", "group_path", "x_key", "data_key", "store_name",
                            "identifier_key", "groupby", "layer_id") if k in target]
        target[rng.choice(keys) if keys else "array_path"] = long
    elif shape == "chunks":
        for kind in list(stores):
            name_kind, damages = stores[kind]
            meta = [k for k, v in FIXTURE_STORES[name_kind].items()
                    if k.endswith("zarr.json") and b'"chunk_grid"' in v]
            if meta:
                damages.append(("chunks", rng.choice(meta), [rng.random(), rng.choice(CHUNK_SIZES)]))
    elif shape == "nesting":  # just within the bound, just beyond, and far beyond
        depth = rng.choice([NESTING_BOUND - 3, NESTING_BOUND - 2, NESTING_BOUND + 1, 20_000, 100_000])
        where = rng.choice(["layer", "plot", "store"] if stores else ["layer", "plot"])
        if where == "layer" and isinstance(layers[0]["layer_params"], dict):
            params = layers[0]["layer_params"]
            params[rng.choice(list(params) + ["deep"])] = nested(rng, depth)
        elif where == "store":
            name_kind, damages = stores[rng.choice(list(stores))]
            meta = [k for k in FIXTURE_STORES[name_kind] if k.endswith(("zarr.json", ".zattrs"))]
            damages.append(("deep", rng.choice(meta), [depth]))
        else:
            request["plot_params"]["deep"] = nested(rng, depth)
    elif shape == "bounded layers":  # many layers, each at its own bound, sharing their values
        kind = rng.choice(["LegendPointSizeQuantitativeLayer", "HistogramLayer", "AxisBandLayer",
                           "BarPlotLayer", "TextLayer"])
        names = [str(i) for i in range(MARKS_BOUND)]
        one = {"LegendPointSizeQuantitativeLayer": {"layer_id": "lg", "num_steps": MARKS_BOUND},
               "HistogramLayer": {"layer_id": "h", "orientation": "Vertical", "data": [0.0, 1.0, 2.0],
                                  "num_bins": MARKS_BOUND},
               "AxisBandLayer": {"layer_id": "a", "position": "Bottom", "domain": names},
               "BarPlotLayer": {"layer_id": "b", "orientation": "Vertical", "identifier": names,
                                "quantity": [1.0] * MARKS_BOUND},
               "TextLayer": {"layer_id": "t", "position_x": column(rng, 1, "Float32"),
                             "position_y": column(rng, 1, "Float32"),
                             "text_vec": [rng.choice(["a", "é"]) * GLYPH_BOUND]}}[kind]
        count = rng.choice([2, 16, LAYER_BOUND, LAYER_BOUND + 1, 1000])
        layers[:] = [{"layer_type": kind, "layer_params": one}] * count
        request["format"] = rng.choice(["Raster", "Vector"])
    elif shape == "store path":  # a described directory beyond the system's path limit
        n = rng.choice([5000, 300_000, 800_000])
        request["stores"] = {"described": {"store_type": "LocalStore", "store_params": {
            "path": "/" + rng.choice(["a/", "é", "./", "%2F"]) * (n // 2)}}}
        for layer in layers:
            if isinstance(layer["layer_params"], dict) and "store_name" in layer["layer_params"]:
                layer["layer_params"]["store_name"] = "described"
    return request


# ---- requests -------------------------------------------------------------------------------------

def build_layer(rng, layer_type):
    if layer_type in STORE_BUILDERS and FIXTURE_STORES:
        return STORE_BUILDERS[layer_type][1](rng)
    return BUILDERS.get(layer_type, generic_layer)(rng)


def base_request(rng, layer_types):
    layers = [{"layer_type": t, "layer_params": build_layer(rng, t)} for t in layer_types]
    request = {"plot_type": "LayeredPlot", "plot_params": {"layers": layers},
               "width": rng.choice([1, 7, 16, 33, 64]), "height": rng.choice([1, 9, 16, 40]),
               "plot_id": "p"}
    for key in ("margin_left", "margin_right", "margin_top", "margin_bottom"):
        if rng.random() < 0.3:
            request[key] = rng.uniform(0, 8)
    if rng.random() < 0.3:
        request["camera_view"] = [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0]
    if rng.random() < 0.2:
        request["aspect_ratio_mode"] = rng.choice(["Ignore", "Contain", "Cover"])
    if rng.random() < 0.1:
        request["stores"] = {"s": {"store_type": "MemoryStore", "store_params": {"message": "m"}}}
    if rng.random() < 0.1:
        request["timeout"] = rng.choice([0, 1, 1000])
    if rng.random() < 0.1:
        request["svg_compression_enabled"] = True
    return request


def make_case(seed, layer_types):
    """The request and the arguments of the other calls of one case, all from the seed."""
    rng = random.Random(seed)
    types = [rng.choice(layer_types)] if rng.random() < 0.85 else \
        [rng.choice(layer_types) for _ in range(rng.randint(2, 4))]
    kinds = sorted({STORE_BUILDERS[t][0] for t in types if t in STORE_BUILDERS} if FIXTURE_STORES
                   else set())
    CASE_STORES.clear()
    CASE_STORES.update({kind: f"fuzz-{kind}-{seed}" for kind in kinds})
    # Most cases damage their stores; the rest read them as written, so that the layers' drawing
    # and picking are reached too.
    stores = {CASE_STORES[kind]: (kind, store_damages(rng, kind) if rng.random() < 0.7 else [])
              for kind in kinds}
    request = base_request(rng, types)
    if rng.random() < WORK_SHARE:
        request = work_shape(rng, request, stores)
    elif rng.random() < 0.4:
        for _ in range(rng.randint(1, 4)):
            request = mutate_columns(rng, request)
    else:
        for _ in range(rng.choice([0, 1, 1, 1, 2, 2, 3, 5])):
            request = mutate(rng, request)
    if not isinstance(request, dict) or not all(isinstance(k, str) for k in request):
        request = {"plot_params": request}
    # Raster calls keep to small canvases, so that each case costs milliseconds: a large size
    # that a raster call accepts becomes 16 there (sizes it refuses stay, and so do all sizes in
    # the other calls, where nothing is allocated for them).
    raster = dict(request)
    for key in ("width", "height"):
        v = raster.get(key)
        if isinstance(v, (int, float)) and not isinstance(v, bool) and 256 < v <= 8192:
            raster[key] = 16
    brush = {"screen_vertices": [{"x": rng.uniform(-5, 70), "y": rng.uniform(-5, 50)}
                                 for _ in range(rng.choice([0, 1, 2, 3, 5]))],
             "brush_units_mode_x": rng.choice(UNITS), "brush_units_mode_y": rng.choice(UNITS),
             "brush_mode": rng.choice(["Rect", "RangeX", "RangeY", "Polygon"])}
    for _ in range(rng.choice([0, 0, 1, 2])):
        brush = mutate(rng, brush)
    pick_at = [rng.choice([rng.uniform(-5, 70), rng.choice(NUMBERS)]) for _ in range(2)]
    if rng.random() < 0.05:
        pick_at[rng.randrange(2)] = random_value(rng)
    code_format = rng.choice(CODE_FORMATS) if rng.random() < 0.9 else random_value(rng)
    return {"request": request, "raster": raster, "brush": brush, "pick_at": pick_at,
            "code_format": code_format, "stores": stores}


# ---- running a case (child side) ------------------------------------------------------------------

def outcome_problem(name, result=None, error=None, internal=None):
    """None when the outcome is a result of the call's kind or a handled failure, else the text
    of what is wrong."""
    if error is not None:
        allowed = (internal.CallFailure, internal.TaskFailure, TypeError, ValueError,
                   OverflowError, RecursionError)
        if name == "script" and type(error) is Exception:
            allowed = (Exception,)
        if not isinstance(error, allowed):
            return f"{name} raised {type(error).__name__}: {error!s:.300}"
        if not str(error).strip():
            return f"{name} raised {type(error).__name__} without a message"
        return None
    kinds = {"raster": bytes, "vector": bytes, "pick": dict, "brush": dict, "extent": dict,
             "script": str}
    if not isinstance(result, kinds[name]):
        return f"{name} gave {type(result).__name__}"
    if name in ("raster", "vector") and (not result or result[-1] not in (0, 1)):
        return f"{name} gave bytes without the time-out byte"
    if name == "vector":
        return document_problem(result[:-1])
    return None


def document_problem(body):
    """None when the vector answer is a well-formed XML document, else what is wrong with it."""
    # Every document starts with its element; compressed output (asked for by any value the
    # reader takes as true) does not.
    if not body.startswith(b"<"):
        from lzstring import LZString
        units = "".join(chr(int.from_bytes(body[i:i + 2], "big")) for i in range(0, len(body), 2))
        text = LZString().decompress(units)
        if text is None:
            return "vector gave compressed bytes that do not decompress"
        try:  # the decompressed text is UTF-16 code units: pairs join into one character
            body = text.encode("utf-16-le", "surrogatepass").decode("utf-16-le").encode()
        except UnicodeError as error:
            return f"vector gave a compressed document with a lone surrogate: {error}"
    try:
        ET.fromstring(body)
    except ET.ParseError as error:
        line, column = error.position
        lines = body.split(b"\n")
        near = lines[line - 1][max(0, column - 60):column + 60] if 0 < line <= len(lines) else b""
        return f"vector gave a document that XML cannot parse: {error}; near {near!r}"
    return None


class Hang(str):
    """The text of a call that outlived its deadline."""


async def run_case(case, internal, report):
    """The problems of one case's calls: texts, and `Hang` texts for calls past their deadline."""
    request = case["request"]
    import vorla.zarr as host
    for name, (kind, damages) in case.get("stores", {}).items():
        host.register_mapping_store(name, damaged_store(kind, damages))

    async def call(name, function, *args, **kwds):
        report(f"CALL {name}")
        try:
            task = asyncio.ensure_future(function(*args, **kwds))
            # Not wait_for: it would wait for the cancelled call to finish, and a call that never
            # ends never finishes that either.
            done, _ = await asyncio.wait({task}, timeout=CALL_SECONDS)
            if not done:
                task.cancel()
                report(f"OUTCOME {name} deadline")
                return Hang(f"{name} outlived its deadline of {CALL_SECONDS:g} s")
            result = task.result()
        except BaseException as error:  # CallFailure is a BaseException
            if isinstance(error, (KeyboardInterrupt, SystemExit, asyncio.CancelledError)):
                raise
            report(f"OUTCOME {name} {type(error).__name__}")
            return outcome_problem(name, error=error, internal=internal)
        report(f"OUTCOME {name} result")
        return outcome_problem(name, result=result, internal=internal)

    async def script():
        return internal.render_to_script_py(code_format=case["code_format"], **request)

    try:
        problems = [
            await call("raster", internal.render_py, **{**case["raster"], "format": "Raster"}),
            await call("vector", internal.render_py, **{**request, "format": "Vector"}),
            await call("pick", internal.pick_py, *case["pick_at"], **request),
            await call("brush", internal.brush_py, case["brush"], **request),
            await call("extent", internal.extent_py, **request),
            await call("script", script),
        ]
    finally:
        for name in case.get("stores", {}):
            host.unregister_store(name)
    # What was done to the stores, so that a finding can be told apart without a replay.
    damage = "; ".join(f"{kind} store: " + ", ".join(f"{action} {key}" for action, key, _ in damages)
                       for kind, damages in case.get("stores", {}).values() if damages)
    return [type(p)(f"{p} (damaged {damage})") if damage else p for p in problems if p]


def child_main(first, count, stop_at, layer_types, fixtures):
    import faulthandler
    import signal
    faulthandler.register(signal.SIGUSR1, all_threads=True)  # the parent asks on a hang
    import vorla._internal as internal
    load_store_fixtures(fixtures)

    def report(line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    async def main():
        for seed in range(first, first + count):
            # A child always runs its first case: on a loaded machine starting it can take the
            # whole of a short budget, and a run of no cases tests nothing.
            if seed > first and time.time() > stop_at:
                break
            report(f"CASE {seed}")
            try:
                case = make_case(seed, layer_types)
            except Exception as error:  # a fault of this generator, reported as a finding
                report(f"PROBLEM {seed} {json.dumps(f'generator: {error!r:.300}')}")
            else:
                for problem in await run_case(case, internal, report):
                    word = "HANG" if isinstance(problem, Hang) else "PROBLEM"
                    report(f"{word} {seed} {json.dumps(problem)}")
            report(f"DONE {seed}")

    asyncio.run(main())
    report("END")


# ---- the parent side ------------------------------------------------------------------------------

def registered_layer_types():
    """The names of LAYER_TYPES that the module knows, asked in a child process."""
    code = ("import asyncio, json, vorla._internal as m\n"
            "async def probe(t):\n"
            "    try:\n"
            "        await m.extent_py(plot_type='LayeredPlot', plot_params={'layers': "
            "[{'layer_type': t, 'layer_params': {}}]})\n"
            "    except BaseException as e:\n"
            "        return 'Unknown layer type' not in str(e)\n"
            "    return True\n"
            "async def main():\n"
            f"    return [t for t in {LAYER_TYPES!r} if await probe(t)]\n"
            "print(json.dumps(asyncio.run(main())))\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120, check=True)
    return json.loads(done.stdout)


def stacks_of(pid, python_ready):
    """Where a silent child is: its native stacks when gdb is there, and its Python stacks
    (written to its stderr on SIGUSR1 once it has set that up)."""
    where = ""
    if shutil.which("gdb") is not None:
        done = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 30"],
                              capture_output=True, text=True, timeout=120)
        where = done.stdout[-6000:]
    if python_ready:
        os.kill(pid, signal.SIGUSR1)
        time.sleep(1)
    return where


_FIXTURES = {}


def cap_address_space():
    import resource
    if ADDRESS_SPACE_BYTES > 0:
        resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE_BYTES, ADDRESS_SPACE_BYTES))


def store_fixtures():
    """The directories of the well-formed stores, written once per process."""
    if not _FIXTURES:
        where = tempfile.mkdtemp(prefix="vorla-fuzz-stores-")
        # The child processes read them until the run ends: they go when this process does.
        atexit.register(shutil.rmtree, where, ignore_errors=True)
        _FIXTURES.update(write_store_fixtures(where))
    return dict(_FIXTURES)


def run_batches(layer_types, first_seed, budget_seconds, batch=100, max_cases=None):
    """Runs cases from `first_seed` on, up to `batch` per child process, until the budget is
    spent (a child starts no case but its first after the end of the budget).
    Returns (cases run, findings, outcomes): each finding a dict with the seed, the kind ("crash",
    "hang", "problem", "memory": the first seed of a child that took too much memory) and a
    description; outcomes counts "call outcome" pairs, so that a run
    shows how many calls got past the reading of their arguments."""
    fixtures = store_fixtures() if any(t in STORE_BUILDERS for t in layer_types) else {}
    findings = []
    outcomes = {}
    seed = first_seed
    deadline = time.time() + budget_seconds
    cases = 0
    while time.time() < deadline and (max_cases is None or cases < max_cases):
        count = batch if max_cases is None else min(batch, max_cases - cases)
        # The log lines of failing calls go to a file: a pipe nobody reads would fill and stop
        # the child.
        errors = tempfile.TemporaryFile()
        child = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--child", str(seed), str(count),
             repr(deadline), json.dumps(layer_types), json.dumps(fixtures)],
            stdout=subprocess.PIPE, stderr=errors, bufsize=0, preexec_fn=cap_address_space)
        first_of_child = seed
        current, last_call, finished, hung, last_done = None, None, False, False, None
        pending = b""
        while True:
            # Unbuffered reads: a line must not wait in a buffer while select() sees nothing new.
            ready, _, _ = select.select([child.stdout], [], [], HANG_SECONDS)
            if not ready:
                where = stacks_of(child.pid, current is not None)
                child.kill()
                child.wait()
                hung = True
                findings.append({"seed": current, "kind": "hang",
                                 "what": f"silent for {HANG_SECONDS} s in {last_call}\n{where}"})
                break
            chunk = os.read(child.stdout.fileno(), 65536)
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                word, _, rest = line.decode().partition(" ")
                if word == "CASE":
                    current, last_call = int(rest), None
                elif word == "CALL":
                    last_call = rest
                elif word == "OUTCOME":
                    outcomes[rest] = outcomes.get(rest, 0) + 1
                elif word == "DONE":
                    cases += 1
                    current, last_done = None, int(rest)
                elif word in ("PROBLEM", "HANG"):
                    s, _, text = rest.partition(" ")
                    findings.append({"seed": int(s), "kind": word.lower(), "what": json.loads(text)})
                elif word == "END":
                    finished = True
        if hung:
            code = child.returncode
        else:
            _, status, usage = os.wait4(child.pid, 0)
            code = child.returncode = os.waitstatus_to_exitcode(status)
            if usage.ru_maxrss * 1024 > RESIDENT_BYTES:
                findings.append({"seed": first_of_child, "kind": "memory",
                                 "what": f"the child of seeds {first_of_child} to {last_done} "
                                         f"reached {usage.ru_maxrss // 1024} MiB resident"})
        child.stdout.close()
        errors.seek(0)
        stderr = errors.read().decode(errors="replace")
        errors.close()
        if hung:
            findings[-1]["what"] += "\n" + stderr[-3000:]
        elif not finished:
            findings.append({"seed": current, "kind": "crash",
                             "what": f"exit {code} in {last_call}: {stderr[-3000:]}"})
        # A case that ended its child does not end the run: the next batch starts after it.
        if current is not None:
            seed = current + 1
        elif last_done is not None:
            seed = last_done + 1
        else:
            seed += count
    return cases, findings, outcomes


def replay(seed, layer_types):
    """Runs one case in this process, printing each call's outcome (for debugging a finding)."""
    import vorla._internal as internal
    if any(t in STORE_BUILDERS for t in layer_types):
        load_store_fixtures(store_fixtures())
    case = make_case(seed, layer_types)
    print(repr(case)[:4000])
    problems = asyncio.run(run_case(case, internal, print))
    print("problems:", problems)


if __name__ == "__main__":
    if sys.argv[1] == "--child":
        child_main(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), json.loads(sys.argv[5]),
                   json.loads(sys.argv[6]))
    else:
        types = json.loads(sys.argv[2]) if len(sys.argv) > 2 else registered_layer_types()
        replay(int(sys.argv[1]), types)
