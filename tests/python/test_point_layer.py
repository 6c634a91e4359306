"""Scatter plots from Python: the raster and the SVG of one request agree, and picks answer."""
import io
import shutil
import subprocess

import numpy as np
import pytest

import vorla._internal as internal
from layer_support import column, failure_of, layered_plot, pick, render, rgba


def request(layer, **kwds):
    return {"width": 160, "height": 120, **kwds, **layered_plot("PointLayer", layer)}


def scatter_layer(shape):
    rng = np.random.default_rng(7)
    n = 60
    return {
        "layer_id": f"scatter_{shape}",
        "point_shape_mode": shape,
        "position_x": column(rng.uniform(0.05, 0.95, n)),
        "position_y": column(rng.uniform(0.05, 0.95, n)),
        "point_radius": {"size_mode": "InstancedSize",
                         "size_params": {"values": column(rng.uniform(2.5, 9.0, n))}},
        "fill_color": {"color_mode": "Quantitative",
                       "color_params": {"values": column(rng.uniform(0, 1, n)),
                                        "colormap": "Viridis"}},
        "stroke_width": {"size_mode": "UniformSize", "size_params": 1.5},
        "stroke_color": {"color_mode": "UniformRgb", "color_params": [20, 20, 20]},
        "selection_criteria": [{"criteria_mode": "Categorical",
                                "criteria_params": {"codes": column(np.arange(n) % 3, "Int32"),
                                                    "included_codes": [0, 1]}}],
        "filtering_criteria": [{"criteria_mode": "Quantitative",
                                "criteria_params": {"values": column(np.arange(n)),
                                                    "min": 4, "max": None}}],
    }


# Pixel radii on a plain view; then data-unit radii under a model matrix, a zooming camera and
# the Contain fit of a wide plot, which the GPU and the CPU positioning must place alike. (Scales
# stay equal on both axes: the GPU stretches a data-unit disc into an ellipse when they differ,
# while the SVG circle takes their mean.)
DATA_UNITS = {"layer": {"point_radius_unit_mode_x": "Data", "point_radius_unit_mode_y": "Data",
                        "point_radius": {"size_mode": "UniformSize", "size_params": 0.045},
                        "model_matrix": [1.1, 0, 0, 0, 0, 1.1, 0, 0, 0, 0, 1, 0, -0.1, 0, 0, 1]},
              "view": {"camera_view": [1.3, 0, 0, 0, 0, 1.3, 0, 0, 0, 0, 1, 0, 0.1, -0.05, 0, 1],
                       "aspect_ratio_mode": "Contain"}}


@pytest.mark.skipif(shutil.which("rsvg-convert") is None,
                    reason="rsvg-convert (librsvg2-bin, scripts/install-deps) is not installed")
@pytest.mark.parametrize("shape, variant", [("Circle", {}), ("Square", {}),
                                            ("Circle", DATA_UNITS), ("Square", DATA_UNITS)])
def test_raster_and_svg_agree(shape, variant):
    from PIL import Image

    layer = scatter_layer(shape)
    layer.update(variant.get("layer", {}))
    kwds = request(layer, margin_left=12, margin_bottom=9, margin_top=3, **variant.get("view", {}))
    raster = rgba(render(**kwds), 160, 120)
    svg = render(format="Vector", **kwds)
    assert svg[-1] == 0
    png = subprocess.run(["rsvg-convert", "--width", "160", "--height", "120"], input=svg[:-1],
                         check=True, capture_output=True).stdout
    drawn = np.asarray(Image.open(io.BytesIO(png)).convert("RGBA"))
    assert drawn.shape == raster.shape

    covered_gpu = raster[..., 3] >= 128
    covered_svg = drawn[..., 3] >= 128
    assert covered_gpu.sum() > 1000  # the fixture really draws
    # Only edge pixels may disagree: anti-aliasing differs between the two rasterisers.
    mismatch = np.logical_xor(covered_gpu, covered_svg).sum()
    assert mismatch <= 0.04 * covered_gpu.sum(), (mismatch, covered_gpu.sum())
    # Inside the shapes (pixels whose neighbours all share their colour in both images, away from
    # the edges where the two rasterisers blend differently) the colours agree: fills from the colormap on
    # both sides, and the background grey.
    def flat(image):
        inside = image[1:-1, 1:-1, 3] == 255
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                shifted = image[1 + dy:119 + dy, 1 + dx:159 + dx]
                inside &= (shifted == image[1:-1, 1:-1]).all(axis=-1)
        return inside
    interior = flat(raster) & flat(drawn)
    assert interior.sum() > 1000
    diff = np.abs(raster[1:-1, 1:-1, :3].astype(int) - drawn[1:-1, 1:-1, :3].astype(int))
    assert (diff.max(axis=-1)[interior] <= 2).mean() > 0.995


def test_scatter_through_the_entry_functions():
    layer = {"layer_id": "pts", "position_x": column([0.25, 0.75]),
             "position_y": column([0.5, 0.5]),
             "point_radius": {"size_mode": "UniformSize", "size_params": 10},
             "fill_color": {"color_mode": "UniformRgb", "color_params": [255, 0, 0]}}
    kwds = request(layer, width=100, height=100, aspect_ratio_mode="Ignore")
    image = rgba(render(**kwds), 100, 100)
    assert tuple(image[50, 25]) == (255, 0, 0, 255)
    assert tuple(image[50, 75]) == (255, 0, 0, 255)
    assert image[50, 50, 3] == 0
    assert (image[..., 3] >= 128).sum() == pytest.approx(2 * np.pi * 100, rel=0.03)

    answer = pick(70.0, 40.0, **kwds)
    assert answer["screen_coord"] == {"x": 70.0, "y": 40.0}
    assert answer["data_coord"]["TwoD"]["x"] == pytest.approx(0.7)
    assert answer["layer_results"] == [
        {"layer_id": "pts", "info": {"index": "1", "x": "0.75", "y": "0.5"}}]


def test_construction_failures_reach_python():
    layer = {"position_x": column([1, 2, 3]), "position_y": column([1, 2])}
    assert ("position_y has length 2 but position_x has length 3"
            in failure_of(internal.render_py, **request(layer)))
    assert ("Please reach out if you need ellipse support"
            in failure_of(internal.render_py, **request({"point_radius_unit_mode_x": "Data"})))


# A list of floats reaches the layer as one array, a list that mixes in an integer element by
# element; both must give the same column, non-finite values included (the point at NaN or
# infinity is never the one under the cursor).
@pytest.mark.parametrize("xs", [[0.25, 0.75, 0.5], [0.1, 0.7, 0.3], [0.25, float("inf"), 0.5],
                                [0.25, float("nan"), 0.5]])
def test_float_columns_read_alike_as_one_array_or_element_by_element(xs):
    def outcome(values):
        layer = {"layer_id": "pts", "position_x": {"dtype": "Float32", "values": values},
                 "position_y": {"dtype": "Float64", "values": [0.5] * len(values)},
                 "point_radius": {"size_mode": "UniformSize", "size_params": 10}}
        try:
            return pick(70.0, 50.0, **request(layer, width=100, height=100,
                                              aspect_ratio_mode="Ignore"))
        except internal.TaskFailure as failure:
            return str(failure)
    packed, mixed = outcome(xs + [1.0]), outcome(xs + [1])
    assert packed == mixed
    if all(np.isfinite(xs)):
        assert packed["layer_results"][0]["layer_id"] == "pts"
    else:
        assert [r["info"]["index"] for r in packed["layer_results"]] == ["2"]
