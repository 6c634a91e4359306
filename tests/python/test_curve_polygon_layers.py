"""Curves and polygons from Python: the raster and the SVG of one request agree under
rsvg-convert, and picks answer through the entry function."""
import asyncio
import io
import shutil
import subprocess

import numpy as np
import pytest

import vorla._internal as internal

WIDTH, HEIGHT = 160, 120


def column(values, dtype="Float32"):
    return {"dtype": dtype, "values": [float(v) if dtype.startswith("Float") else int(v) for v in values]}


def uniform_rgb(r, g, b):
    return {"color_mode": "UniformRgb", "color_params": [r, g, b]}


def request(layer_type, layer, **kwds):
    base = dict(width=WIDTH, height=HEIGHT, plot_type="LayeredPlot",
                plot_params={"layers": [{"layer_type": layer_type, "layer_params": layer}]})
    base.update(kwds)
    return base


def render(**kwds):
    async def main():
        return await internal.render_py(**kwds)
    return asyncio.run(main())


def pick(x, y, **kwds):
    async def main():
        return await internal.pick_py(x, y, **kwds)
    return asyncio.run(main())


def rgba(result):
    assert len(result) == WIDTH * HEIGHT * 4 + 1 and result[-1] == 0
    return np.frombuffer(result[:-1], dtype=np.uint8).reshape(HEIGHT, WIDTH, 4)


# A curve of every command kind in data units: an outer subpath of a cubic, an arc, a line and a
# quadratic, closed, and a smaller closed subpath inside it (filled again, not cut out). The view
# zooms and fits the data into a wide plot area, which the GPU and the CPU must place alike.
CURVE = {
    "layer_id": "curve",
    "filled": True,
    "subdivisions": 16,
    "commands": [
        {"type": "move_to", "x": 0.1, "y": 0.2},
        {"type": "cubic_to", "x1": 0.3, "y1": 0.05, "x2": 0.6, "y2": 0.1, "x": 0.8, "y": 0.25},
        {"type": "arc_to", "rx": 0.2, "ry": 0.25, "x_axis_rotation": 15, "large_arc": False,
         "sweep": True, "x": 0.75, "y": 0.75},
        {"type": "line_to", "x": 0.4, "y": 0.85},
        {"type": "quadratic_to", "x1": 0.05, "y1": 0.7, "x": 0.1, "y": 0.2},
        {"type": "close"},
        {"type": "move_to", "x": 0.4, "y": 0.4},
        {"type": "line_to", "x": 0.55, "y": 0.4},
        {"type": "line_to", "x": 0.5, "y": 0.6},
        {"type": "close"},
    ],
    "fill_color": uniform_rgb(60, 120, 200),
    "stroke_color": uniform_rgb(200, 40, 40),
    "stroke_width": {"size_mode": "UniformSize", "size_params": 5},
}
CURVE_VIEW = {"camera_view": [1.1, 0, 0, 0, 0, 1.1, 0, 0, 0, 0, 1, 0, 0.05, -0.05, 0, 1],
              "aspect_ratio_mode": "Contain", "margin_left": 10, "margin_bottom": 6}

# Rings in data units with their own fill and outline colours; no angle is sharp enough for the
# miter limit, which SVG meets with a bevel and the GPU with a clipped miter.
POLYGONS = {
    "layer_id": "rings",
    "filled": True,
    "polygons": column([0.1, 0.1, 0.45, 0.15, 0.4, 0.5, 0.15, 0.45,
                        0.55, 0.2, 0.9, 0.3, 0.7, 0.8,
                        0.2, 0.6, 0.45, 0.65, 0.4, 0.9, 0.25, 0.85, 0.15, 0.75]),
    "polygon_offsets": column([0, 4, 7, 7, 12], "Uint32"),
    "fill_color": {"color_mode": "Categorical",
                   "color_params": {"codes": column([0, 1, 2, 3], "Int32"),
                                    "colormap": "Tableau10"}},
    "stroke_color": uniform_rgb(20, 20, 20),
    "stroke_width": {"size_mode": "InstancedSize", "size_params": {"values": column([3, 5, 1, 4])}},
    "model_matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.02, 0.01, 0, 1],
}
POLYGON_VIEW = {"aspect_ratio_mode": "Ignore", "margin_top": 8, "margin_right": 5}


@pytest.mark.skipif(shutil.which("rsvg-convert") is None,
                    reason="rsvg-convert (librsvg2-bin, scripts/install-deps) is not installed")
@pytest.mark.parametrize("layer_type, layer, view", [("CurveLayer", CURVE, CURVE_VIEW),
                                                     ("PolygonLayer", POLYGONS, POLYGON_VIEW)])
def test_raster_and_svg_agree(layer_type, layer, view):
    from PIL import Image

    kwds = request(layer_type, layer, **view)
    raster = rgba(render(**kwds))
    svg = render(format="Vector", **kwds)
    assert svg[-1] == 0
    png = subprocess.run(["rsvg-convert", "--width", str(WIDTH), "--height", str(HEIGHT)],
                         input=svg[:-1], check=True, capture_output=True).stdout
    drawn = np.asarray(Image.open(io.BytesIO(png)).convert("RGBA"))
    assert drawn.shape == raster.shape

    covered_gpu = raster[..., 3] >= 128
    covered_svg = drawn[..., 3] >= 128
    assert covered_gpu.sum() > 2000  # the fixture really draws
    # Only edge pixels may disagree: anti-aliasing differs between the two rasterisers.
    mismatch = np.logical_xor(covered_gpu, covered_svg).sum()
    assert mismatch <= 0.01 * covered_gpu.sum(), (mismatch, covered_gpu.sum())

    # Away from every edge (pixels whose neighbours share their colour in both images) the
    # colours agree: fills and outlines alike.
    def flat(image):
        inside = image[1:-1, 1:-1, 3] == 255
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                shifted = image[1 + dy:HEIGHT - 1 + dy, 1 + dx:WIDTH - 1 + dx]
                inside &= (shifted == image[1:-1, 1:-1]).all(axis=-1)
        return inside
    interior = flat(raster) & flat(drawn)
    assert interior.sum() > 1000
    diff = np.abs(raster[1:-1, 1:-1, :3].astype(int) - drawn[1:-1, 1:-1, :3].astype(int))
    assert (diff.max(axis=-1)[interior] <= 2).mean() > 0.995
    # Both colours of the fixture show in the flat parts: the fill and the outline.
    colours = {tuple(c) for c in raster[1:-1, 1:-1, :3][interior]}
    assert len(colours) >= 2


def test_picks_through_the_entry_function():
    # Aspect ignored on the whole canvas: screen (x, y) is data (x / WIDTH, 1 - y / HEIGHT).
    kwds = request("PolygonLayer", dict(POLYGONS, model_matrix=None), aspect_ratio_mode="Ignore")
    inside = pick(0.7 * WIDTH, (1 - 0.4) * HEIGHT, **kwds)["layer_results"]
    assert inside == [{"layer_id": "rings_filled", "info": {"index": "1"}}]
    outside = pick(0.98 * WIDTH, (1 - 0.05) * HEIGHT, **kwds)["layer_results"]
    assert outside == [{"layer_id": "rings_stroked", "info": {"index": "1"}}]

    kwds = request("CurveLayer", dict(CURVE, filled=False), aspect_ratio_mode="Ignore")
    answer = pick(0.45 * WIDTH, (1 - 0.86) * HEIGHT, **kwds)["layer_results"]
    assert answer[0]["layer_id"] == "curve_stroked"
    assert answer[0]["info"]["subpath_index"] == "0"
