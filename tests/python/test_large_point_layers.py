"""A point layer of many points works each point's place, size and paints out once, before its
draw, while a small layer works them out per vertex: the same points must give the same pixels
either way. The large layers here are the small ones behind thousands of points off the canvas,
enough that the drawn points sit past the first row of every data texture."""
import numpy as np
import pytest

import vorla._internal as internal
from layer_support import column, f32, layered_plot, rgba, run

PAD = 9000
WIDTH, HEIGHT = 40, 30


def rgb(r, g, b):
    return {"color_mode": "InstancedRgb",
            "color_params": {"r_values": column(r, "Uint8"), "g_values": column(g, "Uint8"),
                             "b_values": column(b, "Uint8")}}


def per_point(mode, key, values):
    return {f"{mode}_mode": f"Instanced{key}", f"{mode}_params": {"values": f32(values)}}


def quantitative(values, **params):
    return {"criteria_mode": "Quantitative", "criteria_params": {"values": f32(values), **params}}


def in_range(values):
    return quantitative(values, min=0.0, max=1.0)


# Each case gives a layer's parameters through `p(values, filler)`, which puts `filler` for the
# points in front of the drawn ones (their positions lie off the canvas).
def every_style_texture(p, filters):
    return {
        "position_x": f32(p([0.3, 0.7], -10.0)), "position_y": f32(p([0.5, 0.5], -10.0)),
        "fill_color": rgb(p([200, 20], 0), p([100, 200], 0), p([20, 100], 0)),
        "stroke_color": rgb(p([0, 0], 0), p([0, 0], 0), p([90, 0], 0)),
        "point_radius": per_point("size", "Size", p([5.0, 6.0], 1.0)),
        "stroke_width": per_point("size", "Size", p([1.5, 2.0], 1.0)),
        "fill_opacity": per_point("opacity", "Opacity", p([1.0, 0.7], 1.0)),
        "stroke_opacity": per_point("opacity", "Opacity", p([1.0, 0.5], 1.0)),
        "filtering_criteria": [in_range(p([0.5, 0.5], 0.5))] * filters}


CASES = {
    "colormap, per-point radius": lambda p: {
        "position_x": f32(p([0.2, 0.4, 0.6, 0.8, 0.5], -10.0)),
        "position_y": f32(p([0.3, 0.7, 0.4, 0.6, 0.5], -10.0)),
        "point_radius": per_point("size", "Size", p([2.0, 3.0, 4.5, 6.0, 9.0], 1.0)),
        "fill_color": {"color_mode": "Quantitative",
                       "color_params": {"values": f32(p([0.0, 0.3, 0.6, 0.9, 0.45], 0.0)),
                                        "colormap": "Viridis", "domain": [0.0, 1.0]}},
        "fill_opacity": per_point("opacity", "Opacity", p([1.0, 0.5, 0.8, 0.3, 0.6], 1.0))},
    "squares, outlines, radius in data units": lambda p: {
        "point_shape_mode": "Square",
        "position_x": column(p([0.25, 0.5, 0.75], -10.0), "Float64"),
        "position_y": column(p([0.5, 0.25, 0.75], -10.0), "Float64"),
        "point_radius_unit_mode_x": "Data", "point_radius_unit_mode_y": "Data",
        "point_radius": {"size_mode": "UniformSize", "size_params": 0.12},
        "fill_color": rgb(p([250, 10, 120], 0), p([10, 200, 120], 0), p([10, 10, 250], 0)),
        "stroke_color": {"color_mode": "UniformRgb", "color_params": [20, 20, 20]},
        "stroke_width": per_point("size", "Size", p([1.0, 2.0, 0.0], 1.0)),
        "stroke_opacity": per_point("opacity", "Opacity", p([0.9, 0.4, 1.0], 1.0))},
    "pixel positions, normalized radius": lambda p: {
        "data_unit_mode_x": "Pixels", "data_unit_mode_y": "Normalized",
        "position_x": column(p([5, 20, 33], 250), "Uint8"),
        "position_y": f32(p([0.2, 0.5, 0.8], -10.0)),
        "point_radius_unit_mode_x": "Normalized", "point_radius_unit_mode_y": "Normalized",
        "point_radius": per_point("size", "Size", p([0.1, 0.2, 0.15], 0.01)),
        "stroke_width_unit_mode": "Normalized",
        "stroke_width": {"size_mode": "UniformSize", "size_params": 0.05}},
    "selection with background style, filter": lambda p: {
        "position_x": f32(p([0.2, 0.4, 0.6, 0.8], -10.0)),
        "position_y": f32(p([0.5, 0.5, 0.5, 0.5], -10.0)),
        "point_radius": per_point("size", "Size", p([4.0, 4.0, 4.0, 4.0], 1.0)),
        "fill_color": rgb(p([200, 200, 200, 200], 0), p([30, 30, 30, 30], 0), p([30, 30, 30, 30], 0)),
        "stroke_width": {"size_mode": "UniformSize", "size_params": 1.0},
        "selection_criteria": [quantitative(p([0.9, 0.1, 0.9, 0.1], 0.0), min=0.5, max=1.0)],
        "filtering_criteria": [quantitative(p([0.5, 0.5, 2.0, 0.5], 0.5), min=0.0, max=1.0)],
        "background_fill_color": [0, 90, 200], "background_point_radius": 3.0,
        "enable_background_point_radius": True,
        "background_stroke_width": 1.0, "enable_background_stroke_width": True,
        "background_fill_opacity": 0.5, "enable_background_fill_opacity": True},
    "non-finite positions and radii": lambda p: {
        "position_x": column(p([0.3, 1e300, 0.7, 0.5], -10.0), "Float64"),
        "position_y": column(p([0.5, 0.5, -1e300, 0.5], -10.0), "Float64"),
        "point_radius": {"size_mode": "InstancedSize",
                         "size_params": {"values": column(p([3.0, 3.0, 3.0, 1e300], 1.0), "Float64")}}},
    # 2 positions, 2 colours of 3 channels, a radius, a width, 2 opacities and 4 filters: the 16
    # textures one stage may see, all read by the pass before the draw.
    "sixteen textures": lambda p: every_style_texture(p, filters=4),
    # Two filters more than one stage may see: the paints are looked up per fragment.
    "eighteen textures": lambda p: every_style_texture(p, filters=6),
}


def draw(params):
    result = run(internal.render_py, width=WIDTH, height=HEIGHT, format="Raster",
                 aspect_ratio_mode="Ignore", **layered_plot("PointLayer", params))
    return rgba(result, WIDTH, HEIGHT)


@pytest.mark.parametrize("case", sorted(CASES))
def test_many_points_draw_as_few_do(case):
    few = draw(CASES[case](lambda values, filler: list(values)))
    many = draw(CASES[case](lambda values, filler: [filler] * PAD + list(values)))
    assert few[..., 3].any()
    np.testing.assert_array_equal(many, few)


# Records of one attribute array at the default limits (128 MiB of 64-byte records); a larger
# layer spreads its records over several arrays.
PER_ARRAY = 2_097_152


@pytest.mark.parametrize("case", ["colormap, per-point radius",
                                  "squares, outlines, radius in data units"])
def test_points_on_both_sides_of_an_attribute_array_boundary_draw_as_few_do(case):
    # The drawn points take indices PER_ARRAY - 2 onwards: the last two of the first array and
    # the first of the second.
    few = draw(CASES[case](lambda values, filler: list(values)))
    many = draw(CASES[case](lambda values, filler: [filler] * (PER_ARRAY - 2) + list(values)))
    assert few[..., 3].any()
    np.testing.assert_array_equal(many, few)
