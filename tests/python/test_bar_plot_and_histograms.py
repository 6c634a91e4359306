"""Bar plots and histograms from Python: raster and SVG of each chart agree under rsvg-convert,
bar picks answer through the entry function with their log record, the GPU and CPU reductions bin
alike, and memoised histograms tell data apart across calls."""
import io
import logging
import os
import re
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import vorla._internal as internal
from layer_support import f32, rgba, run

WIDTH, HEIGHT = 240, 160
LEFT, RIGHT, TOP, BOTTOM = 40, 10, 10, 30


def camera(x0, x1, y0, y1):
    """The camera that shows data x0..x1 and y0..y1 across the plot area (aspect ignored)."""
    sx, sy = 1.0 / (x1 - x0), 1.0 / (y1 - y0)
    tx, ty = -1.0 - sx * (2 * x0 - 1), -1.0 - sy * (2 * y0 - 1)
    return [sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, tx, ty, 0, 1]


def chart(layers, fmt="Raster", **view):
    kwds = dict(width=WIDTH, height=HEIGHT, format=fmt, aspect_ratio_mode="Ignore",
                margin_left=LEFT, margin_right=RIGHT, margin_top=TOP, margin_bottom=BOTTOM,
                plot_type="LayeredPlot",
                plot_params={"layers": [{"layer_type": t, "layer_params": p} for t, p in layers]})
    kwds.update(view)
    return kwds


def bar_plot(orientation="Vertical", **extra):
    return {"layer_id": "bars", "data_unit_mode_for_identifier_dim": "Pixels",
            "data_unit_mode_for_quantity_dim": "Data", "orientation": orientation,
            "identifier": ["a", "b", "c", "d"], "quantity": [0.2, 0.9, 0.5, 0.7],
            "fill_color": {"color_mode": "UniformRgb", "color_params": [30, 120, 200]}, **extra}


NORMAL = np.random.default_rng(5).normal(2.0, 1.0, 3000).astype(np.float32)

CHARTS = {
    "bar plot": ([("BarPlotLayer", bar_plot())], {}),
    "horizontal bar plot": ([("BarPlotLayer", bar_plot("Horizontal"))], {}),
    "histogram": ([("HistogramLayer", {"layer_id": "h", "orientation": "Vertical",
                                       "data": NORMAL.tolist(), "num_bins": 24,
                                       "data_min": -1.0, "data_max": 5.0,
                                       "fill_color": [220, 90, 40]})],
                  {"camera_view": camera(-1, 5, 0, 450)}),
    "precomputed histogram with a background": (
        [("PrecomputedHistogramLayer", {"layer_id": "p", "bin_min": 0, "bin_max": 1,
                                        "num_bins": 8, "bar_margin": 3,
                                        "quantity": [1, 3, 5, 7, 6, 4, 2, 1],
                                        "background_quantity": [2, 6, 9, 10, 9, 7, 4, 2]})],
        {"camera_view": camera(0, 1, 0, 10)}),
}


@pytest.mark.skipif(shutil.which("rsvg-convert") is None,
                    reason="rsvg-convert (librsvg2-bin, scripts/install-deps) is not installed")
@pytest.mark.parametrize("name", CHARTS)
def test_raster_and_svg_agree(name):
    from PIL import Image

    layers, view = CHARTS[name]
    gpu = rgba(run(internal.render_py, **chart(layers, **view)), WIDTH, HEIGHT)
    svg = run(internal.render_py, **chart(layers, "Vector", **view))
    assert svg[-1] == 0
    png = subprocess.run(["rsvg-convert", "--width", str(WIDTH), "--height", str(HEIGHT)],
                         input=svg[:-1], check=True, capture_output=True).stdout
    drawn = np.asarray(Image.open(io.BytesIO(png)).convert("RGBA"))
    assert drawn.shape == gpu.shape

    # The bars: the plot area, a pixel in from the axis lines on its left and bottom edges.
    rows, cols = slice(TOP, HEIGHT - BOTTOM - 1), slice(LEFT + 1, WIDTH - RIGHT)
    a, b = gpu[rows, cols], drawn[rows, cols]
    covered = a[..., 3] >= 128
    assert covered.sum() > 2000, covered.sum()  # the chart really draws
    mismatch = np.logical_xor(covered, b[..., 3] >= 128).sum()
    assert mismatch <= 0.03 * covered.sum(), (mismatch, covered.sum())
    # Where both are opaque the colours are the fills, and they agree.
    both = covered & (b[..., 3] == 255) & (a[..., 3] == 255)
    diff = np.abs(a[..., :3].astype(int) - b[..., :3].astype(int)).max(axis=-1)
    assert (diff[both] <= 2).mean() > 0.97

    # The axis lines on the left and bottom edges of the plot area. A line on a pixel boundary
    # covers one pixel on the GPU and two half pixels in librsvg: the darker of the two counts.
    for image in (gpu, drawn):
        assert (image[HEIGHT - BOTTOM - 1:HEIGHT - BOTTOM + 1, LEFT + 5:WIDTH - RIGHT - 5, 3]
                .max(axis=0) >= 128).all()
        assert (image[TOP + 5:HEIGHT - BOTTOM - 5, LEFT - 1:LEFT + 1, 3].max(axis=1) >= 128).all()
    # The labels left of and below the plot area: the two rasterisers set glyphs a little apart,
    # so only the amount of ink is compared.
    ink = [0, 0]
    for rows, cols in [(slice(0, HEIGHT), slice(0, LEFT - 8)),
                       (slice(HEIGHT - BOTTOM + 8, HEIGHT), slice(LEFT - 8, WIDTH))]:
        for k, image in enumerate((gpu, drawn)):
            ink[k] += int((image[rows, cols, 3] >= 128).sum())
    assert ink[0] > 200 and abs(ink[0] - ink[1]) <= 0.2 * ink[1], ink


def test_bar_pick_answers_with_its_log_record(caplog):
    layers = [("BarPlotLayer", bar_plot()),
              ("PointLayer", {"layer_id": "dots", "position_x": f32([0.5]),
                              "position_y": f32([0.5]),
                              "point_radius": {"size_mode": "UniformSize", "size_params": 20}})]
    # The plot area is 190 px wide: columns of 47.5 px from x = 40; (140, 80) is in the third and
    # on the point at the centre of the plot area.
    with caplog.at_level(logging.INFO, logger="vorla_core.bindings.python"):
        picked = run(internal.pick_py, 140.0, 80.0, **chart(layers))
    answers = {r["layer_id"]: r["info"] for r in picked["layer_results"]}
    assert answers["bars"] == {"index": "2", "identifier": "c", "quantity": "0.5"}
    assert "dots" in answers
    logged = [r.getMessage() for r in caplog.records if r.name == "vorla_core.bindings.python"]
    assert logged == ["bar_idx is 2."]

    # Horizontal bars have no column rule: the bar plot stays out and the point still answers.
    layers[0] = ("BarPlotLayer", bar_plot("Horizontal"))
    picked = run(internal.pick_py, 140.0, 80.0, **chart(layers))
    assert [r["layer_id"] for r in picked["layer_results"]] == ["dots"]
    # Past the last bar (the right edge of the plot area) likewise.
    layers[0] = ("BarPlotLayer", bar_plot())
    picked = run(internal.pick_py, float(WIDTH - RIGHT), 80.0, **chart(layers))
    assert "bars" not in [r["layer_id"] for r in picked["layer_results"]]


def test_bar_plot_needs_a_quantity_per_name():
    layers = [("BarPlotLayer", {**bar_plot(), "quantity": [1.0, 2.0]})]
    with pytest.raises(Exception, match="quantity has length 2 but identifier has length 4"):
        run(internal.render_py, **chart(layers, "Vector"))


def test_gpu_and_cpu_reductions_bin_alike():
    data = np.random.default_rng(9).gamma(2.0, 1.5, 20_000).astype(np.float32)
    layers = [("HistogramLayer", {"layer_id": "g", "orientation": "Vertical",
                                  "data": data.tolist(), "num_bins": 40})]
    # No memo: both calls reduce, one on each path.
    svgs = {backend: run(internal.render_py, **chart(layers, "Vector", compute_backend=backend,
                                                      cache_enabled=False))
            for backend in ("Gpu", "Cpu")}
    assert svgs["Gpu"] == svgs["Cpu"]
    assert svgs["Cpu"].count(b"<rect fill") == 40


def test_a_histogram_framed_by_its_camera_labels_both_axes_from_0():
    # The camera that shows 0..12 and 0..900 starts the visible range a rounding error above 0.
    layer = {"layer_id": "h", "orientation": "Vertical", "data": NORMAL.tolist(), "num_bins": 24,
             "data_min": 0.0, "data_max": 12.0}
    svg = run(internal.render_py, **chart([("HistogramLayer", layer)], "Vector",
                                          camera_view=camera(0, 12, 0, 900)))
    labels = [t.decode() for t in re.findall(rb">([^<>]+)</text>", svg)]
    assert labels.count("0") == 2, labels
    assert {"12", "900"} <= set(labels), labels


NAN, INF = float("nan"), float("inf")


# Lists as `array.tolist()` gives them for data with gaps. A NaN is no value on either path,
# wherever it stands: the histogram is that of the list without it. Infinities are values, clamped
# to the ends, and a range that is not finite draws no bars.
@pytest.mark.parametrize("backend", ["Cpu", "Gpu"])
@pytest.mark.parametrize("data, data_range, counts", [
    ([1.0, NAN, 2.0], {}, [1, 1]),
    ([NAN, 1.0, 2.0], {}, [1, 1]),
    ([1.0, 2.0, NAN], {}, [1, 1]),
    ([NAN, NAN], {}, []),
    ([1.0, INF, -INF, NAN, 3.0], {"data_min": 0.0, "data_max": 4.0}, [2, 2]),
    ([NAN, 1.0, 3.0, NAN], {"data_min": 0.0, "data_max": 4.0}, [1, 1]),
    ([1.0, INF], {}, []),
    ([1, NAN, 2.0], {}, [1, 1]),  # an integer among them: read element by element, alike
])
def test_histogram_of_a_list_with_non_finite_values(backend, data, data_range, counts):
    def svg_of(values):
        layer = {"layer_id": "gaps", "orientation": "Vertical", "data": values, "num_bins": 2,
                 "fill_color": [220, 90, 40], **data_range}
        svg = run(internal.render_py, format="Vector", width=100, height=100,
                  aspect_ratio_mode="Ignore", render_backend=backend, compute_backend=backend,
                  cache_enabled=False, plot_type="LayeredPlot",
                  plot_params={"layers": [{"layer_type": "HistogramLayer", "layer_params": layer}]})
        assert svg[-1] == 0
        return svg

    svg = svg_of(data)
    # Without a camera, data 0..1 spans the 100 px plot area: a bar of count c is 100 c high.
    heights = re.findall(rb'<rect fill="rgb\(220, 90, 40\)" height="([^"]+)"', svg)
    assert [float(h) for h in heights] == [100.0 * c for c in counts]
    assert svg == svg_of([v for v in data if v == v])


MEMO_SCRIPT = textwrap.dedent("""
    import asyncio, sys
    import vorla._internal as internal

    def kwds(data):
        layer = {"layer_id": "same", "orientation": "Vertical", "data": data, "num_bins": 4}
        return dict(format="Vector", render_backend="Cpu", compute_backend="Cpu",
                    aspect_ratio_mode="Ignore", cache_enabled=True, plot_type="LayeredPlot",
                    plot_params={"layers": [{"layer_type": "HistogramLayer",
                                             "layer_params": layer}]})

    async def main():
        first = await internal.render_py(**kwds([0.0, 0.25, 0.5, 1.0]))
        second = await internal.render_py(**kwds([0.0, 20.0, 40.0]))
        alone = await internal.render_py(**{**kwds([0.0, 20.0, 40.0]), "cache_enabled": False})
        sys.stdout.write("same" if second == alone and first != second else "stale")

    asyncio.run(main())
""")


def test_memo_keys_tell_data_apart_across_calls():
    # One worker thread, so that the second call meets the first call's memo entries.
    env = {**os.environ, "VORLA_WORKER_THREADS": "1"}
    out = subprocess.run([sys.executable, "-c", MEMO_SCRIPT], env=env, capture_output=True,
                         text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "same"
