"""Every memoised value is found by everything it is made from. A request that differs from an earlier
one in one input alone (an array's axis order or shape, a slice, a plane, a channel, a key or path, the
bins, a criterion, a text setting, a unit, a font, the store's description...) draws, with the memo on
and one worker thread, exactly what it draws alone with the memo off, as a raster and as SVG."""
import copy
import json
import os
import shutil
import subprocess
import sys
import warnings

import numpy as np
import pytest
import zarr
from ome_zarr.format import FormatV05
from ome_zarr.writer import write_image

from layer_support import f32, layered_plot
from ome_zarr_support import whole_array_matrix

# Runs the steps on one worker thread, each answered by the digest of its bytes or its failure.
CHILD = r"""
import asyncio, hashlib, json, sys
import vorla

steps = json.loads(sys.stdin.read())

async def main():
    out = []
    for request in steps:
        try:
            out.append(hashlib.sha256(await vorla.render_py(**request)).hexdigest())
        except Exception as failure:
            out.append("failure: " + str(failure))
    return out

print(json.dumps(asyncio.run(main())))
"""


def after_and_alone(cases, fmt):
    """For each case (first, then): what `then` draws right after `first` with the memo on, what it
    draws alone with the memo off, and what `first` drew; all cases one after another in one process
    with one worker thread, so that each meets the memo entries of every call before it."""
    steps = []
    for first, then in cases.values():
        kind = {"format": fmt}
        steps += [{**then, **kind, "cache_enabled": False}, {**first, **kind}, {**then, **kind}]
    env = {**os.environ, "VORLA_WORKER_THREADS": "1", "NODEVICE_SELECT": "1"}
    done = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps(steps), capture_output=True,
                          text=True, timeout=600, env=env, check=True)
    answers = json.loads(done.stdout)
    return {name: (answers[3 * i + 2], answers[3 * i], answers[3 * i + 1]) for i, name in enumerate(cases)}


# ---- stores -------------------------------------------------------------------------------------

def array(root, name, values, chunks=None):
    values = np.asarray(values)
    zarr.create_array(str(root), name=name, data=values, chunks=chunks or values.shape)


def write_arrays(root, offset=0):
    """Image arrays: a 4 x 4 x 4 cube whose values tell every axis apart, another cube, and a
    TCZYX array of two planes of T, C and Z."""
    i, j, k = np.meshgrid(np.arange(4), np.arange(4), np.arange(4), indexing="ij")
    array(root, "cube", ((i * 16 + j * 4 + k) * 4 + offset).astype(np.uint16), (2, 2, 2))
    array(root, "other", ((63 - (i * 16 + j * 4 + k)) * 4).astype(np.uint16), (2, 2, 2))
    t, c, z, y, x = np.meshgrid(*(np.arange(n) for n in (2, 2, 2, 4, 4)), indexing="ij")
    array(root, "tczyx", (t * 120 + c * 60 + z * 30 + y * 4 + x).astype(np.uint16), (1, 1, 1, 2, 2))
    return root


def write_table(root, offset=0.0):
    """Columns of points, bars and histograms, each with a second column of other values."""
    n = 12
    spread = np.linspace(0.0, 1.0, n)
    columns = {"x": spread + offset, "x2": spread ** 2, "y": 1 - spread, "y2": spread * 0.5,
               "z": np.full(n, -1.0), "z2": np.full(n, -0.5) - spread * 0.1,
               "codes": np.arange(n, dtype=np.int64) % 3, "codes2": np.arange(n, dtype=np.int64) % 5,
               "counts": np.arange(4, dtype=np.int64) + 1, "counts2": np.array([9, 1, 4, 2], np.int64),
               "values": np.linspace(0.0, 10.0, 40, dtype=np.float32) + np.float32(offset),
               "values2": np.linspace(0.0, 10.0, 40, dtype=np.float32) ** 2,
               "sel": np.arange(40, dtype=np.int64) % 2, "sel2": (np.arange(40) % 3 == 0).astype(np.int64),
               "quant": np.linspace(0.0, 1.0, 40, dtype=np.float32)}
    for name, values in columns.items():
        array(root, name, values)
    for name, texts in {"names": ["a", "b", "c", "d"], "names2": ["w", "x", "y", "z"]}.items():
        a = zarr.create_array(str(root), name=name, shape=(4,), dtype=str, chunks=(4,))
        a[:] = np.array(texts, dtype=object)
    return root


def write_pyramids(root):
    """Two images of two levels under groups "a" and "b"; group "a" lists a second multiscale
    entry whose levels are copies of the levels of "b"."""
    for group_name, scale in (("a", 1), ("b", 3)):
        c, y, x = np.meshgrid(np.arange(1), np.arange(16), np.arange(16), indexing="ij")
        group = zarr.open_group(root / group_name, mode="w", zarr_format=3)
        write_image(((x * 8 + y) * scale).astype("uint16"), group, axes="cyx", fmt=FormatV05(),
                    scale_factors=(2,), storage_options=dict(chunks=(1, 8, 8)))
    meta = json.loads((root / "a" / "zarr.json").read_text())
    entry = copy.deepcopy(meta["attributes"]["ome"]["multiscales"][0])
    for dataset in entry["datasets"]:
        shutil.copytree(root / "b" / dataset["path"], root / "a" / ("alt" + dataset["path"]))
        dataset["path"] = "alt" + dataset["path"]
    meta["attributes"]["ome"]["multiscales"].append(entry)
    (root / "a" / "zarr.json").write_text(json.dumps(meta))
    return root


def write_cells(root, scale=1.0):
    import anndata
    import pandas as pd
    obs = pd.DataFrame({"kind": pd.Categorical(["A", "B", "A", "C", "B"]),
                        "other": pd.Categorical(["P", "P", "Q", "Q", "Q"])},
                       index=[f"c{i}" for i in range(5)])
    var = pd.DataFrame({"symbol": ["g1", "g0", "g2"]}, index=["g0", "g1", "g2"])
    X = np.array([[1, 0, 2], [2, 3, 0], [0, 1, 4], [5, 0, 1], [0, 2, 2]], np.float32) * scale
    a = anndata.AnnData(X=X, obs=obs, var=var)
    a.layers["counts"] = X[:, ::-1] * 3
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        a.write_zarr(root, chunks=(5, 1))
    return root


@pytest.fixture(scope="module")
def stores(tmp_path_factory):
    warnings.filterwarnings("ignore")
    root = tmp_path_factory.mktemp("memo_keys")
    return {"arrays": write_arrays(root / "arrays.zarr"), "arrays2": write_arrays(root / "arrays2.zarr", 2),
            "table": write_table(root / "table.zarr"), "table2": write_table(root / "table2.zarr", 0.25),
            "pyramids": write_pyramids(root / "pyramids.zarr"),
            "pyramids2": write_pyramids(root / "pyramids2.zarr"),
            "cells": write_cells(root / "cells.zarr"), "cells2": write_cells(root / "cells2.zarr", 2.0)}


def described(name, path):
    return {name: {"store_type": "LocalStore", "store_params": {"path": str(path)}}}


# ---- cases --------------------------------------------------------------------------------------

def varied(base, changes):
    """(base, base with one change) per named change; a change is a function of a deep copy."""
    out = {}
    for name, change in changes.items():
        then = copy.deepcopy(base)
        change(then)
        out[name] = (base, then)
    return out


def plot(layer_type, params, stores=None, **view):
    return {"width": 48, "height": 40, "aspect_ratio_mode": "Ignore", "stores": stores, **view,
            **layered_plot(layer_type, params)}


def layer_of(request):
    return request["plot_params"]["layers"][0]["layer_params"]


def at(key, value):
    def change(request):
        layer_of(request)[key] = value
    return change


def bitmap_cases(s):
    channel = [{"c_index": 0, "window": [0, 255], "color": [1, 0, 0]}]
    base = plot("OmeZarrBitmapLayer", {
        "layer_id": "ome", "store_name": "arr", "array_path": "cube", "array_shape": [4, 4, 4],
        "array_dimension_order": "CYX", "channel_settings": channel,
        "model_matrix": whole_array_matrix(4, 4)}, described("arr", s["arrays"]))
    metadata = json.loads((s["arrays"] / "cube" / "zarr.json").read_text())
    big_endian = copy.deepcopy(metadata)
    big_endian["codecs"] = [{"name": "bytes", "configuration": {"endian": "big"}}]
    with_metadata = copy.deepcopy(base)
    layer_of(with_metadata)["array_metadata"] = metadata
    planes = copy.deepcopy(base)
    layer_of(planes).update(array_path="tczyx", array_shape=[2, 2, 2, 4, 4], array_dimension_order="TCZYX")

    def store(request):
        request["stores"] = described("arr", s["arrays2"])

    def second_channel(request):
        layer_of(request)["channel_settings"] = [{**channel[0], "c_index": 1}]

    cases = varied(base, {
        "dimension order": at("array_dimension_order", "YXC"),
        "shape": at("array_shape", [4, 2, 4]),
        "slice x": at("slice_x", [1, 3]),
        "slice y": at("slice_y", [0, 2]),
        "channel": second_channel,
        "array path": at("array_path", "other"),
        "store description": store,
    })
    cases.update(varied(with_metadata, {"inline metadata": at("array_metadata", big_endian)}))
    cases.update(varied(planes, {"z": at("target_z", 1), "t": at("target_t", 1),
                                 }))
    return cases


def multiscale_cases(s):
    side = 16e-6
    base = plot("OmeZarrBitmapMultiscaleLayer", {
        "layer_id": "pyr", "store_name": "pyr", "group_path": "a",
        "channel_settings": [{"c_index": 0, "window": [0, 400], "color": [0, 1, 0]}]},
        described("pyr", s["pyramids"]),
        camera_view=[1 / side, 0, 0, 0, 0, 1 / side, 0, 0, 0, 0, 1, 0, 1 / side - 1, 1 / side - 1, 0, 1])

    def store(request):
        request["stores"] = described("pyr", s["pyramids2"])

    return varied(base, {"group path": at("group_path", "b"), "multiscale index": at("multiscale_index", 1)})


def table_cases(s):
    points = plot("ZarrPointLayer", {"layer_id": "pts", "store_name": "tab", "x_key": "x", "y_key": "y",
                                     "color_key": "codes", "point_radius": 4, "point_opacity": 1},
                  described("tab", s["table"]))
    derived = copy.deepcopy(points)
    del layer_of(derived)["point_radius"], layer_of(derived)["point_opacity"]
    points3d = plot("ZarrPoint3dLayer", {"layer_id": "p3", "store_name": "tab", "x_key": "x", "y_key": "y",
                                         "z_key": "z", "color_key": "codes", "point_radius": 4},
                    described("tab", s["table"]))
    bars = plot("ZarrBarPlotLayer", {"layer_id": "bp", "store_name": "tab", "identifier_key": "names",
                                     "quantity_key": "counts"}, described("tab", s["table"]))
    histogram = plot("ZarrHistogramLayer", {"layer_id": "zh", "store_name": "tab", "data_key": "values",
                                            "num_bins": 8}, described("tab", s["table"]))

    def criteria(mode, **params):
        return [{"criteria_mode": mode, "criteria_params": params}]

    categorical = criteria("Categorical", codes_key="sel", included_codes=[1])
    quantitative = criteria("Quantitative", values_key="quant", min=0.25, max=0.75)
    filtered = copy.deepcopy(histogram)
    layer_of(filtered).update(filtering_criteria=categorical, selection_criteria=quantitative)

    def store(request):
        request["stores"] = described("tab", s["table2"])

    cases = {}
    for prefix, base, changes in (
            ("points", points, {"x key": at("x_key", "x2"), "y key": at("y_key", "y2"),
                                "colour key": at("color_key", "codes2"), "store description": store}),
            ("derived points", derived, {"x key": at("x_key", "x2"), "y key": at("y_key", "y2")}),
            ("3-D points", points3d, {"x key": at("x_key", "x2"), "y key": at("y_key", "y2"),
                                      "z key": at("z_key", "z2"), "colour key": at("color_key", "codes2")}),
            ("bars", bars, {"identifier key": at("identifier_key", "names2"),
                            "quantity key": at("quantity_key", "counts2")}),
            ("histogram", histogram, {"data key": at("data_key", "values2"), "bins": at("num_bins", 5),
                                      "store description": store}),
            ("filtered histogram", filtered, {
                "filter codes key": at("filtering_criteria", criteria("Categorical", codes_key="sel2",
                                                                      included_codes=[1])),
                "filter codes": at("filtering_criteria", criteria("Categorical", codes_key="sel",
                                                                  included_codes=[0])),
                "selection values key": at("selection_criteria", criteria("Quantitative", values_key="values",
                                                                          min=0.25, max=0.75)),
                "selection minimum": at("selection_criteria", criteria("Quantitative", values_key="quant",
                                                                       min=0.5, max=0.75)),
                "selection as filter": at("filtering_criteria", quantitative)})):
        for name, pair in varied(base, changes).items():
            cases[f"{prefix}: {name}"] = pair
    return cases


def dot_plot_cases(s):
    base = plot("AdataZarrDotPlotLayer", {"layer_id": "dp", "store_name": "cells", "groupby": "kind",
                                          "var_names": ["g0", "g1", "g2"]},
                described("cells", s["cells"]), width=120, height=90)

    def store(request):
        request["stores"] = described("cells", s["cells2"])

    return varied(base, {"gene symbols": at("gene_symbols", "symbol"), "groupby": at("groupby", "other"),
                         "matrix layer": at("layer", "counts"), "genes": at("var_names", ["g2", "g0"]),
                         "categories": at("categories", ["C", "A"]), "cutoff": at("expression_cutoff", 1.5),
                         "cells store description": store})


def inline_cases(s):
    histogram = plot("HistogramLayer", {"layer_id": "h", "orientation": "Vertical",
                                        "data": [0.1, 0.2, 0.2, 0.9, 0.5], "num_bins": 4})
    text = plot("TextLayer", {"layer_id": "t", "data_unit_mode_x": "Pixels", "data_unit_mode_y": "Pixels",
                              "text_vec": ["iW", "g"], "position_x": f32([4, 24]), "position_y": f32([20, 8]),
                              "text_size": 12})
    cases = {}
    for prefix, base, changes in (
            ("histogram", histogram, {"data": at("data", [0.1, 0.2, 0.2, 0.9, 0.9]), "bins": at("num_bins", 3),
                                      "range": lambda r: layer_of(r).update(data_min=0.0, data_max=2.0)}),
            ("text", text, {"texts": at("text_vec", ["i", "Wg"]), "x": at("position_x", f32([6, 24])),
                            "y": at("position_y", f32([20, 10])), "size": at("text_size", 13),
                            "align": at("text_align_mode", "Middle"), "baseline": at("text_baseline_mode", "Top"),
                            "family": at("font_family", "Times"), "weight": at("font_weight", "Bold"),
                            "style": at("font_style", "Italic"),
                            "units": lambda r: layer_of(r).update(data_unit_mode_x="Data", data_unit_mode_y="Data",
                                                                  position_x=f32([0.1, 0.5]))}),
            ):
        for name, pair in varied(base, changes).items():
            cases[f"{prefix}: {name}"] = pair
    return cases


KINDS = {"OME image": bitmap_cases, "OME pyramid": multiscale_cases, "store columns": table_cases,
         "AnnData": dot_plot_cases, "inline": inline_cases}


@pytest.mark.parametrize("kind", KINDS)
def test_a_request_changed_in_one_input_draws_what_it_draws_alone(stores, kind):
    cases = KINDS[kind](stores)
    told_apart = set()
    for fmt in ("Raster", "Vector"):
        shown = cases if fmt == "Raster" else {  # the SVG leaves 3-D points out
            name: pair for name, pair in cases.items() if not name.startswith("3-D")}
        answers = after_and_alone(shown, fmt)
        wrong = sorted(name for name, (after, alone, _) in answers.items() if after != alone)
        assert not wrong, f"{fmt}: drawn otherwise after the unchanged request: {wrong}"
        told_apart |= {name for name, (_, alone, first) in answers.items() if alone != first}
    # Each change draws otherwise than the request before it in at least one output: a case where
    # both draw alike would pass whatever the memo served.
    assert not set(cases) - told_apart, f"changes that draw like the unchanged request: {sorted(set(cases) - told_apart)}"
