"""3-D scatter plots from Python: a point lands where the perspective puts it, the SVG holds
nothing of it, and the plot's 2-D pick does not reach it."""
import math

import vorla._internal as internal
from layer_support import column, failure_of, layered_plot, pick, render, rgba


def request(layer, **kwds):
    return {"width": 64, "height": 48, **kwds, **layered_plot("Point3dLayer", layer)}


LAYER = {"layer_id": "cloud", "point_shape_mode": "Square", "point_radius": 3,
         "position_x": column([0.0, 0.5]), "position_y": column([0.0, -0.25]),
         "position_z": column([-1.0, -2.0]),
         "fill_color": {"color_mode": "UniformRgb", "color_params": [0, 200, 0]}}


def test_points_land_under_the_perspective():
    image = rgba(render(**request(LAYER)), 64, 48)
    f = 1.0 / math.tan(math.pi / 8)
    covered = image[..., 3] > 0
    assert covered.sum() == 2 * 36  # two 6 x 6 squares, whatever their depth
    for x, y, z in [(0.0, 0.0, -1.0), (0.5, -0.25, -2.0)]:
        col = (f / (64 / 48) * x / -z + 1) / 2 * 64
        row = (1 - f * y / -z) / 2 * 48
        assert tuple(image[int(row), int(col)]) == (0, 200, 0, 255)


def test_svg_and_pick_leave_the_layer_out():
    empty = request(LAYER)
    empty["plot_params"] = {"layers": []}
    svg = render(format="Vector", **request(LAYER))
    assert svg == render(format="Vector", **empty)
    answer = pick(32.0, 24.0, **request(LAYER))
    assert answer["layer_results"] == []


def test_length_mismatch_reaches_python():
    layer = dict(LAYER, position_z=column([-1.0]))
    assert ("position_z has length 1 but position_x has length 2"
            in failure_of(internal.render_py, **request(layer)))
