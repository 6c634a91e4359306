"""Renders a 100,000-point scatter plot to out/scatter.png and out/scatter.svg, and a smaller one
with axes and a colour bar legend to out/scatter_axes.png and out/scatter_axes.svg.

Colour follows a quantitative column through a colormap, the radius follows another column, and
a selection (three of the five clusters) is emphasised: points outside it are drawn small, grey
and faint.

    PYTHONPATH=python .venv/bin/python examples/scatter.py [output-folder]
"""
import asyncio
import pathlib
import struct
import sys
import time
import zlib

import numpy as np

import vorla._internal as internal

WIDTH, HEIGHT = 1000, 1000
N = 100_000


def column(values):
    return {"dtype": "Float32", "values": np.asarray(values, dtype=np.float32).tolist()}


def scatter_data(n, seed=3):
    """Five Gaussian clusters in the unit square; `value` grows along a spiral through them."""
    rng = np.random.default_rng(seed)
    centres = np.array([[0.3, 0.3], [0.7, 0.32], [0.5, 0.55], [0.28, 0.74], [0.72, 0.72]])
    spreads = np.array([0.07, 0.05, 0.09, 0.05, 0.06])
    which = rng.integers(0, len(centres), n)
    xy = centres[which] + rng.normal(size=(n, 2)) * spreads[which, None]
    angle = np.arctan2(xy[:, 1] - 0.5, xy[:, 0] - 0.5)
    radius = np.hypot(xy[:, 0] - 0.5, xy[:, 1] - 0.5)
    value = (np.sin(3 * angle + 12 * radius) + 1) / 2
    size = 1.0 + 2.5 * rng.random(n) ** 2
    return xy[:, 0], xy[:, 1], value, size, which


def request(x, y, value, size, cluster, fmt):
    layer = {
        "layer_id": "scatter",
        "position_x": column(x),
        "position_y": column(y),
        "point_radius": {"size_mode": "InstancedSize", "size_params": {"values": column(size)}},
        "fill_color": {"color_mode": "Quantitative",
                       "color_params": {"values": column(value), "colormap": "Viridis",
                                        "domain": [0.0, 1.0]}},
        "fill_opacity": {"opacity_mode": "UniformOpacity", "opacity_params": 0.85},
        "selection_criteria": [{"criteria_mode": "Categorical",
                                "criteria_params": {"codes": {"dtype": "Int32",
                                                              "values": cluster.tolist()},
                                                    "included_codes": [1, 2, 4]}}],
        "background_fill_color": [190, 190, 190],
        "enable_background_fill_opacity": True, "background_fill_opacity": 0.35,
        "enable_background_point_radius": True, "background_point_radius": 1.0,
    }
    return dict(width=WIDTH, height=HEIGHT, format=fmt, margin_left=20, margin_right=20,
                margin_top=20, margin_bottom=20, plot_type="LayeredPlot",
                plot_params={"layers": [{"layer_type": "PointLayer", "layer_params": layer}]})


AXES_WIDTH, AXES_HEIGHT = 900, 700
AXES_N = 5_000


def axes_request(x, y, value, size, cluster, fmt):
    """The first points of the scatter in a plot area framed by two axes, with the colour bar
    legend of its colormap in the right margin."""
    left, right, top, bottom = 70, 190, 30, 60
    scatter = request(x, y, value, size, cluster, fmt)["plot_params"]["layers"][0]
    legend = {"layer_id": "legend", "title": "value", "colormap": "Viridis",
              "orientation": "Vertical",
              "scale": {"domain": [0.0, 1.0], "range": [0.0, 1.0], "clamp": False},
              "bounds": {"margin_left": AXES_WIDTH - right + 40, "margin_right": 20,
                         "margin_top": top, "margin_bottom": AXES_HEIGHT - top - 320}}
    layers = [scatter,
              {"layer_type": "AxisLinearLayer", "layer_params": {"layer_id": "x", "position": "Bottom"}},
              {"layer_type": "AxisLinearLayer", "layer_params": {"layer_id": "y", "position": "Left"}},
              {"layer_type": "LegendColormapQuantitativeLayer", "layer_params": legend}]
    return dict(width=AXES_WIDTH, height=AXES_HEIGHT, format=fmt, margin_left=left,
                margin_right=right, margin_top=top, margin_bottom=bottom,
                plot_type="LayeredPlot", plot_params={"layers": layers})


def write_png(path, rgba, width, height):
    """An RGBA8 PNG written straight from the raster rows (filter type 0 on every row)."""
    rows = b"".join(b"\x00" + rgba[r * width * 4:(r + 1) * width * 4] for r in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
           chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))
    path.write_bytes(png)


async def main(out):
    out.mkdir(parents=True, exist_ok=True)
    data = scatter_data(N)

    start = time.perf_counter()
    raster = await internal.render_py(**request(*data, "Raster"))
    raster_s = time.perf_counter() - start
    assert len(raster) == WIDTH * HEIGHT * 4 + 1
    png_path = out / "scatter.png"
    write_png(png_path, raster[:-1], WIDTH, HEIGHT)

    start = time.perf_counter()
    vector = await internal.render_py(**request(*data, "Vector"))
    vector_s = time.perf_counter() - start
    svg_path = out / "scatter.svg"
    svg_path.write_bytes(vector[:-1])

    print(f"{N:,} points: raster {raster_s * 1000:.0f} ms -> {png_path.resolve()}")
    print(f"{N:,} points: vector {vector_s * 1000:.0f} ms -> {svg_path.resolve()}")

    subset = [column[:AXES_N] for column in data]
    raster = await internal.render_py(**axes_request(*subset, "Raster"))
    assert len(raster) == AXES_WIDTH * AXES_HEIGHT * 4 + 1
    write_png(out / "scatter_axes.png", raster[:-1], AXES_WIDTH, AXES_HEIGHT)
    vector = await internal.render_py(**axes_request(*subset, "Vector"))
    (out / "scatter_axes.svg").write_bytes(vector[:-1])
    print(f"{AXES_N:,} points with axes and a legend -> {(out / 'scatter_axes.png').resolve()}")


if __name__ == "__main__":
    asyncio.run(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "out")))
