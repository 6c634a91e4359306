"""Renders a bar plot to out/bar_plot.png and out/bar_plot.svg, a histogram with a selection to
out/histogram.png and out/histogram.svg, and the same histogram read from a Zarr store, filtered
and selected by criteria arrays of the store, to out/zarr_histogram.png and out/zarr_histogram.svg.

The histogram bins 20,000 values from two populations on the GPU: all of them in grey, and the
selected population over them in colour, binned over the same range so that the bars line up.

    PYTHONPATH=python .venv/bin/python examples/charts.py [output-folder]
"""
import asyncio
import pathlib
import sys
import tempfile

import numpy as np
import zarr

import vorla._internal as internal
import vorla.zarr as host
from scatter import write_png

WIDTH, HEIGHT = 720, 480
LEFT, RIGHT, TOP, BOTTOM = 70, 30, 30, 90


def camera(x0, x1, y0, y1):
    """The camera that shows data x0..x1 and y0..y1 across the plot area (aspect ignored)."""
    sx, sy = 1.0 / (x1 - x0), 1.0 / (y1 - y0)
    tx, ty = -1.0 - sx * (2 * x0 - 1), -1.0 - sy * (2 * y0 - 1)
    return [sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, tx, ty, 0, 1]


def chart(layers, fmt, view):
    return dict(width=WIDTH, height=HEIGHT, format=fmt, aspect_ratio_mode="Ignore",
                margin_left=LEFT, margin_right=RIGHT, margin_top=TOP, margin_bottom=BOTTOM,
                camera_view=view, plot_type="LayeredPlot",
                plot_params={"layers": [{"layer_type": t, "layer_params": p} for t, p in layers]})


def bar_plot(fmt):
    names = ["B cells", "CD4 T", "CD8 T", "NK", "Monocytes", "Dendritic", "Platelets"]
    counts = [412, 1185, 603, 288, 934, 97, 41]
    bars = {"layer_id": "cells", "data_unit_mode_for_identifier_dim": "Pixels",
            "data_unit_mode_for_quantity_dim": "Data", "orientation": "Vertical",
            "identifier": names, "quantity": [float(c) for c in counts],
            "fill_color": {"color_mode": "Categorical",
                           "color_params": {"codes": {"dtype": "Int32",
                                                      "values": list(range(len(names)))},
                                            "colormap": "Tableau10"}}}
    return chart([("BarPlotLayer", bars)], fmt, camera(0, 1, 0, 1300))


def populations():
    rng = np.random.default_rng(21)
    population = rng.integers(0, 2, 20_000)
    values = np.where(population == 1, rng.normal(6.0, 1.2, 20_000),
                      rng.gamma(2.0, 1.3, 20_000)).astype(np.float32)
    return population, values


def histogram(fmt):
    population, values = populations()
    low, high, bins = 0.0, 12.0, 60
    whole = {"layer_id": "whole", "orientation": "Vertical", "data": values.tolist(),
             "num_bins": bins, "data_min": low, "data_max": high, "fill_color": [200, 200, 200]}
    selected = {"layer_id": "selected", "orientation": "Vertical",
                "data": values[population == 1].tolist(), "num_bins": bins, "data_min": low,
                "data_max": high, "fill_color": [214, 96, 77]}
    layers = [("HistogramLayer", whole), ("HistogramLayer", selected)]
    return {**chart(layers, fmt, camera(low, high, 0, 900)), "compute_backend": "Gpu"}


def write_store(folder):
    """The values, their population codes and a quality score as arrays of a Zarr store, served
    under the name "populations"."""
    population, values = populations()
    quality = np.random.default_rng(5).random(len(values)).astype(np.float32)
    for key, data in [("values", values), ("population", population.astype(np.int64)),
                      ("quality", quality)]:
        zarr.create_array(str(folder), name=key, data=data, chunks=(4096,))
    host.register_directory_store("populations", folder)


def zarr_histogram(fmt):
    """Values of quality 0.1 and up counted at all; population 1 selected."""
    layer = {"layer_id": "stored", "store_name": "populations", "data_key": "values",
             "num_bins": 60, "fill_color": [214, 96, 77],
             "filtering_criteria": [{"criteria_mode": "Quantitative",
                                     "criteria_params": {"values_key": "quality", "min": 0.1,
                                                         "max": None}}],
             "selection_criteria": [{"criteria_mode": "Categorical",
                                     "criteria_params": {"codes_key": "population",
                                                         "included_codes": [1]}}]}
    view = camera(-0.5, 12.5, 0, 900)
    return {**chart([("ZarrHistogramLayer", layer)], fmt, view), "compute_backend": "Gpu"}


async def main(out):
    out.mkdir(parents=True, exist_ok=True)
    # The store is only the demo's input: it goes when the renders are done.
    with tempfile.TemporaryDirectory() as tmp:
        write_store(pathlib.Path(tmp) / "populations.zarr")
        for name, request in [("bar_plot", bar_plot), ("histogram", histogram),
                              ("zarr_histogram", zarr_histogram)]:
            raster = await internal.render_py(**request("Raster"))
            assert len(raster) == WIDTH * HEIGHT * 4 + 1
            write_png(out / f"{name}.png", raster[:-1], WIDTH, HEIGHT)
            vector = await internal.render_py(**request("Vector"))
            (out / f"{name}.svg").write_bytes(vector[:-1])
            print(f"{name.replace('_', ' ')} -> {(out / f'{name}.png').resolve()} and .svg")


if __name__ == "__main__":
    asyncio.run(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "out")))
