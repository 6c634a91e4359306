"""Axes and legends from Python: a scatter with two linear axes and a colour bar legend renders
in raster and SVG, and the two agree under rsvg-convert."""
import io
import shutil
import subprocess
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import vorla._internal as internal
from layer_support import f32, rgba, run

WIDTH, HEIGHT = 320, 240
LEFT, RIGHT, TOP, BOTTOM = 50, 110, 20, 40


def scatter_with_axes(fmt):
    rng = np.random.default_rng(7)
    x, y = rng.random(300), rng.random(300)
    points = {
        "layer_id": "points",
        "position_x": f32(x.tolist()), "position_y": f32(y.tolist()),
        "point_radius": {"size_mode": "UniformSize", "size_params": 4},
        "fill_color": {"color_mode": "Quantitative",
                       "color_params": {"values": f32(x.tolist()), "colormap": "Viridis",
                                        "domain": [0.0, 1.0]}},
    }
    legend = {"layer_id": "legend", "title": "x value", "colormap": "Viridis",
              "orientation": "Vertical",
              "scale": {"domain": [0.0, 1.0], "range": [0.0, 1.0], "clamp": False},
              "bounds": {"margin_left": WIDTH - RIGHT + 20, "margin_right": 10,
                         "margin_top": TOP, "margin_bottom": BOTTOM}}
    layers = [("PointLayer", points),
              ("AxisLinearLayer", {"layer_id": "x", "position": "Bottom"}),
              ("AxisLinearLayer", {"layer_id": "y", "position": "Left"}),
              ("LegendColormapQuantitativeLayer", legend)]
    return dict(width=WIDTH, height=HEIGHT, format=fmt, aspect_ratio_mode="Ignore",
                margin_left=LEFT, margin_right=RIGHT, margin_top=TOP, margin_bottom=BOTTOM,
                plot_type="LayeredPlot",
                plot_params={"layers": [{"layer_type": t, "layer_params": p} for t, p in layers]})


def raster():
    out = run(internal.render_py, **scatter_with_axes("Raster"))
    assert len(out) == WIDTH * HEIGHT * 4 + 1 and out[-1] == 0
    return np.frombuffer(out[:-1], dtype=np.uint8).reshape(HEIGHT, WIDTH, 4)


def test_svg_holds_every_child():
    svg = run(internal.render_py, **scatter_with_axes("Vector"))[:-1].decode()
    # Children with the same clip rectangle share the first one's clip path.
    assert svg.count("<clipPath ") == 2
    assert 'id="x_axis_layer_line_sublayer_clip_path"' in svg
    for part in [">x value<", ">0.50<", ">1<", 'rotate(90 ', 'text-anchor="end"']:
        assert part in svg, part
    # Segments: the bottom axis line and 11 ticks, the left one likewise, the legend's axis
    # line and its 2 ticks.
    assert svg.count("<line ") == 12 + 12 + 3
    assert svg.count("<image") == 1  # the colour bar


@pytest.mark.skipif(shutil.which("rsvg-convert") is None,
                    reason="rsvg-convert (librsvg2-bin, scripts/install-deps) is not installed")
def test_raster_and_svg_agree():
    from PIL import Image

    gpu = raster()
    svg = run(internal.render_py, **scatter_with_axes("Vector"))
    png = subprocess.run(["rsvg-convert", "--width", str(WIDTH), "--height", str(HEIGHT)],
                         input=svg[:-1], check=True, capture_output=True).stdout
    drawn = np.asarray(Image.open(io.BytesIO(png)).convert("RGBA"))
    assert drawn.shape == gpu.shape

    def region_mismatch(rows, cols):
        a = gpu[rows, cols, 3] >= 128
        b = drawn[rows, cols, 3] >= 128
        return np.logical_xor(a, b).sum(), a.sum()

    # The plot area (the points), inset by a pixel from the axis lines.
    mismatch, covered = region_mismatch(slice(TOP + 1, HEIGHT - BOTTOM - 1),
                                        slice(LEFT + 1, WIDTH - RIGHT - 1))
    assert covered > 3000 and mismatch <= 0.05 * covered, (mismatch, covered)

    # The colour bar: 14 px wide from the legend box's left edge, from the bottom margin up to
    # 16 px below the box's top. Away from its edges both show the same colours.
    bar_left = WIDTH - RIGHT + 20
    rows = slice(TOP + 16 + 2, HEIGHT - BOTTOM - 2)
    cols = slice(bar_left + 2, bar_left + 12)
    diff = np.abs(gpu[rows, cols, :3].astype(int) - drawn[rows, cols, :3].astype(int))
    assert diff.max() <= 3, diff.max()
    assert (gpu[rows, cols, 3] == 255).all()

    # The axis lines: one pixel row on the bottom edge of the plot area, one column on its left.
    for image in (gpu, drawn):
        assert (image[HEIGHT - BOTTOM - 1:HEIGHT - BOTTOM + 1, LEFT + 5:WIDTH - RIGHT - 5, 3]
                .max(axis=0) >= 128).all()
        assert (image[TOP + 5:HEIGHT - BOTTOM - 5, LEFT - 1:LEFT + 1, 3].max(axis=1) >= 128).all()

    # The labels: below the bottom axis, left of the left axis and beside the bar. The two
    # rasterisers set the glyphs apart by a few pixels (librsvg also ignores the middle
    # baseline), so only the amount of ink is compared.
    ink_gpu = ink_svg = 0
    for rows, cols in [(slice(HEIGHT - BOTTOM + 8, HEIGHT), slice(LEFT - 20, WIDTH - RIGHT)),
                       (slice(0, HEIGHT), slice(0, LEFT - 8)),
                       (slice(0, HEIGHT), slice(bar_left + 22, WIDTH)),
                       (slice(0, TOP + 14), slice(bar_left, WIDTH))]:
        ink_gpu += int((gpu[rows, cols, 3] >= 128).sum())
        ink_svg += int((drawn[rows, cols, 3] >= 128).sum())
    assert ink_gpu > 300 and abs(ink_gpu - ink_svg) <= 0.2 * ink_svg, (ink_gpu, ink_svg)


def camera_x(x0, x1):
    """The camera that shows data x0..x1 across the plot area (y 0..1, aspect ignored)."""
    sx = 1.0 / (x1 - x0)
    return [sx, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1.0 - sx * (2 * x0 - 1), 0, 0, 1]


# Far from zero the visible range's 32-bit rounding spans many tick steps; only a tick that sits
# at an end of the range belongs to the axis. The counts are the multiples of the step (a tenth
# of the span rounded to 1, 2 or 5 times a power of ten) within the range the camera shows: 0..12
# and 0..100 keep both ends, 1000..1000.005 steps by 0.0005, 100000..100000.05 (the camera shows
# 100000..100000.046875 in 32 bits) by 0.005, and -1e6 - 0.01..-1e6 has no width left in 32 bits.
@pytest.mark.parametrize("x0, x1, count, ends", [
    (0, 12, 13, ["0", "12"]),
    (0, 100, 11, ["0", "100"]),
    (1000, 1000.005, 11, []),
    (100000, 100000.05, 10, []),
    (-1e6 - 0.01, -1e6, 0, []),
])
def test_ticks_far_from_zero_stay_within_the_axis(x0, x1, count, ends):
    width, height, margin = 300, 200, 50
    kwds = dict(width=width, height=height, aspect_ratio_mode="Ignore", margin_left=margin,
                margin_right=margin, margin_top=margin, margin_bottom=margin,
                camera_view=camera_x(x0, x1), plot_type="LayeredPlot",
                plot_params={"layers": [{"layer_type": "AxisLinearLayer",
                                         "layer_params": {"layer_id": "x", "position": "Bottom"}}]})
    # The raster: the labels are rotated to run downwards, their 12 px glyphs centred on the tick,
    # so nothing is drawn more than 8 px left of the plot area or right of it.
    image = rgba(run(internal.render_py, format="Raster", **kwds), width, height)
    assert (image[:, :margin - 8, 3] == 0).all() and (image[:, width - margin + 8:, 3] == 0).all()
    assert (image[:, margin:width - margin, 3] > 0).any()  # the axis line at least

    svg = run(internal.render_py, format="Vector", **kwds)
    root = ET.fromstring(svg[:-1])
    ns = "{http://www.w3.org/2000/svg}"
    # The axis line runs along the bottom of the plot area; every other segment is a tick.
    ticks = [float(e.get("x1")) for e in root.iter(ns + "line") if e.get("x1") == e.get("x2")]
    labels = [(float(e.get("x")), e.text) for e in root.iter(ns + "text")]
    assert len(ticks) == count and len(labels) == count, (ticks, labels)
    # A tick at an end may lie outside by the 32-bit rounding of the range, a hundredth of a pixel.
    def within(x):
        return margin - 0.01 <= x <= width - margin + 0.01
    assert all(within(x) for x in ticks), ticks
    assert all(within(x) for x, _ in labels), labels
    for end, x in zip(ends, (margin, width - margin)):
        assert [t for at, t in labels if abs(at - x) <= 0.01] == [end], labels


# Views whose end ticks lie a little outside the range the camera shows in 32 bits (0.04 to 0.5 px
# on these canvases): each is drawn at the end of the axis, and nothing lies beyond it.
@pytest.mark.parametrize("x0, x1, area, count", [
    (1e6, 1e6 + 100, 200, 11),
    (1e6, 1e6 + 100, 800, 11),
    (1e6, 1e6 + 1000, 200, 11),
    (1e6, 1e6 + 1000, 800, 11),
    (1000, 1000.1, 200, 11),
    (1000, 1000.1, 800, 11),
    (-1000, -999.9, 200, 11),
])
def test_end_ticks_within_half_a_pixel_are_drawn_at_the_ends(x0, x1, area, count):
    margin, height = 50, 200
    width = area + 2 * margin
    kwds = dict(width=width, height=height, aspect_ratio_mode="Ignore", margin_left=margin,
                margin_right=margin, margin_top=margin, margin_bottom=margin,
                camera_view=camera_x(x0, x1), plot_type="LayeredPlot",
                plot_params={"layers": [{"layer_type": "AxisLinearLayer",
                                         "layer_params": {"layer_id": "x", "position": "Bottom"}}]})
    svg = run(internal.render_py, format="Vector", **kwds)
    root = ET.fromstring(svg[:-1])
    ns = "{http://www.w3.org/2000/svg}"
    ticks = sorted(float(e.get("x1")) for e in root.iter(ns + "line") if e.get("x1") == e.get("x2"))
    labels = sorted((float(e.get("x")), e.text) for e in root.iter(ns + "text"))
    assert len(ticks) == count and len(labels) == count, ticks
    # Ticks within a hundredth of a pixel of an end stay where they fall, as before.
    assert all(margin - 0.01 <= x <= width - margin + 0.01 for x in ticks), ticks
    assert [x for x, _ in labels] == ticks
    # The ticks of the range's ends, each within half a pixel of its end of the axis.
    assert abs(ticks[0] - margin) <= 0.5 and abs(ticks[-1] - (width - margin)) <= 0.5, ticks

    # The raster: the tick marks run 6 px down from the axis line; each end has one, and no ink
    # lies beyond the ends but the labels' glyphs, centred on their ticks.
    image = rgba(run(internal.render_py, format="Raster", **kwds), width, height)
    marks = image[height - margin + 2:height - margin + 5, :, 3]
    for end in (margin, width - margin):
        assert (marks[:, end - 2:end + 1] > 0).any(axis=1).all(), end
    assert (image[:, :margin - 8, 3] == 0).all() and (image[:, width - margin + 8:, 3] == 0).all()


# Given ticks read in the two-decimal or scientific form unless a label would be farther from its
# tick than half the distance to the nearest other tick: a close pair elsewhere lengthens no label.
@pytest.mark.parametrize("ticks, labels", [
    ([0.00015, -0.00025, 42, 12.3456, 0.3, 1e-11, 1500000, -3],
     ["1.50e-4", "-2.50e-4", "42", "12.35", "0.30", "0", "1.50e6", "-3"]),
    ([0.0002, 0.001, 0.0011], ["2.00e-4", "0.0010", "0.0011"]),
])
def test_given_ticks_keep_their_form(ticks, labels):
    layer = {"layer_id": "x", "position": "Bottom", "domain": [-1.0, 2.0], "tick_values": ticks}
    svg = run(internal.render_py, width=400, height=80, format="Vector", margin_left=40,
              margin_right=40, margin_top=10, margin_bottom=50, plot_type="LayeredPlot",
              plot_params={"layers": [{"layer_type": "AxisLinearLayer", "layer_params": layer}]})
    texts = [t.text for t in ET.fromstring(svg[:-1].decode()).iter("{http://www.w3.org/2000/svg}text")]
    assert texts == labels
